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
  // Printable ASCII passes unchanged, backslash included; code unit 0 is dropped.
  kDisplay,
  // As kDisplay, but '"' and '\' are escaped and code unit 0 shows as \x00, so the text can
  // stand between double quotes and be read back unambiguously.
  kQuoted,
};

// Converts UTF-16 to UTF-8 for a terminal. A surrogate pair becomes one code point and a
// lone surrogate becomes U+FFFD. Control characters (U+0001 to U+001F, U+007F and U+0080 to
// U+009F) come out as the visible escape \xHH with two lower-case hex digits, so no peer can
// send raw control sequences to whoever prints its text. Everything else is plain UTF-8.
String8 printableFromUtf16(std::u16string_view text, EscapeStyle style = EscapeStyle::kDisplay);

}  // namespace quenda
