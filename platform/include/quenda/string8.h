// String8: the platform's 8-bit string, a value type, and the conversion of UTF-16 text
// into 8-bit text that is safe to show on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenda {

class String8 {
 public:
  String8() = default;
  // REQUIRES: text is NUL-terminated (null is taken as empty).
  explicit String8(const char* text) { append(text); }
  explicit String8(std::string_view bytes) : bytes_(bytes) {}

  void append(const char* text);
  void append(std::string_view bytes) { bytes_.append(bytes); }

  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // NUL-terminated; embedded NULs are possible only if appended as a string_view.
  const char* c_str() const { return bytes_.c_str(); }
  std::string_view view() const { return bytes_; }

  friend bool operator==(const String8&, const String8&) = default;

 private:
  std::string bytes_;
};

// How printableFromUtf16 treats characters that are harmless on their own.
enum class EscapeStyle {
  // Printable ASCII passes unchanged, backslash included; code unit 0 shows as \x00 like every
  // other control character, so a descriptor that holds one never looks like one without.
  kDisplay,
  // As kDisplay, but '"' and '\' are escaped as well, so the text can stand between double
  // quotes and be read back unambiguously.
  kQuoted,
};

// Converts UTF-16 to UTF-8 for a terminal. A surrogate pair becomes one code point and a
// lone surrogate becomes U+FFFD. What could change how the terminal shows the text never
// passes raw:
//   - control characters (U+0000 to U+001F, U+007F, U+0080 to U+009F) come out as \xHH, two
//     lower-case hex digits ("\x1b");
//   - format characters (bidirectional controls, zero-width characters, the byte-order mark,
//     every other Cf) and the line and paragraph separators U+2028 and U+2029 come out as
//     \u{H...}, the code point in lower-case hex without leading zeros ("\u{202e}",
//     "\u{e0001}") (quenda/code_points.h).
// Everything else, printable text of any script, is plain UTF-8: text that needs no escape
// comes out byte for byte as its UTF-8.
String8 printableFromUtf16(std::u16string_view text, EscapeStyle style = EscapeStyle::kDisplay);

}  // namespace quenda
