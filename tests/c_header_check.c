/* The chief header compiled as C, driving the shipped library. */
#include <stdio.h>

#include "interface/tapline_ami.h"

int main(void) {
  double impulse[2] = {1.0, 0.0};
  char parameters[] = "(tapline_rx (fwd 1.0) (bwd 0.5))";
  void *instance = NULL;
  char *msg = NULL;
  double wave[4] = {1.0, 0.0, 0.0, 0.0};
  long ok = AMI_Init(impulse, 2, 0, 1e-12, 1e-12, parameters, NULL, &instance, &msg);
  ok = ok && AMI_GetWave(wave, 4, NULL, NULL, instance);
  ok = ok && AMI_Close(instance);
  if (!ok || wave[3] != 0.125) {
    fprintf(stderr, "C caller got %ld, wave[3] = %g\n", ok, wave[3]);
    return 1;
  }
  return 0;
}
