// The daemon's log and its link to a service manager, as pure functions: level names, the
// journal's stream test, line format, the budget of peer-caused lines, how peer names are shown,
// reading LISTEN_PID/LISTEN_FDS, and what a registration's log line says.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/unique_fd.h"
#include "registry/daemon/daemon_log.h"
#include "registry/daemon/daemon_options.h"
#include "registry/daemon/readiness_notify.h"
#include "registry/daemon/registration_log.h"
#include "registry/daemon/socket_activation.h"

namespace quenda {
namespace {

// Both lowercase names and a single priority digit are accepted ("7" gives debug). The digit "2",
// the out-of-range "8" and "66", wrong case, a short form and a trailing space are refused. Each
// refusal starts from kNotice and must leave it there, so a failed parse never writes the output.
TEST(DaemonLogTest, LevelsParseByNameOrPriorityDigit) {
  LogLevel level = LogLevel::kDebug;
  EXPECT_TRUE(parseLogLevel("warning", &level));
  EXPECT_EQ(level, LogLevel::kWarning);
  EXPECT_TRUE(parseLogLevel("7", &level));
  EXPECT_EQ(level, LogLevel::kDebug);
  for (const char* bad : {"", "warn", "INFO", "2", "8", "66", "info "}) {
    level = LogLevel::kNotice;
    EXPECT_FALSE(parseLogLevel(bad, &level)) << bad;
    EXPECT_EQ(level, LogLevel::kNotice) << bad;
  }
  EXPECT_EQ(logLevelName(LogLevel::kError), "error");
}

// A value may follow as its own argument or be joined with "=". A refused value gives kBadValue
// and an error that names both the option and the value. The usage text must mention the option
// with its placeholder.
TEST(DaemonLogTest, LogLevelOptionIsParsedAndChecked) {
  DaemonOptions options;
  std::string error;
  const char* good[] = {"--log-level", "debug"};
  ASSERT_EQ(parseDaemonOptions(good, &options, &error), kOk);
  EXPECT_EQ(options.log_level, LogLevel::kDebug);
  const char* bad[] = {"--log-level=loud"};
  EXPECT_EQ(parseDaemonOptions(bad, &options, &error), kBadValue);
  EXPECT_EQ(error, "bad value for --log-level: loud");
  EXPECT_NE(daemonUsage().find("--log-level LEVEL"), std::string::npos);
}

// journalStreamNames accepts only a "A:B" string whose two numbers equal exactly the two passed.
// Any of these is refused: a null or empty string, a missing part, trailing characters, a sign, or
// a third field.
TEST(DaemonLogTest, JournalStreamMustNameThisVeryFile) {
  EXPECT_TRUE(journalStreamNames("8:1234", 8, 1234));
  EXPECT_FALSE(journalStreamNames("8:1234", 8, 1235));
  EXPECT_FALSE(journalStreamNames("9:1234", 8, 1234));
  EXPECT_FALSE(journalStreamNames(nullptr, 8, 1234));
  for (const char* bad : {"", "8", "8:", ":1234", "8:1234x", "-8:1234", "8:1234:5"})
    EXPECT_FALSE(journalStreamNames(bad, 8, 1234)) << bad;
}

// With the journal flag, the line is the priority in angle brackets, then the text: info gives <6>
// and error gives <3>. Without the flag, the program name comes first; notice adds no level word,
// while warning adds "warning: ".
TEST(DaemonLogTest, JournalLinesCarryThePriorityPlainLinesTheProgram) {
  EXPECT_EQ(formatLogLine(LogLevel::kInfo, true, "registered"), "<6>registered\n");
  EXPECT_EQ(formatLogLine(LogLevel::kError, true, "x"), "<3>x\n");
  EXPECT_EQ(formatLogLine(LogLevel::kNotice, false, "stopped"), "quenda-registryd: stopped\n");
  EXPECT_EQ(formatLogLine(LogLevel::kWarning, false, "full"), "quenda-registryd: warning: full\n");
}

// Newlines and carriage returns become spaces, so one event stays on one line. A "<3>" inside the
// text is kept as plain text after the real prefix. Text of exactly 1024 bytes passes whole.
// Longer text is cut to 1024 bytes and "..." is appended.
TEST(DaemonLogTest, OneEventIsAlwaysOneShortLine) {
  EXPECT_EQ(formatLogLine(LogLevel::kInfo, true, "a\nb\r<3>c"), "<6>a b <3>c\n");
  EXPECT_EQ(formatLogLine(LogLevel::kInfo, true, std::string(1024, 'w')),
            "<6>" + std::string(1024, 'w') + "\n");
  EXPECT_EQ(formatLogLine(LogLevel::kInfo, true, std::string(900'000, 'w')),
            "<6>" + std::string(1024, 'w') + "...\n");
  // Cut before a character that does not fit whole: 1023 bytes, then a two-byte one.
  EXPECT_EQ(formatLogLine(LogLevel::kInfo, true, std::string(1023, 'w') + "\xc3\xa9 tail"),
            "<6>" + std::string(1023, 'w') + "...\n");
}

TEST(DaemonLogTest, PeerNamesAreQuotedEscapedAndCut) {
  EXPECT_EQ(quotedName(String16("demo.echo")), "\"demo.echo\"");
  const char16_t hostile[] = {'a', '\n', 0x1b, '"', '\\', 0xd800, 0x00e9};
  EXPECT_EQ(quotedName(String16(hostile, 7)), "\"a\\u000a\\u001b\\u0022\\u005c\\ud800\\u00e9\"");
  const std::string long_name = quotedName(String16(std::string(300, 'x').c_str()));
  EXPECT_EQ(long_name, "\"" + std::string(64, 'x') + "\"...");
}

// The budget lets three lines through per period. Refused takes at 2 s and 10 s show the first
// period still open, and a refused take reports 0. The count of lines left out (2) is reported
// once, on the first line accepted at 12 s; the next take reports 0 again. The preset 99 shows
// that every take overwrites the count.
TEST(DaemonLogTest, BudgetStopsAFloodAndCountsWhatItLeftOut) {
  using Clock = LineBudget::Clock;
  LineBudget budget(3, std::chrono::seconds(10));
  const Clock::time_point start{};
  size_t suppressed = 99;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(budget.take(start + std::chrono::seconds(1), &suppressed));
    EXPECT_EQ(suppressed, 0u);
  }
  EXPECT_FALSE(budget.take(start + std::chrono::seconds(2), &suppressed));
  EXPECT_FALSE(budget.take(start + std::chrono::seconds(10), &suppressed));
  EXPECT_EQ(suppressed, 0u);
  // The next period opens with the count of the two lines left out.
  EXPECT_TRUE(budget.take(start + std::chrono::seconds(12), &suppressed));
  EXPECT_EQ(suppressed, 2u);
  EXPECT_TRUE(budget.take(start + std::chrono::seconds(13), &suppressed));
  EXPECT_EQ(suppressed, 0u);
}

// Arguments are the pid variable, the count variable and the process's own pid. No variables give
// 0 sockets. A matching pid passes the count through. A pid for another process, or a missing
// count, gives 0 without an error. Malformed or overflowing numbers in either variable give
// kBadValue.
TEST(SocketActivationTest, OnlyVariablesForThisProcessPassSockets) {
  int count = -1;
  EXPECT_EQ(activatedSocketCount(nullptr, nullptr, 42, &count), kOk);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(activatedSocketCount("42", "1", 42, &count), kOk);
  EXPECT_EQ(count, 1);
  // Left over from an activated parent: not ours.
  EXPECT_EQ(activatedSocketCount("41", "1", 42, &count), kOk);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(activatedSocketCount("42", nullptr, 42, &count), kOk);
  EXPECT_EQ(count, 0);
  for (const char* bad : {"", "x", "-1", "1x", "99999999999999999999"}) {
    EXPECT_EQ(activatedSocketCount("42", bad, 42, &count), kBadValue) << bad;
    EXPECT_EQ(activatedSocketCount(bad, "1", 42, &count), kBadValue) << bad;
  }
}

// A null or empty socket name means no service manager: the call succeeds and sends nothing. A
// relative path is refused, and so is a 201-byte path, which exceeds sun_path.
TEST(ReadinessNotifyTest, SendsOneDatagramToTheNamedSocket) {
  EXPECT_EQ(notifyServiceManager(nullptr, "READY=1"), kOk);
  EXPECT_EQ(notifyServiceManager("", "READY=1"), kOk);
  EXPECT_EQ(notifyServiceManager("relative/path", "READY=1"), kBadValue);
  EXPECT_EQ(notifyServiceManager(("/" + std::string(200, 'x')).c_str(), "READY=1"), kBadValue);

  // The receiver is an abstract socket: the zeroed address leaves sun_path[0] as NUL, which stands
  // for the leading '@'.
  const std::string name = "@quenda-notify-test-" + std::to_string(::getpid());
  UniqueFd receiver(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(receiver.valid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy(dest, count, pos) takes the name from position 1, skipping '@', into sun_path + 1. The
  // bound length counts the NUL in place of '@' and adds no terminator.
  name.copy(address.sun_path + 1, name.size() - 1, 1);
  ASSERT_EQ(::bind(receiver.get(), reinterpret_cast<const sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
            0);
  ASSERT_EQ(notifyServiceManager(name.c_str(), "READY=1\nSTATUS=serving"), kOk);
  char buffer[64] = {};
  // MSG_DONTWAIT requires the datagram to be queued already when notify returns. 22 is 7 + 1 + 14
  // bytes of the message. Reading at most 63 bytes keeps a terminating zero for STREQ.
  ASSERT_EQ(::recv(receiver.get(), buffer, sizeof(buffer) - 1, MSG_DONTWAIT), 22);
  EXPECT_STREQ(buffer, "READY=1\nSTATUS=serving");
}

TEST(RegistrationLogTest, AcceptanceAndRefusalNameTheCaller) {
  // Only the uid and pid of the caller appear in the line; the third field does not. kNoMemory is
  // described as a reached name limit.
  const CallerIdentity caller{1000, 4321, 7};
  EXPECT_EQ(describeRegistration(String16("demo"), caller, kOk),
            "registered \"demo\" for uid 1000 pid 4321");
  EXPECT_EQ(describeRegistration(String16("demo"), caller, kNoMemory),
            "refused to register \"demo\" for uid 1000 pid 4321: a name limit is reached");
}

}  // namespace
}  // namespace quenda
