#pragma once

// The parameter strings every build of the model is held to, with the tap
// lists they must give, and the parser's console lines. Header-only, so the
// Windows tests that reach the model only through its exports share them.
#include <cstddef>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace tapline::test_support {

struct parameter_string_case {
  const char* name;
  std::string text;
  std::vector<double> fwd;
  std::vector<double> bwd;
};

inline void PrintTo(const parameter_string_case& c, std::ostream* out) { *out << c.name; }

inline const std::vector<parameter_string_case>& parameter_string_cases() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  static const std::vector<parameter_string_case> cases = {
      {"both lists", "(rx (fwd 0.1 0.2 0.3) (bwd -0.5 -0.2))", {0.1, 0.2, 0.3}, {-0.5, -0.2}},
      {"nested parentheses", "(rx (fwd (0.1 0.2)) (bwd (0.3)))", {0.1, 0.2}, {0.3}},
      {"keyword as root name", "(fwd 1 2)", {}, {}},
      {"zero dropped, lists in any order", "(rx (bwd 1e-3 0 -2)(fwd 1))", {1}, {0.001, -2}},
      {"other parameter joins the list", "(rx (fwd 1 2)(gain 3)(bwd 4))", {1, 2, 3}, {4}},
      {"keywords are case-sensitive", "(rx (FWD 1 2))", {}, {}},
      {"tab is no delimiter", "(rx (fwd\t1 2))", {}, {}},
      {"carriage return ends a number", "(rx (fwd 1\r\n2))", {1, 2}, {}},
      {"number forms",
       "(rx (fwd 1d1 2D-1 +.5 -.25e1 5. 1e 1e+ 1.2.3 1,5))",
       {10, 0.2, 0.5, -2.5, 5, 1, 1, 1.2, 1},
       {}},
      {"range ends, words and hex",
       "(rx (fwd 1e400 -1e400 1e-400 1e-310 inf nan 0x10 abc))",
       {kInf, -kInf, 1e-310},
       {}},
      {"keyword only as a whole token", "(rx (fwd_taps 1 2) (bwd 3))", {}, {3}},
      {"empty string", "", {}, {}},
      {"delimiters only", "  ((( )))\n", {}, {}},
      {"named leaves as simulators write them",
       "(tapline_rx (fwd (tap0 -0.17) (tap1 1.4)) (bwd (tap1 -0.73)))",
       {-0.17, 1.4},
       {-0.73}},
      {"a keyword that comes back grows its list", "(rx (fwd 1) (bwd 2) (fwd 3))", {1, 3}, {2}},
  };
  return cases;
}

// The parser's three console lines for a given number of configured taps.
inline std::string parser_lines(std::size_t configured) {
  return "\n>>Default parameter values set ..\n\n>>Reading parameters from parameter file ..\n"
         ">>Configured " +
         std::to_string(configured) + " parameter values .. \n";
}

}  // namespace tapline::test_support
