// The intent's keys as a table of setters. Category names are split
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

std::optional<quenda::String16> text(const Value& value) {
  if (!value.has_value())
    return std::nullopt;
  return quenda::String16(value->c_str());
}

std::vector<quenda::String16> splitCategories(const Value& value) {
  std::vector<quenda::String16> names;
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
    {"action", [](const Value& value, IntentFields* fields) { fields->action = text(value); }},
    {"data", [](const Value& value, IntentFields* fields) { fields->data = text(value); }},
    {"type", [](const Value& value, IntentFields* fields) { fields->type = text(value); }},
    {"launchFlags",
     [](const Value& value, IntentFields* fields) {
       fields->launch_flags = value.has_value() ? readInteger(value->c_str()) : 0;
     }},
    {"component",
     [](const Value& value, IntentFields* fields) { fields->component = text(value); }},
    {"categories",
     [](const Value& value, IntentFields* fields) { fields->categories = splitCategories(value); }},
}};

}  // namespace

void applyIntentKey(const KeyValue& entry, IntentFields* fields) {
  for (const IntentKey& known : kIntentKeys) {
    if (entry.key == known.key) {
      known.apply(entry.value, fields);
      return;
    }
  }
}

}  // namespace mardle
