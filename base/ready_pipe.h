// The ready handshake. A program that needs a moment before it serves (quenda-registryd) is
// given the write end of a pipe (its --ready-fd option); once it serves it writes the line
// "ready\n" there and closes it. Its starter waits on the read end with a deadline: the line
// means go, end of file first means the program ended (or gave up) before it was ready. No
// polling, no guessed delays, and a program that dies is noticed at once.
#pragma once

#include <chrono>

#include "base/unique_fd.h"

namespace quenda {

inline constexpr char kReadyLine[] = "ready\n";

// The starter's side. Move-only; not thread-safe.
class ReadyPipe {
 public:
  // Both ends close-on-exec; the starter lets the child keep writeFd() (SpawnOptions's
  // inherit_fd). A negative errno when no pipe could be made.
  [[nodiscard]] static int create(ReadyPipe* pipe);

  int writeFd() const { return write_end_.get(); }
  // Waits at most timeout for the line. Closes this process's write end first, so that the
  // child's end shows as end of file. 0 when ready; -ETIMEDOUT when it did not answer in time;
  // -EPIPE when it closed the pipe or ended first; -EINVAL when it wrote something else.
  [[nodiscard]] int await(std::chrono::milliseconds timeout);

 private:
  UniqueFd read_end_;
  UniqueFd write_end_;
};

// The program's side: takes over descriptor fd (close-on-exec from now on, so nothing the
// program starts inherits it), or does nothing for -1. A negative errno for a descriptor that
// is not open.
[[nodiscard]] int adoptReadyFd(int fd, UniqueFd* ready);
// Writes the ready line to fd and closes it; nothing when it is not open.
void announceReady(UniqueFd* ready);

}  // namespace quenda
