/* Broken models for the host's error paths: built once without AMI_GetWave
 * and once with an AMI_Init that refuses every parameter string. */
#include <stddef.h>

static char refusal[] = "stub model refuses the parameters";

long AMI_Init(double *impulse_matrix, long row_size, long aggressors, double sample_interval, double bit_time,
              char *AMI_parameters_in, char **AMI_parameters_out, void **AMI_memory_handle, char **msg) {
  (void)impulse_matrix, (void)row_size, (void)aggressors, (void)sample_interval, (void)bit_time;
  (void)AMI_parameters_in, (void)AMI_parameters_out, (void)AMI_memory_handle;
  *msg = refusal;
  return 0;
}

#ifndef STUB_WITHOUT_GETWAVE
long AMI_GetWave(double *wave, long wave_size, double *clock_times, char **AMI_parameters_out,
                 void *AMI_memory) {
  (void)wave, (void)wave_size, (void)clock_times, (void)AMI_parameters_out, (void)AMI_memory;
  return 0;
}
#endif

long AMI_Close(void *AMI_memory) {
  (void)AMI_memory;
  return 1;
}
