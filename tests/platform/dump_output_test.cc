// DumpOutput over real pipes and sockets: text that a reader takes arrives whole, and every
// way a reader can fail the writer (never reading, gone, the wrong end) ends the dump with its
// status by the deadline instead of blocking or raising SIGPIPE.
#include "quenda/dump_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "quenda/unique_fd.h"

namespace quenda {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// More than any pipe or socket buffer holds unread.
const std::string kLargeText(size_t{1} << 20, 'x');

struct Ends {
  UniqueFd reader;
  UniqueFd writer;
};

Ends makePipe() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

Ends makeSocketPair() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::string readToEnd(int fd) {
  std::string text;
  char buffer[8192];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  return text;
}

// SIGPIPE at its default action for the length of a test, so that a write raising it would
// end the test process: the writer must never let it through.
class DefaultSigpipe {
 public:
  DefaultSigpipe() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGPIPE, &fallback, &previous_);
  }
  ~DefaultSigpipe() { ::sigaction(SIGPIPE, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

TEST(DumpOutput, TextReachesAReaderWholeAndLeavesTheFileFlagsAlone) {
  for (const auto make : {makePipe, makeSocketPair}) {
    Ends ends = make();
    const int flags_before = ::fcntl(ends.writer.get(), F_GETFL);
    std::string received;
    std::thread reader([&] { received = readToEnd(ends.reader.get()); });
    {
      DumpOutput out(ends.writer.get(), steady_clock::now() + std::chrono::seconds(30));
      out.write("state:\n");
      out.write(kLargeText);
      EXPECT_EQ(out.status(), kOk);
    }
    EXPECT_EQ(::fcntl(ends.writer.get(), F_GETFL), flags_before);
    ends.writer.reset();
    reader.join();
    EXPECT_EQ(received, "state:\n" + kLargeText);
  }
}

struct FailingReader {
  const char* what;
  Ends (*make)();
  // Which end the writer gets, after which end was closed (if any).
  bool write_to_reader;
  bool close_reader;
  status_t expected;
};

TEST(DumpOutput, AFailingReaderEndsTheDumpWithItsStatus) {
  const DefaultSigpipe default_sigpipe;
  const FailingReader cases[] = {
      {"pipe never read", makePipe, false, false, kTimedOut},
      {"socket never read", makeSocketPair, false, false, kTimedOut},
      {"pipe reader gone", makePipe, false, true, kDeadObject},
      {"socket peer gone", makeSocketPair, false, true, kDeadObject},
      {"read end of a pipe", makePipe, true, false, kBadValue},
  };
  for (const FailingReader& reader : cases) {
    SCOPED_TRACE(reader.what);
    Ends ends = reader.make();
    if (reader.close_reader)
      ends.reader.reset();
    const int fd = reader.write_to_reader ? ends.reader.get() : ends.writer.get();
    const auto start = steady_clock::now();
    DumpOutput out(fd, start + milliseconds(100));
    out.write(kLargeText);
    EXPECT_EQ(out.status(), reader.expected);
    // Once failed, the rest of the dump is dropped at once, whatever the deadline.
    out.write(kLargeText);
    EXPECT_EQ(out.status(), reader.expected);
  }
}

TEST(DumpOutput, AClosedDescriptorIsABadValue) {
  Ends ends = makePipe();
  const int closed = ends.writer.get();
  ends.writer.reset();
  DumpOutput out(closed, steady_clock::now() + milliseconds(100));
  out.write("x");
  EXPECT_EQ(out.status(), kBadValue);
}

}  // namespace
}  // namespace quenda
