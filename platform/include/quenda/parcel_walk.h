// Reading every entry of a parcel, whatever its type, for programs that show a reply they
// know nothing about (mardle's JSON output). The same decoder as the typed reads and
// Parcel::print, so all three agree on where the bytes stop making sense.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quenda/fd_description.h"
#include "quenda/parcel.h"
#include "quenda/status.h"

namespace quenda {

// One entry, as it travels.
struct ParcelValue {
  EntryTag tag = EntryTag::kInt32;
  int32_t number = 0;                    // kInt32; the status of kStatus
  int64_t wide = 0;                      // kInt64
  double real = 0;                       // kDouble
  bool flag = false;                     // kBool
  std::u16string text;                   // kString16, kInterfaceToken
  std::vector<uint8_t> bytes;            // kByteArray
  std::optional<ObjectAddress> address;  // kObject; nullopt for the null reference
  FdDescription descriptor;              // kFileDescriptor: what the attached one is
};

// Decodes the entries from the start of the parcel (the read position is neither used nor
// moved). kOk when every byte belongs to an entry; otherwise the decoder's error, with the
// entries before the first that does not parse in *values.
[[nodiscard]] status_t walkParcel(const Parcel& parcel, std::vector<ParcelValue>* values);

}  // namespace quenda
