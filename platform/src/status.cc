// The text of each named status. The table is the one place where a status gets its words;
// docs/wire_format.md lists the same values.
#include "quenda/status.h"

#include <errno.h>

#include <array>

namespace quenda {

// The bottom floor (base/) reports failures as negative errno values; they pass on as these
// statuses unchanged only while the numbers agree.
static_assert(kPermissionDenied == -EPERM && kNoMemory == -ENOMEM && kBadValue == -EINVAL);
static_assert(kEndpointUnreachable == -EACCES);
static_assert(kTooManyFiles == -EMFILE);
static_assert(kDeadObject == -EPIPE && kInvalidOperation == -ENOSYS && kTimedOut == -ETIMEDOUT);

namespace {

struct StatusText {
  status_t status;
  const char* text;
};

constexpr std::array<StatusText, 17> kStatusTexts = {{
    {kOk, "ok"},
    {kPermissionDenied, "permission denied"},
    {kNameNotFound, "name not found"},
    {kNoMemory, "no memory"},
    {kEndpointUnreachable, "endpoint unreachable"},
    {kNameTaken, "name taken"},
    {kTooManyFiles, "too many open files"},
    {kBadValue, "bad value"},
    {kTooLarge, "too large"},
    {kDeadObject, "dead object"},
    {kInvalidOperation, "invalid operation"},
    {kUnknownTransaction, "unknown transaction"},
    {kNotEnoughData, "not enough data"},
    {kBadParcel, "bad parcel"},
    {kBadType, "bad type"},
    {kTimedOut, "timed out"},
    {kNoRegistry, "no registry"},
}};

}  // namespace

const char* statusToString(status_t status) {
  for (const StatusText& entry : kStatusTexts) {
    if (entry.status == status)
      return entry.text;
  }
  return "unknown status";
}

}  // namespace quenda
