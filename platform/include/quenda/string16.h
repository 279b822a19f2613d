// String16: the platform's UTF-16 string, a value type.
//
// Names, descriptors and string arguments travel as String16. Text from the command line or
// a C string is UTF-8 and is decoded here: every byte that does not begin or continue a
// valid UTF-8 sequence becomes U+FFFD, so any byte string gives a well-formed String16.
//
// A string of up to kInlineUnits units (11 on 64-bit systems) lives inside the object, a longer one
// in one heap block of exactly its size. Most service names, keys and list elements are that short,
// so a list of strings read from a parcel costs no allocation per element, and its vector is no
// larger than its bytes on the wire. The units are always followed by a NUL, as C strings of
// UTF-16 expect.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace quenda {

class Parcel;

class String16 {
 public:
  // As many units as fit, with their NUL, in three pointers' room: the object is four words
  // in all, the size of a standard string, and holds 11 units where that holds 7.
  static constexpr size_t kInlineUnits = 3 * sizeof(void*) / sizeof(char16_t) - 1;

  String16() noexcept { storage_.inline_units[0] = u'\0'; }
  // REQUIRES: text is NUL-terminated (null is taken as empty).
  explicit String16(const char* text);
  explicit String16(std::u16string_view units) : String16(units.data(), units.size()) {}
  String16(const char16_t* units, size_t length);

  // A short string, the common case, is copied and moved as its whole inline storage: one
  // fixed-size copy that the compiler inlines, instead of a call per string.
  String16(const String16& other) : size_(other.size_) {
    if (onHeap())
      copyHeapUnits(other.storage_.heap.get());
    else
      copyInlineStorage(other);
  }
  String16(String16&& other) noexcept { takeFrom(other); }
  String16& operator=(const String16& other);
  String16& operator=(String16&& other) noexcept;
  ~String16() {
    if (onHeap())
      std::destroy_at(&storage_.heap);
  }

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
  // The parcel's reads, and the decoding of UTF-8, write straight into a string made at its
  // length.
  friend class Parcel;
  friend String16 decodeUtf8(std::string_view bytes);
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
  // Makes this empty inline string the count units at units, which are in little-endian
  // order; reads the whole inline storage's size from units on.
  // REQUIRES: count <= kInlineUnits, and sizeof(Storage) bytes readable at units.
  void assignInlineFrom(const uint8_t* units, size_t count) {
    std::memcpy(storage_.inline_units, units, sizeof storage_.inline_units);
    storage_.inline_units[count] = u'\0';
    size_ = count;
  }
  // REQUIRES: size_ is set, and onHeap().
  void copyHeapUnits(const char16_t* units);
  // Beyond the NUL the copy carries whatever the other storage held; no reader looks there.
  void copyInlineStorage(const String16& other) {
    std::memcpy(storage_.inline_units, other.storage_.inline_units, sizeof storage_.inline_units);
  }
  char16_t* mutableData() { return onHeap() ? storage_.heap.get() : storage_.inline_units; }

  bool onHeap() const { return size_ > kInlineUnits; }
  // Leaves this string empty and inline, its heap block (if any) freed.
  void release() noexcept {
    if (onHeap())
      std::destroy_at(&storage_.heap);
    size_ = 0;
    storage_.inline_units[0] = u'\0';
  }
  // REQUIRES: this string holds nothing (just built, or released).
  void takeFrom(String16& other) noexcept {
    size_ = other.size_;
    if (other.onHeap()) {
      std::construct_at(&storage_.heap, std::move(other.storage_.heap));
      other.release();
      return;
    }
    copyInlineStorage(other);
    other.size_ = 0;
    other.storage_.inline_units[0] = u'\0';
  }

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
static_assert(sizeof(String16) == 4 * sizeof(void*));

// Decodes UTF-8 bytes (not NUL-terminated) with the same rule as String16(const char*).
String16 decodeUtf8(std::string_view bytes);

}  // namespace quenda
