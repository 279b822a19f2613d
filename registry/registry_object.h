// RegistryObject: the registry as an object. It answers the registry's transaction codes
// (quenda/service_manager.h) from a RegistryTable, attributing each registration to the
// calling identity. Thread-safe: a mutex guards the table, so it also serves as the
// in-process registry that unit tests use. The daemon adds its own checks of a registration
// (who may register which name, whose endpoint it is) as a RegistrationCheck, and learns
// each registration's outcome through a RegistrationObserver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/local_object.h"
#include "quenda/service_manager.h"
#include "registry/listing_pages.h"
#include "registry/name_event_log.h"
#include "registry/registry_table.h"

namespace quenda {

// What a registrant offers about its endpoint besides the address. A described registration
// (code 5) comes from a registrant that understands kEndpointUnreachable and may hand over,
// after its descriptor entry, a connection it made to its own endpoint, for the registry to
// use when the endpoint's file keeps the registry out.
struct EndpointOffer {
  bool described = false;
  UniqueFd connection;  // invalid when none came
};

// A check made before a registration is accepted, once the name itself has passed the
// table's rules (valid, not held by another connection). Runs under the registry's lock.
class RegistrationCheck {
 public:
  virtual ~RegistrationCheck() = default;
  // kOk admits the registration; any other status refuses it and is the caller's answer.
  // For kNameTaken, *holder says for whom the name is kept. The check may take offer's
  // connection to keep.
  [[nodiscard]] virtual status_t admit(const String16& name, const ObjectAddress& address,
                                       const CallerIdentity& caller, EndpointOffer* offer,
                                       NameHolder* holder) = 0;
  // The connection has closed: whatever the check remembers about it can go.
  virtual void forgetConnection(uint64_t /*connection*/) {}
};

// Asks an object for its descriptor on behalf of a registration that came without one, and
// hands the answer to RegistryObject::setDescriptor later. Called under the registry's lock:
// it must not wait.
class DescriptorSource {
 public:
  virtual ~DescriptorSource() = default;
  virtual void describe(const String16& name, const ObjectAddress& address, uid_t owner) = 0;
};

// Holds an event subscriber's request until there are events for it or its wait is over,
// and answers it then through the serving stack (the daemon's loop: NameEventWaiters).
// Called under the registry's lock: it must not wait, nor call back into the registry.
class EventParking {
 public:
  virtual ~EventParking() = default;
  // kOk when the request is held: the stack answers it later, with
  // RegistryObject::writeNameEvents. Another status refuses it and is the caller's answer
  // (kNoMemory: the caller's user holds as many requests as it may).
  [[nodiscard]] virtual status_t park(const CallerIdentity& caller, uint64_t after,
                                      std::chrono::milliseconds wait) = 0;
  // Events were recorded: held requests may have their answer.
  virtual void eventsRecorded() = 0;
};

// How many reply bytes a caller's user may still be charged (the daemon's output quota). A
// listing page that cannot fit is refused with kNoMemory before it is copied: the answer the
// charge would have given, without a quarter of a megabyte made and thrown away for each
// request of a user whose clients leave their replies unread. Called under the registry's
// lock: it must not wait, nor call back into the registry.
class ReplyRoom {
 public:
  virtual ~ReplyRoom() = default;
  virtual size_t replyRoom(uid_t uid) = 0;
};

// The longest a subscriber's request for events is held.
inline constexpr std::chrono::milliseconds kLongestEventWait{60'000};

// Told of every registration request that named a name, with what the registry answered:
// kOk, or the status that refused it. Runs under the registry's lock, so it must not call
// back into the registry.
using RegistrationObserver =
    std::function<void(const String16& name, const CallerIdentity& caller, status_t result)>;

class RegistryObject : public LocalObject {
 public:
  explicit RegistryObject(RegistryTable::Limits limits = {});

  // REQUIRES: check (not owned) outlives this object, or is replaced first; null removes it.
  void setRegistrationCheck(RegistrationCheck* check);
  // REQUIRES: source (not owned) outlives this object, or is replaced first. Without one,
  // a registration without a descriptor lists as not answered (kTimedOut).
  void setDescriptorSource(DescriptorSource* source);
  // The answer of name's object at address to the descriptor query (see DescriptorSource).
  void setDescriptor(const String16& name, const ObjectAddress& address, status_t status,
                     const String16& descriptor);
  void setRegistrationObserver(RegistrationObserver observer);
  // REQUIRES: room (not owned) outlives this object, or is replaced first. Without one,
  // every page is written.
  void setReplyRoom(ReplyRoom* room);
  // REQUIRES: parking (not owned) outlives this object, or is replaced first. Without one, a
  // request for events that finds none waits on the calling thread (the in-process registry).
  void setEventParking(EventParking* parking);
  // The answer to a request for the events after `after` (see NameEventLog::writeAfter).
  bool hasNameEventsAfter(uint64_t after);
  void writeNameEvents(uint64_t after, Parcel* reply);
  void dropConnection(uint64_t connection);
  size_t nameCount();
  // Calls visit with every name and the user that registered it, in order, holding the lock:
  // visit must not call back into the registry. Nothing is copied, so saving the names of a
  // large table costs no second table.
  void visitOwners(const std::function<void(const String16& name, uid_t owner)>& visit);

 protected:
  [[nodiscard]] status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) override;

 private:
  std::mutex mutex_;
  RegistryTable table_;                      // guarded by mutex_
  RegistrationCheck* check_ = nullptr;       // guarded by mutex_; not owned
  ListingPages pages_;                       // guarded by mutex_
  DescriptorSource* descriptors_ = nullptr;  // guarded by mutex_; not owned
  RegistrationObserver observer_;            // guarded by mutex_
  NameEventLog events_;                      // guarded by mutex_
  EventParking* parking_ = nullptr;          // guarded by mutex_; not owned
  ReplyRoom* room_ = nullptr;                // guarded by mutex_; not owned
  std::condition_variable events_recorded_;  // with mutex_

  [[nodiscard]] status_t answerNameEvents(const Parcel& data, Parcel* reply);
  // Wakes whoever waits for events, when some were recorded since last_sequence.
  void announceEvents(uint64_t last_sequence);  // REQUIRES: mutex_ held
};

// A registry living in this process, reached through the same transactions as a remote one.
sp<IServiceManager> makeInProcessServiceManager();

}  // namespace quenda
