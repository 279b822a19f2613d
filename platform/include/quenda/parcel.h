// Parcel: the container for transaction data, a value type.
//
// A parcel is one flat byte buffer of typed, self-describing entries (a tag, then the value),
// little-endian and 4-byte aligned; its bytes are exactly the bytes that travel, and
// docs/wire_format.md describes them. Entries are appended in order and read back in order
// from a read position that starts at 0. A read that meets another entry type, malformed
// bytes or the end returns an error status, gives an empty value and leaves the position
// where it was. A parcel is not safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quenda/ref_base.h"
#include "quenda/status.h"
#include "quenda/string16.h"

namespace quenda {

class IBinder;
class TextOutput;

// Where an object lives: the endpoint of its hosting process and the object's handle there.
// Two addresses with the same endpoint name the same hosting process.
struct ObjectAddress {
  std::string endpoint;
  uint32_t handle = 0;
  friend bool operator==(const ObjectAddress&, const ObjectAddress&) = default;
};

// Entry tags, as they travel.
enum class EntryTag : uint32_t {
  kInt32 = 1,
  kString16 = 2,
  kObject = 3,
  kInterfaceToken = 4,
  kStatus = 5,
};

class Parcel {
 public:
  Parcel() = default;

  // --- Writing: each call appends one entry.
  void writeInterfaceToken(const String16& descriptor);
  void writeInt32(int32_t value);
  void writeString16(const String16& text);
  // A null reference is written as such; a local object is made reachable from other
  // processes (see ObjectDirectory) and written by its address.
  void writeStrongBinder(const sp<IBinder>& object);
  // Writes an object entry from its address; null writes the null reference.
  void writeObjectAddress(const ObjectAddress* address);
  // Replaces the whole content with one status entry: the parcel now reports a failure
  // that happened at the platform level (for example a dead peer).
  void setFailure(status_t status);

  // --- Reading, from the read position.
  [[nodiscard]] status_t readInt32(int32_t* value) const;
  [[nodiscard]] status_t readString16(String16* text) const;
  [[nodiscard]] status_t readInterfaceToken(String16* descriptor) const;
  // A null object entry reads as kOk with *address == std::nullopt.
  [[nodiscard]] status_t readObjectAddress(std::optional<ObjectAddress>* address) const;
  // A reference this process cannot reach (another process without a transport, an unknown
  // handle here) gives kDeadObject and leaves the entry unread.
  [[nodiscard]] status_t readStrongBinder(sp<IBinder>* object) const;
  // Shorthands that give the empty value on any error.
  int32_t readInt32() const;
  String16 readString16() const;
  sp<IBinder> readStrongBinder() const;

  // kOk, or the failure status when the parcel was made by setFailure (or holds a status
  // entry first).
  status_t failure() const;

  // --- Raw bytes, for the transport.
  std::span<const uint8_t> data() const { return bytes_; }
  size_t dataSize() const { return bytes_.size(); }
  // Replaces the content with received bytes and rewinds. The bytes are checked lazily, by
  // the reads; print() shows where they stop making sense.
  void setData(std::span<const uint8_t> bytes);
  size_t readPosition() const { return read_position_; }
  void rewind() const { read_position_ = 0; }
  void clear();

  // Renders every entry on one line, with no trailing newline, for example
  //   Parcel(token "demo.IEcho", i32 7, s16 "hi", null)
  // Text is escaped so that no control character reaches the stream raw. A failure shows
  // as Parcel(status -32 "dead object"); bytes that do not parse end the list with
  // "<malformed>". flags is reserved and must be 0.
  void print(TextOutput& out, unsigned int flags = 0) const;

 private:
  void appendWord(uint32_t word);
  void appendUtf16(std::u16string_view units);

  std::vector<uint8_t> bytes_;
  mutable size_t read_position_ = 0;
};

}  // namespace quenda
