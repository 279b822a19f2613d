// Turning UTF-16 text from the registry or a peer into 8-bit text for the terminal.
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

}  // namespace mardle
