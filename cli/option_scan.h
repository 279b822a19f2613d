// The option scan of mardle's command line. Before the command word: -h and -? ask for the
// usage text, and any other option letter does too, after a diagnostic. The long options
// (--help, --version, --json, --timeout=DURATION, --registry=PATH, --system, --user,
// monitor's --payload and call's --oneway and --count=N) are read before the command word and after it too, up to "--" and
// never past a call's CODE or METHOD or a dump's SERVICE.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_context.h"
#include "quenda/registry_choice.h"
#include "quenda/string8.h"

namespace mardle {

// What the scan found beyond the flags it sets in the context.
struct OptionScan {
  bool help = false;     // --help
  bool version = false;  // --version
  // --timeout's value; zero stands for no limit. Set only when the value was valid.
  std::optional<std::chrono::milliseconds> timeout;
  // --registry, --system or --user, when one was given.
  std::optional<quenda::RegistryChoice> registry;
  quenda::String8 registry_endpoint;  // --registry's value
  std::string registry_option;        // the first of them as written, for a conflict's text
  // The first command-line error in an option's use (without "mardle: "): a bad or missing
  // value, two registries, --payload for another command; empty when there is none.
  std::string error;
  // One "mardle: ..." line per option not recognised, in order. They are written only once
  // the registry has been reached, as they always were.
  std::string diagnostics;
  // The argument vector the commands read: the one received, without the options found after
  // the command word (and the "--" that ended them), with argv[argc] null as usual.
  std::vector<char*> arguments;
};

// Scans options from argv[1]. Before the command word it stops at the first argument that is
// not an option (or after "--"), and -h, -? and every option not recognised set the usage
// flag; after it only the long options above, written out in full, are options: "-5", "-h"
// and "--other" reach the commands as they are. The context is left reading
// scan.arguments (the vector is moved with the result, its elements are not), with the
// cursor on the command word. --json, --payload, --oneway and --count set the context's. Writes nothing
// and leaves the exit status alone.
OptionScan scanOptions(CommandContext& context);

}  // namespace mardle
