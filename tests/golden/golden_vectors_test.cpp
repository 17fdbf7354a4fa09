// The library against the committed golden vectors: every platform's build
// must give the outputs the Linux build recorded, bit for bit.
#include "tests/golden/golden_vectors.h"

#include <string>
#include <vector>

#include "tests/golden/model_instance.h"

namespace tapline_test {
namespace {

class golden_vectors : public through_exports {};

TEST_F(golden_vectors, every_case_gives_the_recorded_output_to_the_bit) {
  std::vector<golden_case> cases;
  std::string error;
  ASSERT_TRUE(read_golden_cases(TAPLINE_GOLDEN_VECTORS, cases, error)) << error;
  for (const golden_case& golden : cases) {
    SCOPED_TRACE(golden.name);
    ASSERT_EQ(golden.input.size(), golden.output.size());
    model_instance instance(library(), golden.parameters, golden.sample_interval, golden.bit_time);
    ASSERT_TRUE(instance.created());
    EXPECT_TRUE(same_bits(instance.equalize(golden.input, golden.blocks), golden.output));
  }
}

}  // namespace
}  // namespace tapline_test
