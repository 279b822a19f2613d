// Daemon options as a table: each entry names an option and how to store its value. Both
// "--name VALUE" and "--name=VALUE" are accepted.
#include "registry/daemon/daemon_options.h"

#include <array>
#include <charconv>
#include <limits>
#include <string_view>

namespace quenda {
namespace {

struct NumberRange {
  size_t min;
  size_t max;
};

// Sets the option's value; false when the text is not acceptable for it.
using Setter = bool (*)(std::string_view value, DaemonOptions* options);

bool parseNumber(std::string_view text, NumberRange range, size_t* value) {
  size_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return false;
  if (parsed < range.min || parsed > range.max)
    return false;
  *value = parsed;
  return true;
}

constexpr size_t kLargeCount = 10'000'000;
constexpr size_t kMaxOutputBound = size_t{1} << 30;

struct OptionEntry {
  std::string_view name;
  Setter set;
};

const std::array<OptionEntry, 8> kOptions = {{
    {"--socket",
     [](std::string_view value, DaemonOptions* options) {
       if (value.empty())
         return false;
       options->socket_path = std::string(value);
       return true;
     }},
    {"--max-connections",
     [](std::string_view value, DaemonOptions* options) {
       return parseNumber(value, {1, 1'000'000}, &options->max_connections);
     }},
    {"--max-names",
     [](std::string_view value, DaemonOptions* options) {
       return parseNumber(value, {1, kLargeCount}, &options->table.max_names);
     }},
    {"--max-names-per-connection",
     [](std::string_view value, DaemonOptions* options) {
       return parseNumber(value, {1, kLargeCount}, &options->table.max_names_per_connection);
     }},
    {"--max-output-bytes",
     [](std::string_view value, DaemonOptions* options) {
       return parseNumber(value, {kMinOutputBytes, kMaxOutputBound}, &options->max_output_bytes);
     }},
    {"--policy",
     [](std::string_view value, DaemonOptions* options) {
       if (value.empty())
         return false;
       options->policy_path = std::string(value);
       return true;
     }},
    {"--ready-fd",
     [](std::string_view value, DaemonOptions* options) {
       size_t fd = 0;
       if (!parseNumber(value, {0, std::numeric_limits<int>::max()}, &fd))
         return false;
       options->ready_fd = static_cast<int>(fd);
       return true;
     }},
    {"--log-level",
     [](std::string_view value, DaemonOptions* options) {
       return parseLogLevel(value, &options->log_level);
     }},
}};

const OptionEntry* findOption(std::string_view name) {
  for (const OptionEntry& entry : kOptions) {
    if (entry.name == name)
      return &entry;
  }
  return nullptr;
}

}  // namespace

status_t parseDaemonOptions(std::span<const char* const> args, DaemonOptions* options,
                            std::string* error) {
  DaemonOptions parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      parsed.show_help = true;
      continue;
    }
    if (arg == "--version") {
      parsed.show_version = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const OptionEntry* option = findOption(name);
    if (option == nullptr) {
      *error = "unknown option " + std::string(arg);
      return kBadValue;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      *error = "option " + std::string(name) + " needs a value";
      return kBadValue;
    }
    if (!option->set(value, &parsed)) {
      *error = "bad value for " + std::string(name) + ": " + std::string(value);
      return kBadValue;
    }
  }
  *options = std::move(parsed);
  return kOk;
}

std::string daemonUsage() {
  const DaemonOptions defaults;
  return std::string(
             "usage: quenda-registryd [--socket PATH] [--max-connections N] [--max-names N]\n"
             "                        [--max-names-per-connection N] [--max-output-bytes N]\n"
             "                        [--policy FILE] [--ready-fd FD] [--log-level LEVEL]\n"
             "       quenda-registryd --help | --version\n\n"
             "Serves the quenda registry on the Unix socket PATH (default ") +
         kDefaultRegistrySocket + ").\n" +
         "  --max-connections N           clients served at once (default " +
         std::to_string(defaults.max_connections) + ")\n" +
         "  --max-names N                 names in the registry (default " +
         std::to_string(defaults.table.max_names) + ")\n" +
         "  --max-names-per-connection N  names one connection may register (default " +
         std::to_string(defaults.table.max_names_per_connection) + ")\n" +
         "  --max-output-bytes N          reply bytes pending for one client before it is\n"
         "                                dropped (default " +
         std::to_string(defaults.max_output_bytes) + ", at least " +
         std::to_string(kMinOutputBytes) + ")\n" +
         "  --policy FILE                 who may register which names (see\n"
         "                                docs/registration_policy.md); read again on\n"
         "                                SIGHUP. Without it every user may register\n"
         "                                every free name\n" +
         "  --ready-fd FD                 write \"ready\\n\" to FD once listening, then close "
         "it\n" +
         "  --log-level LEVEL             error, warning, notice, info or debug (default " +
         std::string(logLevelName(defaults.log_level)) + ")\n" +
         "A socket passed by the service manager (LISTEN_FDS) is served instead of --socket.\n";
}

}  // namespace quenda
