// What mardle reads of a registrant's process: the stat line's fields behind any command
// name, the command line's arguments and their escaping, the proof that a pid is still the
// registrant's (a running process, one that exited, a zombie, a pid that started later, an
// entry that cannot be read).
#include "commands/owner_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/temp_directory.h"

namespace mardle {
namespace {

using namespace std::string_literals;

// The 52 fields of a stat line after the command name, with state and start time set.
std::string statLine(const std::string& name, const std::string& state, const std::string& start) {
  std::string line = "42 (" + name + ") " + state;
  for (int field = 4; field <= 52; ++field)
    line += " " + (field == 22 ? start : std::to_string(field));
  return line + "\n";
}

TEST(ProcessStat, FieldsAreCountedFromTheLastParenthesis) {
  struct Case {
    std::string line;
    bool parses;
    char state;
    uint64_t start;
  };
  const Case cases[] = {
      {statLine("quenda-demo", "S", "123456"), true, 'S', 123456},
      {statLine("a) R 1 (b", "Z", "7"), true, 'Z', 7},
      {statLine("x", "SS", "1"), false, 0, 0},
      {statLine("x", "S", "12a"), false, 0, 0},
      {statLine("x", "S", "99999999999999999999999"), false, 0, 0},
      {"42 (x) S 4 5 6\n", false, 0, 0},
      {"42 x S 4\n", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char state = 0;
    uint64_t start = 0;
    EXPECT_EQ(parseProcessStat(c.line, &state, &start), c.parses);
    if (c.parses) {
      EXPECT_EQ(state, c.state);
      EXPECT_EQ(start, c.start);
    }
  }
}

TEST(CommandLine, ArgumentsAreSplitAndEscapedAsPeerText) {
  struct Case {
    std::string bytes;
    bool truncated;
    std::vector<std::string> arguments;
    std::string text;
  };
  const Case cases[] = {
      {"quenda-demo\0--broken\0"s, false, {"quenda-demo", "--broken"}, "quenda-demo --broken"},
      {"a\0\0b\0"s, false, {"a", "", "b"}, "a \"\" b"},
      {"say\0two words\0\"q\" \\\0"s,
       false,
       {"say", "two words", "\"q\" \\"},
       "say \"two words\" \"\\\"q\\\" \\\\\""},
      {"red\x1b[31m\0\xe2\x80\xae\x66\x64\x70\0"s,
       false,
       {"red\x1b[31m", "\xe2\x80\xae\x66\x64\x70"},
       "red\\x1b[31m \\u{202e}fdp"},
      {"bad\xff\0"s, false, {"bad\xff"}, "bad\xef\xbf\xbd"},
      {"set by the process"s, true, {"set by the process"}, "\"set by the process\"..."},
      {""s, false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<std::string> arguments = splitCommandLine(c.bytes);
    EXPECT_EQ(arguments, c.arguments);
    EXPECT_EQ(commandLineText(arguments, c.truncated), c.text);
  }
}

int64_t bootNs() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A child that exits at once: unreaped, a zombie; reaped, a pid that is free.
pid_t exitedChild() {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(0);
  return child;
}

TEST(OwnerProcessCheck, OnlyTheRunningRegistrantIsShown) {
  const int64_t now = bootNs();
  const OwnerProcess self = inspectOwnerProcess(::getpid(), now);
  EXPECT_EQ(self.state, OwnerProcess::State::kRunning);
  ASSERT_FALSE(self.command.empty());
  EXPECT_NE(self.command[0].find("mardle_commands_test"), std::string::npos) << self.command[0];

  // A registration older than the process at the pid: the pid has been recycled since.
  EXPECT_EQ(inspectOwnerProcess(::getpid(), 1).state, OwnerProcess::State::kExited);

  const pid_t zombie = exitedChild();
  ASSERT_GT(zombie, 0);
  // A zombie's exit is visible to its pidfd once it has exited; wait for that without reaping.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  const OwnerProcess unreaped = inspectOwnerProcess(zombie, bootNs());
  EXPECT_EQ(unreaped.state, OwnerProcess::State::kExited);
  EXPECT_TRUE(unreaped.command.empty());
  ASSERT_EQ(::waitpid(zombie, nullptr, 0), zombie);
  EXPECT_EQ(inspectOwnerProcess(zombie, bootNs()).state, OwnerProcess::State::kExited);

  // A live process whose /proc entry this user cannot read (hidepid) is not vouched for.
  quenda::TempDirectory empty_proc;
  ASSERT_EQ(quenda::TempDirectory::create("quenda-test", &empty_proc), 0);
  const OwnerProcess hidden = inspectOwnerProcess(::getpid(), now, empty_proc.path());
  EXPECT_EQ(hidden.state, OwnerProcess::State::kUnverified);
  EXPECT_EQ(hidden.why, "No such file or directory");
  EXPECT_TRUE(hidden.command.empty());

  EXPECT_EQ(inspectOwnerProcess(0, now).state, OwnerProcess::State::kUnknown);
}

}  // namespace
}  // namespace mardle
