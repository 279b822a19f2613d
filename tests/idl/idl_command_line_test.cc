// quenda-idl's command line: every form that names the header, the file and the flags, and
// the mistakes, each as one argv and what it must come to.
#include "idl/generator/idl_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenda::idl {
namespace {

// Puts the program's name in front as argv[0] and builds a null-terminated array of pointers into
// words. words is a by-value copy that lives until the parse returns, so the pointers stay valid
// for the whole call. argc counts the words but not the final null.
IdlCommandLine parse(std::vector<std::string> words) {
  words.insert(words.begin(), "quenda-idl");
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  return parseIdlCommandLine(static_cast<int>(words.size()), argv.data());
}

// The expected outcome of one argv. input and output are checked only when there is no error, help
// or version.
struct Case {
  std::vector<std::string> words;
  std::string input, output;
  bool help, version;
  std::string error;
};

// Each row is one command line after the program's name, with the file, header, flags and error
// message it must give.
TEST(IdlCommandLineTest, EveryFormComesToItsFileHeaderAndFlags) {
  const Case cases[] = {
      {{"a.qi"}, "a.qi", "", false, false, ""},
      {{"-o", "a.h", "a.qi"}, "a.qi", "a.h", false, false, ""},
      {{"-oa.h", "a.qi"}, "a.qi", "a.h", false, false, ""},
      {{"--output", "a.h", "a.qi"}, "a.qi", "a.h", false, false, ""},
      {{"--output=a.h", "a.qi"}, "a.qi", "a.h", false, false, ""},
      {{"a.qi", "-o", "a.h"}, "a.qi", "a.h", false, false, ""},
      {{"a.qi", "--output", "a.h"}, "a.qi", "a.h", false, false, ""},
      // A later -o replaces an earlier one, as with most tools.
      {{"-o", "x.h", "-o", "a.h", "a.qi"}, "a.qi", "a.h", false, false, ""},
      {{"-o", "a.h", "--", "-odd.qi"}, "-odd.qi", "a.h", false, false, ""},
      {{"-h"}, "", "", true, false, ""},
      {{"--help"}, "", "", true, false, ""},
      {{"--version"}, "", "", false, true, ""},
      // Asking for help wins over a mistake elsewhere on the line.
      {{"--bogus", "--help"}, "", "", true, false, ""},
      {{"a.qi", "--version", "b.qi"}, "", "", false, true, ""},
      {{}, "", "", false, false, "quenda-idl: no definition file given"},
      {{"-o", "a.h"}, "", "", false, false, "quenda-idl: no definition file given"},
      {{"a.qi", "b.qi"}, "", "", false, false, "quenda-idl: unexpected argument b.qi"},
      {{"a.qi", "-o"}, "", "", false, false, "quenda-idl: option -o needs a value"},
      {{"a.qi", "--output"}, "", "", false, false, "quenda-idl: option --output needs a value"},
      {{"--bogus", "a.qi"}, "", "", false, false, "quenda-idl: unexpected argument --bogus"},
      {{"-x", "a.qi"}, "", "", false, false, "quenda-idl: unexpected argument -x"},
      {{"--help=yes", "a.qi"}, "", "", false, false, "quenda-idl: unexpected argument --help=yes"},
  };
  for (const Case& expected : cases) {
    std::string shown;
    for (const std::string& word : expected.words)
      shown += " " + word;
    // A failure shows the whole command line it came from, such as "quenda-idl -o a.h a.qi".
    SCOPED_TRACE("quenda-idl" + shown);
    const IdlCommandLine line = parse(expected.words);
    EXPECT_EQ(line.error, expected.error);
    EXPECT_EQ(line.help, expected.help);
    EXPECT_EQ(line.version, expected.version);
    // With an error, help or version, the input and output fields have no meaning and are not
    // compared.
    if (expected.error.empty() && !expected.help && !expected.version) {
      EXPECT_EQ(line.input, expected.input);
      EXPECT_EQ(line.output, expected.output);
    }
  }
}

}  // namespace
}  // namespace quenda::idl
