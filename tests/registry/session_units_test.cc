// quenda-session's pure pieces: its argument scan, where it finds the daemon, and how a wait
// status becomes an exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "session/child_process.h"
#include "session/private_registry.h"
#include "session/session_arguments.h"
#include "session/temp_directory.h"

namespace quenda {
namespace {

using ::testing::ElementsAre;

// Lets each case write its arguments as a brace list; parsed and error are reused across calls, so
// each check reads only what the latest call left there.
status_t parse(std::vector<const char*> args, SessionArguments* parsed, std::string* error) {
  return parseSessionArguments(args, parsed, error);
}

TEST(SessionArgumentsTest, TheCommandKeepsItsOwnOptions) {
  SessionArguments parsed;
  std::string error;
  // Once a word is not an option, it and every word after it belong to the command, so "-l" and a
  // later "--" are passed through untouched.
  ASSERT_EQ(parse({"ls", "-l", "--", "x"}, &parsed, &error), kOk);
  EXPECT_THAT(parsed.command, ElementsAre("ls", "-l", "--", "x"));
  // A leading "--" is consumed and ends the scan, so "--help" after it becomes the command's first
  // word and show_help stays false.
  ASSERT_EQ(parse({"--", "--help", "-x"}, &parsed, &error), kOk);
  EXPECT_THAT(parsed.command, ElementsAre("--help", "-x"));
  EXPECT_FALSE(parsed.show_help);
}

TEST(SessionArgumentsTest, MissingCommandsAndUnknownOptionsAreRefused) {
  SessionArguments parsed;
  std::string error;
  // No words at all, or only "--", leave the command empty, which is refused with kBadValue.
  EXPECT_EQ(parse({}, &parsed, &error), kBadValue);
  EXPECT_EQ(parse({"--"}, &parsed, &error), kBadValue);
  // An unknown option before the command is refused, and the error text names the option.
  EXPECT_EQ(parse({"--verbose", "ls"}, &parsed, &error), kBadValue);
  EXPECT_NE(error.find("--verbose"), std::string::npos);
  // "--help" alone is accepted without any command.
  ASSERT_EQ(parse({"--help"}, &parsed, &error), kOk);
  EXPECT_TRUE(parsed.show_help);
}

class FindProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "own" stands for the folder beside the program and "path" for an entry of the search path;
    // both hold a file named prog in the cases below.
    ASSERT_EQ(TempDirectory::create("quenda-find-test", &folder_), kOk);
    ASSERT_EQ(::mkdir((folder_.path() + "/own").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder_.path() + "/path").c_str(), 0755), 0);
  }
  // Writes a tiny shell script as prog in the given folder with the given mode and returns its
  // full path.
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
  // Both copies are executable and the path lists its folder, yet the copy beside the program
  // wins; the missing first path entry is passed over.
  EXPECT_EQ(findProgram("prog", dir("own"), "/nonexistent:" + dir("path")), beside);
}

TEST_F(FindProgramTest, ThePathIsSearchedInOrderForAnExecutableFile) {
  place("own", 0644);  // not executable: skipped
  const std::string on_path = place("path", 0755);
  // The empty entry between the two colons and the missing folder yield nothing, so the search
  // reaches the executable copy in "path".
  EXPECT_EQ(findProgram("prog", dir("own"), "/nonexistent::" + dir("path")), on_path);
  // With no folder of its own and no match on the path, there is no program.
  EXPECT_EQ(findProgram("prog", "", "/nonexistent"), std::nullopt);
}

TEST(ShellStatusTest, ExitCodesPassAndSignalsAddOneHundredTwentyEight) {
  // W_EXITCODE(code, signal) builds a wait status; a plain exit code passes unchanged, and death
  // by SIGKILL (9) becomes 128 + 9 = 137.
  EXPECT_EQ(shellStatusOf(W_EXITCODE(0, 0)), 0);
  EXPECT_EQ(shellStatusOf(W_EXITCODE(3, 0)), 3);
  EXPECT_EQ(shellStatusOf(W_EXITCODE(0, SIGKILL)), 128 + SIGKILL);
}

TEST(SpawnProcessTest, AProgramThatCannotRunIsAStatusNotAChild) {
  ChildProcess child;
  SpawnOptions options;
  options.argv = {"/nonexistent/program"};
  // A failed exec comes back from spawnProcess as a negative errno, here -ENOENT, and leaves no
  // running child.
  EXPECT_EQ(spawnProcess(options, &child), -ENOENT);
  EXPECT_FALSE(child.running());
}

ChildProcess startShell(const char* script) {
  ChildProcess child;
  SpawnOptions options;
  options.argv = {"/bin/sh", "-c", script};
  EXPECT_EQ(spawnProcess(options, &child), kOk);
  return child;
}

// A child that ends on SIGTERM is reaped with that status; one that ignores it is killed at
// the end of the grace period.
TEST(ChildProcessTest, TerminateReapsAChildThatEndsAndKillsOneThatStays) {
  // exec replaces the shell with sleep, so SIGTERM reaches sleep itself, which ends on it.
  ChildProcess polite = startShell("exec sleep 30");
  ASSERT_TRUE(polite.running());
  int wait_status = 0;
  ASSERT_EQ(polite.terminate(std::chrono::seconds(20), &wait_status), kOk);
  // Death by SIGTERM (15) gives 128 + 15 = 143, which shows the child ended on the polite signal
  // and was not killed.
  EXPECT_EQ(shellStatusOf(wait_status), 128 + SIGTERM);
  EXPECT_FALSE(polite.running());

  // Ready once it has set its trap, which the script says by writing a line.
  int ends[2];
  // The pipe tells the test when the trap is set, so SIGTERM cannot arrive before the shell
  // ignores it.
  ASSERT_EQ(::pipe(ends), 0);
  ChildProcess stubborn;
  SpawnOptions options;
  // An ignored signal stays ignored across exec.
  const std::string script =
      "trap '' TERM; echo up >&" + std::to_string(ends[1]) + "; exec sleep 30";
  options.argv = {"/bin/sh", "-c", script};
  // Keeps the write end open in the child so the script can write to it by number.
  options.inherit_fd = ends[1];
  ASSERT_EQ(spawnProcess(options, &stubborn), kOk);
  ::close(ends[1]);
  char line[3] = {};
  // "up\n" is three bytes; closing the parent's write end first makes read return 0 rather than
  // block if the child dies without writing.
  ASSERT_EQ(::read(ends[0], line, sizeof(line)), 3);
  ::close(ends[0]);
  // sleep ignores SIGTERM, so after the 200 ms grace terminate must fall back to SIGKILL.
  ASSERT_EQ(stubborn.terminate(std::chrono::milliseconds(200), &wait_status), kOk);
  EXPECT_EQ(shellStatusOf(wait_status), 128 + SIGKILL);
  EXPECT_FALSE(stubborn.running());
}

TEST(TempDirectoryTest, RemovalTakesTheContentWithIt) {
  TempDirectory folder;
  ASSERT_EQ(TempDirectory::create("quenda-temp-test", &folder), kOk);
  const std::string path = folder.path();
  ASSERT_EQ(::mkdir((path + "/inner").c_str(), 0700), 0);
  std::ofstream(path + "/inner/file") << "content";
  // A link to the root is part of the content to be removed.
  ASSERT_EQ(::symlink("/", (path + "/link").c_str()), 0);
  EXPECT_EQ(folder.remove(), kOk);
  struct stat status;
  // lstat does not follow links, and it must fail because the folder itself is gone.
  EXPECT_NE(::lstat(path.c_str(), &status), 0);
}

}  // namespace
}  // namespace quenda
