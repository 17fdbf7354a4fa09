// Writes the sample report page to the file named on the command line, for
// the browser test to open.
#include <cstdio>

#include "tools/host/base/text_file.h"
#include "tools/host/render/report_page.h"
#include "tools/tests/sample_report.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PAGE.html\n", argv[0]);
    return 2;
  }
  tapline::host::write_text_file(argv[1],
                                 tapline::host::report_page(tapline::host::sample_report_contents()));
  return 0;
}
