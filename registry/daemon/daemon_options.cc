// Daemon options as a table: each entry names an option and how to store its value. Both
// "--name VALUE" and "--name=VALUE" are accepted.
#include "registry/daemon/daemon_options.h"

#include <array>
#include <charconv>
#include <limits>
#include <string_view>

namespace quenda {
namespace {

// Parses the registry daemon's command line against a table that pairs option names with setter
// functions, each of which checks the value text and writes one field of DaemonOptions.
// parseDaemonOptions splits each argument at its first '=' to find the name, takes the value from
// after the '=' or from the next argument, and applies the setter to a local DaemonOptions. The
// caller's options are replaced only when every argument is accepted. Numeric options go through
// parseNumber with an inclusive range. daemonUsage takes its default values from a
// default-constructed DaemonOptions.
struct NumberRange {
  size_t min;
  size_t max;
};

// Sets the option's value; false when the text is not acceptable for it.
using Setter = bool (*)(std::string_view value, DaemonOptions* options);

// Accepts only unsigned decimal digits that fill the whole text: a sign, a space or trailing text
// is refused. The bounds are inclusive, so with range {2, 1'000'000} the text "2" passes and "1"
// fails. *value is written only on success.
bool parseNumber(std::string_view text, NumberRange range, size_t* value) {
  size_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // from_chars stops at the first non-digit, so for "12x" end points at 'x' and the text is
  // refused. Digits that overflow size_t give result_out_of_range and are refused too.
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return false;
  if (parsed < range.min || parsed > range.max)
    return false;
  *value = parsed;
  return true;
}

constexpr size_t kLargeCount = 10'000'000;
// 2^40 bytes, the upper bound for both output-byte options.
constexpr size_t kMaxOutputBound = size_t{1} << 40;
// Timeouts share their ceiling with the longest time limit in defaults.
constexpr size_t kMaxTimeoutMs = static_cast<size_t>(defaults::kLongestTimeLimit.count());

struct OptionEntry {
  std::string_view name;
  Setter set;
};

// Defines an option that sets a number in a range.
#define QUENDA_NUMBER_OPTION(NAME, FIELD, MIN, MAX)            \
  {                                                            \
    NAME, [](std::string_view value, DaemonOptions* options) { \
      return parseNumber(value, {MIN, MAX}, &options->FIELD);  \
    }                                                          \
  }

const std::array<OptionEntry, 13> kOptions = {{
    {"--socket",
     [](std::string_view value, DaemonOptions* options) {
       // A relative path would depend on the folder the daemon was started in, and clients
       // could not name it from anywhere else.
       if (value.empty() || (value.front() != '/' && value.front() != '@'))
         return false;
       // value views the argument text, so it is copied into an owned string.
       options->socket_path = std::string(value);
       return true;
     }},
    QUENDA_NUMBER_OPTION("--max-connections", max_connections, 2, 1'000'000),
    QUENDA_NUMBER_OPTION("--name-grace-ms", name_grace_ms, 0, 60'000),
    QUENDA_NUMBER_OPTION("--max-user-connections", max_user_connections, 1, 1'000'000),
    QUENDA_NUMBER_OPTION("--max-names", table.max_names, 2, kLargeCount),
    QUENDA_NUMBER_OPTION("--max-user-names", table.max_user_names, 1, kLargeCount),
    QUENDA_NUMBER_OPTION("--max-output-bytes", max_output_bytes, 2 * kMinOutputBytes,
                         kMaxOutputBound),
    QUENDA_NUMBER_OPTION("--max-user-output-bytes", max_user_output_bytes, kMinOutputBytes,
                         kMaxOutputBound),
    QUENDA_NUMBER_OPTION("--partial-frame-timeout-ms", partial_frame_timeout_ms, 1, kMaxTimeoutMs),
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
       // The cap at the largest int means the cast below cannot change the number.
       if (!parseNumber(value, {0, std::numeric_limits<int>::max()}, &fd))
         return false;
       options->ready_fd = static_cast<int>(fd);
       return true;
     }},
    {"--log-level",
     [](std::string_view value, DaemonOptions* options) {
       // Takes a level name or a single digit from 3 to 7.
       return parseLogLevel(value, &options->log_level);
     }},
}};

#undef QUENDA_NUMBER_OPTION

const OptionEntry* findOption(std::string_view name) {
  for (const OptionEntry& entry : kOptions) {
    // The first entry whose name matches exactly wins. A prefix such as "--max" finds nothing.
    if (entry.name == name)
      return &entry;
  }
  return nullptr;
}

}  // namespace

