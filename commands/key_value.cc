// splitKeyValue, with strtok_r itself over a private copy: the argument vector stays intact,
// and the rule for runs of "=" is exactly that of strtok_r.
#include "commands/key_value.h"

#include <string.h>

namespace mardle {

std::optional<KeyValue> splitKeyValue(const char* argument) {
  std::string buffer = argument != nullptr ? argument : "";
  char* rest = nullptr;
  const char* key = strtok_r(buffer.data(), "=", &rest);
  if (key == nullptr)
    return std::nullopt;
  KeyValue result{key, std::nullopt};
  if (const char* value = strtok_r(nullptr, "=", &rest); value != nullptr)
    result.value = value;
  return result;
}

}  // namespace mardle
