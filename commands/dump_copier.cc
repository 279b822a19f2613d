// DumpCopier's thread. It waits for the pipe or the end of the transaction, whichever comes
// first; at the end it takes only what the pipe holds at that moment (FIONREAD), so a service
// that keeps writing cannot keep mardle copying. Writes to standard output block as any
// program's do: that reader is the user's own.
#include "commands/dump_copier.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "commands/display_text.h"

namespace mardle {
namespace {

// Enough to take a pipe's usual 64 KiB in a few reads.
constexpr size_t kChunk = 16384;

quenda::status_t statusOfError(int error) {
  return error == EPIPE ? quenda::kDeadObject : quenda::kBadValue;
}

// Writes all of text to standard output; kOk, or the failure.
quenda::status_t writeOut(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0)
      return statusOfError(errno);
    text.remove_prefix(static_cast<size_t>(written));
  }
  return quenda::kOk;
}

}  // namespace

DumpCopier::DumpCopier() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    status_ = statusOfError(errno);
    return;
  }
  read_end_.reset(ends[0]);
  write_end_.reset(ends[1]);
  stop_.reset(::eventfd(0, EFD_CLOEXEC));
  // Only mardle's end is made non-blocking: the write end's flags are the service's to use.
  const int flags = ::fcntl(read_end_.get(), F_GETFL);
  if (!stop_.valid() || flags < 0 || ::fcntl(read_end_.get(), F_SETFL, flags | O_NONBLOCK) < 0)
    status_ = statusOfError(errno);
}

DumpCopier::~DumpCopier() {
  finish();
}

void DumpCopier::start(bool escape) {
  copier_ = std::thread([this, escape] { copy(escape); });
}

void DumpCopier::finish() {
  if (!copier_.joinable())
    return;
  const uint64_t one = 1;
  while (::write(stop_.get(), &one, sizeof(one)) < 0 && errno == EINTR) {
  }
  copier_.join();
  read_end_.reset();
}

void DumpCopier::copy(bool escape) {
  DisplayStream display;
  std::string chunk(kChunk, '\0');
  // Copies at most limit bytes of what the pipe holds now: how many, 0 when it holds none,
  // -1 at its end or when standard output failed (status_ says so).
  auto copySome = [&](size_t limit) -> ssize_t {
    ssize_t got;
    do
      got = ::read(read_end_.get(), chunk.data(), std::min(limit, chunk.size()));
    while (got < 0 && errno == EINTR);
    if (got <= 0)
      return got < 0 && errno == EAGAIN ? 0 : -1;
    const std::string_view bytes(chunk.data(), static_cast<size_t>(got));
    status_ = writeOut(escape ? std::string_view(display.escape(bytes)) : bytes);
    return status_ == quenda::kOk ? got : -1;
  };
  bool ended = false;
  while (!ended) {
    struct pollfd waits[2] = {{read_end_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 && errno != EINTR)
      break;
    if (waits[1].revents != 0)
      break;
    ended = waits[0].revents != 0 && copySome(kChunk) < 0;
  }
  // The transaction is over, and what the service wrote before it answered is in the pipe.
  int held = 0;
  if (!ended && ::ioctl(read_end_.get(), FIONREAD, &held) == 0) {
    for (auto left = static_cast<size_t>(held); left > 0;) {
      const ssize_t copied = copySome(left);
      if (copied <= 0)
        break;
      left -= static_cast<size_t>(copied);
    }
  }
  if (status_ != quenda::kOk)
    read_end_.reset();  // the service's next write finds no reader and gives up
  else if (escape)
    status_ = writeOut(display.finish());
}

}  // namespace mardle
