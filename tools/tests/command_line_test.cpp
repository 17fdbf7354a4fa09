// The option table behind tapline's command line: every command line reads
// back from the arguments it writes (a sweep's emitted cases among them),
// bad values keep their messages, and tools/README.md's option tables list
// each command's options with the table's defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/host/base/host_error.h"
#include "tools/host/cli/command_line.h"
#include "tools/host/cli/options.h"
#include "tools/host/cli/sweep_command.h"

namespace tapline::host {
namespace {

// "run --bits 300" -> run, --bits, 300.
std::vector<std::string> words(const std::string& text) {
  std::istringstream stream(text);
  return {std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>()};
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += " " + argument;
  return text;
}

TEST(command_line, reads_back_from_the_arguments_it_writes) {
  const std::vector<std::string> command_lines{
      "run --channel a.s4p --bit-time 38.787878e-12 --ami x.ami --set fwd.tap1=1.2 --set=bwd.tap1=-0.5 "
      "--model m.so --samples-per-ui 16 --ber 1e-6 --block-size 777 --bits 3000 --prbs 15 --ignore-bits 300 "
      "--noise-rms 0.002 --ports 1,3,2,4 --modulation pam4 --rj 1e-13 --dj 2e-13 --aggressor b.s4p "
      "--aggressor-phase 0.25 --threads 3 --max-memory 8e9 --output o.txt --svg e.svg --report r.html --json",
      "demo --input w.f64 --input-format f64 --input-through-channel --statistical-only --prbs 31",
      "channel c.s4p --at 1e9 --at 13e9 --ami x.ami --svg ch.svg --json --threads 2 --modulation NRZ",
      "tune --channel a.s4p --fix bwd.tap1=-0.3 --free fwd.tap0 --free fwd.tap1 --write-ami t.ami "
      "--noise-rms 0.001 --statistical-only",
      "sweep --channel a.s4p --channel a.s4p+b.s4p --bit-time 38.787878e-12,18.82353e-12 --ami x.ami "
      "--ami y.ami --set fwd.tap2=0.33,0.2 --set bwd.tap1=-0.7 --bits 3000 --tune --jobs 4 --csv s.csv "
      "--json-lines s.jsonl --report s.html --threads 2 --fix bwd.tap2=-0.3 --free fwd.tap1 --prbs 15",
      "sweep --channel a.s4p --tx-ffe -0.1,0.8,-0.1 --tx-ffe 0,1,0 --tx-ffe-main 1 --ctle gdc=-3 "
      "--ctle gdc=-6,fz=0.3fb --rx-filter 0.75,0.5 --tx-rise-time 8e-12 --aggressor-tx-ffe 0,1",
      "tune --tune-tx --tune-ctle --tune-tx-grid c-2=0:0.2:0.05,c0min=0.6 --tune-ctle-grid gdc=-10:0:0.5",
      "sweep --collect cases --csv c.csv",
      "sweep --channel a.s4p --emit-commands more",
      "params x.ami --set fwd.tap1=1.2",
      "help sweep",
  };
  for (const std::string& text : command_lines) {
    command_line first = read_command_line(words(text));
    std::vector<std::string> written = command_arguments(first);
    EXPECT_TRUE(read_command_line(written) == first) << text << "\nwritten:" << joined(written);
  }
}

// A sweep with a setting for every option its cases share.
command_line full_sweep(const std::string& more) {
  return read_command_line(words(
      "sweep --channel a.s4p --channel a.s4p+b.s4p --bit-time 38.787878e-12,18.82353e-12 --ami x.ami "
      "--set fwd.tap2=0.33,0.2 --set bwd.tap1=-0.7 --model m.so --samples-per-ui 16 --ber 1e-6 "
      "--block-size 512 --prbs 15 --noise-rms 0.002 --ports 1,3,2,4 --ignore-bits 300 --modulation pam4 "
      "--rj 1e-13 --dj 2e-13 --aggressor n.s4p --aggressor-phase 0.5 --fix bwd.tap2=-0.3 --free fwd.tap1 "
      "--threads 3 --jobs 2 --csv s.csv --report s.html " +
      more));
}

TEST(sweep_case_command, reads_back_from_its_emitted_arguments) {
  for (const char* more : {"", "--bits 3000", "--tune", "--tune --bits 2000"}) {
    command_line sweep = full_sweep(more);
    std::vector<sweep_case> cases = sweep_cases(sweep);
    ASSERT_EQ(cases.size(), 8u) << more;
    for (const sweep_case& what : cases) {
      command_line one = case_command(sweep, what);
      std::vector<std::string> emitted = command_arguments(one);
      EXPECT_TRUE(read_command_line(emitted) == one) << more << "\nemitted:" << joined(emitted);
    }
  }
}

// Each value of sweep's link block lists is a case, run with it as run takes it.
TEST(sweep_case_command, gives_each_link_block_value_its_case) {
  const std::string lists =
      "sweep --channel a.s4p --tx-ffe -0.1,0.8,-0.1 --tx-ffe 0,1,0 --ctle gdc=-3 --ctle gdc=-6,fz=0.3fb "
      "--rx-filter 0.75,0.5 --tx-rise-time 8e-12";
  for (const char* more : {"", " --tune --bits 2000"}) {
    command_line sweep = read_command_line(words(lists + more));
    std::vector<sweep_case> cases = sweep_cases(sweep);
    ASSERT_EQ(cases.size(), 8u) << more;
    EXPECT_EQ(cases.front().link, (std::vector<std::string>{"--tx-ffe -0.1,0.8,-0.1", "--tx-rise-time 8e-12",
                                                            "--ctle gdc=-3", "--rx-filter 0.75"}))
        << "the lists in the option table's order, not the order given";
    for (const sweep_case& what : cases) {
      command_line one = case_command(sweep, what);
      std::vector<std::string> emitted = command_arguments(one);
      EXPECT_TRUE(read_command_line(emitted) == one) << more << "\nemitted:" << joined(emitted);
    }
    const link_settings& last = case_command(sweep, cases.back()).run.link;
    EXPECT_EQ(last.tx_ffe_taps, (std::vector<double>{0.0, 1.0, 0.0}));
    ASSERT_TRUE(last.ctle);
    EXPECT_EQ(*last.ctle, parse_ctle("gdc=-6,fz=0.3fb"));
    EXPECT_EQ(last.rx_filter, 0.5);
    EXPECT_EQ(last.tx_rise_time, 8e-12);
  }
}

// The order of an emitted case's arguments stays the one scripts have seen.
TEST(sweep_case_command, writes_the_cases_arguments_in_their_order) {
  command_line sweep = full_sweep("--tune --bits 2000");
  EXPECT_EQ(command_arguments(case_command(sweep, sweep_cases(sweep).back())),
            words("tune --channel a.s4p+b.s4p --bit-time 1.882353e-11 --ami x.ami --set fwd.tap2=0.2 "
                  "--set bwd.tap1=-0.7 --model m.so --samples-per-ui 16 --ber 1e-06 --block-size 512 "
                  "--bits 2000 --prbs 15 --noise-rms 0.002 --ports 1,3,2,4 --ignore-bits 300 "
                  "--fix bwd.tap2=-0.3 --free fwd.tap1 --modulation PAM4 --rj 1e-13 --dj 2e-13 "
                  "--aggressor n.s4p --aggressor-phase 0.5 --json"));
  // Without --tune and --bits: a statistical-only run, which takes no --fix, --free or --prbs.
  command_line plain = read_command_line(
      words("sweep --channel a.s4p --ami x.ami --model m.so --fix bwd.tap2=-0.3 --prbs 15"));
  EXPECT_EQ(command_arguments(case_command(plain, sweep_cases(plain).front())),
            words("run --channel a.s4p --bit-time 1e-10 --ami x.ami --model m.so --samples-per-ui 32 "
                  "--ber 1e-12 --block-size 1024 --statistical-only --json"));
}

TEST(option_table, gives_a_command_at_most_one_entry_of_a_name) {
  const std::vector<option_spec>& table = option_table();
  for (std::size_t i = 0; i < table.size(); ++i)
    for (std::size_t j = i + 1; j < table.size(); ++j)
      if (std::string(table[i].name) == table[j].name) {
        EXPECT_EQ(table[i].commands & table[j].commands, 0u) << table[i].name;
      }
}

TEST(option_table, refuses_a_bad_value_with_what_it_expects) {
  struct bad_value {
    const char* arguments;
    const char* message;
  };
  const std::vector<bad_value> cases{
      {"run --bits 1", "--bits: '1' is not a whole number from 2 to 100000000"},
      {"run --bits 1e3", "--bits: '1e3' is not a whole number from 2 to 100000000"},
      {"run --samples-per-ui 4097", "--samples-per-ui: '4097' is not a whole number from 1 to 4096"},
      {"run --block-size 0", "--block-size: '0' is not a whole number from 1 to 67108864"},
      {"run --ignore-bits -1", "--ignore-bits: '-1' is not a whole number from 0 to 100000000"},
      {"run --threads 0", "--threads: '0' is not a whole number from 1 to 1024"},
      {"sweep --jobs 1025", "--jobs: '1025' is not a whole number from 1 to 1024"},
      {"run --bit-time 2", "--bit-time: '2' is not a time in seconds from 1e-15 to 1"},
      {"sweep --bit-time 1e-10,abc", "--bit-time: 'abc' is not a time in seconds from 1e-15 to 1"},
      {"run --ber 0", "--ber: '0' is not a bit error ratio from 1e-30 to 0.1"},
      {"run --noise-rms 2", "--noise-rms: '2' is not an rms noise in volts from 0 to 1"},
      {"run --rj -1e-12", "--rj: '-1e-12' is not a time in seconds from 0 to 1"},
      {"run --aggressor-phase 1", "--aggressor-phase: '1' is not a phase in UI from 0 up to 1"},
      {"channel c.s4p --at -1", "--at: '-1' is not a frequency in Hz"},
      {"channel c.s4p --at 1e15", "--at: '1e15' is not a frequency in Hz"},
      {"run --prbs 9", "--prbs: '9' is not a PRBS order (7, 15 or 31)"},
      {"run --modulation qam", "--modulation: 'qam' is not a modulation (nrz or pam4)"},
      {"run --input-format csv", "--input-format: 'csv' is not a sample format (text or f64)"},
      {"run --tx-ffe 0.1,2", "--tx-ffe: '2' is not a tap from -1 to 1"},
      {"run --tx-ffe -0.2,0.7 --tx-ffe-main 0",
       "--tx-ffe: c(0) (tap 0, -0.2) is not the largest magnitude; give --tx-ffe-main the main tap's index"},
      {"tune --tx-ffe-main 1", "--tx-ffe-main needs --tx-ffe"},
      {"channel c.s4p --ctle gdc=-6,fz=0",
       "--ctle: fz='0' is not a frequency above 0 (Hz, or a fraction of "
       "the symbol rate ending in fb)"},
      {"sweep --channel c.s4p --rx-filter 0",
       "--rx-filter: '0' is not a fraction of the symbol rate from 0.01 to 100"},
      {"sweep --channel c.s4p --rx-filter 0.75,x",
       "--rx-filter: 'x' is not a fraction of the symbol rate from 0.01 to 100"},
      {"sweep --channel c.s4p --tx-ffe 0.9,0.1 --tx-ffe -0.2,0.7 --tx-ffe-main 0",
       "--tx-ffe: c(0) (tap 0, -0.2) is not the largest magnitude; give --tx-ffe-main the main tap's index"},
      {"sweep --channel c.s4p --tx-ffe-main 0", "--tx-ffe-main needs --tx-ffe"},
      {"sweep --channel c.s4p --ctle gdc=-3 --ctle q=1",
       "--ctle: 'q' is none of gdc, gdc2, fz, fp1, fp2, flf"},
      {"tune --tune-tx --tune-tx-grid c-1=-0.3:0",
       "--tune-tx-grid: c-1='-0.3:0' is not LOWEST:HIGHEST:STEP "
       "with -1 <= LOWEST <= HIGHEST <= 1 and at most 1000 steps"},
      {"tune --tune-ctle-grid gdc=-3:0:1", "--tune-ctle-grid needs --tune-ctle"},
      {"tune --tune-ctle --tune-tx-grid c0min=0.6", "--tune-tx-grid needs --tune-tx"},
  };
  for (const bad_value& c : cases) {
    try {
      read_command_line(words(c.arguments));
      ADD_FAILURE() << c.arguments << " was read";
    } catch (const host_error& error) {
      EXPECT_EQ(error.code(), exit_code::bad_command_line);
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// A row of an option table of tools/README.md: the option's name and its default.
struct readme_row {
  std::string name;
  std::string fallback;
};

std::string trimmed(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string without_backquotes(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
  return text;
}

// "<!-- option table: demo run -->" names the commands of the table below it.
std::map<std::string, std::vector<readme_row>> readme_option_tables(const std::string& path) {
  std::map<std::string, std::vector<readme_row>> tables;
  std::ifstream file(path);
  const std::string marker = "<!-- option table: ";
  std::vector<std::string> commands;
  for (std::string line; std::getline(file, line);) {
    if (line.rfind(marker, 0) == 0) {
      std::istringstream words(line.substr(marker.size(), line.find(" -->") - marker.size()));
      commands.assign(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
      continue;
    }
    if (line.rfind("| `--", 0) != 0) {
      if (line.rfind("|", 0) != 0) commands.clear();
      continue;
    }
    std::size_t second = line.find('|', 1), third = line.find('|', second + 1);
    std::string synopsis = without_backquotes(trimmed(line.substr(1, second - 1)));
    readme_row row{synopsis.substr(0, synopsis.find(' ')),
                   without_backquotes(trimmed(line.substr(second + 1, third - second - 1)))};
    for (const std::string& command : commands) tables[command].push_back(row);
  }
  return tables;
}

TEST(option_table, matches_the_option_tables_of_the_readme) {
  std::map<std::string, std::vector<readme_row>> tables = readme_option_tables(TAPLINE_README);
  for (command what : {command::help, command::version, command::params, command::run, command::demo,
                       command::channel, command::tune, command::sweep}) {
    std::string name(command_name(what));
    std::vector<std::string> taken, listed;
    for (const option_spec& option : option_table())
      if (takes(option.commands, what)) taken.push_back(option.name);
    for (const readme_row& row : tables[name]) {
      listed.push_back(row.name);
      if (const option_spec* option = option_of(what, row.name)) {
        EXPECT_EQ(row.fallback, option->fallback) << name << " " << row.name;
      }
    }
    std::sort(taken.begin(), taken.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, taken) << "the README's option table of " << name;
  }
}

}  // namespace
}  // namespace tapline::host
