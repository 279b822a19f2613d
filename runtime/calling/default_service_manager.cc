// defaultServiceManager(): where this process's registry lives and how it is reached.
// QUENDA_REGISTRY names the registry's endpoint (read with secure_getenv: a privileged
// process ignores it and always uses /run/quenda/registry). Nothing is retried: when no
// registry answers, the caller learns it at once. Lookups and listings go over the pool;
// registrations go over the process's one held registry connection, which keeps them across
// registry restarts (see RegistrationKeeper).
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <utility>

#include "base/defaults.h"
#include "base/wire_format.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "quenda/string16.h"
#include "runtime/calling/connection_pool.h"
#include "runtime/calling/registration_keeper.h"
#include "runtime/calling/remote_object.h"
#include "runtime/calling/socket_transport.h"

namespace quenda {
namespace {

// A process that talks to the registry is a quenda process; its stdout or stderr may be a
// pipe whose reader went away (mardle list | head). SIGPIPE's default action would kill it
// in the middle of a write; ignored, the write fails with EPIPE and the program decides. A
// disposition the program chose itself is left alone.
void ignoreSigpipeByDefault() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) != 0)
    return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
    return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

// A socket that accepts a connection is not yet a registry: whatever listens there may hang
// up or stay silent, and a handle to it would make every caller see an empty registry. One
// descriptor query (bounded by the transaction limit) settles it.
bool answersAsRegistry(const sp<IBinder>& registry) {
  if (registry == nullptr)
    return false;
  Parcel data;
  Parcel reply;
  if (registry->sendTransaction(kInterfaceQueryTransaction, data, &reply, 0) != kOk)
    return false;
  String16 descriptor;
  return reply.readString16(&descriptor) == kOk &&
         descriptor == String16(kServiceManagerDescriptor);
}

// The registry as this process uses it: registrations through the keeper, everything else
// as plain transactions.
class KeptServiceManager final : public IServiceManager {
 public:
  KeptServiceManager(sp<IServiceManager> registry, sp<RegistrationKeeper> keeper)
      : registry_(std::move(registry)), keeper_(std::move(keeper)) {}

  sp<IBinder> findService(const String16& name) override { return registry_->findService(name); }
  Vector<String16> listServiceNames() override { return registry_->listServiceNames(); }
  status_t lookupService(const String16& name, sp<IBinder>* object) override {
    return registry_->lookupService(name, object);
  }
  status_t fetchServiceNames(Vector<String16>* names) override {
    return registry_->fetchServiceNames(names);
  }
  status_t fetchServiceListing(Vector<ServiceListing>* listing) override {
    return registry_->fetchServiceListing(listing);
  }
  status_t addService(const String16& name, const sp<IBinder>& object,
                      NameHolder* holder) override {
    return keeper_->add(name, object, holder);
  }
  sp<IBinder> asBinder() override { return registry_->asBinder(); }

 private:
  const sp<IServiceManager> registry_;
  const sp<RegistrationKeeper> keeper_;
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
  SocketTransport::install();
  ignoreSigpipeByDefault();
  const char* configured = ::secure_getenv(defaults::kRegistryVariable);
  const std::string endpoint =
      configured != nullptr && *configured != '\0' ? configured : defaults::kRegistryPath;
  const sp<IBinder> registry =
      connectToObject({endpoint, wire::kRegistryHandle}, ConnectionPool::instance());
  if (!answersAsRegistry(registry))
    return nullptr;
  return sp<KeptServiceManager>::make(serviceManagerFromBinder(registry),
                                      RegistrationKeeper::forEndpoint(endpoint));
}

}  // namespace quenda
