// String8 appends, and printableFromUtf16: the one place where text from a peer becomes bytes
// for a terminal. Control characters never pass raw (\xHH), nor do format characters and
// line or paragraph separators (\u{H...}), so no peer can reorder, hide or break the text
// that a person reads.
#include "quenda/string8.h"

#include <cstdint>

#include "quenda/code_points.h"

namespace quenda {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool isHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
void appendHexEscape(std::string* out, uint32_t value) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kHexDigits[(value >> 4) & 0xF]);
  out->push_back(kHexDigits[value & 0xF]);
}

void appendCodePointEscape(std::string* out, char32_t code_point) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  out->append("\\u{");
  int shift = 20;
  while (shift > 0 && ((code_point >> shift) & 0xF) == 0)
    shift -= 4;
  for (; shift >= 0; shift -= 4)
    out->push_back(kHexDigits[(code_point >> shift) & 0xF]);
  out->push_back('}');
}

void appendUtf8(std::string* out, char32_t code_point) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Printable ASCII that stands for itself: in quotes, '"' and '\\' do not.
bool isPlainAscii(char32_t code_point, bool quoted) {
  return code_point >= 0x20 && code_point < 0x7F &&
         !(quoted && (code_point == U'"' || code_point == U'\\'));
}

}  // namespace

void String8::append(const char* text) {
  if (text != nullptr)
    bytes_.append(text);
}

String8 printableFromUtf16(std::u16string_view text, EscapeStyle style) {
  const bool quoted = style == EscapeStyle::kQuoted;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code_point = text[i];
    // Printable ASCII, nearly all of what names and descriptors hold, needs none of the
    // classification below: a run of it is copied as it is.
    if (isPlainAscii(code_point, quoted)) {
      size_t end = i + 1;
      while (end < text.size() && isPlainAscii(text[end], quoted))
        ++end;
      const size_t start = out.size();
      out.resize(start + (end - i));
      for (size_t k = i; k < end; ++k)
        out[start + (k - i)] = static_cast<char>(text[k]);
      i = end - 1;
      continue;
    }
    if (isHighSurrogate(code_point) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (isHighSurrogate(code_point) || isLowSurrogate(code_point)) {
      code_point = kReplacementCharacter;
    }

    if (isControlCharacter(code_point)) {
      appendHexEscape(&out, static_cast<uint32_t>(code_point));
    } else if (needsEscapeOnTerminal(code_point)) {
      appendCodePointEscape(&out, code_point);
    } else if (quoted && (code_point == U'"' || code_point == U'\\')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(code_point));
    } else {
      appendUtf8(&out, code_point);
    }
  }
  return String8(std::string_view(out));
}

}  // namespace quenda
