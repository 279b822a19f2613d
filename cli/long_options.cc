// Taking a long option. The registry options are checked here, before anything is reached:
// a value that cannot name a socket, or two options naming different registries, is a
// command-line error like a bad --timeout.
#include "cli/long_options.h"

#include <cstdint>

#include "cli/duration_text.h"

namespace mardle {

// Each row gives getopt_long a name, whether a value is taken, a null flag pointer and the
// LongOption value to return. findLongOption walks the same rows and stops at the all-zero row,
// which must stay last.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
    {"json", no_argument, nullptr, kJsonOption},
    {"timeout", required_argument, nullptr, kTimeoutOption},
    {"registry", required_argument, nullptr, kRegistryOption},
    {"system", no_argument, nullptr, kSystemOption},
    {"user", no_argument, nullptr, kUserOption},
    {"payload", no_argument, nullptr, kPayloadOption},
    {"oneway", no_argument, nullptr, kOnewayOption},
    {"count", required_argument, nullptr, kCountOption},
    {nullptr, 0, nullptr, 0},
};

namespace {

// A rejected value leaves scan->timeout as it was and only notes the error, which runCommandLine
// reports before any registry is reached.
void takeTimeout(const char* value, OptionScan* scan) {
  if (const auto duration = parseDuration(value); duration.has_value())
    scan->timeout = duration;
  else
    noteOptionError(std::string("Invalid duration for --timeout: ") + value, scan);
}

// A count of events: 1 or more, decimal, as large as 32 bits hold.
void takeCount(const char* value, OptionScan* scan, CommandContext& context) {
  const std::string_view text = value != nullptr ? value : "";
  uint64_t count = 0;
  // 4294967295 has ten digits, so ten is the longest accepted. With at most ten digits count stays
  // below 10^10 and cannot overflow 64 bits, and "4294967296" passes this test but is caught by
  // the UINT32_MAX bound.
  bool valid = !text.empty() && text.size() <= 10;
  for (const char digit : text) {
    valid = valid && digit >= '0' && digit <= '9';
    count = count * 10 + static_cast<uint64_t>(digit - '0');
  }
  if (!valid || count == 0 || count > UINT32_MAX) {
    noteOptionError("Invalid count for --count: " + std::string(text) + " (1 or more)", scan);
    return;
  }
  context.event_count = static_cast<uint32_t>(count);
}

// A socket path relative to the working folder would name another socket in every folder,
// and "@" alone names nothing.
bool usableEndpoint(std::string_view endpoint) {
  // Needs at least two bytes and a leading '/' or '@': "/run/q" and "@bus" pass, while "q.sock"
  // and "@" fail.
  return endpoint.size() > 1 && (endpoint.front() == '/' || endpoint.front() == '@');
}

void takeRegistry(quenda::RegistryChoice choice, std::string written, const char* value,
                  OptionScan* scan) {
  // --system and --user pass a null value, so their endpoint is empty and only the choice decides
  // a conflict.
  const quenda::String8 endpoint(value != nullptr ? value : "");
  if (choice == quenda::RegistryChoice::kEndpoint && !usableEndpoint(endpoint.view())) {
    noteOptionError(endpoint.view().empty()
                        ? missingValueError(kRegistryOption)
                        : "Invalid path for --registry: " + std::string(endpoint.view()) +
                              " (an absolute path or @NAME)",
                    scan);
    return;
  }
  // The first registry option is kept together with its spelling, which later conflict messages
  // quote.
  if (!scan->registry.has_value()) {
    scan->registry = choice;
    scan->registry_endpoint = endpoint;
    scan->registry_option = std::move(written);
    return;
  }
  // The same registry named twice is no conflict.
  if (*scan->registry != choice || scan->registry_endpoint.view() != endpoint.view())
    noteOptionError(written + " conflicts with " + scan->registry_option + ": choose one registry",
                    scan);
}

}  // namespace

// Linear search by exact name: "reg" finds nothing, though only one row starts with it.
const option* findLongOption(std::string_view word) {
  for (const option* row = kLongOptions; row->name != nullptr; ++row) {
    if (word == row->name)
      return row;
  }
  return nullptr;
}

// Flags go straight into context or scan. Options that take values go through helpers that keep
// only the first error. Any other number reaches default and changes nothing.
void takeLongOption(int option, const char* value, OptionScan* scan, CommandContext& context) {
  switch (option) {
    case kHelpOption:
      scan->help = true;
      return;
    case kVersionOption:
      scan->version = true;
      return;
    case kJsonOption:
      context.json = true;
      return;
    case kTimeoutOption:
      takeTimeout(value, scan);
      return;
    case kRegistryOption:
      // The written form, such as "--registry=/run/q", is kept for a later conflict message.
      takeRegistry(quenda::RegistryChoice::kEndpoint,
                   std::string("--registry=") + (value != nullptr ? value : ""), value, scan);
      return;
    case kSystemOption:
      takeRegistry(quenda::RegistryChoice::kSystem, "--system", nullptr, scan);
      return;
    case kUserOption:
      takeRegistry(quenda::RegistryChoice::kUser, "--user", nullptr, scan);
      return;
    case kPayloadOption:
      context.trace_payload = true;
      return;
    case kOnewayOption:
      context.oneway = true;
      return;
    case kCountOption:
      takeCount(value, scan, context);
      return;
    default:
      return;
  }
}

// Maps each of the three options that take a value to its message, with --timeout as the fallback
// branch.
std::string missingValueError(int option) {
  if (option == kCountOption)
    return "No count specified for --count";
  return option == kRegistryOption ? "No path specified for --registry"
                                   : "No duration specified for --timeout";
}

// The first error wins: "--timeout=x --count=0" reports only the duration.
void noteOptionError(std::string message, OptionScan* scan) {
  if (scan->error.empty())
    scan->error = std::move(message);
}

}  // namespace mardle
