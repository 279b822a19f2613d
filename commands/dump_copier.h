// DumpCopier: the pipe a service writes a dump into, and the thread that copies what arrives
// to mardle's standard output while the dump transaction runs. The service gets the pipe's
// write end, never mardle's own output: what it keeps after the dump writes into a pipe
// nobody reads, and whoever reads mardle's output sees its end when mardle ends.
#pragma once

#include <atomic>
#include <thread>

#include "quenda/status.h"
#include "quenda/unique_fd.h"

namespace mardle {

class DumpCopier {
 public:
  // Makes the pipe (both ends close-on-exec); status() says whether it could.
  DumpCopier();
  // Finishes the copy if finish() was not called.
  ~DumpCopier();
  DumpCopier(const DumpCopier&) = delete;
  DumpCopier& operator=(const DumpCopier&) = delete;

  // kOk, or why the pipe could not be made; after finish(), kOk while every byte that came
  // was written to standard output, else why writing it failed.
  quenda::status_t status() const { return status_; }

  // The end to pass to the service; mardle's own copy is closed by closeWriteEnd().
  int writeEnd() const { return write_end_.get(); }
  void closeWriteEnd() { write_end_.reset(); }

  // Starts copying on a thread of its own, escaping the text for a terminal when escape.
  void start(bool escape);
  // Once the transaction is over: copies what the pipe already holds, without waiting for
  // more, and closes the pipe. A service that kept its end writes to no reader from then on.
  void finish();

 private:
  void copy(bool escape);

  quenda::UniqueFd read_end_;
  quenda::UniqueFd write_end_;
  quenda::UniqueFd stop_;  // an eventfd: the transaction is over
  std::thread copier_;
  quenda::status_t status_ = quenda::kOk;
};

}  // namespace mardle
