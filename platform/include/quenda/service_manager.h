// IServiceManager: the registry that maps names to objects, and how a program reaches it.
//
// The registry is itself an object answering ordinary transactions (the codes below);
// IServiceManager is the typed view of it. defaultServiceManager() reaches the registry the
// process chose (quenda/registry_choice.h: by default the path in QUENDA_REGISTRY, else
// /run/quenda/registry), and gives null at once when nothing answers there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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
//     When not null, i32 uid follows: the user the registry checked owns the endpoint. A
//     registry of the previous release sends no uid; the client then trusts only a listener
//     of its own effective user.
//   kListServiceNamesTransaction([s16 after])         -> i32 count, count s16 names, i32 more
//     One page of the sorted names (after `after` when given); `more` is 1 when names follow,
//     and the next page is asked for with the last name received. A page holds about
//     wire::kListPageBytes of names (base/wire_format.h).
//   kAddServiceTransaction(s16 name, object)          -> i32 status
//     When the status is kNameTaken, i32 pid and i32 uid of the name's holder follow.
//   kListServicesTransaction([s16 after])             -> i32 count, count entries, i32 more
//     As kListServiceNamesTransaction, each entry being s16 name, i32 status, s16 descriptor:
//     the descriptor the registrant gave, or, with a negative status, why the registry has
//     none (the registrant gave none and its object did not answer the registry's query).
//   kAddDescribedServiceTransaction(s16 name, object, s16 descriptor) -> as kAddService
//     The registering process tells its object's descriptor, as it would answer the
//     descriptor query. A registry that predates these two codes answers kUnknownTransaction.
inline constexpr char kServiceManagerDescriptor[] = "quenda.IServiceManager";
inline constexpr uint32_t kFindServiceTransaction = 1;
inline constexpr uint32_t kListServiceNamesTransaction = 2;
inline constexpr uint32_t kAddServiceTransaction = 3;
inline constexpr uint32_t kListServicesTransaction = 4;
inline constexpr uint32_t kAddDescribedServiceTransaction = 5;
//   kNameEventsTransaction(i64 after, i32 wait_ms)    -> i64 last, i32 lost, i32 count, events
//     The names registered and dropped after sequence number `after` (-1: none, only the
//     current number), each event i32 kind, s16 name, i32 uid, i32 pid, i64 time in ms since
//     the epoch. With none yet the registry holds the request until one comes or wait_ms has
//     passed. `lost` is 1 when events after `after` are no longer kept: the caller lists the
//     names again. `last` is the number to ask after next. A registry that predates it
//     answers kUnknownTransaction.
inline constexpr uint32_t kNameEventsTransaction = 6;
//   kNameOwnerTransaction(s16 name) -> i32 found; when 1: i32 uid, i32 pid, object,
//     i64 registered_ms, i64 registered_boot_ns, i32 descriptor status, s16 descriptor
//     Who holds the name, as the registry recorded it at registration (NameOwner). A
//     registry that predates it answers kUnknownTransaction.
inline constexpr uint32_t kNameOwnerTransaction = 7;

// One line of the registry's listing: a name and its object's interface descriptor, as the
// registry keeps it. descriptor_status is kOk when the descriptor is the object's (possibly
// empty), else the failure that left the registry without one (descriptor is then empty).
struct ServiceListing {
  String16 name;
  status_t descriptor_status = kOk;
  String16 descriptor;
};

// Who holds a name, as the registry reports it when it refuses a registration as taken: the
// process and user of the connection that registered it.
struct NameHolder {
  pid_t pid = 0;
  uid_t uid = 0;
};

// Who holds a name, as the registry recorded it when the name was registered: the user and
// process of the registering connection as the kernel reported them, the object's address,
// when, and the descriptor the listing shows (descriptor_status as in ServiceListing).
struct NameOwner {
  uid_t uid = 0;
  pid_t pid = 0;
  ObjectAddress address;
  int64_t registered_ms = 0;  // ms since the epoch
  // The registry's CLOCK_BOOTTIME at registration: a process at pid that started after this
  // is not the registrant, whose pid was recycled.
  int64_t registered_boot_ns = 0;
  status_t descriptor_status = kOk;
  String16 descriptor;
};

// What happened to a name, as the registry tells its event subscribers.
enum class NameEventKind : int32_t { kRegistered = 1, kUnregistered = 2 };

struct NameEvent {
  uint64_t sequence = 0;
  NameEventKind kind = NameEventKind::kRegistered;
  String16 name;
  uid_t uid = 0;  // the user and process of the connection that held the name
  pid_t pid = 0;
  int64_t time_ms = 0;  // when the registry saw it, in ms since the epoch
};

// One answer of the registry to an event subscriber.
struct NameEventBatch {
  uint64_t last = 0;  // the sequence number to ask after next
  bool lost = false;  // events were dropped before this batch: list the names again
  std::vector<NameEvent> events;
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
  // Every name with its descriptor, from the registry alone: no service is asked. kOk with
  // the listing, a failure of the registry, or kUnknownTransaction from a registry that keeps
  // no descriptors (an older one; the default), whose callers ask each object instead.
  [[nodiscard]] virtual status_t fetchServiceListing(Vector<ServiceListing>* listing);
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

  // The name events after sequence number `after` (none: only the current number, at once),
  // waiting up to `wait` for the first; kOk with an empty batch when none came. A registry
  // without events (an older one, and the default) answers kUnknownTransaction.
  [[nodiscard]] virtual status_t readNameEvents(std::optional<uint64_t> after,
                                                std::chrono::milliseconds wait,
                                                NameEventBatch* batch);

  // Who holds name: kOk with *owner filled, or with nullopt when the name is not registered;
  // else the registry's failure. A registry that keeps no owner records (an older one, and
  // the default) answers kUnknownTransaction.
  [[nodiscard]] virtual status_t fetchNameOwner(const String16& name,
                                                std::optional<NameOwner>* owner);

  // Waits until name is registered, at most timeout (kNoTransactionLimit: for ever): kOk with
  // *object, kTimedOut when the time passed first, or the registry's failure. Follows the
  // registry's events; against a registry without them it asks again every 50 ms.
  [[nodiscard]] status_t waitForService(const String16& name, std::chrono::milliseconds timeout,
                                        sp<IBinder>* object);
  // The same, null on timeout or failure.
  sp<IBinder> waitForService(const String16& name, std::chrono::milliseconds timeout);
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
