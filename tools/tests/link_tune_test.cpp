// The whole-link tune's ranking on channels made so that one Tx FFE or one
// CTLE setting undoes them: that setting must come first.
#include "tools/host/driving/link_tune.h"

#include <gtest/gtest.h>

#include <complex>
#include <fstream>
#include <functional>
#include <numbers>

#include "tools/host/signals/link_blocks.h"
#include "tools/tests/program_folder.h"

namespace tapline::host {
namespace {

constexpr double kBitTime = 40e-12;  // 25 GBd
constexpr double kRate = 1.0 / kBitTime;
constexpr double kDelay = 20 * kBitTime;

// S21 = G(f) exp(-j 2 pi f D) / undone(f), G a wide Gaussian low-pass: a
// channel that the setting `undone` is the exact inverse of, but for G.
void write_channel(const std::filesystem::path& path,
                   const std::function<std::complex<double>(double)>& undone) {
  std::ofstream file(path);
  file.precision(17);
  file << "# Hz S RI R 50\n";
  for (int i = 0; i <= 2000; ++i) {
    double hz = i * 50e6;
    double gain = std::exp(-std::pow(hz / (1.2 * kRate), 2.0));
    std::complex<double> s21 = gain * std::polar(1.0, -2.0 * std::numbers::pi * hz * kDelay) / undone(hz);
    file << hz << " 0 0 " << s21.real() << " " << s21.imag() << " " << s21.real() << " " << s21.imag()
         << " 0 0\n";
  }
}

run_settings link_of(const std::filesystem::path& channel) {
  run_settings options;
  options.link.channel_path = channel.string();
  options.link.ami_path = TAPLINE_AMI_FILE;
  options.link.bit_time = kBitTime;
  options.link.samples_per_ui = 16;
  options.link.threads = 3;
  return options;
}

// A model of one gain tap: a CTLE alone can undo the channel.
void write_gain_model(const std::filesystem::path& path) {
  std::ofstream(path) << "(gain\n  (Model_Specific\n    (fwd\n      (tap0 (Usage In) (Type Float) "
                         "(Range 1.0 -4.0 4.0) (Default 1.0)))))\n";
}

using link_tune = program_folder;

TEST_F(link_tune, a_channel_undone_by_one_tx_ffe_ranks_that_ffe_first) {
  tx_ffe known{{-0.04, 0.08, -0.2, 0.58, -0.1}, 3};
  write_channel(file("tx.s2p"), [&](double hz) { return tx_ffe_response(known, hz, kBitTime); });
  tune_settings tune;
  tune.tune_tx = true;
  std::vector<link_setting> ranked = ranked_link_settings(link_of(file("tx.s2p")), tune);
  ASSERT_FALSE(ranked.empty());
  ASSERT_EQ(ranked.front().tx.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(ranked.front().tx[i], known.taps[i], 1e-12) << i;
  EXPECT_FALSE(ranked.front().gdc_db);
}

TEST_F(link_tune, a_channel_undone_by_one_ctle_ranks_its_gains_first_for_any_thread_count) {
  ctle_settings known = parse_ctle("gdc=-7,gdc2=-3");
  write_channel(file("ctle.s2p"), [&](double hz) { return ctle_response(known, hz, kRate); });
  tune_settings tune;
  tune.tune_ctle = true;
  write_gain_model(file("gain.ami"));
  run_settings options = link_of(file("ctle.s2p"));
  options.link.ami_path = file("gain.ami").string();
  std::vector<link_setting> ranked = ranked_link_settings(options, tune);
  ASSERT_EQ(ranked.size(), 21u * 7u);
  EXPECT_EQ(ranked.front().gdc_db, -7.0);
  EXPECT_EQ(ranked.front().gdc2_db, -3.0);
  // A grid of its own, the gains one step either side of the known ones.
  tune_settings narrow = tune;
  parse_ctle_grid("gdc=-8:-6:1,gdc2=-4:-2:1", narrow.grid);
  std::vector<link_setting> near = ranked_link_settings(options, narrow);
  ASSERT_EQ(near.size(), 9u);
  EXPECT_EQ(near.front().gdc_db, -7.0);
  EXPECT_EQ(near.front().gdc2_db, -3.0);
  options.link.threads = 1;
  std::vector<link_setting> alone = ranked_link_settings(options, tune);
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    EXPECT_EQ(alone[i].gdc_db, ranked[i].gdc_db) << i;
    EXPECT_EQ(alone[i].merit_db, ranked[i].merit_db) << i;
  }
}

// The CTLE's zero and poles for the search are those of --ctle: a channel
// undone by a CTLE with other poles ranks its gains first only with them.
TEST_F(link_tune, a_given_ctle_sets_the_searched_ctles_poles) {
  ctle_settings known = parse_ctle("gdc=-5,gdc2=-2,fz=0.2fb,fp1=0.2fb,fp2=0.7fb");
  write_channel(file("poles.s2p"), [&](double hz) { return ctle_response(known, hz, kRate); });
  write_gain_model(file("gain.ami"));
  run_settings options = link_of(file("poles.s2p"));
  options.link.ami_path = file("gain.ami").string();
  options.link.ctle = parse_ctle("gdc=-12,fz=0.2fb,fp1=0.2fb,fp2=0.7fb");
  tune_settings tune;
  tune.tune_ctle = true;
  parse_ctle_grid("gdc=-8:-2:1,gdc2=-4:0:1", tune.grid);
  std::vector<link_setting> ranked = ranked_link_settings(options, tune);
  ASSERT_EQ(ranked.size(), 7u * 5u);
  EXPECT_EQ(ranked.front().gdc_db, -5.0);
  EXPECT_EQ(ranked.front().gdc2_db, -2.0);
  ctle_settings chosen = *with_setting(options, ranked.front()).link.ctle;
  EXPECT_EQ(chosen, known);
}

TEST(link_comment, reads_back_the_options_it_writes) {
  std::string text = "(model)\n" + link_comment({"--tx-ffe 0.1,0.9 --tx-ffe-main 1", "--ctle gdc=-3"});
  EXPECT_EQ(link_comment_words(text),
            (std::vector<std::string>{"--tx-ffe", "0.1,0.9", "--tx-ffe-main", "1", "--ctle", "gdc=-3"}));
  EXPECT_TRUE(link_comment_words("(model)\n").empty());
}

}  // namespace
}  // namespace tapline::host
