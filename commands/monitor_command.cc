// The monitor command: follows the registry's events from the current number on, each
// request held by the registry until there is something to print. Every line is flushed at
// once, so that a reader of a pipe sees it as it happens.
#include "commands/monitor_command.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commands/event_line.h"
#include "commands/failure_text.h"
#include "quenda/string16.h"
#include "quenda/text_output.h"

namespace mardle {
namespace {

// How long one request may be held; the platform keeps it inside the transaction limit.
constexpr std::chrono::milliseconds kPollWait{5'000};

bool reportedFailure(CommandContext& context, quenda::status_t status) {
  if (status == quenda::kOk)
    return false;
  if (status == quenda::kUnknownTransaction)
    reportFailure(context, kExitNoRegistry, "The registry sends no name events");
  else
    reportFailure(context, kExitNoRegistry, registryFailureMessage(status));
  return true;
}

void printLine(const std::string& line) {
  quenda::aout << line.c_str() << "\n";
}

}  // namespace

void runMonitorCommand(CommandContext& context, quenda::IServiceManager& registry) {
  ++context.cursor;
  std::vector<quenda::String16> names;
  for (; context.hasArgument(); ++context.cursor)
    names.emplace_back(context.currentArgument());
  quenda::NameEventBatch batch;
  if (reportedFailure(context,
                      registry.readNameEvents(std::nullopt, std::chrono::milliseconds(0), &batch)))
    return;
  uint64_t after = batch.last;
  while (true) {
    if (reportedFailure(context, registry.readNameEvents(after, kPollWait, &batch)))
      return;
    after = batch.last;
    if (batch.lost)
      printLine(context.json ? kEventsLostJsonLine : kEventsLostLine);
    for (const quenda::NameEvent& event : batch.events) {
      if (!names.empty() && std::find(names.begin(), names.end(), event.name) == names.end())
        continue;
      printLine(context.json ? eventJsonLine(event) : eventLine(event));
    }
    quenda::aout.flush();
  }
}

}  // namespace mardle
