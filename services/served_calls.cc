// Counting wrappers for the demo services' handlers.
#include "services/served_calls.h"

#include <utility>

namespace quenda::demo {

// The returned handler holds its own copy of the shared_ptr, so the counter outlives the caller's
// pointer, and it counts before running handler, so a failed call is counted too.
TransactionHandler countedIn(const std::shared_ptr<ServedCalls>& calls,
                             TransactionHandler handler) {
  return [calls, handler = std::move(handler)](const Parcel& data, Parcel* reply) {
    calls->count();
    return handler(data, reply);
  };
}

DumpHandler dumpOfCalls(const std::shared_ptr<ServedCalls>& calls) {
  // The dump arguments are ignored: every dump writes the same single line.
  return [calls](DumpOutput& out, const std::vector<String16>&) {
    out.write(calls->line());
    return kOk;
  };
}

}  // namespace quenda::demo
