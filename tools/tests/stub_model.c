/* Stub models for the host's tests, one per build variant:
 * - STUB_WITHOUT_GETWAVE: no AMI_GetWave symbol;
 * - STUB_REPORTING_MATRIX: an AMI_Init that describes the impulse matrix it
 *   was handed in its msg text (row_size, aggressors and, per column, the sum
 *   of its samples and the sum of index times sample, which tells where a
 *   column's samples sit), and an AMI_GetWave that multiplies the wave by the
 *   number of columns it was given, so a caller seeing only the wave can tell;
 * - otherwise: an AMI_Init that refuses every parameter string. */
#include <stddef.h>

#ifdef STUB_REPORTING_MATRIX
#include <stdio.h>
#include <stdlib.h>

struct stub_instance {
  long columns;
  char message[4096];
};

long AMI_Init(double *impulse_matrix, long row_size, long aggressors, double sample_interval, double bit_time,
              char *AMI_parameters_in, char **AMI_parameters_out, void **AMI_memory_handle, char **msg) {
  (void)sample_interval, (void)bit_time, (void)AMI_parameters_in, (void)AMI_parameters_out;
  struct stub_instance *instance = calloc(1, sizeof *instance);
  if (instance == NULL) return 0;
  instance->columns = aggressors + 1;
  size_t used = (size_t)snprintf(instance->message, sizeof instance->message, "row_size=%ld aggressors=%ld",
                                 row_size, aggressors);
  for (long column = 0; column <= aggressors && used < sizeof instance->message; ++column) {
    double sum = 0.0, moment = 0.0;
    for (long i = 0; i < row_size; ++i) {
      sum += impulse_matrix[column * row_size + i];
      moment += (double)i * impulse_matrix[column * row_size + i];
    }
    used += (size_t)snprintf(instance->message + used, sizeof instance->message - used,
                             " column%ld=%.17g,%.17g", column, sum, moment);
  }
  *AMI_memory_handle = instance;
  *msg = instance->message;
  return 1;
}

long AMI_GetWave(double *wave, long wave_size, double *clock_times, char **AMI_parameters_out,
                 void *AMI_memory) {
  (void)clock_times, (void)AMI_parameters_out;
  const struct stub_instance *instance = AMI_memory;
  for (long i = 0; i < wave_size; ++i) wave[i] *= (double)instance->columns;
  return 1;
}

long AMI_Close(void *AMI_memory) {
  free(AMI_memory);
  return 1;
}

#else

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

#endif
