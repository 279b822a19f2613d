// RegistryDaemon: the registry daemon's wiring: the serving stack (ServingCore) on the
// daemon's event loop, with the registry object as its root, run on the loop's one thread,
// one request per user in turn; connections and pending reply bytes charged to each user;
// and a client's names dropped the moment its connection closes; the objects of names
// registered without a descriptor asked for it (DescriptorProber); event subscribers'
// requests held until there are events (NameEventWaiters). No worker threads: the
// registry never waits for anyone, so no peer can stall it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/status.h"
#include "registry/daemon/descriptor_prober.h"
#include "registry/daemon/name_event_waiters.h"
#include "registry/daemon/registry_client_rules.h"
#include "registry/daemon/user_accounts.h"
#include "registry/registry_object.h"
#include "registry/registry_table.h"
#include "runtime/serving/event_loop.h"
#include "runtime/serving/serving_core.h"

namespace quenda {

class RegistryDaemon {
 public:
  struct Limits {
    UserAccounts::Limits accounts;
    RegistryTable::Limits table;
    std::chrono::milliseconds partial_frame_limit;
  };

  // log receives one line for each client refused or dropped for a limit; registrations,
  // refused registrations and the names a closed connection leaves go to the daemon's log.
  RegistryDaemon(const Limits& limits, std::function<void(const std::string&)> log);
  ~RegistryDaemon();
  RegistryDaemon(const RegistryDaemon&) = delete;
  RegistryDaemon& operator=(const RegistryDaemon&) = delete;

  // Starts serving listener, a listening socket, on loop(). REQUIRES: loop() is initialised.
  [[nodiscard]] status_t start(UniqueFd listener);
  EventLoop& loop() { return loop_; }
  size_t connectionCount() const { return core_->connectionCount(); }
  // REQUIRES: check (not owned) outlives the daemon.
  void setRegistrationCheck(RegistrationCheck* check) { registry_->setRegistrationCheck(check); }
  // Whether a name was registered or dropped since the last call.
  bool takeNamesChanged() { return std::exchange(names_changed_, false); }
  void visitOwners(const std::function<void(const String16& name, uid_t owner)>& visit) {
    registry_->visitOwners(visit);
  }

 private:
  EventLoop loop_{WaitPolicy::process().plan(Waiter::kRegistryLoop)};
  sp<RegistryObject> registry_;
  // Before the core, whose connections' charges it holds.
  RegistryClientRules rules_;
  const NameEventWaiters::Limits waiter_limits_;
  std::unique_ptr<ServingCore> core_;
  std::unique_ptr<DescriptorProber> prober_;
  std::unique_ptr<NameEventWaiters> waiters_;  // the event subscribers' held requests
  bool names_changed_ = false;
};

}  // namespace quenda
