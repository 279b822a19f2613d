// The JSON writer. Strings are escaped beyond what JSON demands: every C0 and C1 control
// character and DEL become \u00XX, so a peer's text cannot reach a terminal as a control
// sequence even when someone reads the document raw. The output is always valid UTF-8.
#include "commands/json_writer.h"

#include <cmath>

#include "base/shortest_double.h"
#include "quenda/string16.h"

namespace mardle {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isControl(char32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

}  // namespace

void JsonWriter::beforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_member_.empty()) {
    if (has_member_.back())
      text_.push_back(',');
    has_member_.back() = true;
  }
}

void JsonWriter::beginObject() {
  beforeValue();
  text_.push_back('{');
  has_member_.push_back(false);
}

void JsonWriter::endObject() {
  has_member_.pop_back();
  text_.push_back('}');
}

void JsonWriter::beginArray() {
  beforeValue();
  text_.push_back('[');
  has_member_.push_back(false);
}

void JsonWriter::endArray() {
  has_member_.pop_back();
  text_.push_back(']');
}

void JsonWriter::key(std::string_view name) {
  key16(quenda::decodeUtf8(name).view());
}

void JsonWriter::key16(std::u16string_view name) {
  beforeValue();
  appendQuoted(name);
  text_.push_back(':');
  // The value that follows belongs to the key: no comma before it.
  after_key_ = true;
}

void JsonWriter::appendCodePoint(char32_t code_point) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (code_point) {
    case '"':
      text_ += "\\\"";
      return;
    case '\\':
      text_ += "\\\\";
      return;
    default:
      break;
  }
  if (isControl(code_point)) {
    text_ += "\\u00";
    text_.push_back(kHex[(code_point >> 4) & 0xF]);
    text_.push_back(kHex[code_point & 0xF]);
    return;
  }
  if (code_point < 0x80) {
    text_.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    text_.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    text_.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    text_.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    text_.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    text_.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    text_.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    text_.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    text_.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    text_.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

void JsonWriter::string(std::string_view utf8) {
  // One decoder for command-line text everywhere: the platform's, as String16 uses it.
  const quenda::String16 units = quenda::decodeUtf8(utf8);
  string16(units.view());
}

void JsonWriter::string16(std::u16string_view units) {
  beforeValue();
  appendQuoted(units);
}

void JsonWriter::appendQuoted(std::u16string_view units) {
  text_.push_back('"');
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    char32_t code_point = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      code_point = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      code_point = kReplacement;
    }
    appendCodePoint(code_point);
  }
  text_.push_back('"');
}

void JsonWriter::number(int64_t value) {
  beforeValue();
  text_ += std::to_string(value);
}

void JsonWriter::real(double value) {
  char digits[quenda::kShortestDoubleCapacity];
  const std::string_view shortest(digits, quenda::formatShortest(value, digits));
  if (!std::isfinite(value)) {
    // JSON has no infinities or NaN; they travel as the text mardle prints for them.
    string(shortest);
    return;
  }
  beforeValue();
  text_ += shortest;
  // "-0" is JSON's negative zero, but most readers take it for the integer 0 and lose the
  // sign; "-0.0" reads back as the double it is.
  if (shortest == "-0")
    text_ += ".0";
}

void JsonWriter::boolean(bool value) {
  beforeValue();
  text_ += value ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  text_ += "null";
}

}  // namespace mardle
