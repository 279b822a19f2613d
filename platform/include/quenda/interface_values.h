// How the code quenda-idl generates writes and reads values with shape (lists, maps,
// optionals, enums, records), as docs/wire_format.md lays them out. Plain values and the
// containers are here; the generator adds writeValue, readValue and entryCount for each record
// of an interface in the interface's namespace, where these templates find them. Header only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/status.h"
#include "quenda/string16.h"

namespace quenda::interface_support {

// Elements of one list and entries of one map, as the interface definitions bound them.
inline constexpr size_t kMaxValueElements = 65536;

inline void writeValue(Parcel& parcel, int32_t value) {
  parcel.writeInt32(value);
}
inline void writeValue(Parcel& parcel, int64_t value) {
  parcel.writeInt64(value);
}
inline void writeValue(Parcel& parcel, double value) {
  parcel.writeDouble(value);
}
inline void writeValue(Parcel& parcel, bool value) {
  parcel.writeBool(value);
}
inline void writeValue(Parcel& parcel, const String16& value) {
  parcel.writeString16(value);
}
inline void writeValue(Parcel& parcel, const std::vector<uint8_t>& value) {
  parcel.writeByteArray(value);
}
inline void writeValue(Parcel& parcel, const sp<IBinder>& value) {
  parcel.writeStrongBinder(value);
}

inline status_t readValue(const Parcel& parcel, int32_t* value) {
  return parcel.readInt32(value);
}
inline status_t readValue(const Parcel& parcel, int64_t* value) {
  return parcel.readInt64(value);
}
inline status_t readValue(const Parcel& parcel, double* value) {
  return parcel.readDouble(value);
}
inline status_t readValue(const Parcel& parcel, bool* value) {
  return parcel.readBool(value);
}
inline status_t readValue(const Parcel& parcel, String16* value) {
  return parcel.readString16(value);
}
inline status_t readValue(const Parcel& parcel, std::vector<uint8_t>* value) {
  return parcel.readByteArray(value);
}
inline status_t readValue(const Parcel& parcel, sp<IBinder>* value) {
  return parcel.readStrongBinder(value);
}

template <typename T>
requires std::is_enum_v<T>
void writeValue(Parcel& parcel, T value) {
  parcel.writeInt32(static_cast<int32_t>(value));
}
// Any number is kept, named by the enum or not.
template <typename T>
requires std::is_enum_v<T> status_t readValue(const Parcel& parcel, T* value) {
  int32_t number = 0;
  const status_t status = parcel.readInt32(&number);
  if (status == kOk)
    *value = static_cast<T>(number);
  return status;
}

// Whether an optional T travels without a presence marker: its entry is never an int32.
template <typename T>
inline constexpr bool kUnmarked =
    std::is_same_v<T, int64_t> || std::is_same_v<T, double> || std::is_same_v<T, bool> ||
    std::is_same_v<T, String16> || std::is_same_v<T, std::vector<uint8_t>> ||
    std::is_same_v<T, sp<IBinder>>;

// Lists of strings, the commonest list, go through the parcel's one-pass writer and reader:
// the same bytes and statuses as the lists of any other type below, at a fraction of the cost
// for each string.
inline void writeValue(Parcel& parcel, const std::vector<String16>& value);
inline status_t readValue(const Parcel& parcel, std::vector<String16>* value);

template <typename T>
void writeValue(Parcel& parcel, const std::vector<T>& value);
template <typename K, typename V>
void writeValue(Parcel& parcel, const std::map<K, V>& value);
template <typename T>
void writeValue(Parcel& parcel, const std::optional<T>& value);
template <typename T>
status_t readValue(const Parcel& parcel, std::vector<T>* value);
template <typename K, typename V>
status_t readValue(const Parcel& parcel, std::map<K, V>* value);
template <typename T>
status_t readValue(const Parcel& parcel, std::optional<T>* value);

// The entries a value takes: a record's writer puts its fields' total before them.
template <typename T>
size_t entryCount(const T&) {
  return 1;
}
template <typename T>
size_t entryCount(const std::vector<T>& value);
template <typename K, typename V>
size_t entryCount(const std::map<K, V>& value);
template <typename T>
size_t entryCount(const std::optional<T>& value);

inline size_t entryCount(const std::vector<uint8_t>&) {
  return 1;
}
template <typename T>
size_t entryCount(const std::vector<T>& value) {
  size_t count = 1;
  for (const T& element : value)
    count += entryCount(element);
  return count;
}
template <typename K, typename V>
size_t entryCount(const std::map<K, V>& value) {
  size_t count = 1;
  for (const auto& [key, mapped] : value)
    count += entryCount(key) + entryCount(mapped);
  return count;
}
template <typename T>
size_t entryCount(const std::optional<T>& value) {
  if (!value.has_value())
    return 1;
  return (kUnmarked<T> ? 0 : 1) + entryCount(*value);
}

// The bytes a value takes in a parcel, or fewer (a record, or an object reference, is counted
// at 8 bytes an entry): what a list's or map's writer reserves before it writes, so that a
// large one grows the parcel once rather than doubling it over and over.
template <typename T>
size_t encodedSize(const T& value) {
  return 8 * entryCount(value);
}
inline size_t encodedSize(int64_t) {
  return 12;
}
inline size_t encodedSize(double) {
  return 12;
}
inline size_t encodedSize(const String16& value) {
  return 8 + ((value.size() * 2 + 3) & ~size_t{3});
}
inline size_t encodedSize(const std::vector<uint8_t>& value) {
  return 8 + ((value.size() + 3) & ~size_t{3});
}
template <typename T>
size_t encodedSize(const std::vector<T>& value);
template <typename K, typename V>
size_t encodedSize(const std::map<K, V>& value);
template <typename T>
size_t encodedSize(const std::optional<T>& value);
template <typename T>
size_t encodedSize(const std::vector<T>& value) {
  size_t size = 8;
  for (const T& element : value)
    size += encodedSize(element);
  return size;
}
template <typename K, typename V>
size_t encodedSize(const std::map<K, V>& value) {
  size_t size = 8;
  for (const auto& [key, mapped] : value)
    size += encodedSize(key) + encodedSize(mapped);
  return size;
}
template <typename T>
size_t encodedSize(const std::optional<T>& value) {
  if (!value.has_value())
    return 8;
  return (kUnmarked<T> ? 0 : 8) + encodedSize(*value);
}

template <typename T>
void writeValue(Parcel& parcel, const std::vector<T>& value) {
  parcel.reserveMoreData(encodedSize(value));
  parcel.writeInt32(static_cast<int32_t>(value.size()));
  for (const T& element : value)
    writeValue(parcel, element);
}
template <typename K, typename V>
void writeValue(Parcel& parcel, const std::map<K, V>& value) {
  parcel.reserveMoreData(encodedSize(value));
  parcel.writeInt32(static_cast<int32_t>(value.size()));
  for (const auto& [key, mapped] : value) {
    writeValue(parcel, key);
    writeValue(parcel, mapped);
  }
}
template <typename T>
void writeValue(Parcel& parcel, const std::optional<T>& value) {
  if (!value.has_value()) {
    parcel.writeInt32(-1);
    return;
  }
  if (!kUnmarked<T>)
    parcel.writeInt32(1);
  writeValue(parcel, *value);
}

// A list's or map's count: within the bound, and no more items than the bytes left could
// hold (every entry takes 8 bytes at least), so a count never makes a reader allocate.
inline status_t readCount(const Parcel& parcel, size_t per_item, size_t* count) {
  int32_t number = 0;
  if (const status_t status = parcel.readInt32(&number); status != kOk)
    return status;
  const size_t left = parcel.dataSize() - parcel.readPosition();
  if (number < 0 || static_cast<size_t>(number) > kMaxValueElements ||
      static_cast<size_t>(number) * per_item * 8 > left)
    return kBadValue;
  *count = static_cast<size_t>(number);
  return kOk;
}

// writeString16s makes its own room, without a pass to add up the sizes first.
inline void writeValue(Parcel& parcel, const std::vector<String16>& value) {
  parcel.writeInt32(static_cast<int32_t>(value.size()));
  parcel.writeString16s(value);
}
inline status_t readValue(const Parcel& parcel, std::vector<String16>* value) {
  size_t count = 0;
  if (const status_t status = readCount(parcel, 1, &count); status != kOk)
    return status;
  return parcel.readString16s(count, value);
}

// Elements of a list of count to reserve before reading them: all of them, unless their
// memory would come to more than the bytes left in the parcel (a large element type, or a
// count of small entries), so that no count makes a reader hold much more than it was sent;
// past that the list grows as its elements actually arrive.
template <typename T>
size_t reservedElements(const Parcel& parcel, size_t count) {
  const size_t left = parcel.dataSize() - parcel.readPosition();
  return std::min(count, left / sizeof(T));
}

template <typename T>
status_t readValue(const Parcel& parcel, std::vector<T>* value) {
  size_t count = 0;
  if (const status_t status = readCount(parcel, 1, &count); status != kOk)
    return status;
  value->clear();
  value->reserve(reservedElements<T>(parcel, count));
  for (size_t i = 0; i < count; ++i) {
    T element{};
    if (const status_t status = readValue(parcel, &element); status != kOk)
      return status;
    value->push_back(std::move(element));
  }
  return kOk;
}
// Keys strictly ascending, so each is there once and the order is the writer's too.
template <typename K, typename V>
status_t readValue(const Parcel& parcel, std::map<K, V>* value) {
  size_t count = 0;
  if (const status_t status = readCount(parcel, 2, &count); status != kOk)
    return status;
  value->clear();
  for (size_t i = 0; i < count; ++i) {
    K key{};
    if (const status_t status = readValue(parcel, &key); status != kOk)
      return status;
    if (!value->empty() && !(value->rbegin()->first < key))
      return kBadValue;
    V mapped{};
    if (const status_t status = readValue(parcel, &mapped); status != kOk)
      return status;
    value->emplace_hint(value->end(), std::move(key), std::move(mapped));
  }
  return kOk;
}
template <typename T>
status_t readValue(const Parcel& parcel, std::optional<T>* value) {
  int32_t marker = 0;
  const status_t status = parcel.readInt32(&marker);
  if (status == kBadType && kUnmarked<T>) {
    T present{};
    if (const status_t read = readValue(parcel, &present); read != kOk)
      return read;
    *value = std::move(present);
    return kOk;
  }
  if (status != kOk)
    return status;
  if (marker == -1) {
    value->reset();
    return kOk;
  }
  if (marker != 1 || kUnmarked<T>)
    return kBadValue;
  T present{};
  if (const status_t read = readValue(parcel, &present); read != kOk)
    return read;
  *value = std::move(present);
  return kOk;
}

// A record's header on reading: its field count and entry count, checked against the bounds
// and the bytes left.
inline status_t readRecordHeader(const Parcel& parcel, size_t max_fields, size_t* fields,
                                 size_t* entries) {
  int32_t field_count = 0;
  int32_t entry_count = 0;
  if (const status_t status = parcel.readInt32(&field_count); status != kOk)
    return status;
  if (const status_t status = parcel.readInt32(&entry_count); status != kOk)
    return status;
  const size_t left = parcel.dataSize() - parcel.readPosition();
  if (field_count < 0 || static_cast<size_t>(field_count) > max_fields || entry_count < 0 ||
      static_cast<size_t>(entry_count) * 8 > left)
    return kBadValue;
  *fields = static_cast<size_t>(field_count);
  *entries = static_cast<size_t>(entry_count);
  return kOk;
}

// After a record's known fields, which took `used` entries: the fields sent beyond them are
// skipped, one entry at least each; with none, the fields took exactly the entry count.
inline status_t endRecord(const Parcel& parcel, size_t sent, size_t known, size_t entries,
                          size_t used) {
  if (used > entries)
    return kBadValue;
  if (sent <= known)
    return used == entries ? kOk : kBadValue;
  if (entries - used < sent - known)
    return kBadValue;
  for (size_t i = used; i < entries; ++i)
    if (const status_t status = parcel.skipEntry(); status != kOk)
      return status;
  return kOk;
}

}  // namespace quenda::interface_support
