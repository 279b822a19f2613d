// Registration outcomes, re-read from the bytes the daemon has already checked: a request the
// registry could not parse is a refusal with that status, never a line without a name.
#include "registry/daemon/registration_log.h"

#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "registry/daemon/daemon_log.h"

namespace quenda {
namespace {

std::string refusalReason(status_t result) {
  switch (result) {
    case kNoMemory:
      return "a name limit is reached";
    case kBadValue:
      return "not a valid name";
    default:
      return statusToString(result);
  }
}

}  // namespace

std::optional<RegistrationOutcome> registrationOutcome(const wire::FrameHeader& request,
                                                       std::span<const uint8_t> payload,
                                                       std::span<const uint8_t> reply_frame) {
  const bool registration =
      request.code == kAddServiceTransaction || request.code == kAddDescribedServiceTransaction;
  if (request.target != wire::kRegistryHandle || !registration ||
      reply_frame.size() < wire::kFrameHeaderSize) {
    return std::nullopt;
  }
  RegistrationOutcome outcome;
  Parcel data;
  data.setData(payload);
  String16 token;
  if (data.readInterfaceToken(&token) != kOk || data.readString16(&outcome.name) != kOk)
    return std::nullopt;  // not even a name: the client gets its error, the log stays quiet
  wire::FrameHeader reply;
  if (wire::decodeFrameHeader(reply_frame.first<wire::kFrameHeaderSize>(), &reply) != kOk)
    return std::nullopt;
  outcome.result = static_cast<status_t>(reply.code);
  if (outcome.result == kOk) {
    Parcel answer;
    answer.setData(reply_frame.subspan(wire::kFrameHeaderSize));
    int32_t result = 0;
    outcome.result = answer.readInt32(&result) == kOk ? result : kBadParcel;
  }
  return outcome;
}

std::string describeRegistration(const RegistrationOutcome& outcome, const CallerIdentity& caller) {
  if (outcome.result == kOk)
    return "registered " + quotedName(outcome.name) + " for " + describeClient(caller);
  return "refused to register " + quotedName(outcome.name) + " for " + describeClient(caller) +
         ": " + refusalReason(outcome.result);
}

std::string describeClient(const CallerIdentity& caller) {
  return "uid " + std::to_string(caller.uid) + " pid " + std::to_string(caller.pid);
}

}  // namespace quenda