status_t parseDaemonOptions(std::span<const char* const> args, DaemonOptions* options,
                            std::string* error) {
  // Setters write into this copy, so a refused argument leaves the caller's options as they were.
  // Because setters only assign, an option given twice keeps its last value.
  DaemonOptions parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Help and version set flags and parsing continues, so a bad option later on the line still
    // makes the whole parse fail.
    if (arg == "--help" || arg == "-h") {
      parsed.show_help = true;
      continue;
    }
    if (arg == "--version") {
      parsed.show_version = true;
      continue;
    }
    // The split is at the first '=', so a value may itself contain '='. For example,
    // "--policy=a=b" gives the name "--policy" and the value "a=b". With no '=', substr(0, npos)
    // yields the whole argument as the name.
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
      // The next argument is taken as the value even if it looks like an option. In "--policy
      // --help" the policy path becomes "--help".
      value = args[++i];
    } else {
      *error = "option " + std::string(name) + " needs a value";
      return kBadValue;
    }
    // An empty value, as in "--socket=", still reaches the setter, and each setter refuses it.
    if (!option->set(value, &parsed)) {
      *error = "bad value for " + std::string(name) + ": " + std::string(value);
      return kBadValue;
    }
  }
  *options = std::move(parsed);
  return kOk;
}

std::string daemonUsage() {
  // Reading the defaults from this object keeps the help text in step with DaemonOptions'
  // initialisers.
  const DaemonOptions defaults;
  // Every number shown in the help text goes through to_string here.
  auto number = [](size_t value) { return std::to_string(value); };
  return std::string(
             "usage: quenda-registryd [--socket PATH] [--max-connections N]\n"
             "                        [--max-user-connections N] [--max-names N]\n"
             "                        [--max-user-names N] [--max-output-bytes N]\n"
             "                        [--max-user-output-bytes N]\n"
             "                        [--partial-frame-timeout-ms MS] [--name-grace-ms MS]\n"
             "                        [--policy FILE]\n"
             "                        [--ready-fd FD] [--log-level LEVEL]\n"
             "       quenda-registryd --help | --version\n\n"
             "Serves the quenda registry on the Unix socket PATH (default ") +
         kDefaultRegistrySocket + ").\n\n" +
         "Connections, names and reply bytes waiting to be sent are charged to the client's\n"
         "user. A user may hold at most its own quota (the --max-user-* options) and at most\n"
         "half of what the other users leave free of the total; a connection past that is\n"
         "closed at once and logged, a registration or reply past it gets the no-memory\n"
         "status.\n\n" +
         "  --max-connections N          connections in total (default " +
         number(defaults.max_connections) + ", at least 2)\n" +
         "  --max-user-connections N     connections of one user (default " +
         number(defaults.max_user_connections) + ")\n" +
         "  --max-names N                names in total (default " +
         number(defaults.table.max_names) + ", at least 2)\n" +
         "  --max-user-names N           names of one user (default " +
         number(defaults.table.max_user_names) + ")\n" +
         "  --max-output-bytes N         reply bytes not yet read by clients, in total (default " +
         number(defaults.max_output_bytes) + ",\n" + "                               at least " +
         number(2 * kMinOutputBytes) + ")\n" +
         "  --max-user-output-bytes N    reply bytes waiting for one user's clients (default " +
         number(defaults.max_user_output_bytes) + ",\n" +
         "                               at least " + number(kMinOutputBytes) + ")\n" +
         "  --partial-frame-timeout-ms MS  close a connection that holds an incomplete frame\n"
         "                               this long (default " +
         number(defaults.partial_frame_timeout_ms) + "); idle connections stay\n" +
         "  --name-grace-ms MS           after a start, keep the names the previous daemon on\n"
         "                               this socket held for their users this long\n"
         "                               (default " +
         number(defaults.name_grace_ms) + ", 0 for none; kept in PATH.names)\n" +
         "  --policy FILE                who may register which names (see\n"
         "                               docs/registration_policy.md); read again on SIGHUP.\n"
         "                               Without it every user may register every free name\n" +
         "  --ready-fd FD                write \"ready\\n\" to FD once listening, then close it\n" +
         "  --log-level LEVEL            error, warning, notice, info or debug (default " +
         std::string(logLevelName(defaults.log_level)) + ")\n" +
         "A socket passed by the service manager (LISTEN_FDS) is served instead of --socket.\n";
}

}  // namespace quenda
