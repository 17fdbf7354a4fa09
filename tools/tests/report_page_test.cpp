#include "tools/host/render/report_page.h"

#include <gtest/gtest.h>

#include "tools/tests/sample_report.h"
#include "tools/tests/text_count.h"
#include "tools/tests/xml_check.h"

namespace tapline::host {
namespace {

constexpr std::string_view kDoctype = "<!DOCTYPE html>\n";

// The page after its doctype line, which is not XML.
std::string_view xml_part(std::string_view page) {
  return page.substr(0, kDoctype.size()) == kDoctype ? page.substr(kDoctype.size()) : std::string_view{};
}

TEST(report_page, sample_page_is_well_formed_holds_every_picture_and_fetches_nothing) {
  report_contents contents = sample_report_contents();
  std::string page = report_page(contents);
  ASSERT_FALSE(xml_part(page).empty()) << "an HTML5 doctype first";
  EXPECT_EQ(xml_problem(xml_part(page)), "");
  std::size_t svgs = 0;
  for (const report_section& section : contents.sections)
    for (const svg::picture& picture : section.pictures) svgs += occurrences(svg::element(picture), "<svg");
  EXPECT_GE(svgs, 5u) << "four pictures, one of them stacked";
  EXPECT_EQ(occurrences(page, "<svg"), svgs);
  EXPECT_EQ(occurrences(page, "http://"), occurrences(page, "xmlns=\"http://www.w3.org/2000/svg\""));
  for (const char* outside : {"https://", "src=", "<link", "<script", "url(", "@import"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

TEST(report_page, every_text_is_escaped) {
  const std::string odd = "<b>&";
  report_contents contents{odd, odd, {{odd, odd}}, odd, {{odd}, {{odd}}}, {{odd, odd, {}}}, {}, {odd}};
  std::string page = report_page(contents);
  EXPECT_EQ(xml_problem(xml_part(page)), "");
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  // The title twice (<title> and <h1>), then subtitle, warning, setting
  // name and value, parameters, figures heading and cell, section heading,
  // paragraph.
  EXPECT_EQ(occurrences(page, "&lt;b&gt;&amp;"), 11u);
}

TEST(report_page, empty_parts_are_left_out) {
  report_contents contents;
  contents.title = "only a title";
  std::string page = report_page(contents);
  EXPECT_EQ(xml_problem(xml_part(page)), "");
  for (const char* part : {"<table", "<pre", "<section", "<svg", "class=\"subtitle\"", "class=\"warnings\""})
    EXPECT_EQ(page.find(part), std::string::npos) << part;
  EXPECT_NE(page.find("<h1>only a title</h1>"), std::string::npos);
}

}  // namespace
}  // namespace tapline::host
