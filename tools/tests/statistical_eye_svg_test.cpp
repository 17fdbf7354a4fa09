#include "tools/host/render/statistical_eye_svg.h"

#include <gtest/gtest.h>

#include "tools/host/analysis/statistical_eye.h"
#include "tools/tests/xml_check.h"

namespace tapline::host {
namespace {

statistical_eye eye_of(std::vector<double> pulse, double sigma) {
  statistical_eye_settings settings;
  settings.noise_rms = sigma;
  return compute_statistical_eye({std::move(pulse), 4, 25e-12}, settings);
}

TEST(statistical_eye_svg, before_and_after_is_well_formed_and_labelled) {
  statistical_eye shut = eye_of({0.1, 0.3, 0.5, 0.6, 0.55, 0.5, 0.45, 0.4, 0.35, 0.3, 0.25, 0.2}, 0.01);
  statistical_eye open = eye_of({0.1, 0.5, 1.0, 0.6, 0.2, 0.05}, 0.01);
  ASSERT_EQ(shut.eye_height, 0.0);
  ASSERT_GT(open.eye_height, 0.0);
  std::string svg = svg::document(
      statistical_eye_picture({{"before <equaliser>", &shut}, {"after & done", &open}}, "R&D eyes"));
  EXPECT_EQ(xml_problem(svg), "");
  for (const char* text : {"1e-3", "1e-6", "1e-9", "1e-12", "1e-15", "1e-18", "eye closed", "eye height",
                           "before &lt;equaliser&gt;", "Threshold (V)", "BER at 0 V"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
}

TEST(statistical_eye_svg, element_alone_inlines_into_a_page) {
  statistical_eye open = eye_of({0.1, 0.5, 1.0, 0.6, 0.2, 0.05}, 0.0);
  std::string element = svg::element(statistical_eye_picture({{"after", &open}}, "one eye"));
  EXPECT_EQ(element.rfind("<svg ", 0), 0u);
  EXPECT_EQ(xml_problem("<html><body>" + element + "</body></html>"), "");
}

}  // namespace
}  // namespace tapline::host
