// Parcel: the container for transaction data, a value type.
//
// A parcel is one flat byte buffer of typed, self-describing entries (a tag, then the value),
// little-endian and 4-byte aligned; its bytes are exactly the bytes that travel, and
// docs/wire_format.md describes them. Entries are appended in order and read back in order
// from a read position that starts at 0. A read that meets another entry type, malformed
// bytes or the end returns an error status, gives an empty value and leaves the position
// where it was. A parcel is not safe for concurrent use.
//
// File descriptors travel beside the bytes: the parcel owns the descriptors attached to it,
// and a descriptor entry holds only its index among them. Copying a parcel duplicates them;
// the transport takes them out to send with the frame and attaches the ones it receives. A
// reply that passes on a request's descriptors may share them (shareFileDescriptors) rather
// than duplicate them, which spares two system calls a descriptor on every such call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quenda/ref_base.h"
#include "quenda/status.h"
#include "quenda/string16.h"
#include "quenda/unique_fd.h"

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
  kInt64 = 6,
  kDouble = 7,
  kBool = 8,
  kByteArray = 9,
  kFileDescriptor = 10,
};

class Parcel {
 public:
  Parcel() = default;
  Parcel(Parcel&&) noexcept = default;
  Parcel& operator=(Parcel&&) noexcept = default;
  // A copy holds its own duplicates of the descriptors. One that cannot be duplicated (the
  // process is out of descriptors) leaves its slot empty, and reading its entry fails.
  Parcel(const Parcel& other);
  Parcel& operator=(const Parcel& other);
  ~Parcel() = default;

  // --- Writing: each call appends one entry.
  void writeInterfaceToken(const String16& descriptor);
  void writeInt32(int32_t value);
  void writeString16(const String16& text);
  void writeInt64(int64_t value);
  void writeDouble(double value);
  void writeBool(bool value);
  void writeByteArray(std::span<const uint8_t> bytes);
  // One string entry for each text, in order: the bytes of writeString16 called for each,
  // written in one pass with the buffer grown once (a list of strings, after its count).
  void writeString16s(std::span<const String16> texts);
  // Attaches a close-on-exec duplicate of fd; the caller keeps fd. kBadValue when fd is not
  // an open descriptor, kNoMemory when the process is out of descriptors, kTooLarge when the
  // parcel already holds wire::kMaxParcelDescriptors; nothing is written then.
  [[nodiscard]] status_t writeFileDescriptor(int fd);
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
  // count string entries into *texts, in one pass: the statuses of readString16 called for
  // each, but a failure reads none of them (the position stays, *texts is empty). No count
  // makes it reserve more memory than the bytes left.
  [[nodiscard]] status_t readString16s(size_t count, std::vector<String16>* texts) const;
  [[nodiscard]] status_t readInterfaceToken(String16* descriptor) const;
  // Whether the next entry is an interface token naming descriptor: if so, reads past it;
  // if not (another token, another entry, or none), reads nothing. A served call's check,
  // made without copying the token out.
  [[nodiscard]] bool readInterfaceTokenFor(std::u16string_view descriptor) const;
  [[nodiscard]] status_t readInt64(int64_t* value) const;
  [[nodiscard]] status_t readDouble(double* value) const;
  // Only 0 and 1 are booleans on the wire; any other value is kBadParcel.
  [[nodiscard]] status_t readBool(bool* value) const;
  [[nodiscard]] status_t readByteArray(std::vector<uint8_t>* bytes) const;
  // Gives a new close-on-exec duplicate of the entry's descriptor, which the caller owns; the
  // parcel keeps its own. kBadParcel when the entry's index names no attached descriptor,
  // kNoMemory when the process is out of descriptors.
  [[nodiscard]] status_t readFileDescriptor(UniqueFd* fd) const;
  // The same, but hands over the parcel's own descriptor when no other parcel shares it: the
  // entry no longer reads after that. For code that reads each entry once, such as a server
  // stub taking a request apart, it spares a duplicate and its close on every call. A shared
  // descriptor is duplicated as readFileDescriptor does, so the sharer keeps it.
  [[nodiscard]] status_t takeFileDescriptor(UniqueFd* fd) const;
  // A null object entry reads as kOk with *address == std::nullopt.
  [[nodiscard]] status_t readObjectAddress(std::optional<ObjectAddress>* address) const;
  // A reference this process cannot reach (another process without a transport, an unknown
  // handle here) gives kDeadObject and leaves the entry unread.
  [[nodiscard]] status_t readStrongBinder(sp<IBinder>* object) const;
  // Moves past the entry at the read position, whatever its type, once it decodes (a
  // descriptor entry's index is not checked): how a reader passes over a record's fields it
  // does not know.
  [[nodiscard]] status_t skipEntry() const;
  // Shorthands that give the empty value on any error.
  int32_t readInt32() const;
  String16 readString16() const;
  sp<IBinder> readStrongBinder() const;

