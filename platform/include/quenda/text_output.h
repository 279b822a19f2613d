// TextOutput: the platform's text streams, and the two standard ones, aout and aerr.
//
// A stream has one primitive, print(text, length); everything else is built on it. aout
// goes to file descriptor 1 and aerr to file descriptor 2. aout buffers (by line when fd 1 is
// a terminal) and aerr does not; a write to aerr first flushes aout, so when both go to one
// pipe the bytes appear in the order they were written. aout is flushed at normal process
// exit. Both streams may be used from several threads; each print is written whole.
#pragma once

#include <cstddef>

namespace quenda {

class String8;

class TextOutput {
 public:
  virtual ~TextOutput() = default;
  // Writes length bytes of text.
  virtual void print(const char* text, size_t length) = 0;
  // Hands buffered bytes to their destination; a no-op for unbuffered streams.
  virtual void flush() {}
};

// NUL-terminated text, written as its bytes up to the terminator.
TextOutput& operator<<(TextOutput& out, const char* text);
TextOutput& operator<<(TextOutput& out, const String8& text);
// Decimal.
TextOutput& operator<<(TextOutput& out, unsigned int value);
TextOutput& operator<<(TextOutput& out, int value);

extern TextOutput& aout;
extern TextOutput& aerr;

}  // namespace quenda
