// The monitor command: follows the registry's events from the current number on, each
// request held by the registry until there is something to print, and each traced service on
// a thread of its own, whose requests its process holds likewise. Lines are written whole
// under one lock and flushed at once, so that a reader of a pipe sees each as it happens.
#include "commands/monitor_command.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/call_line.h"
#include "commands/call_tracer.h"
#include "commands/display_text.h"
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

std::string cannotTrace(const quenda::String16& name, quenda::status_t status) {
  // A process refuses a trace session for room with kNoMemory: its sessions are bounded, and
  // one user may hold only a share of them.
  return std::string("Cannot trace the calls of service ") + narrowForDisplay(name).c_str() + ": " +
         (status == quenda::kNoMemory ? "all of its trace sessions are taken"
                                      : failureText(status));
}

// Standard output and error, shared by the threads.
class Printer {
 public:
  explicit Printer(bool json) : json_(json) {}

  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    quenda::aout << text.c_str() << "\n";
    quenda::aout.flush();
  }
  void error(const std::string& text) {
    std::lock_guard lock(mutex_);
    quenda::aerr << "mardle: " << text.c_str() << "\n";
    quenda::aerr.flush();
  }
  void calls(const CallTracer& tracer, const std::vector<quenda::TracedCall>& calls,
             uint64_t dropped) {
    std::lock_guard lock(mutex_);
    if (dropped > 0) {
      const std::string lost =
          json_ ? callsLostJsonLine(tracer.name(), dropped) : callsLostLine(tracer.name(), dropped);
      quenda::aout << lost.c_str() << "\n";
    }
    for (const quenda::TracedCall& call : calls) {
      const CallSubject subject{&tracer.name(), tracer.methodName(call.code), tracer.definition(),
                                tracer.method(call.code)};
      const std::string text = json_ ? callJsonLine(subject, call) : callLine(subject, call);
      quenda::aout << text.c_str() << "\n";
    }
    quenda::aout.flush();
  }

 private:
  const bool json_;
  std::mutex mutex_;
};

// Until stopped or the service's process stops answering (its unregistration says why).
void followCalls(std::stop_token stop, CallTracer tracer, Printer& printer) {
  std::vector<quenda::TracedCall> calls;
  uint64_t dropped = 0;
  while (!stop.stop_requested() && tracer.next(&calls, &dropped) == quenda::kOk) {
    if (!calls.empty() || dropped > 0)
      printer.calls(tracer, calls, dropped);
  }
}

class Tracing {
 public:
  Tracing(quenda::IServiceManager& registry, Printer& printer, bool payload)
      : registry_(registry), printer_(printer), payload_(payload) {}

  // Opens the trace of name (when it is registered) and follows it on a thread; a trace of the
  // same name followed before is stopped. kOk when there is nothing to trace.
  quenda::status_t start(const quenda::String16& name) {
    std::optional<CallTracer> tracer;
    if (const quenda::status_t status = CallTracer::open(registry_, name, payload_, &tracer);
        status != quenda::kOk) {
      return status;
    }
    if (!tracer.has_value())
      return quenda::kOk;
    const std::u16string key(name.view());
    if (const auto earlier = followers_.find(key); earlier != followers_.end()) {
      // Its process has gone or the name moved: it ends at its next answer, which is not
      // waited for here.
      earlier->second.request_stop();
      retired_.push_back(std::move(earlier->second));
      followers_.erase(earlier);
    }
    followers_.emplace(key, std::jthread(followCalls, std::move(*tracer), std::ref(printer_)));
    return quenda::kOk;
  }

 private:
  quenda::IServiceManager& registry_;
  Printer& printer_;
  const bool payload_;
  std::map<std::u16string, std::jthread> followers_;
  std::vector<std::jthread> retired_;
};

}  // namespace

void runMonitorCommand(CommandContext& context, quenda::IServiceManager& registry) {
  ++context.cursor;
  // --payload was taken by the option scan, wherever it stood.
  const bool payload = context.trace_payload;
  std::vector<quenda::String16> names;
  for (; context.hasArgument(); ++context.cursor)
    names.emplace_back(context.currentArgument());
  quenda::NameEventBatch batch;
  if (reportedFailure(context,
                      registry.readNameEvents(std::nullopt, std::chrono::milliseconds(0), &batch)))
    return;
  Printer printer(context.json);
  Tracing tracing(registry, printer, payload);
  for (const quenda::String16& name : names) {
    if (const quenda::status_t status = tracing.start(name); status != quenda::kOk) {
      reportFailure(context, kExitCommandLineError, cannotTrace(name, status));
      return;
    }
  }
  uint64_t after = batch.last;
  while (true) {
    if (reportedFailure(context, registry.readNameEvents(after, kPollWait, &batch)))
      return;
    after = batch.last;
    if (batch.lost)
      printer.line(context.json ? kEventsLostJsonLine : kEventsLostLine);
    for (const quenda::NameEvent& event : batch.events) {
      if (!names.empty() && std::find(names.begin(), names.end(), event.name) == names.end())
        continue;
      printer.line(context.json ? eventJsonLine(event) : eventLine(event));
      if (names.empty() || event.kind != quenda::NameEventKind::kRegistered)
        continue;
      if (const quenda::status_t status = tracing.start(event.name); status != quenda::kOk)
        printer.error(cannotTrace(event.name, status));
    }
  }
}

}  // namespace mardle
