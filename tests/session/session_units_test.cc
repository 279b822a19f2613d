// quenda-session's pure pieces: its argument scan and where it finds the daemon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/temp_directory.h"
#include "session/private_registry.h"
#include "session/session_arguments.h"

namespace quenda {
namespace {

using ::testing::ElementsAre;

// Takes the vector by value so that a braced list of literals can be passed directly.
status_t parse(std::vector<const char*> args, SessionArguments* parsed, std::string* error) {
  return parseSessionArguments(args, parsed, error);
}

TEST(SessionArgumentsTest, TheCommandKeepsItsOwnOptions) {
  SessionArguments parsed;
  std::string error;
  // Everything from the first non-option word on belongs to the command, including a later --.
  ASSERT_EQ(parse({"ls", "-l", "--", "x"}, &parsed, &error), kOk);
  EXPECT_THAT(parsed.command, ElementsAre("ls", "-l", "--", "x"));
  // A leading -- ends the session's options, so --help after it is a command word and does not set
  // show_help.
  ASSERT_EQ(parse({"--", "--help", "-x"}, &parsed, &error), kOk);
  EXPECT_THAT(parsed.command, ElementsAre("--help", "-x"));
  EXPECT_FALSE(parsed.show_help);
}

TEST(SessionArgumentsTest, MissingCommandsAndUnknownOptionsAreRefused) {
  SessionArguments parsed;
  std::string error;
  // Neither an empty list nor a lone -- leaves a command, and both are refused with kBadValue.
  EXPECT_EQ(parse({}, &parsed, &error), kBadValue);
  EXPECT_EQ(parse({"--"}, &parsed, &error), kBadValue);
  EXPECT_EQ(parse({"--verbose", "ls"}, &parsed, &error), kBadValue);
  // The error names the unknown option.
  EXPECT_NE(error.find("--verbose"), std::string::npos);
  ASSERT_EQ(parse({"--help"}, &parsed, &error), kOk);
  EXPECT_TRUE(parsed.show_help);
  // --version is accepted with a command after it, and it does not also set show_help.
  ASSERT_EQ(parse({"--version", "ls"}, &parsed, &error), kOk);
  EXPECT_TRUE(parsed.show_version);
  EXPECT_FALSE(parsed.show_help);
  // A lone "-" is a command, as a shell would take it.
  ASSERT_EQ(parse({"-", "x"}, &parsed, &error), kOk);
  EXPECT_THAT(parsed.command, ElementsAre("-", "x"));
}

class FindProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TempDirectory::create("quenda-find-test", &folder_), 0);
    // own stands for the folder beside the session program, and path for a folder on PATH.
    ASSERT_EQ(::mkdir((folder_.path() + "/own").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder_.path() + "/path").c_str(), 0755), 0);
  }
  // Writes a one-line script named prog into the given subfolder, sets the given mode, and returns
  // the script's path.
  std::string place(const std::string& where, mode_t mode) {
    const std::string file = folder_.path() + "/" + where + "/prog";
    std::ofstream(file) << "#!/bin/sh\n";
    EXPECT_EQ(::chmod(file.c_str(), mode), 0);
    return file;
  }
  std::string dir(const std::string& where) { return folder_.path() + "/" + where; }

  TempDirectory folder_;
};

TEST_F(FindProgramTest, BesideItselfComesBeforeThePath) {
  const std::string beside = place("own", 0755);
  place("path", 0755);
  // The arguments are the name, the folder beside the program, and a PATH-style list; the copy in
  // own wins even though path also has one.
  EXPECT_EQ(findProgram("prog", dir("own"), "/nonexistent:" + dir("path")), beside);
}

TEST_F(FindProgramTest, ThePathIsSearchedInOrderForAnExecutableFile) {
  place("own", 0644);  // not executable: skipped
  const std::string on_path = place("path", 0755);
  // Neither /nonexistent nor the empty entry between the two colons gives a match, so the search
  // goes on to the executable copy in path.
  EXPECT_EQ(findProgram("prog", dir("own"), "/nonexistent::" + dir("path")), on_path);
  // With no own folder and no match on the path, the result is nullopt.
  EXPECT_EQ(findProgram("prog", "", "/nonexistent"), std::nullopt);
}

}  // namespace
}  // namespace quenda
