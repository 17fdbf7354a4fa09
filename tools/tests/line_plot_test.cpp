#include "tools/host/render/line_plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/tests/text_count.h"
#include "tools/tests/xml_check.h"

namespace tapline::host {
namespace {

bool shows_label(const std::string& svg, const std::string& label) {
  return svg.find(">" + label + "</text>") != std::string::npos;
}

TEST(line_plot, names_units_markers_and_dots_are_written_escaped) {
  line_plot plot;
  plot.title = "R&D <loss>";
  plot.x_label = "Frequency (GHz)";
  plot.y_label = "SDD21 (dB)";
  plot.curves = {{"a<b", {0, 1, 2}, {0, -1, -3}, {{1, -1, "1 dB & more"}}}, {"c&d", {0, 2}, {0, -2}, {}}};
  plot.markers = {{1.5, "Nyquist 1.5 GHz"}};
  std::string svg = svg::document(line_plot_picture(plot));
  EXPECT_EQ(xml_problem(svg), "");
  for (const char* label : {"R&amp;D &lt;loss&gt;", "Frequency (GHz)", "SDD21 (dB)", "a&lt;b", "c&amp;d",
                            "Nyquist 1.5 GHz", "1 dB &amp; more"})
    EXPECT_TRUE(shows_label(svg, label)) << label;
  EXPECT_EQ(occurrences(svg, "<circle"), 1u);
  EXPECT_EQ(occurrences(svg, "<polyline"), 2u);
}

TEST(line_plot, linear_ticks_fall_on_round_values) {
  line_plot plot;
  plot.curves = {{"", {0.0, 25.8}, {0.013, 0.0871}, {}}};
  std::string svg = svg::document(line_plot_picture(plot));
  for (const char* label : {"0", "5", "10", "15", "20", "25", "0.02", "0.08"})
    EXPECT_TRUE(shows_label(svg, label)) << label;
  EXPECT_FALSE(shows_label(svg, "25.8"));
  EXPECT_FALSE(shows_label(svg, "30"));
}

TEST(line_plot, log_axis_shows_decades_and_breaks_where_it_cannot_draw) {
  line_plot plot;
  plot.log_y = true;
  plot.y_range = plot_range{1e-12, 1.0};
  plot.curves = {{"BER", {0, 1, 2, 3, 4, 5, 6}, {1e-3, 1e-9, 0.0, 1e-11, 1e-6, NAN, 0.5}, {}}};
  std::string svg = svg::document(line_plot_picture(plot));
  EXPECT_EQ(xml_problem(svg), "");
  for (const char* label : {"1e-12", "1e-10", "1e-6", "0.01", "1"})
    EXPECT_TRUE(shows_label(svg, label)) << label;
  // Runs 0..1 and 3..4 are lines; the lone 0.5 after the NaN is not.
  EXPECT_EQ(occurrences(svg, "<polyline"), 2u);
}

TEST(line_plot, ber_axis_down_to_1e_18_ticks_every_third_decade) {
  line_plot plot;
  plot.log_y = true;
  plot.curves = {{"", {0, 1}, {3e-18, 0.4}, {}}};
  std::string svg = svg::document(line_plot_picture(plot));
  for (const char* label : {"1e-18", "1e-9", "1e-3", "1"}) EXPECT_TRUE(shows_label(svg, label)) << label;
  EXPECT_FALSE(shows_label(svg, "1e-10"));
}

// The y of each <text> holding the label.
std::vector<double> label_ys(const std::string& svg, const std::string& label) {
  std::vector<double> ys;
  for (std::size_t end = svg.find(">" + label + "<"); end != std::string::npos;
       end = svg.find(">" + label + "<", end + 1)) {
    std::size_t start = svg.rfind("<text", end);
    ys.push_back(std::stod(svg.substr(svg.find(" y=\"", start) + 4)));
  }
  return ys;
}

TEST(line_plot, labels_of_neighbouring_dots_do_not_overlap) {
  line_plot plot;
  plot.curves = {{"", {0, 1}, {0, 1}, {{0.5, 0.5, "first"}}}, {"", {0, 1}, {0, 1}, {{0.51, 0.5, "second"}}}};
  std::string svg = svg::document(line_plot_picture(plot));
  std::vector<double> first = label_ys(svg, "first"), second = label_ys(svg, "second");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_GE(std::abs(second[0] - first[0]), 12.0);
}

TEST(line_plot, automatic_y_range_covers_only_the_points_shown) {
  line_plot plot;
  plot.x_range = plot_range{0.0, 10.0};
  plot.curves = {{"", {-5, 0, 5, 10, 15}, {1000, 0.1, 0.5, 0.3, 1000}, {{15, 1000, "off the plot"}}}};
  std::string svg = svg::document(line_plot_picture(plot));
  EXPECT_TRUE(shows_label(svg, "0.5"));
  EXPECT_FALSE(shows_label(svg, "1000"));
  EXPECT_FALSE(shows_label(svg, "off the plot"));
}

}  // namespace
}  // namespace tapline::host
