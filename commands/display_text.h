// Turning UTF-16 text from the registry or a peer, and a peer's UTF-8 byte stream, into 8-bit
// text for the terminal.
#pragma once

#include <string>
#include <string_view>

#include "quenda/string16.h"
#include "quenda/string8.h"

namespace mardle {

// UTF-8 for display: printable text unchanged, NUL dropped, control characters shown as
// \xHH, format characters (bidirectional controls, zero-width characters) and line or
// paragraph separators as \u{H...}, a lone surrogate as U+FFFD. Names and descriptors come
// from other processes, so none of their bytes may reach the terminal as a control sequence
// or make one text look like another.
quenda::String8 narrowForDisplay(const quenda::String16& text);

// The same text appended to out: a listing narrows two strings a line, and nearly all of them
// are plain ASCII, which needs neither a copy of its own nor the escaping rule.
void appendForDisplay(std::string* out, std::u16string_view text);

// A peer's UTF-8 text arriving in pieces (a dump), escaped for a terminal as narrowForDisplay
// escapes, except that newlines and tabs pass as they are: the text is lines a person reads.
// Every byte is escaped on its own, so an escape sequence split between pieces is escaped
// all the same; only the bytes of a UTF-8 sequence that a piece ends inside are held until
// the next piece, so that the character is not shown as two replacement characters.
class DisplayStream {
 public:
  // What can be shown of the text so far, given its next piece.
  std::string escape(std::string_view bytes);
  // At the end of the text: the held bytes, each shown as U+FFFD.
  std::string finish();

 private:
  std::string held_;
};

}  // namespace mardle
