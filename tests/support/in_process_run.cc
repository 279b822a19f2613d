// The in-process run. Before a descriptor is redirected, the stdio buffers are flushed, so
// that nothing gtest has printed lands in the captured output, and the redirection is undone
// before the captured files are read.
#include "tests/support/in_process_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "cli/mardle_main.h"
#include "quenda/text_output.h"

namespace quenda::test_support {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using TemporaryFile = std::unique_ptr<std::FILE, FileCloser>;

// Points target at the file for the lifetime of the object, then back where it was.
class Redirection {
 public:
  Redirection(int target, std::FILE* file) : target_(target), saved_(::dup(target)) {
    ::dup2(::fileno(file), target_);
  }
  ~Redirection() {
    ::dup2(saved_, target_);
    ::close(saved_);
  }
  Redirection(const Redirection&) = delete;
  Redirection& operator=(const Redirection&) = delete;

 private:
  int target_;
  int saved_;
};

std::string readAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    text.append(buffer, count);
  return text;
}

int runEntry(const std::vector<std::string>& argv, std::FILE* out, std::FILE* err) {
  std::vector<std::string> storage = argv;
  std::vector<char*> pointers;
  for (std::string& argument : storage)
    pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  std::fflush(stdout);
  std::fflush(stderr);
  quenda::aout.flush();
  const Redirection redirectOut(STDOUT_FILENO, out);
  const Redirection redirectErr(STDERR_FILENO, err);
  const int status = mardle::mardleMain(static_cast<int>(storage.size()), pointers.data());
  quenda::aout.flush();
  std::fflush(stdout);
  return status;
}

}  // namespace

ProcessResult runMardleInProcess(const std::vector<std::string>& argv) {
  const TemporaryFile out(std::tmpfile());
  const TemporaryFile err(std::tmpfile());
  ProcessResult result;
  result.status = runEntry(argv, out.get(), err.get());
  result.out = readAll(out.get());
  result.err = readAll(err.get());
  return result;
}

ProcessResult runMardleInterleaved(const std::vector<std::string>& argv) {
  const TemporaryFile both(std::tmpfile());
  ProcessResult result;
  result.status = runEntry(argv, both.get(), both.get());
  result.out = readAll(both.get());
  return result;
}

}  // namespace quenda::test_support
