// The intent: fields gathered from key=value arguments after "intent", and the fixed-layout
// record they are appended as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/key_value.h"
#include "quenda/parcel.h"

namespace mardle {

struct IntentFields {
  std::optional<std::string> action;
  std::optional<std::string> data;
  std::optional<std::string> type;
  int32_t launch_flags = 0;
  std::optional<std::string> component;
  std::vector<std::string> categories;
};

// Sets the field that the key names (exact, case-sensitive); a later key overrides an earlier
// one, and keys that name no field are ignored. A text field without a value becomes absent;
// "launchFlags" without a value becomes 0; "categories" takes the names in its value, split
// at ",", empty names skipped (none without a value).
void applyIntentKey(const KeyValue& entry, IntentFields* fields);

// Appends, in order: action, data, type (each an absent text as int32 -1, else a UTF-16
// string), launchFlags (int32), component (as the texts), the count of categories (int32)
// followed by each category as a UTF-16 string, and int32 -1.
void writeIntentRecord(const IntentFields& fields, quenda::Parcel* parcel);

}  // namespace mardle
