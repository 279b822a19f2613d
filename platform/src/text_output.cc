// aout and aerr, and the stream operators. Both streams are constant-initialized and never
// destroyed, so they work in static constructors and destructors of any translation unit.
// One mutex serialises both: a print is written whole, and aerr flushes aout under the same
// lock, so bytes reach a shared pipe in the order they were printed.
#include "quenda/text_output.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/no_destructor.h"
#include "quenda/string8.h"

namespace quenda {
namespace {

// Big enough that a listing costs few writes, small enough to live in static storage.
constexpr size_t kOutputBufferSize = 4096;

// Writes all of text, across partial writes and EINTR. Any other error (EPIPE from a closed
// reader) drops the rest: a reader that went away cannot be told anything more.
void writeAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, text, length);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

constinit std::mutex g_streams_mutex;
constinit std::once_flag g_exit_flush_registered;

class StandardOutput final : public TextOutput {
 public:
  constexpr StandardOutput() = default;

  void print(const char* text, size_t length) override {
    std::call_once(g_exit_flush_registered, [] { std::atexit(flushAtExit); });
    std::lock_guard lock(g_streams_mutex);
    if (mode_ == Mode::kUndecided)
      mode_ = ::isatty(STDOUT_FILENO) ? Mode::kLine : Mode::kFull;
    if (mode_ == Mode::kUnbuffered) {
      writeAll(STDOUT_FILENO, text, length);
      return;
    }
    if (length > buffer_.size() - used_)
      flushLocked();
    if (length >= buffer_.size()) {
      writeAll(STDOUT_FILENO, text, length);
      return;
    }
    std::memcpy(buffer_.data() + used_, text, length);
    used_ += length;
    if (mode_ == Mode::kLine && std::memchr(text, '\n', length) != nullptr)
      flushLocked();
  }

  void flush() override {
    std::lock_guard lock(g_streams_mutex);
    flushLocked();
  }

  // REQUIRES: g_streams_mutex is held.
  void flushLocked() {
    writeAll(STDOUT_FILENO, buffer_.data(), used_);
    used_ = 0;
  }

 private:
  enum class Mode { kUndecided, kFull, kLine, kUnbuffered };

  // Whatever static destructors print after this still comes out: from here on, unbuffered.
  static void flushAtExit();

  std::array<char, kOutputBufferSize> buffer_{};
  size_t used_ = 0;
  Mode mode_ = Mode::kUndecided;
};

class StandardError final : public TextOutput {
 public:
  constexpr StandardError() = default;
  void print(const char* text, size_t length) override;
};

constinit NoDestructor<StandardOutput> g_standard_output;
constinit NoDestructor<StandardError> g_standard_error;

void StandardOutput::flushAtExit() {
  StandardOutput& out = *g_standard_output;
  std::lock_guard lock(g_streams_mutex);
  out.flushLocked();
  out.mode_ = Mode::kUnbuffered;
}

void StandardError::print(const char* text, size_t length) {
  std::lock_guard lock(g_streams_mutex);
  g_standard_output->flushLocked();
  writeAll(STDERR_FILENO, text, length);
}

template <typename Integer>
TextOutput& printDecimal(TextOutput& out, Integer value) {
  std::array<char, 16> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.print(digits.data(), static_cast<size_t>(result.ptr - digits.data()));
  return out;
}

}  // namespace

constinit TextOutput& aout = *g_standard_output;
constinit TextOutput& aerr = *g_standard_error;

TextOutput& operator<<(TextOutput& out, const char* text) {
  if (text != nullptr)
    out.print(text, std::strlen(text));
  return out;
}

TextOutput& operator<<(TextOutput& out, const String8& text) {
  out.print(text.c_str(), text.size());
  return out;
}

TextOutput& operator<<(TextOutput& out, unsigned int value) {
  return printDecimal(out, value);
}

TextOutput& operator<<(TextOutput& out, int value) {
  return printDecimal(out, value);
}

}  // namespace quenda
