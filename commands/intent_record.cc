// The intent's keys as a table of setters, and the record's layout. Category names are split
// with strtok_r over a copy, which skips empty names between commas by itself; there is no
// limit on their number beyond what the command line can hold.
#include "commands/intent_record.h"

#include <string.h>

#include <array>

#include "commands/integer_text.h"
#include "quenda/string16.h"

namespace mardle {
namespace {

using Value = std::optional<std::string>;

std::vector<std::string> splitCategories(const Value& value) {
  std::vector<std::string> names;
  if (!value.has_value())
    return names;
  std::string buffer = *value;
  char* rest = nullptr;
  for (const char* name = strtok_r(buffer.data(), ",", &rest); name != nullptr;
       name = strtok_r(nullptr, ",", &rest)) {
    names.emplace_back(name);
  }
  return names;
}

struct IntentKey {
  const char* key;
  void (*apply)(const Value& value, IntentFields* fields);
};

constexpr std::array<IntentKey, 6> kIntentKeys = {{
    {"action", [](const Value& value, IntentFields* fields) { fields->action = value; }},
    {"data", [](const Value& value, IntentFields* fields) { fields->data = value; }},
    {"type", [](const Value& value, IntentFields* fields) { fields->type = value; }},
    {"launchFlags",
     [](const Value& value, IntentFields* fields) {
       fields->launch_flags = value.has_value() ? readInteger(value->c_str()) : 0;
     }},
    {"component", [](const Value& value, IntentFields* fields) { fields->component = value; }},
    {"categories",
     [](const Value& value, IntentFields* fields) { fields->categories = splitCategories(value); }},
}};

void writeNullableText(const Value& text, quenda::Parcel* parcel) {
  if (text.has_value())
    parcel->writeString16(quenda::String16(text->c_str()));
  else
    parcel->writeInt32(-1);
}

}  // namespace

void applyIntentKey(const KeyValue& entry, IntentFields* fields) {
  for (const IntentKey& known : kIntentKeys) {
    if (entry.key == known.key) {
      known.apply(entry.value, fields);
      return;
    }
  }
}

void writeIntentRecord(const IntentFields& fields, quenda::Parcel* parcel) {
  writeNullableText(fields.action, parcel);
  writeNullableText(fields.data, parcel);
  writeNullableText(fields.type, parcel);
  parcel->writeInt32(fields.launch_flags);
  writeNullableText(fields.component, parcel);
  parcel->writeInt32(static_cast<int32_t>(fields.categories.size()));
  for (const std::string& category : fields.categories)
    parcel->writeString16(quenda::String16(category.c_str()));
  parcel->writeInt32(-1);
}

}  // namespace mardle
