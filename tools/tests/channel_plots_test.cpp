#include "tools/host/render/channel_plots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tools/tests/text_count.h"
#include "tools/tests/xml_check.h"

namespace tapline::host {
namespace {

// The y coordinates of the picture's first polyline.
std::vector<double> first_line_ys(const std::string& svg) {
  std::size_t from = svg.find("points=\"", svg.find("<polyline")) + 8;
  std::istringstream points(svg.substr(from, svg.find('"', from) - from));
  std::vector<double> ys;
  for (std::string pair; points >> pair;) ys.push_back(std::atof(pair.c_str() + pair.find(',') + 1));
  return ys;
}

TEST(insertion_loss_picture, sdd21_falls_and_the_nyquist_loss_is_written) {
  insertion_loss loss;
  for (int i = 1; i <= 50; ++i) {
    loss.hz.push_back(i * 0.5e9);
    loss.loss_db.push_back(0.8 * i);
  }
  loss.nyquist_hz = 12.9e9;
  loss.nyquist_loss_db = 20.64;
  std::string svg = svg::document(insertion_loss_picture(loss, "Insertion loss"));
  EXPECT_EQ(xml_problem(svg), "");
  std::vector<double> ys = first_line_ys(svg);
  ASSERT_EQ(ys.size(), 50u);
  for (std::size_t i = 1; i < ys.size(); ++i) EXPECT_GT(ys[i], ys[i - 1]) << "SVG y grows downward";
  for (const char* text : {">Nyquist 12.9 GHz<", ">-20.6 dB<", ">SDD21 (dB)<", ">Frequency (GHz)<", ">0<"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
}

pulse_trace pulse(const char* name, std::size_t length, std::size_t peak) {
  pulse_trace trace{name, std::vector<double>(length, 0.01), peak};
  trace.samples[peak] = 0.4;
  return trace;
}

TEST(pulse_response_picture, cursors_are_dotted_within_the_window_and_the_main_one_written) {
  constexpr int kSamplesPerUi = 8;
  // 40 UI, the peak 10 UI in: the window is -3..20 UI, all thirteen cursors in it.
  std::string svg =
      svg::document(pulse_response_picture({pulse("channel", 320, 80), pulse("after the model", 24, 8)},
                                           1.0 / 25.8e9 / kSamplesPerUi, kSamplesPerUi, "Pulse responses"));
  EXPECT_EQ(xml_problem(svg), "");
  // The short trace spans -1..+1.9 UI: cursors -1, 0 and 1.
  EXPECT_EQ(occurrences(svg, "<circle"), 13u + 3u);
  EXPECT_EQ(occurrences(svg, ">main 0.4 V<"), 2u);
  for (const char* text : {">channel<", ">after the model<", ">Time from the peak (UI of 38.76 ps)<",
                           ">Pulse response (V)<", ">20<"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  EXPECT_EQ(svg.find(">25<"), std::string::npos);
}

TEST(pulse_response_picture, a_short_trace_sets_the_window) {
  std::string svg = svg::document(pulse_response_picture({pulse("channel", 12, 4)}, 10e-12, 4, "short"));
  EXPECT_EQ(occurrences(svg, "<circle"), 3u);
  for (const char* tick : {">-1<", ">1.5<"}) EXPECT_NE(svg.find(tick), std::string::npos) << tick;
  EXPECT_EQ(svg.find(">-2<"), std::string::npos);
  EXPECT_EQ(svg.find(">5<"), std::string::npos);
}

TEST(gain_picture, names_every_curve_marks_nyquist_and_holds_the_axis_to_60_db) {
  std::vector<response_curve> curves{{"channel", {0.0, 10e9, 20e9}, {0.0, -10.0, -200.0}},
                                     {"CTLE", {0.0, 10e9, 20e9}, {-8.0, -2.0, 1.0}}};
  std::string svg = svg::document(gain_picture(curves, 13.28e9, "Gains"));
  EXPECT_EQ(xml_problem(svg), "");
  for (const char* text : {">channel<", ">CTLE<", ">Nyquist 13.3 GHz<", ">Gain (dB)<", ">-50<"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  EXPECT_EQ(svg.find(">-200<"), std::string::npos);
}

}  // namespace
}  // namespace tapline::host
