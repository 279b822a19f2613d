// The status command: the registry's owner record of one name, what mardle sees of the
// registrant's process (owner_process.h), and two questions to the service itself. Every text
// that came from another process (endpoint, descriptor, command line) is escaped as peer text.
#include "commands/status_command.h"

#include <fcntl.h>

#include <optional>
#include <string>

#include "commands/definition_query.h"
#include "commands/display_text.h"
#include "commands/event_line.h"
#include "commands/failure_text.h"
#include "commands/json_output.h"
#include "commands/owner_process.h"
#include "commands/service_operand.h"
#include "commands/user_name.h"
#include "idl/interface_definition.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/text_output.h"
#include "quenda/unique_fd.h"

namespace mardle {
namespace {

// An answer of the service: yes, no, or unknown with why.
struct Probe {
  // Empty means unknown. why can also sit beside true, as when a dump handler exists but the dump
  // itself failed.
  std::optional<bool> answer;
  std::string why;
};

Probe unanswered(quenda::status_t status) {
  return Probe{std::nullopt, "did not answer: " + failureText(status)};
}

// Only a timeout or a dead object counts as no answer. Any other failure status came back from the
// object, so callers read it as a yes or a no.
bool unreachable(quenda::status_t status) {
  return status == quenda::kTimedOut || status == quenda::kDeadObject;
}

Probe probeDefinition(const quenda::sp<quenda::IBinder>& object) {
  if (!object)
    return Probe{std::nullopt, "not reachable"};
  quenda::idl::InterfaceDefinition definition;
  std::string why;
  if (queryDefinition(object, &definition, &why))
    return Probe{true, {}};
  // queryDefinition says "did not answer" only for a process that is gone or stalled.
  if (why.rfind("did not answer", 0) == 0)
    return Probe{std::nullopt, why};
  // Any other failure of queryDefinition is read as the service answering that it has no
  // definition.
  return Probe{false, {}};
}

// Whether the object has a dump handler can only be learnt by asking for a dump: its text goes
// to /dev/null. An object from before the dump transaction answers it as unknown or, with a
// table of handlers, as a parcel without a token (-74); neither has a handler.
Probe probeDumpHandler(const quenda::sp<quenda::IBinder>& object) {
  if (!object)
    return Probe{std::nullopt, "not reachable"};
  // UniqueFd closes the descriptor on every return path. O_CLOEXEC keeps it out of any child
  // mardle starts.
  const quenda::UniqueFd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  quenda::Parcel data;
  if (!sink.valid() || data.writeFileDescriptor(sink.get()) != quenda::kOk)
    return Probe{std::nullopt, "cannot open /dev/null"};
  quenda::Parcel reply;
  // Only the status decides the probe; reply is never read.
  const quenda::status_t status =
      object->sendTransaction(quenda::kDumpTransaction, data, &reply, 0);
  if (status == quenda::kOk)
    return Probe{true, {}};
  if (unreachable(status))
    return unanswered(status);
  if (status == quenda::kUnknownTransaction || status == quenda::kBadParcel)
    return Probe{false, {}};
  // Any other failure means a handler was reached, so the answer stays yes and the failure goes
  // into why.
  return Probe{true, "the dump failed: " + failureText(status)};
}

std::string probeText(const Probe& probe) {
  // For example, answer true with an empty why gives "yes", while no answer with why "not
  // reachable" gives "unknown (not reachable)".
  std::string text = !probe.answer.has_value() ? "unknown" : *probe.answer ? "yes" : "no";
  if (!probe.why.empty())
    text += " (" + probe.why + ")";
  return text;
}

// kUnknown breaks out to the shared return below, which also catches any value outside the enum.
const char* stateWord(OwnerProcess::State state) {
  switch (state) {
    case OwnerProcess::State::kRunning:
      return "running";
    case OwnerProcess::State::kExited:
      return "exited";
    case OwnerProcess::State::kUnverified:
      return "unverified";
    case OwnerProcess::State::kUnknown:
      break;
  }
  return "unknown";
}

// Text from another process is decoded as UTF-8 and escaped as peer text before it reaches the
// terminal.
std::string displayed(std::string_view bytes) {
  std::string text;
  appendForDisplay(&text, quenda::decodeUtf8(bytes).view());
  return text;
}

// Holds references, not copies. Every referent is a local of runStatusCommand and outlives each
// use of a Status.
struct Status {
  const char* service;
  const quenda::NameOwner& owner;
  const std::optional<std::string>& user;
  const OwnerProcess& process;
  const Probe& definition;
  const Probe& dump;
};

void printStatusText(const Status& status) {
  const quenda::NameOwner& owner = status.owner;
  const OwnerProcess& process = status.process;
  std::string text = std::string("Service ") + status.service + ": found\n";
  text += "  user: " + std::to_string(owner.uid);
  if (status.user.has_value())
    text += " (" + displayed(*status.user) + ")";
  text += "\n  pid: ";
  // kUnknown means the registry gave no usable pid, so owner.pid is not printed at all. Every
  // other state prints it, with a note for exited and unverified.
  if (process.state == OwnerProcess::State::kUnknown) {
    text += "unknown (not in the registry's view of processes)";
  } else {
    text += std::to_string(owner.pid);
    if (process.state == OwnerProcess::State::kExited)
      text += " (exited)";
    else if (process.state == OwnerProcess::State::kUnverified)
      text += " (cannot be checked: " + process.why + ")";
  }
  text += "\n  command: ";
  // An empty argument list prints as "unknown", whatever the process state.
  text += process.command.empty() ? "unknown"
                                  : commandLineText(process.command, process.command_truncated);
  text += "\n  endpoint: " + displayed(owner.address.endpoint) + " (handle " +
          std::to_string(owner.address.handle) + ")";
  text += "\n  registered: " + utcTimeText(owner.registered_ms);
  text += "\n  interface: [";
  appendForDisplay(&text, owner.descriptor.view());
  text += "]";
  // The descriptor is printed in brackets even when its read failed, with the failure text after
  // it.
  if (owner.descriptor_status != quenda::kOk)
    text += " (" + failureText(owner.descriptor_status) + ")";
  text += "\n  definition: " + probeText(status.definition);
  text += "\n  dump handler: " + probeText(status.dump) + "\n";
  quenda::aout.print(text.data(), text.size());
}

void writeProbe(JsonWriter& json, const Probe& probe) {
  if (probe.answer.has_value())
    json.boolean(*probe.answer);
  else
    json.null();
}

// pid is null exactly when the text form says "unknown". The command is an array of raw arguments
// rather than one joined line.
void printStatusJson(const Status& status) {
  const quenda::NameOwner& owner = status.owner;
  const OwnerProcess& process = status.process;
  JsonWriter json;
  json.beginObject();
  json.key("service");
  json.string(status.service);
  json.key("found");
  json.boolean(true);
  json.key("uid");
  json.number(owner.uid);
  json.key("user");
  if (status.user.has_value())
    json.string(*status.user);
  else
    json.null();
  json.key("pid");
  if (process.state == OwnerProcess::State::kUnknown)
    json.null();
  else
    json.number(owner.pid);
  json.key("process");
  json.string(stateWord(process.state));
  json.key("command");
  if (process.command.empty()) {
    json.null();
  } else {
    json.beginArray();
    for (const std::string& argument : process.command)
      json.string(argument);
    json.endArray();
  }
  json.key("endpoint");
  json.string(owner.address.endpoint);
  json.key("handle");
  json.number(owner.address.handle);
  json.key("registered");
  json.string(utcTimeText(owner.registered_ms));
  json.key("descriptor");
  // "failure" appears only when the descriptor could not be read, so a reader of the JSON must
  // treat that key as optional.
  if (owner.descriptor_status == quenda::kOk) {
    json.string16(owner.descriptor.view());
  } else {
    json.null();
    json.key("failure");
    json.string(failureText(owner.descriptor_status));
  }
  json.key("definition");
  writeProbe(json, status.definition);
  json.key("dump");
  writeProbe(json, status.dump);
  json.endObject();
  printJsonDocument(json);
}

void printNotFound(const CommandContext& context, const char* service) {
  if (context.json) {
    JsonWriter json;
    json.beginObject();
    json.key("service");
    json.string(service);
    json.key("found");
    json.boolean(false);
    json.endObject();
    printJsonDocument(json);
    return;
  }
  // Exit status is left to the caller; runStatusCommand sets it after this.
  quenda::aout << "Service " << service << ": not found\n";
}

}  // namespace

void runStatusCommand(CommandContext& context, quenda::IServiceManager& registry) {
  const char* service = takeServiceOperand(context, "status");
  if (service == nullptr)
    return;
  std::optional<quenda::NameOwner> owner;
  // kUnknownTransaction means the registry does not serve the owner query at all. It is told apart
  // from other failures by exiting 10 instead of 20.
  const quenda::status_t status = registry.fetchNameOwner(quenda::String16(service), &owner);
  if (status == quenda::kUnknownTransaction) {
    reportFailure(context, kExitCommandLineError,
                  "This registry cannot tell who owns a name: it keeps no owner records");
    return;
  }
  if (status != quenda::kOk) {
    reportFailure(context, kExitNoRegistry, registryFailureMessage(status));
    return;
  }
  // A successful query with no record is the not-found case. Its output goes to the normal stream,
  // and the exit status is set directly, with no error line.
  if (!owner.has_value()) {
    printNotFound(context, service);
    context.exit_status = kExitCommandLineError;
    return;
  }
  // The default proc root is used. Everything shown is gathered before anything is printed, so a
  // lookup failure below leaves no partial record on the output.
  const OwnerProcess process = inspectOwnerProcess(owner->pid, owner->registered_boot_ns);
  const std::optional<std::string> user = userNameOf(owner->uid);
  quenda::sp<quenda::IBinder> object;
  if (!lookUpService(context, registry, service, &object))
    return;
  // A null object from the lookup makes both probes unknown, with "not reachable".
  const Probe definition = probeDefinition(object);
  const Probe dump = probeDumpHandler(object);
  const Status shown{service, *owner, user, process, definition, dump};
  if (context.json)
    printStatusJson(shown);
  else
    printStatusText(shown);
  // The record has already been printed. This adds the error line and exit status 10, so a script
  // sees an exited registrant as a failure even though the record is shown.
  if (process.state == OwnerProcess::State::kExited)
    reportFailure(context, kExitCommandLineError,
                  std::string("The process that registered service ") + service + " has exited");
}

}  // namespace mardle
