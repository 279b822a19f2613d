// A small JSON writer for mardle's --json output: objects, arrays, strings, integers,
// doubles, booleans and null, written into one string so that the document reaches the stream in
// one piece. Commas and nesting are its business; the caller keeps keys and values in turn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mardle {

class JsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The name of the next member of the object being written.
  void key(std::string_view name);
  // The same for a peer's UTF-16 text, such as a map's key.
  void key16(std::u16string_view name);

  // UTF-8 text, such as a command-line argument. Bytes that are not UTF-8 become U+FFFD.
  void string(std::string_view utf8);
  // UTF-16 text, such as a peer's. A lone surrogate becomes U+FFFD.
  void string16(std::u16string_view units);
  void number(int64_t value);
  // The shortest form that reads back as the same double ("2.5", "1e+100", "-0.0" for
  // negative zero, which "-0" would not be to most readers); the values JSON cannot hold are
  // written as the strings "inf", "-inf", "nan" and "-nan".
  void real(double value);
  void boolean(bool value);
  void null();

  // The document so far.
  const std::string& text() const { return text_; }

 private:
  void beforeValue();
  void appendQuoted(std::u16string_view units);
  void appendCodePoint(char32_t code_point);

  std::string text_;
  // One entry per open object or array: whether it has had a member yet.
  std::vector<bool> has_member_;
  bool after_key_ = false;
};

}  // namespace mardle
