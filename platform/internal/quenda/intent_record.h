// The intent record as it travels in a parcel: mardle's argument grammar writes it and the
// demo's intent receiver reads it, so both sides share this one layout. In order:
//   action, data, type      nullable strings: i32 -1 when absent, else s16
//   launchFlags             i32
//   component               nullable string
//   categories              i32 count, then count s16
//   end marker              i32 -1
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quenda/parcel.h"
#include "quenda/status.h"
#include "quenda/string16.h"

namespace quenda {

struct IntentRecord {
  std::optional<String16> action;
  std::optional<String16> data;
  std::optional<String16> type;
  int32_t launch_flags = 0;
  std::optional<String16> component;
  std::vector<String16> categories;
  friend bool operator==(const IntentRecord&, const IntentRecord&) = default;
};

void writeIntentRecord(const IntentRecord& record, Parcel* parcel);

// Reads one record from parcel's read position. kBadValue for an integer where a nullable
// string should be that is not -1, a negative category count or a wrong end marker; the
// parcel's own status for an entry that is missing or of another type. Writes *record
// only on success.
[[nodiscard]] status_t readIntentRecord(const Parcel& parcel, IntentRecord* record);

}  // namespace quenda
