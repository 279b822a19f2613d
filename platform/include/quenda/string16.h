// String16: the platform's UTF-16 string, a value type.
//
// Names, descriptors and string arguments travel as String16. Text from the command line or
// a C string is UTF-8 and is decoded here: every byte that does not begin or continue a
// valid UTF-8 sequence becomes U+FFFD, so any byte string gives a well-formed String16.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace quenda {

class Parcel;

class String16 {
 public:
  String16() = default;
  // REQUIRES: text is NUL-terminated (null is taken as empty).
  explicit String16(const char* text);
  explicit String16(std::u16string_view units) : units_(units) {}
  String16(const char16_t* units, size_t length) : units_(units, length) {}

  // Length in UTF-16 code units.
  size_t size() const { return units_.size(); }
  bool empty() const { return units_.empty(); }
  // REQUIRES: index < size().
  char16_t operator[](size_t index) const { return units_[index]; }
  const char16_t* data() const { return units_.data(); }
  std::u16string_view view() const { return units_; }

  friend bool operator==(const String16&, const String16&) = default;
  friend std::strong_ordering operator<=>(const String16&, const String16&) = default;

 private:
  // The parcel's reads take the units they decoded over, sparing a copy of each string.
  friend class Parcel;
  struct Adopt {};
  String16(Adopt, std::u16string&& units) noexcept : units_(std::move(units)) {}

  std::u16string units_;
};

// Decodes UTF-8 bytes (not NUL-terminated) with the same rule as String16(const char*).
String16 decodeUtf8(std::string_view bytes);

}  // namespace quenda
