// DumpOutput: where a dump handler writes its object's state, as text, into a descriptor that
// the caller passed (mardle passes its standard output).
//
// The reader is a peer and may be slow, stopped or gone, so no write may block: each waits
// for room with poll() up to a deadline and then writes only what the descriptor takes at
// once. The descriptor's own flags are never changed (O_NONBLOCK lives on the open file,
// which the caller and its terminal share). Once a write fails, the rest of the text is
// dropped and status() says why. Not safe for concurrent use.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include <sys/types.h>

#include "quenda/status.h"

namespace quenda {

class DumpOutput {
 public:
  // fd is borrowed and must stay open while this lives.
  DumpOutput(int fd, std::chrono::steady_clock::time_point deadline);

  // Appends text. After a failure it does nothing.
  void write(std::string_view text);

  // kOk while every byte went out; else kTimedOut (the reader took no more before the
  // deadline), kDeadObject (the reader is gone) or kBadValue (the descriptor cannot be
  // written: closed, read-only, or not a kind that can wait for room).
  status_t status() const { return status_; }

 private:
  // Writes some of text without blocking; how many bytes went, or -1 with status_ set.
  ssize_t writeSome(std::string_view text);

  const int fd_;
  const std::chrono::steady_clock::time_point deadline_;
  bool is_socket_ = false;
  size_t chunk_;  // the most one write() may take
  status_t status_ = kOk;
};

}  // namespace quenda
