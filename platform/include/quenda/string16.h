// String16: the platform's UTF-16 string, a value type.
//
// Names, descriptors and string arguments travel as String16. Text from the command line or
// a C string is UTF-8 and is decoded here: every byte that does not begin or continue a
// valid UTF-8 sequence becomes U+FFFD, so any byte string gives a well-formed String16.
//
// A string of up to kInlineUnits units lives inside the object, a longer one in one heap block
// of exactly its size. Service names, descriptors and most list elements are that short, so a
// list of strings read from a parcel costs no allocation per element. The units are always
// followed by a NUL, as C strings of UTF-16 expect.
#pragma once

#include <compare>
#include <cstddef>
#include <memory>
#include <string_view>

namespace quenda {

class Parcel;

class String16 {
 public:
  static constexpr size_t kInlineUnits = 19;

  String16() noexcept { storage_.inline_units[0] = u'\0'; }
  // REQUIRES: text is NUL-terminated (null is taken as empty).
  explicit String16(const char* text);
  explicit String16(std::u16string_view units) : String16(units.data(), units.size()) {}
  String16(const char16_t* units, size_t length);

  String16(const String16& other) : String16(other.data(), other.size()) {}
  String16(String16&& other) noexcept { takeFrom(other); }
  String16& operator=(const String16& other);
  String16& operator=(String16&& other) noexcept;
  ~String16() { release(); }

  // Length in UTF-16 code units.
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // REQUIRES: index < size().
  char16_t operator[](size_t index) const { return data()[index]; }
  const char16_t* data() const { return onHeap() ? storage_.heap.get() : storage_.inline_units; }
  std::u16string_view view() const { return {data(), size_}; }

  friend bool operator==(const String16& a, const String16& b) { return a.view() == b.view(); }
  friend std::strong_ordering operator<=>(const String16& a, const String16& b) {
    return a.view() <=> b.view();
  }

 private:
  // The parcel's reads decode straight into a string made at its length.
  friend class Parcel;
  struct Uninitialized {};
  String16(Uninitialized, size_t length) { resizeForOverwrite(length); }
  // Makes *text length units long and gives its units, not yet written, to fill.
  static char16_t* unitsToFill(String16* text, size_t length) {
    text->release();
    text->resizeForOverwrite(length);
    return text->mutableData();
  }
  // REQUIRES: this string is empty and inline (just built, or released).
  void resizeForOverwrite(size_t length);
  char16_t* mutableData() { return onHeap() ? storage_.heap.get() : storage_.inline_units; }

  bool onHeap() const { return size_ > kInlineUnits; }
  // Leaves this string empty and inline, its heap block (if any) freed.
  void release() noexcept;
  // REQUIRES: this string holds nothing (just built, or released).
  void takeFrom(String16& other) noexcept;

  // Exactly one member is alive: heap when onHeap(), inline_units otherwise.
  union Storage {
    Storage() {}
    ~Storage() {}
    char16_t inline_units[kInlineUnits + 1];
    std::unique_ptr<char16_t[]> heap;
  };
  size_t size_ = 0;
  Storage storage_;
};

// Decodes UTF-8 bytes (not NUL-terminated) with the same rule as String16(const char*).
String16 decodeUtf8(std::string_view bytes);

}  // namespace quenda
