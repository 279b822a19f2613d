// Parsing quenda-demo's command line.
#include "services/demo_options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace quenda::demo {

status_t parseDemoOptions(int argc, const char* const* argv, DemoOptions* options,
                          std::string* error) {
  DemoOptions parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--broken") {
      parsed.broken = true;
    } else if (option == "--help" || option == "-h") {
      parsed.help = true;
    } else if (option == "--name-prefix" || option == "--many") {
      if (i + 1 >= argc) {
        *error = "missing value for " + std::string(option);
        return kBadValue;
      }
      const std::string_view value = argv[++i];
      if (option == "--name-prefix") {
        parsed.name_prefix = value;
        continue;
      }
      size_t count = 0;
      const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), count);
      if (value.empty() || failure != std::errc() || end != value.data() + value.size() ||
          count > kMaxManyNames) {
        *error = "--many wants a count from 0 to " + std::to_string(kMaxManyNames) + ", not " +
                 std::string(value);
        return kBadValue;
      }
      parsed.many = count;
    } else {
      *error = "unknown option " + std::string(option);
      return kBadValue;
    }
  }
  *options = std::move(parsed);
  return kOk;
}

}  // namespace quenda::demo
