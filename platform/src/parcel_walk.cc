// walkParcel: the shared entry decoder over the whole parcel.
#include "quenda/parcel_walk.h"

#include <utility>

#include "parcel_entries.h"

namespace quenda {

// Clears *values, then decodes every entry from offset 0 and appends one value for each. At the
// first entry decodeEntry rejects, its status is returned, and the values already appended stay.
status_t walkParcel(const Parcel& parcel, std::vector<ParcelValue>* values) {
  values->clear();
  const std::span<const uint8_t> bytes = parcel.data();
  size_t offset = 0;
  while (offset < bytes.size()) {
    internal::ParcelEntry entry;
    size_t next = 0;
    if (const status_t status = internal::decodeEntry(bytes, offset, &entry, &next); status != kOk)
      return status;
    const std::vector<UniqueFd>& descriptors = parcel.fileDescriptors();
    FdDescription descriptor;
    // decodeEntry leaves the index unchecked, so an index past the attached descriptors keeps the
    // default FdDescription instead of describing one.
    if (entry.tag == EntryTag::kFileDescriptor && entry.index < descriptors.size())
      descriptor = describeFileDescriptor(descriptors[entry.index].get());
    // A fresh entry is built on each pass, so its text, bytes and address are moved rather than
    // copied.
    values->push_back(ParcelValue{.tag = entry.tag,
                                  .number = entry.number,
                                  .wide = entry.wide,
                                  .real = entry.real,
                                  .flag = entry.flag,
                                  .text = std::move(entry.text),
                                  .bytes = std::move(entry.bytes),
                                  .address = std::move(entry.address),
                                  .descriptor = std::move(descriptor)});
    offset = next;
  }
  return kOk;
}

}  // namespace quenda