  // kOk, or the failure status when the parcel was made by setFailure (or holds a status
  // entry first).
  status_t failure() const;

  // --- Raw bytes and attached descriptors, for the transport.
  std::span<const uint8_t> data() const { return bytes_; }
  size_t dataSize() const { return bytes_.size(); }
  // Makes room for bytes of entries in all, so that a writer that knows the size of what it
  // writes grows the buffer once.
  void reserveData(size_t bytes) { bytes_.reserve(bytes); }
  // Makes room for bytes more than the parcel holds, for a writer that knows the size of the
  // part it writes. Parts reserved one after another (or one within another) grow the buffer
  // at least twofold each time it grows, never to more than the largest parcel that travels.
  void reserveMoreData(size_t bytes);
  // Replaces the content with received bytes, drops every attached descriptor and rewinds.
  // The bytes are checked lazily, by the reads; print() shows where they stop making sense.
  void setData(std::span<const uint8_t> bytes);
  // The same, taking the received buffer over instead of copying it: a large reply is then
  // held once, not twice.
  void setData(std::vector<uint8_t>&& bytes);
  // Takes the bytes out, leaving the parcel with none, rewound: a transport that received
  // them gives their buffer to the next frame it receives.
  std::vector<uint8_t> takeData();
  // The descriptors that descriptor entries index, in order. A transport sends them with the
  // bytes; one that cannot must refuse the parcel rather than send the bytes alone.
  const std::vector<UniqueFd>& fileDescriptors() const;
  bool hasFileDescriptors() const { return descriptors_ != nullptr && !descriptors_->empty(); }
  // Attaches received descriptors (after setData), replacing any attached before; the parcel
  // owns them from now on. REQUIRES: at most wire::kMaxParcelDescriptors, which the receiving
  // transport enforces.
  void setFileDescriptors(std::vector<UniqueFd> descriptors);
  // Takes the attached descriptors out; the entries that index them no longer read. The
  // caller owns what it gets: descriptors still shared with another parcel come out as
  // duplicates (a slot stays empty where the process is out of descriptors), the others as
  // they are.
  std::vector<UniqueFd> takeFileDescriptors();
  // Attaches the very descriptors other holds (after setData), replacing any attached before:
  // both parcels hold them, and they stay open until the last of the two lets go. For a reply
  // that passes on its request's descriptors: once the request is dropped, the reply owns
  // them alone and goes out without a duplicate. Writing a descriptor to either parcel later
  // gives it its own duplicates first.
  void shareFileDescriptors(const Parcel& other);
  size_t readPosition() const { return read_position_; }
  void rewind() const { read_position_ = 0; }
  void clear();

  // Renders every entry on one line, with no trailing newline, for example
  //   Parcel(token "demo.IEcho", i32 7, s16 "hi", null, i64 -5, f64 2.5, bool true,
  //          bytes 00ff, fd "/etc/hosts", fd pipe)
  // Text is escaped so that no control character reaches the stream raw; a descriptor is
  // shown as what it is (describeFileDescriptor). A failure shows as
  // Parcel(status -32 "dead object"); bytes that do not parse end the list with
  // "<malformed>". flags is reserved and must be 0.
  void print(TextOutput& out, unsigned int flags = 0) const;

 private:
  void appendWord(uint32_t word);
  void appendUtf16(std::u16string_view units);
  // The bytes, then zeros up to the next word.
  void appendPadded(std::span<const uint8_t> bytes);

  // The attached descriptors as this parcel's own copy to change: duplicates of them
  // first while another parcel shares them.
  std::vector<UniqueFd>& ownDescriptors();
  // A descriptor entry's descriptor: the parcel's own, moved out, when hand_over is set and
  // no other parcel shares it; a duplicate otherwise.
  status_t readDescriptorEntry(bool hand_over, UniqueFd* fd) const;

  std::vector<uint8_t> bytes_;
  // Null when none are attached; shared only through shareFileDescriptors().
  std::shared_ptr<std::vector<UniqueFd>> descriptors_;
  mutable size_t read_position_ = 0;
};

}  // namespace quenda
