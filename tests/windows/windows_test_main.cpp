// Main of the Windows test program: GoogleTest as usual, closed by a plain
// "N passed, N failed" line, the one line a reader of the wine run needs.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class closing_line : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit_test) override {
    std::printf("%d passed, %d failed", unit_test.successful_test_count(), unit_test.failed_test_count());
    if (unit_test.skipped_test_count() > 0) std::printf(", %d skipped", unit_test.skipped_test_count());
    std::printf("\n");
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new closing_line);
  return RUN_ALL_TESTS();
}
