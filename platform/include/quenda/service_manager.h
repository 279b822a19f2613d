// IServiceManager: the registry that maps names to objects, and how a program reaches it.
//
// The registry is itself an object answering ordinary transactions (the codes below);
// IServiceManager is the typed view of it. defaultServiceManager() reaches the registry at
// the path in QUENDA_REGISTRY, else /run/quenda/registry, and gives null at once when
// nothing answers there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "quenda/ibinder.h"
#include "quenda/ref_base.h"
#include "quenda/status.h"
#include "quenda/string16.h"
#include "quenda/string8.h"
#include "quenda/vector.h"

namespace quenda {

// The registry's interface descriptor and transaction codes. Each request parcel opens with
// the descriptor as interface token. Replies:
//   kFindServiceTransaction(s16 name)                 -> object (null when not registered)
//     When not null, i32 uid follows: the user the registry checked owns the endpoint.
//   kListServiceNamesTransaction([s16 after])         -> i32 count, count s16 names, i32 more
//     One page of the sorted names (after `after` when given); `more` is 1 when names follow,
//     and the next page is asked for with the last name received. A page holds about
//     wire::kListPageBytes of names (base/wire_format.h).
//   kAddServiceTransaction(s16 name, object)          -> i32 status
//     When the status is kNameTaken, i32 pid and i32 uid of the name's holder follow.
inline constexpr char kServiceManagerDescriptor[] = "quenda.IServiceManager";
inline constexpr uint32_t kFindServiceTransaction = 1;
inline constexpr uint32_t kListServiceNamesTransaction = 2;
inline constexpr uint32_t kAddServiceTransaction = 3;

// Who holds a name, as the registry reports it when it refuses a registration as taken: the
// process and user of the connection that registered it.
struct NameHolder {
  pid_t pid = 0;
  uid_t uid = 0;
};

class IServiceManager : public virtual RefBase {
 public:
  // Null when the name is not registered or the registry cannot be reached.
  virtual sp<IBinder> findService(const String16& name) = 0;
  // Every registered name, in the registry's order (by name); none when the registry
  // cannot be reached.
  virtual Vector<String16> listServiceNames() = 0;

  // The same two questions for callers that must tell a failure of the registry from its
  // answer: kOk with the answer (*object null for a name that is not registered), or the
  // failure (kTimedOut, kDeadObject, kBadParcel, ...) with *object null or *names empty. A
  // registry that cannot tell failures apart may rely on these defaults, which call the two
  // above and never fail.
  [[nodiscard]] virtual status_t lookupService(const String16& name, sp<IBinder>* object);
  [[nodiscard]] virtual status_t fetchServiceNames(Vector<String16>* names);
  // Registers object under name. A live name is never taken over: when another connection
  // holds it the answer is kNameTaken, with the holder in *holder when holder is not null;
  // a name this process registered itself is pointed at object. The registry may refuse by
  // its policy (kPermissionDenied), for an endpoint that is not the caller's
  // (kPermissionDenied, kBadValue) and at a limit (kNoMemory).
  [[nodiscard]] virtual status_t addService(const String16& name, const sp<IBinder>& object,
                                            NameHolder* holder) = 0;
  [[nodiscard]] status_t addService(const String16& name, const sp<IBinder>& object) {
    return addService(name, object, nullptr);
  }
  // The registry as an object.
  virtual sp<IBinder> asBinder() = 0;
};

// The typed view of a registry object: each operation is one transaction on it.
sp<IServiceManager> serviceManagerFromBinder(const sp<IBinder>& registry);

// The registry of this process's environment, or null when none can be reached.
sp<IServiceManager> defaultServiceManager();

// Why this thread's last defaultServiceManager() gave null, as "ENDPOINT: reason" (for
// example "/run/quenda/registry: No such file or directory"); empty after one that gave a
// registry, or before the first.
String8 defaultServiceManagerProblem();

}  // namespace quenda
