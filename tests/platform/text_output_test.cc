// aout and aerr: bytes reach their descriptors whole and in the order they were printed, even
// through one shared pipe; a closed reader costs nothing; numbers print in decimal.
#include "quenda/text_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "base/unique_fd.h"
#include "quenda/string8.h"
#include "tests/support/test_output.h"

namespace quenda {
namespace {

// Points fd 1 and fd 2 at one descriptor for the life of the object, then puts them back.
class StandardStreamsRedirect {
 public:
  explicit StandardStreamsRedirect(int fd)
      : saved_out_(::dup(STDOUT_FILENO)), saved_err_(::dup(STDERR_FILENO)) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
  }
  ~StandardStreamsRedirect() {
    aout.flush();
    ::dup2(saved_out_.get(), STDOUT_FILENO);
    ::dup2(saved_err_.get(), STDERR_FILENO);
  }
  StandardStreamsRedirect(const StandardStreamsRedirect&) = delete;
  StandardStreamsRedirect& operator=(const StandardStreamsRedirect&) = delete;

 private:
  UniqueFd saved_out_;
  UniqueFd saved_err_;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Pipe makePipe() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string readAll(Pipe pipe) {
  pipe.write_end.reset();
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = ::read(pipe.read_end.get(), chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<size_t>(got));
  return text;
}

TEST(StandardStreams, SharedPipeSeesBytesInPrintOrder) {
  Pipe pipe = makePipe();
  {
    StandardStreamsRedirect redirect(pipe.write_end.get());
    aout << "out one, ";
    aerr << "err one, ";
    aout << "out two"
         << "\n";
    aerr << "err two\n";
    aout << "tail";
  }
  EXPECT_EQ(readAll(std::move(pipe)), "out one, err one, out two\nerr two\ntail");
}

TEST(StandardStreams, PrintsLargerThanTheBufferArriveWhole) {
  const std::string large(20'000, 'x');
  Pipe pipe = makePipe();
  std::string seen;
  {
    StandardStreamsRedirect redirect(pipe.write_end.get());
    aout << "<";
    aout << large.c_str();
    aout << ">";
    aerr << "!";
  }
  seen = readAll(std::move(pipe));
  EXPECT_EQ(seen, "<" + large + ">!");
}

TEST(StandardStreams, ClosedReaderDropsOutputSilently) {
  Pipe pipe = makePipe();
  pipe.read_end.reset();
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  {
    StandardStreamsRedirect redirect(pipe.write_end.get());
    aout << "lost\n";
    aout.flush();
    aerr << "lost too\n";
  }
  std::signal(SIGPIPE, previous);

  // The streams keep working once the descriptors are good again.
  Pipe next = makePipe();
  {
    StandardStreamsRedirect redirect(next.write_end.get());
    aout << "after";
  }
  EXPECT_EQ(readAll(std::move(next)), "after");
}

TEST(TextOutputOperators, NumbersAndStrings) {
  test_support::StringOutput out;
  out << 0 << " " << -2147483647 - 1 << " " << 2147483647 << " " << 4294967295u << " "
      << String8("s8") << static_cast<const char*>(nullptr) << "";
  EXPECT_EQ(out.text(), "0 -2147483648 2147483647 4294967295 s8");
}

}  // namespace
}  // namespace quenda
