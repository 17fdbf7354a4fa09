#include "tools/host/driving/ami_file.h"

#include <gtest/gtest.h>

#include "tools/host/base/host_error.h"

namespace tapline::host {
namespace {

using namespace std::string_literals;

struct string_case {
  const char* ami;
  std::vector<parameter_choice> choices;
  const char* expected;
};

class parameter_string : public testing::TestWithParam<string_case> {};

TEST_P(parameter_string, is_built_as_a_simulator_builds_it) {
  const string_case& c = GetParam();
  EXPECT_EQ(build_parameter_string(read_ami_text(c.ami, "m.ami"), c.choices, "m.ami"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    snippets, parameter_string,
    testing::Values(
        // Nested branches, In and InOut kept, Info and Out left out.
        string_case{"(rx (Reserved_Parameters (Ignore_Bits (Usage Info) (Type Integer) (Value 10)))"
                    " (Model_Specific (fwd (Description \"taps (FFE)\") (tap0 (Usage In) (Type Float) "
                    "(Default -0.17))"
                    " (tap1 (Usage InOut) (Type Float) (Value 1.4)) (gain (Usage Out) (Type Float) (Value 2))"
                    " (note (Usage Info) (Type String) (Value \"x\")))))",
                    {},
                    "(rx (fwd (tap0 -0.17) (tap1 1.4)))"},
        // Legacy forms: Range typ min max, List typ ..., Format Value v.
        string_case{"(rx (Model_Specific (a (Usage In) (Range 0.5 0 1)) (b (Usage In) (List 3 4 5))"
                    " (c (Usage In) (Format Value 7))))",
                    {},
                    "(rx (a 0.5) (b 3) (c 7))"},
        // New-style Range min max takes its value from Default.
        string_case{"(rx (Model_Specific (a (Usage In) (Range -2 2) (Default 1.25))))", {}, "(rx (a 1.25))"},
        // Choices replace defaults wherever they sit; the last one of a path wins.
        string_case{"(rx (Model_Specific (fwd (tap0 (Usage In) (Default 1)) (tap1 (Usage In) (Default 2)))))",
                    {{"fwd.tap1", "1.2"}, {"fwd.tap0", "9"}, {"fwd.tap0", "-3"}},
                    "(rx (fwd (tap0 -3) (tap1 1.2)))"},
        // A branch without input parameters disappears, and so does Model_Specific itself.
        string_case{"(rx (Model_Specific (fwd (Description \"none\"))))", {}, "(rx)"},
        string_case{"(rx)", {}, "(rx)"},
        // Line breaks, tabs and quoted parentheses are only layout.
        string_case{"(rx\r\n\t(Model_Specific\n\t\t(s (Usage In) (Type String) (Default \"a (b)\"))\n))\n",
                    {},
                    "(rx (s \"a (b)\"))"},
        // Only the values a parameter takes must be numbers: not those of a
        // String, an Out parameter, a new-style Range, the rest of a List, or
        // a default that a choice replaces.
        string_case{"(rx (Model_Specific (s (Usage In) (Type String) (Default abc))"
                    " (o (Usage Out) (Type Float) (Default nan)) (a (Usage In) (Type Float) (Range nan inf)"
                    " (Default 1)) (b (Usage In) (Type Integer) (List 3 abc)) (c (Usage In) (Type Float)"
                    " (Default inf))))",
                    {{"c", "2"}},
                    "(rx (s abc) (a 1) (b 3) (c 2))"}));

struct error_case {
  std::string ami;
  const char* message;
};

// gtest would otherwise print the case's bytes, the string's unused inner
// buffer among them (which valgrind rightly calls uninitialised).
void PrintTo(const error_case& c, std::ostream* out) { *out << c.message; }

// Levels of "(a" on lines of their own, each closed: the innermost one is on line `levels`.
std::string nested(int levels) {
  std::string text;
  for (int level = 0; level < levels; ++level) text += "(a\n";
  return text + std::string(static_cast<std::size_t>(levels), ')');
}

// A file whose one parameter, fwd.tap0, holds these entries from line 4 on.
std::string tap0_with(const char* entries) {
  return "(rx (Model_Specific\n (fwd\n  (tap0 (Usage In)\n   " + std::string(entries) + "))))";
}

class malformed_ami : public testing::TestWithParam<error_case> {};

TEST_P(malformed_ami, names_the_line_and_what_was_expected) {
  const error_case& c = GetParam();
  try {
    build_parameter_string(read_ami_text(c.ami, "m.ami"), {}, "m.ami");
    FAIL() << "no error for " << c.ami;
  } catch (const host_error& error) {
    EXPECT_EQ(error.code(), exit_code::bad_input);
    EXPECT_STREQ(error.what(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    files, malformed_ami,
    testing::Values(
        error_case{"", "m.ami:1: expected '(' and the model's root name, found an empty file"},
        error_case{"rx (a)", "m.ami:1: expected '(' to open the model's root, found 'r'"},
        error_case{"(rx\n (fwd\n  (tap0 (Usage In) (Default 1))\n",
                   "m.ami:4: expected ')' to close '(fwd' from line 2, found the end of the file"},
        error_case{"(rx\n (fwd ())\n)", "m.ami:2: expected a name after '(', found ')'"},
        error_case{"(rx)\n)",
                   "m.ami:2: expected the end of the file after the root's closing ')', found ')'"},
        error_case{"(rx\n (Description \"open\n))",
                   "m.ami:2: expected a closing '\"' for the text that starts here"},
        error_case{
            "(rx (Model_Specific\n (fwd\n  (tap0 (Usage In) (Type Float)))))",
            "m.ami:3: parameter 'fwd.tap0' has no Default, Value, Range or List to take its value from"},
        // A NUL would end the parameter string there.
        error_case{"(rx (Model_Specific\n (a (Usage In) (Default 1\0 2))))"s,
                   "m.ami:2: found a NUL byte; a .ami file holds text only"},
        error_case{"(rx)\n\n\0"s, "m.ami:3: found a NUL byte; a .ami file holds text only"},
        // One level too deep, and the 30,000 levels that once overflowed the stack.
        error_case{nested(kMaxAmiNesting + 1), "m.ami:257: nested too deeply (more than 256 levels)"},
        error_case{nested(30000), "m.ami:257: nested too deeply (more than 256 levels)"},
        // A Float or Integer parameter's value that is not a finite number
        // would reach the model, which reads it as no value at all.
        error_case{tap0_with("(Type Float) (Default abc)"),
                   "m.ami:4: parameter 'fwd.tap0' has 'abc' where a finite number belongs"},
        error_case{tap0_with("(Type Float) (Default nan)"),
                   "m.ami:4: parameter 'fwd.tap0' has 'nan' where a finite number belongs"},
        error_case{tap0_with("(Type Float) (Default inf)"),
                   "m.ami:4: parameter 'fwd.tap0' has 'inf' where a finite number belongs"},
        error_case{tap0_with("(Type Integer) (Value -inf)"),
                   "m.ami:4: parameter 'fwd.tap0' has '-inf' where a finite number belongs"},
        error_case{tap0_with("(Type Float) (Range 1e999 0 1)"),
                   "m.ami:4: parameter 'fwd.tap0' has '1e999' where a finite number belongs"},
        error_case{tap0_with("(Type Integer) (List \"3\" 4)"),
                   "m.ami:4: parameter 'fwd.tap0' has '\"3\"' where a finite number belongs"},
        error_case{tap0_with("(Type Float) (Format Value x)"),
                   "m.ami:4: parameter 'fwd.tap0' has 'x' where a finite number belongs"},
        // The line is the value's own.
        error_case{tap0_with("(Type Float) (Default\n\n nan)"),
                   "m.ami:6: parameter 'fwd.tap0' has 'nan' where a finite number belongs"}));

TEST(ami_nesting, reads_up_to_the_limit) {
  ami_node node = read_ami_text(nested(kMaxAmiNesting), "m.ami");
  int levels = 1;
  for (const ami_node* inner = &node; !inner->children.empty(); inner = &inner->children[0]) ++levels;
  EXPECT_EQ(levels, kMaxAmiNesting);
}

TEST(parameter_choice, unknown_parameter_is_a_command_line_error) {
  ami_node root = read_ami_text("(rx (Model_Specific (fwd (tap0 (Usage In) (Default 1)))))", "m.ami");
  try {
    build_parameter_string(root, {{"fwd.tap9", "1"}}, "m.ami");
    FAIL();
  } catch (const host_error& error) {
    EXPECT_EQ(error.code(), exit_code::bad_command_line);
    EXPECT_STREQ(error.what(),
                 "--set fwd.tap9: no Model_Specific In or InOut parameter of that name in m.ami");
  }
}

TEST(parameter_choice, needs_a_name_and_a_single_token_value) {
  EXPECT_EQ(read_parameter_choice("fwd.tap1=1.2").path, "fwd.tap1");
  EXPECT_EQ(read_parameter_choice("fwd.tap1=1.2").value, "1.2");
  for (const char* bad : {"fwd.tap1", "=1", "fwd.tap1=", "a=1 2", "a=(1)"})
    EXPECT_THROW(read_parameter_choice(bad), host_error) << bad;
}

TEST(shipped_ami, gives_the_default_taps_and_ignore_bits) {
  ami_node root = load_ami_file(TAPLINE_AMI_FILE);
  EXPECT_EQ(build_parameter_string(root, {}, "tapline_rx.ami"),
            "(tapline_rx (fwd (tap0 -0.17) (tap1 1.4) (tap2 0.33)) "
            "(bwd (tap1 -0.73) (tap2 -0.29) (tap3 -0.07) (tap4 -0.07) (tap5 -0.05)))");
  EXPECT_EQ(reserved_value(root, "Ignore_Bits"), "100");
  EXPECT_EQ(reserved_value(root, "GetWave_Exists"), "True");
  EXPECT_EQ(reserved_value(root, "Init_Returns_Impulse"), "False");
}

}  // namespace
}  // namespace tapline::host
