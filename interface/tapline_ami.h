/*
 * Tapline receiver equaliser: the IBIS-AMI entry points.
 *
 * This header is the model's whole binary interface. It is plain C so that
 * any channel simulator, in C or C++, can declare the three functions it
 * resolves by name from tapline_rx.so (or tapline_rx.dll).
 *
 * Calling order for one receiver instance: AMI_Init once, then AMI_GetWave
 * for each consecutive block of the received waveform, then AMI_Close once.
 * Threads: any thread; one caller per instance at a time. Distinct instances
 * share nothing and may be driven from different threads at the same time.
 * Results: 1 for success, 0 for failure. No error text is produced.
 */
#ifndef TAPLINE_AMI_H
#define TAPLINE_AMI_H

#if defined(_WIN32)
#define TAPLINE_AMI_EXPORT
#else
#define TAPLINE_AMI_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Creates one equaliser instance from the parameter string.
 * - impulse_matrix: must be non-null; neither read nor changed.
 * - row_size, aggressors: not used.
 * - sample_interval, bit_time: seconds; bit_time / sample_interval,
 *   truncated toward zero, is the tap spacing in samples. A ratio that is
 *   negative, infinite, not a number or above 429,496,729 makes the call fail.
 * - AMI_parameters_in: the parameter string, e.g.
 *   "(tapline_rx (fwd -0.17 1.4 0.33) (bwd -0.73 -0.29))"; only read.
 * - AMI_parameters_out: never written.
 * - AMI_memory_handle: receives the instance on success; untouched on failure.
 * - msg: receives a text owned by the model, on success and on failure: at
 *   least 8,000 readable bytes, zero-filled after the text. On success it is
 *   " AMI_dll_parameters_in: '<AMI_parameters_in>' \n" in a buffer grown to
 *   hold a longer string, valid until AMI_Close of the instance releases it.
 *   A failed call allocates nothing: msg points at a static, read-only text,
 *   valid while the library is loaded: that line with "(null)" for a null
 *   AMI_parameters_in, empty for every other failure. A null msg is allowed.
 * Prints the legal notice and the parser's progress lines to standard output.
 */
TAPLINE_AMI_EXPORT long AMI_Init(double *impulse_matrix, long row_size, long aggressors,
                                 double sample_interval, double bit_time, char *AMI_parameters_in,
                                 char **AMI_parameters_out, void **AMI_memory_handle, char **msg);

/*
 * Equalises the next block of the waveform in place: wave[0 .. wave_size)
 * is the received signal on entry and the equalised signal on return.
 * Consecutive calls behave as one continuous stream.
 * - wave: owned by the caller; null fails. wave_size: 0 or more; negative fails.
 * - clock_times, AMI_parameters_out: never read or written.
 * - AMI_memory: the instance from AMI_Init; null fails.
 * A failed call changes nothing.
 */
TAPLINE_AMI_EXPORT long AMI_GetWave(double *wave, long wave_size, double *clock_times,
                                    char **AMI_parameters_out, void *AMI_memory);

/*
 * Releases the instance and everything it owns, including the msg text its
 * AMI_Init handed out. A null AMI_memory is allowed. Always returns 1.
 */
TAPLINE_AMI_EXPORT long AMI_Close(void *AMI_memory);

#ifdef __cplusplus
}
#endif

#endif /* TAPLINE_AMI_H */
