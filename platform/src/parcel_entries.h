// The decoder of one parcel entry, shared by the typed reads (parcel.cc) and the rendering
// (parcel_print.cc), so that both accept exactly the same bytes. Internal to quenda_core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quenda/parcel.h"
#include "quenda/status.h"

namespace quenda::internal {

struct ParcelEntry {
  EntryTag tag = EntryTag::kInt32;
  int32_t number = 0;                    // kInt32, kStatus
  int64_t wide = 0;                      // kInt64
  double real = 0;                       // kDouble
  bool flag = false;                     // kBool
  uint32_t index = 0;                    // kFileDescriptor: among the attached descriptors
  std::u16string text;                   // kString16, kInterfaceToken
  std::vector<uint8_t> bytes;            // kByteArray
  std::optional<ObjectAddress> address;  // kObject; nullopt for the null reference
};

// Decodes the entry at offset. On success fills *entry and *next (the offset after it).
// Errors: kNotEnoughData when the bytes end first, kBadParcel for an unknown tag or a value
// outside the format (object kind, endpoint length, a boolean other than 0 or 1). A
// descriptor entry's index is not checked here: only the parcel knows its descriptors.
[[nodiscard]] status_t decodeEntry(std::span<const uint8_t> bytes, size_t offset,
                                   ParcelEntry* entry, size_t* next);

// The tag at offset, when at least a whole word remains there.
[[nodiscard]] status_t peekTag(std::span<const uint8_t> bytes, size_t offset, uint32_t* tag);

}  // namespace quenda::internal
