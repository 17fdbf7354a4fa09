#pragma once

#include <cstdint>

namespace tapline {

struct model_state;

// Sizes and allocates, zero-filled, the instance's histories for its tap
// spacing and tap counts: the input history reaches as far back as the last
// feed-forward tap (at least 2 UI), the output history as far as the last
// feedback tap (at least 5 UI). Also picks the fastest block kernel this CPU
// runs and allocates its working area, so that no block allocates. False,
// with nothing allocated, when memory runs out.
bool allocate_histories(model_state& state);

// Releases what allocate_histories allocated; safe on a partly built state.
void release_histories(model_state& state);

// Equalises the next block of the stream in place. Taps that reach before the
// block read the stream's earlier samples, whichever blocks they came from;
// afterwards the histories hold the stream's most recent inputs and outputs.
// Blocks of any size, zero included, are fine: any split of a stream gives
// bit for bit the output of one block holding all of it. wave is non-null
// and wave_size is 0 or more: AMI_GetWave has checked both.
void equalize_next_block(model_state& state, double* wave, std::int64_t wave_size);

}  // namespace tapline
