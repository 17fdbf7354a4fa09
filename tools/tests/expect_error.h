#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tools/host/base/host_error.h"

namespace tapline::host {

// The call throws host_error with this exit code and this exact message.
template <typename Call>
void expect_error(Call call, exit_code code, const std::string& message) {
  try {
    call();
    FAIL() << "no error, expected " << message;
  } catch (const host_error& error) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.what(), message);
  }
}

}  // namespace tapline::host
