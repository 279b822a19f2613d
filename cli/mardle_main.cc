// The entry: scan the options, reach the registry, run the command, print the usage text when
// asked for. --help, --version and an option used wrongly (a bad --timeout, two registries)
// are answered before the registry is asked for, so they work where there is none; everything else
// waits for the registry, as the usage text of -h does. The registry handle is held in one scope
// from the first step to the last, so it is released on every path before the status is returned.
#include "cli/mardle_main.h"

#include <cstdio>

#include "cli/command_dispatch.h"
#include "cli/help_text.h"
#include "cli/option_scan.h"
#include "cli/usage_text.h"
#include "commands/command_context.h"
#include "quenda/registry_choice.h"
#include "quenda/service_manager.h"
#include "quenda/text_output.h"
#include "quenda/transaction_limit.h"

namespace mardle {
namespace {

int runWithRegistry(CommandContext& context, const OptionScan& scan) {
  const quenda::sp<quenda::IServiceManager> registry = quenda::defaultServiceManager();
  // Whatever the C library buffered must not end up after the tool's own output.
  std::fflush(stdout);
  if (!registry) {
    quenda::aerr << "mardle: Unable to get default service manager!\n";
    // The fixed line above is what scripts match; the next one says which path and why.
    if (const quenda::String8 problem = quenda::defaultServiceManagerProblem();
        !problem.view().empty())
      quenda::aerr << "mardle: " << problem.c_str() << "\n";
    return kExitNoRegistry;
  }
  if (!scan.diagnostics.empty())
    quenda::aerr.print(scan.diagnostics.data(), scan.diagnostics.size());
  if (!context.usage_requested && context.hasArgument())
    dispatchCommand(context, *registry);
  else
    context.usage_requested = true;
  // Under --json standard output holds JSON or nothing after an error; the error line says
  // what went wrong. Usage asked for (no command, -h) is still printed.
  const bool error_under_json = context.json && context.exit_status != kExitOk;
  if (context.usage_requested && !error_under_json)
    printUsage(quenda::aout);
  return context.exit_status;
}

int runCommandLine(int argc, char** argv) {
  CommandContext context{.argc = argc, .argv = argv};
  const OptionScan scan = scanOptions(context);
  if (scan.version) {
    printVersion(quenda::aout);
    return kExitOk;
  }
  if (scan.help) {
    quenda::aout << kHelpText;
    return kExitOk;
  }
  if (!scan.error.empty()) {
    reportCommandLineError(context, scan.error);
    if (!context.json)
      printUsage(quenda::aout);
    return context.exit_status;
  }
  // Before the registry is reached: its first question already runs under the limit, and
  // goes to the registry chosen.
  if (scan.timeout.has_value())
    quenda::setTransactionTimeLimit(*scan.timeout);
  if (scan.registry.has_value())
    quenda::setRegistryChoice(*scan.registry, scan.registry_endpoint);
  return runWithRegistry(context, scan);
}

}  // namespace

int mardleMain(int argc, char** argv) {
  const int status = runCommandLine(argc, argv);
  quenda::aout.flush();
  return status;
}

}  // namespace mardle
