// The intent record as it travels in a parcel, written by mardle's argument grammar. It is the
// sealed record Intent of services/intent.qi, whose generated code is the one reader (the
// demo's intent receiver); the idl tests read this writer's bytes with it. In order:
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

}  // namespace quenda
