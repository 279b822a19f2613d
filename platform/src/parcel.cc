// Parcel: writing and reading the typed entries of docs/wire_format.md. Every count read from
// the bytes is checked against what remains before it is used, and a failed read changes
// neither the read position nor the caller's value.
#include "quenda/parcel.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/no_destructor.h"
#include "base/wire_format.h"
#include "parcel_entries.h"
#include "quenda/ibinder.h"
#include "quenda/object_directory.h"

namespace quenda {
namespace {

constexpr uint32_t kNullObject = 0;
constexpr uint32_t kObjectReference = 1;

constexpr size_t paddedTo4(size_t size) {
  return (size + 3) & ~size_t{3};
}

void storeWord(uint8_t* out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8)
    *out++ = static_cast<uint8_t>(word >> shift);
}

// A UTF-16 text's length word and units at out, whose padding the caller has zeroed; gives
// where the next entry starts.
uint8_t* storeUtf16(uint8_t* out, std::u16string_view units) {
  storeWord(out, static_cast<uint32_t>(units.size()));
  uint8_t* at = out + 4;
  if constexpr (std::endian::native == std::endian::little) {
    if (!units.empty())
      std::memcpy(at, units.data(), units.size() * 2);
  } else {
    for (size_t i = 0; i < units.size(); ++i) {
      at[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
      at[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
  }
  return at + paddedTo4(units.size() * 2);
}

bool isKnownTag(uint32_t tag) {
  return tag >= static_cast<uint32_t>(EntryTag::kInt32) &&
         tag <= static_cast<uint32_t>(EntryTag::kFileDescriptor);
}

// A close-on-exec duplicate, so that no descriptor a parcel holds leaks into a child process.
[[nodiscard]] status_t duplicateDescriptor(int fd, UniqueFd* copy) {
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0)
    return errno == EBADF                       ? kBadValue
           : errno == EMFILE || errno == ENFILE ? kTooManyFiles
                                                : kNoMemory;
  copy->reset(duplicate);
  return kOk;
}

// Close-on-exec duplicates of descriptors, in order; a slot stays empty where the process is
// out of descriptors, so that reading its entry fails rather than another entry's.
std::vector<UniqueFd> duplicatesOf(const std::vector<UniqueFd>& descriptors) {
  std::vector<UniqueFd> copies(descriptors.size());
  for (size_t i = 0; i < descriptors.size(); ++i) {
    if (descriptors[i].valid())
      (void)duplicateDescriptor(descriptors[i].get(), &copies[i]);
  }
  return copies;
}

// What fileDescriptors() gives a parcel that holds none.
constinit NoDestructor<std::vector<UniqueFd>> kNoDescriptors;

// Another parcel may drop its share on another thread just before use_count() reads 1: the
// acquire fence orders its last reads of the descriptors before this parcel changes them.
bool soleOwner(const std::shared_ptr<std::vector<UniqueFd>>& descriptors) {
  if (descriptors.use_count() != 1)
    return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

// Reads little-endian words from a span; every read checks the bytes that remain.
class WordReader {
 public:
  WordReader(std::span<const uint8_t> bytes, size_t offset) : bytes_(bytes), offset_(offset) {}

  size_t offset() const { return offset_; }
  size_t remaining() const { return bytes_.size() - offset_; }

  [[nodiscard]] bool readDoubleWord(uint64_t* value) {
    uint32_t low = 0;
    uint32_t high = 0;
    if (remaining() < 8 || !readWord(&low) || !readWord(&high))
      return false;
    *value = uint64_t{low} | (uint64_t{high} << 32);
    return true;
  }

  [[nodiscard]] bool readWord(uint32_t* word) {
    if (remaining() < 4)
      return false;
    const uint8_t* p = bytes_.data() + offset_;
    *word =
        uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    offset_ += 4;
    return true;
  }

  // count bytes, then the padding to the next word.
  [[nodiscard]] bool readPadded(size_t count, std::span<const uint8_t>* out) {
    if (paddedTo4(count) > remaining())
      return false;
    *out = bytes_.subspan(offset_, count);
    offset_ += paddedTo4(count);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t offset_;
};

// A string body's units, written where unitsFor(count) says: a string made at its exact size,
// so that the units are copied once and nothing grows.
template <typename UnitsFor>
[[nodiscard]] status_t decodeUtf16(WordReader* reader, UnitsFor unitsFor) {
  uint32_t count = 0;
  if (!reader->readWord(&count))
    return kNotEnoughData;
  // Compared before multiplying, so no count can overflow the byte length.
  if (count > reader->remaining() / 2)
    return kNotEnoughData;
  std::span<const uint8_t> raw;
  if (!reader->readPadded(size_t{count} * 2, &raw))
    return kNotEnoughData;
  char16_t* units = unitsFor(size_t{count});
  if constexpr (std::endian::native == std::endian::little) {
    if (count > 0)
      std::memcpy(units, raw.data(), raw.size());
  } else {
    for (size_t i = 0; i < count; ++i)
      units[i] = static_cast<char16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  }
  return kOk;
}

[[nodiscard]] status_t decodeUtf16(WordReader* reader, std::u16string* text) {
  return decodeUtf16(reader, [text](size_t count) {
    // Made at its exact size: growing an empty string instead would allocate twice its
    // inline capacity at least, half again the memory of a short string.
    *text = std::u16string(count, u'\0');
    return text->data();
  });
}

[[nodiscard]] status_t decodeByteArray(WordReader* reader, std::vector<uint8_t>* bytes) {
  uint32_t count = 0;
  if (!reader->readWord(&count))
    return kNotEnoughData;
  // Checked against what remains before anything is allocated.
  std::span<const uint8_t> raw;
  if (!reader->readPadded(count, &raw))
    return kNotEnoughData;
  bytes->assign(raw.begin(), raw.end());
  return kOk;
}

[[nodiscard]] status_t decodeObject(WordReader* reader, std::optional<ObjectAddress>* address) {
  uint32_t kind = 0;
  if (!reader->readWord(&kind))
    return kNotEnoughData;
  if (kind == kNullObject) {
    *address = std::nullopt;
    return kOk;
  }
  if (kind != kObjectReference)
    return kBadParcel;
  uint32_t handle = 0;
  uint32_t length = 0;
  if (!reader->readWord(&handle) || !reader->readWord(&length))
    return kNotEnoughData;
  if (length == 0 || length > wire::kMaxEndpointLength)
    return kBadParcel;
  std::span<const uint8_t> raw;
  if (!reader->readPadded(length, &raw))
    return kNotEnoughData;
  ObjectAddress decoded;
  decoded.endpoint.assign(raw.begin(), raw.end());
  decoded.handle = handle;
  *address = std::move(decoded);
  return kOk;
}

}  // namespace

namespace internal {

status_t peekTag(std::span<const uint8_t> bytes, size_t offset, uint32_t* tag) {
  WordReader reader(bytes, offset);
  return reader.readWord(tag) ? kOk : kNotEnoughData;
}

status_t decodeEntry(std::span<const uint8_t> bytes, size_t offset, ParcelEntry* entry,
                     size_t* next) {
  WordReader reader(bytes, offset);
  uint32_t raw_tag = 0;
  if (!reader.readWord(&raw_tag))
    return kNotEnoughData;
  if (!isKnownTag(raw_tag))
    return kBadParcel;

  ParcelEntry decoded;
  decoded.tag = static_cast<EntryTag>(raw_tag);
  status_t status = kOk;
  switch (decoded.tag) {
    case EntryTag::kInt32:
    case EntryTag::kStatus: {
      uint32_t word = 0;
      status = reader.readWord(&word) ? kOk : kNotEnoughData;
      decoded.number = static_cast<int32_t>(word);
      break;
    }
    case EntryTag::kString16:
    case EntryTag::kInterfaceToken:
      status = decodeUtf16(&reader, &decoded.text);
      break;
    case EntryTag::kObject:
      status = decodeObject(&reader, &decoded.address);
      break;
    case EntryTag::kInt64:
    case EntryTag::kDouble: {
      uint64_t bits = 0;
      status = reader.readDoubleWord(&bits) ? kOk : kNotEnoughData;
      decoded.wide = static_cast<int64_t>(bits);
      decoded.real = std::bit_cast<double>(bits);
      break;
    }
    case EntryTag::kBool: {
      uint32_t word = 0;
      status = reader.readWord(&word) ? (word <= 1 ? kOk : kBadParcel) : kNotEnoughData;
      decoded.flag = word == 1;
      break;
    }
    case EntryTag::kByteArray:
      status = decodeByteArray(&reader, &decoded.bytes);
      break;
    case EntryTag::kFileDescriptor:
      status = reader.readWord(&decoded.index) ? kOk : kNotEnoughData;
      break;
  }
  if (status != kOk)
    return status;
  *entry = std::move(decoded);
  *next = reader.offset();
  return kOk;
}

}  // namespace internal

namespace {

// Reads the entry at the parcel's read position when it has the expected tag.
[[nodiscard]] status_t readEntry(std::span<const uint8_t> bytes, size_t* position,
                                 EntryTag expected, internal::ParcelEntry* entry) {
  uint32_t tag = 0;
  if (const status_t status = internal::peekTag(bytes, *position, &tag); status != kOk)
    return status;
  if (!isKnownTag(tag))
    return kBadParcel;
  if (tag != static_cast<uint32_t>(expected))
    return kBadType;
  size_t next = 0;
  if (const status_t status = internal::decodeEntry(bytes, *position, entry, &next); status != kOk)
    return status;
  *position = next;
  return kOk;
}

// The same for a string or token entry, decoded straight into text: a list of strings is
// read without a whole entry built and copied for each.
template <typename UnitsFor>
[[nodiscard]] status_t readTextEntry(std::span<const uint8_t> bytes, size_t* position,
                                     EntryTag expected, UnitsFor unitsFor) {
  WordReader reader(bytes, *position);
  uint32_t tag = 0;
  if (!reader.readWord(&tag))
    return kNotEnoughData;
  if (!isKnownTag(tag))
    return kBadParcel;
  if (tag != static_cast<uint32_t>(expected))
    return kBadType;
  if (const status_t status = decodeUtf16(&reader, unitsFor); status != kOk)
    return status;
  *position = reader.offset();
  return kOk;
}

}  // namespace

Parcel::Parcel(const Parcel& other) : bytes_(other.bytes_), read_position_(other.read_position_) {
  if (other.hasFileDescriptors())
    descriptors_ = std::make_shared<std::vector<UniqueFd>>(duplicatesOf(*other.descriptors_));
}

Parcel& Parcel::operator=(const Parcel& other) {
  if (this != &other)
    *this = Parcel(other);
  return *this;
}

// Each append grows the buffer once and fills the new bytes in place: byte-wise push_backs
// made encoding a registry listing page (a quarter of a megabyte of names) cost several times
// the copy of its bytes.
void Parcel::appendWord(uint32_t word) {
  const size_t at = bytes_.size();
  bytes_.resize(at + 4);
  storeWord(bytes_.data() + at, word);
}

void Parcel::appendUtf16(std::u16string_view units) {
  const size_t at = bytes_.size();
  bytes_.resize(at + 4 + paddedTo4(units.size() * 2));  // the padding comes zeroed
  storeUtf16(bytes_.data() + at, units);
}

void Parcel::writeString16s(std::span<const String16> texts) {
  // The buffer is sized as if every string were inline, 32 bytes an entry at most, grown where
  // one on the heap needs more and cut to what was written at the end: one pass over the
  // strings, not a first one to add up their sizes.
  constexpr size_t kInlineBytes = sizeof(String16::Storage::inline_units);
  constexpr size_t kInlineEntryBytes = 8 + kInlineBytes;
  reserveMoreData(texts.size() * kInlineEntryBytes);
  size_t at = bytes_.size();
  bytes_.resize(at + texts.size() * kInlineEntryBytes);
  for (const String16& text : texts) {
    const size_t entry = 8 + paddedTo4(text.size() * 2);
    if (entry > kInlineEntryBytes)
      bytes_.resize(bytes_.size() + entry - kInlineEntryBytes);
    uint8_t* const out = bytes_.data() + at;
    storeWord(out, static_cast<uint32_t>(EntryTag::kString16));
    // A short string's whole inline storage goes in one fixed-size copy. Its NUL is the
    // padding; what lies past the entry is overwritten by the entries after it or cut.
    if (std::endian::native == std::endian::little && !text.onHeap()) {
      storeWord(out + 4, static_cast<uint32_t>(text.size()));
      std::memcpy(out + 8, text.storage_.inline_units, kInlineBytes);
    } else {
      // The padding is written too: a copy before may have left bytes there.
      storeUtf16(out + 4, text.view());
      if (text.size() % 2 != 0)
        std::memset(out + entry - 2, 0, 2);
    }
    at += entry;
  }
  bytes_.resize(at);
}

void Parcel::reserveMoreData(size_t bytes) {
  const size_t needed = bytes_.size() + std::min(bytes, wire::kMaxParcelBytes);
  if (needed <= bytes_.capacity())
    return;
  bytes_.reserve(
      std::min(std::max(needed, 2 * bytes_.capacity()), std::max(needed, wire::kMaxParcelBytes)));
}

void Parcel::appendPadded(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  bytes_.resize(paddedTo4(bytes_.size()), 0);
}

void Parcel::writeInterfaceToken(const String16& descriptor) {
  appendWord(static_cast<uint32_t>(EntryTag::kInterfaceToken));
  appendUtf16(descriptor.view());
}

void Parcel::writeInt32(int32_t value) {
  appendWord(static_cast<uint32_t>(EntryTag::kInt32));
  appendWord(static_cast<uint32_t>(value));
}

void Parcel::writeString16(const String16& text) {
  appendWord(static_cast<uint32_t>(EntryTag::kString16));
  appendUtf16(text.view());
}

void Parcel::writeStrongBinder(const sp<IBinder>& object) {
  if (object == nullptr) {
    writeObjectAddress(nullptr);
    return;
  }
  const ObjectAddress address = object->address();
  writeObjectAddress(&address);
}

void Parcel::writeObjectAddress(const ObjectAddress* address) {
  appendWord(static_cast<uint32_t>(EntryTag::kObject));
  if (address == nullptr) {
    appendWord(kNullObject);
    return;
  }
  // Written as given: an endpoint outside 1..107 bytes makes an entry that readers refuse,
  // which surfaces the mistake on the receiving side instead of hiding it.
  appendWord(kObjectReference);
  appendWord(address->handle);
  appendWord(static_cast<uint32_t>(address->endpoint.size()));
  appendPadded(std::span(reinterpret_cast<const uint8_t*>(address->endpoint.data()),
                         address->endpoint.size()));
}

void Parcel::writeInt64(int64_t value) {
  appendWord(static_cast<uint32_t>(EntryTag::kInt64));
  const auto bits = static_cast<uint64_t>(value);
  appendWord(static_cast<uint32_t>(bits));
  appendWord(static_cast<uint32_t>(bits >> 32));
}

void Parcel::writeDouble(double value) {
  appendWord(static_cast<uint32_t>(EntryTag::kDouble));
  const auto bits = std::bit_cast<uint64_t>(value);
  appendWord(static_cast<uint32_t>(bits));
  appendWord(static_cast<uint32_t>(bits >> 32));
}

void Parcel::writeBool(bool value) {
  appendWord(static_cast<uint32_t>(EntryTag::kBool));
  appendWord(value ? 1 : 0);
}

void Parcel::writeByteArray(std::span<const uint8_t> bytes) {
  appendWord(static_cast<uint32_t>(EntryTag::kByteArray));
  appendWord(static_cast<uint32_t>(bytes.size()));
  appendPadded(bytes);
}

status_t Parcel::writeFileDescriptor(int fd) {
  const size_t index = fileDescriptors().size();
  if (index >= wire::kMaxParcelDescriptors)
    return kTooLarge;
  UniqueFd copy;
  if (const status_t status = duplicateDescriptor(fd, &copy); status != kOk)
    return status;
  appendWord(static_cast<uint32_t>(EntryTag::kFileDescriptor));
  appendWord(static_cast<uint32_t>(index));
  ownDescriptors().push_back(std::move(copy));
  return kOk;
}

void Parcel::setFailure(status_t status) {
  clear();
  appendWord(static_cast<uint32_t>(EntryTag::kStatus));
  appendWord(static_cast<uint32_t>(status));
}

status_t Parcel::readInt32(int32_t* value) const {
  internal::ParcelEntry entry;
  if (const status_t status = readEntry(bytes_, &read_position_, EntryTag::kInt32, &entry);
      status != kOk)
    return status;
  *value = entry.number;
  return kOk;
}

status_t Parcel::readString16(String16* text) const {
  return readTextEntry(bytes_, &read_position_, EntryTag::kString16,
                       [text](size_t count) { return String16::unitsToFill(text, count); });
}

status_t Parcel::readString16s(size_t count, std::vector<String16>* texts) const {
  // Read into a list of its own, which nothing else can reach, so that its end and the bytes'
  // bounds stay in registers through the loop rather than being reloaded after every string.
  std::vector<String16> read;
  // No more memory than the bytes left, whatever the count: past that the list grows as its
  // strings actually arrive.
  read.reserve(std::min(count, (bytes_.size() - read_position_) / sizeof(String16)));
  constexpr size_t kInlineBytes = sizeof(String16::Storage::inline_units);
  const std::span<const uint8_t> bytes = bytes_;
  size_t position = read_position_;
  for (size_t i = 0; i < count; ++i) {
    // A short string with a whole inline storage's worth of bytes from its units on is taken
    // in one fixed-size copy, after one check of the room: its entry cannot be longer.
    if (std::endian::native == std::endian::little && bytes.size() - position >= 8 + kInlineBytes) {
      const uint8_t* const entry = bytes.data() + position;
      uint32_t tag = 0;
      uint32_t units = 0;
      std::memcpy(&tag, entry, 4);
      std::memcpy(&units, entry + 4, 4);
      if (tag == static_cast<uint32_t>(EntryTag::kString16) && units <= String16::kInlineUnits) {
        read.emplace_back().assignInlineFrom(entry + 8, units);
        position += 8 + paddedTo4(size_t{units} * 2);
        continue;
      }
    }
    WordReader reader(bytes, position);
    uint32_t tag = 0;
    status_t status = kOk;
    if (!reader.readWord(&tag))
      status = kNotEnoughData;
    else if (tag != static_cast<uint32_t>(EntryTag::kString16))
      status = isKnownTag(tag) ? kBadType : kBadParcel;
    else
      status = decodeUtf16(&reader, [&read](size_t units) {
        return String16::unitsToFill(&read.emplace_back(), units);
      });
    if (status != kOk) {
      texts->clear();
      return status;
    }
    position = reader.offset();
  }
  *texts = std::move(read);
  read_position_ = position;
  return kOk;
}

status_t Parcel::readInterfaceToken(String16* descriptor) const {
  return readTextEntry(
      bytes_, &read_position_, EntryTag::kInterfaceToken,
      [descriptor](size_t count) { return String16::unitsToFill(descriptor, count); });
}

bool Parcel::readInterfaceTokenFor(std::u16string_view descriptor) const {
  WordReader reader(bytes_, read_position_);
  uint32_t tag = 0;
  uint32_t count = 0;
  std::span<const uint8_t> raw;
  if (!reader.readWord(&tag) || tag != static_cast<uint32_t>(EntryTag::kInterfaceToken) ||
      !reader.readWord(&count) || count != descriptor.size() ||
      !reader.readPadded(size_t{count} * 2, &raw))
    return false;
  for (size_t i = 0; i < count; ++i) {
    if (static_cast<char16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)) != descriptor[i])
      return false;
  }
  read_position_ = reader.offset();
  return true;
}

status_t Parcel::readInt64(int64_t* value) const {
  internal::ParcelEntry entry;
  if (const status_t status = readEntry(bytes_, &read_position_, EntryTag::kInt64, &entry);
      status != kOk)
    return status;
  *value = entry.wide;
  return kOk;
}

status_t Parcel::readDouble(double* value) const {
  internal::ParcelEntry entry;
  if (const status_t status = readEntry(bytes_, &read_position_, EntryTag::kDouble, &entry);
      status != kOk)
    return status;
  *value = entry.real;
  return kOk;
}

status_t Parcel::skipEntry() const {
  internal::ParcelEntry entry;
  size_t next = 0;
  if (const status_t status = internal::decodeEntry(bytes_, read_position_, &entry, &next);
      status != kOk)
    return status;
  read_position_ = next;
  return kOk;
}

status_t Parcel::readBool(bool* value) const {
  internal::ParcelEntry entry;
  if (const status_t status = readEntry(bytes_, &read_position_, EntryTag::kBool, &entry);
      status != kOk)
    return status;
  *value = entry.flag;
  return kOk;
}

status_t Parcel::readByteArray(std::vector<uint8_t>* bytes) const {
  internal::ParcelEntry entry;
  if (const status_t status = readEntry(bytes_, &read_position_, EntryTag::kByteArray, &entry);
      status != kOk)
    return status;
  *bytes = std::move(entry.bytes);
  return kOk;
}

status_t Parcel::readFileDescriptor(UniqueFd* fd) const {
  return readDescriptorEntry(/*hand_over=*/false, fd);
}

status_t Parcel::takeFileDescriptor(UniqueFd* fd) const {
  return readDescriptorEntry(/*hand_over=*/true, fd);
}

status_t Parcel::readDescriptorEntry(bool hand_over, UniqueFd* fd) const {
  const size_t start = read_position_;
  internal::ParcelEntry entry;
  if (const status_t status = readEntry(bytes_, &read_position_, EntryTag::kFileDescriptor, &entry);
      status != kOk)
    return status;
  UniqueFd copy;
  status_t status = kBadParcel;
  if (descriptors_ != nullptr && entry.index < descriptors_->size() &&
      (*descriptors_)[entry.index].valid()) {
    UniqueFd& held = (*descriptors_)[entry.index];
    if (hand_over && soleOwner(descriptors_)) {
      copy = std::move(held);
      status = kOk;
    } else {
      status = duplicateDescriptor(held.get(), &copy);
    }
  }
  if (status != kOk) {
    read_position_ = start;
    return status;
  }
  *fd = std::move(copy);
  return kOk;
}

status_t Parcel::readObjectAddress(std::optional<ObjectAddress>* address) const {
  internal::ParcelEntry entry;
  if (const status_t status = readEntry(bytes_, &read_position_, EntryTag::kObject, &entry);
      status != kOk)
    return status;
  *address = std::move(entry.address);
  return kOk;
}

status_t Parcel::readStrongBinder(sp<IBinder>* object) const {
  const size_t start = read_position_;
  std::optional<ObjectAddress> address;
  if (const status_t status = readObjectAddress(&address); status != kOk)
    return status;
  if (!address.has_value()) {
    *object = nullptr;
    return kOk;
  }
  sp<IBinder> resolved = ObjectDirectory::instance().resolve(*address);
  if (resolved == nullptr) {
    read_position_ = start;
    return kDeadObject;
  }
  *object = std::move(resolved);
  return kOk;
}

int32_t Parcel::readInt32() const {
  int32_t value = 0;
  return readInt32(&value) == kOk ? value : 0;
}

String16 Parcel::readString16() const {
  String16 text;
  return readString16(&text) == kOk ? text : String16();
}

sp<IBinder> Parcel::readStrongBinder() const {
  sp<IBinder> object;
  return readStrongBinder(&object) == kOk ? object : nullptr;
}

status_t Parcel::failure() const {
  internal::ParcelEntry entry;
  size_t next = 0;
  if (internal::decodeEntry(bytes_, 0, &entry, &next) == kOk && entry.tag == EntryTag::kStatus)
    return entry.number;
  return kOk;
}

void Parcel::setData(std::span<const uint8_t> bytes) {
  bytes_.assign(bytes.begin(), bytes.end());
  descriptors_.reset();
  rewind();
}

void Parcel::setData(std::vector<uint8_t>&& bytes) {
  bytes_ = std::move(bytes);
  descriptors_.reset();
  rewind();
}

std::vector<uint8_t> Parcel::takeData() {
  std::vector<uint8_t> bytes = std::move(bytes_);
  bytes_.clear();
  rewind();
  return bytes;
}

const std::vector<UniqueFd>& Parcel::fileDescriptors() const {
  return descriptors_ != nullptr ? *descriptors_ : *kNoDescriptors;
}

void Parcel::setFileDescriptors(std::vector<UniqueFd> descriptors) {
  if (descriptors.empty())
    descriptors_.reset();
  else
    descriptors_ = std::make_shared<std::vector<UniqueFd>>(std::move(descriptors));
}

std::vector<UniqueFd> Parcel::takeFileDescriptors() {
  const std::shared_ptr<std::vector<UniqueFd>> held = std::exchange(descriptors_, nullptr);
  if (held == nullptr)
    return {};
  return soleOwner(held) ? std::move(*held) : duplicatesOf(*held);
}

std::vector<UniqueFd>& Parcel::ownDescriptors() {
  if (descriptors_ == nullptr)
    descriptors_ = std::make_shared<std::vector<UniqueFd>>();
  else if (!soleOwner(descriptors_))
    descriptors_ = std::make_shared<std::vector<UniqueFd>>(duplicatesOf(*descriptors_));
  return *descriptors_;
}

void Parcel::shareFileDescriptors(const Parcel& other) {
  if (this != &other)
    descriptors_ = other.hasFileDescriptors() ? other.descriptors_ : nullptr;
}

void Parcel::clear() {
  bytes_.clear();
  descriptors_.reset();
  rewind();
}

}  // namespace quenda
