// The entry: reach the registry, scan the options, run the command, print the usage text when
// asked for. The registry handle is held in one scope from the first step to the last, so it
// is released on every path before the status is returned.
#include "cli/mardle_main.h"

#include <cstdio>

#include "cli/command_dispatch.h"
#include "cli/option_scan.h"
#include "cli/usage_text.h"
#include "commands/command_context.h"
#include "quenda/service_manager.h"
#include "quenda/text_output.h"

namespace mardle {
namespace {

int runWithRegistry(int argc, char** argv) {
  const quenda::sp<quenda::IServiceManager> registry = quenda::defaultServiceManager();
  // Whatever the C library buffered must not end up after the tool's own output.
  std::fflush(stdout);
  if (!registry) {
    quenda::aerr << "mardle: Unable to get default service manager!\n";
    return kExitNoRegistry;
  }
  CommandContext context{.argc = argc, .argv = argv};
  scanOptions(context);
  if (!context.usage_requested && context.hasArgument())
    dispatchCommand(context, *registry);
  else
    context.usage_requested = true;
  if (context.usage_requested)
    printUsage(quenda::aout);
  return context.exit_status;
}

}  // namespace

int mardleMain(int argc, char** argv) {
  const int status = runWithRegistry(argc, argv);
  quenda::aout.flush();
  return status;
}

}  // namespace mardle
