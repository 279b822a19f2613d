// Splitting one intent argument such as "action=go" into its key and value.
#pragma once

#include <optional>
#include <string>

namespace mardle {

struct KeyValue {
  std::string key;                   // never empty
  std::optional<std::string> value;  // absent, never empty
};

// Splits at "=" the way strtok_r does with that delimiter: leading "=" are skipped, the key
// runs to the next "=", further "=" are skipped, the value runs to the next "=" or the end,
// and the rest is ignored. So "=action=go" is action/go, "data==x" is data/x, "type=a=b" is
// type/a and "action=" has no value. Empty text, or text of "=" only, has no key: nullopt.
std::optional<KeyValue> splitKeyValue(const char* argument);

}  // namespace mardle
