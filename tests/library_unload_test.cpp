// Simulators load and unload models many times in one process: unloading the
// library must leave nothing behind. The sanitizer and valgrind stages run
// this test with leak checking, which is what catches a leak here.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "interface/tapline_ami.h"
#include "tests/support/stdout_capture.h"

namespace {

TEST(LibraryUnload, LoadRunUnloadCyclesLeaveNothingBehind) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    void* library = dlopen(TAPLINE_RX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto init = reinterpret_cast<decltype(&AMI_Init)>(dlsym(library, "AMI_Init"));
    auto get_wave = reinterpret_cast<decltype(&AMI_GetWave)>(dlsym(library, "AMI_GetWave"));
    auto close = reinterpret_cast<decltype(&AMI_Close)>(dlsym(library, "AMI_Close"));
    ASSERT_TRUE(init && get_wave && close);

    double impulse[2] = {1.0, 0.0};
    char parameters[] = "(tapline_rx (fwd 1 0.5) (bwd 0.25))";
    void* instance = nullptr;
    char* msg = nullptr;
    long created = 0;
    tapline::test_support::capture_stdout(
        [&] { created = init(impulse, 2, 0, 1e-12, 4e-12, parameters, nullptr, &instance, &msg); });
    ASSERT_EQ(created, 1);
    double wave[64] = {1.0};
    EXPECT_EQ(get_wave(wave, 64, nullptr, nullptr, instance), 1);
    EXPECT_EQ(close(instance), 1);
    EXPECT_EQ(dlclose(library), 0);
  }
}

}  // namespace
