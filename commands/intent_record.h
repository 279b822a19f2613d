// The intent: fields gathered from key=value arguments after "intent", appended as the
// record of quenda/intent_record.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/key_value.h"
#include "quenda/intent_record.h"

namespace mardle {

using IntentFields = quenda::IntentRecord;

// Sets the field that the key names (exact, case-sensitive); a later key overrides an earlier
// one, and keys that name no field are ignored. A text field without a value becomes absent;
// "launchFlags" without a value becomes 0; "categories" takes the names in its value, split
// at ",", empty names skipped (none without a value).
void applyIntentKey(const KeyValue& entry, IntentFields* fields);

}  // namespace mardle
