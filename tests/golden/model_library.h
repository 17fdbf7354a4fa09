#pragma once

#include <gtest/gtest.h>

#include <string>

#include "interface/tapline_ami.h"

namespace tapline_test {

// The shipped library, loaded the way a channel simulator loads it: by file
// name at run time (dlopen, or LoadLibrary on Windows), with the three entry
// points resolved by their C names. The pointer types come from the chief
// header, so a prototype that drifts from it fails to build here. The
// library stays loaded until the program ends.
class model_library {
 public:
  explicit model_library(const std::string& path);
  model_library(const model_library&) = delete;
  model_library& operator=(const model_library&) = delete;

  // True when the library loaded and all three entry points resolved.
  bool loaded() const { return init != nullptr && get_wave != nullptr && close != nullptr; }
  const std::string& path() const { return path_; }

  decltype(&AMI_Init) init = nullptr;
  decltype(&AMI_GetWave) get_wave = nullptr;
  decltype(&AMI_Close) close = nullptr;

 private:
  std::string path_;
  void* handle_ = nullptr;
};

// The library under test (TAPLINE_RX_LIBRARY), loaded once per test program.
const model_library& shipped_library();

// Base of every test that drives the library through its exports: a library
// that does not load fails the test at once instead of crashing it.
class through_exports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library().loaded()) << "cannot load the three AMI_ entry points from " << library().path();
  }
  static const model_library& library() { return shipped_library(); }
};

}  // namespace tapline_test
