// The wording of registration outcomes: the few statuses whose generic text would mislead an
// administrator get a reason of their own.
#include "registry/daemon/registration_log.h"

#include "quenda/caller_text.h"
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

std::string describeRegistration(const String16& name, const CallerIdentity& caller,
                                 status_t result) {
  if (result == kOk)
    return "registered " + quotedName(name) + " for " + describeCaller(caller);
  return "refused to register " + quotedName(name) + " for " + describeCaller(caller) + ": " +
         refusalReason(result);
}

}  // namespace quenda
