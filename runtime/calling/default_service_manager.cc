// defaultServiceManager(): how this process's registry is reached. Where it lives is the
// process's registry choice (quenda/registry_choice.h: the program's own, else
// QUENDA_REGISTRY, which a privileged process ignores, else /run/quenda/registry). Nothing is
// retried: when no registry answers, the caller learns it at once. Lookups and listings go over the
// pool; registrations go over the process's one held registry connection, which keeps them across
// registry restarts (see RegistrationKeeper). When none can be reached, the thread keeps the
// reason for defaultServiceManagerProblem().
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>

#include "base/defaults.h"
#include "base/wire_format.h"
#include "quenda/descriptor_query.h"
#include "quenda/ibinder.h"
#include "quenda/registry_choice.h"
#include "quenda/service_manager.h"
#include "quenda/string16.h"
#include "runtime/calling/connection_pool.h"
#include "runtime/calling/registration_keeper.h"
#include "runtime/calling/remote_object.h"
#include "runtime/calling/socket_transport.h"
#include "runtime/io/unix_socket.h"

namespace quenda {
namespace {

thread_local std::string last_problem;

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
// descriptor query (bounded by the transaction limit) settles it. Empty when it answers as
// the registry; else why not.
std::string registryAnswerProblem(const sp<IBinder>& registry) {
  String16 descriptor;
  const status_t status = queryDescriptor(registry, &descriptor);
  if (status != kOk && status != kBadType)
    return std::string("the registry did not answer: ") + statusToString(status);
  if (descriptor != String16(kServiceManagerDescriptor))
    return "what listens there is not a registry";
  return std::string();
}

// Said after the reason when nothing serves the system registry's path: the daemon is not
// running, which on a machine without systemd nothing starts on its own.
constexpr char kStartHint[] =
    " (is quenda-registryd running? start it with \"service quenda-registryd start\")";

// Why no proxy to endpoint could be made: asked again of the file system and the kernel, so
// that the answer names what a person can fix.
std::string unreachableReason(const std::string& endpoint) {
  const bool system_registry = endpoint == defaults::kRegistryPath;
  if (endpoint.front() == '/') {
    struct stat file {};
    if (::stat(endpoint.c_str(), &file) != 0) {
      const int error = errno;
      return std::string(std::strerror(error)) +
             (system_registry && error == ENOENT ? kStartHint : "");
    }
    if (!S_ISSOCK(file.st_mode))
      return "not a socket";
  }
  UniqueFd connection;
  if (const status_t status = connectToEndpoint(endpoint, &connection); status != kOk)
    return status == kBadValue ? std::string("not a usable socket address")
                               : std::string(std::strerror(-status)) +
                                     (system_registry && status == -ECONNREFUSED ? kStartHint : "");
  // It takes connections now: it came up after the first try.
  return "it did not take the first connection";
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
  status_t readNameEvents(std::optional<uint64_t> after, std::chrono::milliseconds wait,
                          NameEventBatch* batch) override {
    return registry_->readNameEvents(after, wait, batch);
  }
  status_t fetchNameOwner(const String16& name, std::optional<NameOwner>* owner) override {
    return registry_->fetchNameOwner(name, owner);
  }

 private:
  const sp<IServiceManager> registry_;
  const sp<RegistrationKeeper> keeper_;
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
  SocketTransport::install();
  ignoreSigpipeByDefault();
  last_problem.clear();
  String8 chosen;
  String8 no_endpoint;
  if (!registryEndpoint(&chosen, &no_endpoint)) {
    last_problem = no_endpoint.view();
    return nullptr;
  }
  const std::string endpoint(chosen.view());
  // A relative path would name a different socket in every working folder.
  if (endpoint.empty() || (endpoint.front() != '/' && endpoint.front() != '@')) {
    last_problem = endpoint + ": not an absolute path";
    return nullptr;
  }
  const sp<IBinder> registry =
      connectToObject({endpoint, wire::kRegistryHandle}, ConnectionPool::instance());
  if (registry == nullptr) {
    last_problem = endpoint + ": " + unreachableReason(endpoint);
    return nullptr;
  }
  if (std::string problem = registryAnswerProblem(registry); !problem.empty()) {
    last_problem = endpoint + ": " + problem;
    return nullptr;
  }
  return sp<KeptServiceManager>::make(serviceManagerFromBinder(registry),
                                      RegistrationKeeper::forEndpoint(endpoint));
}

String8 defaultServiceManagerProblem() {
  return String8(std::string_view(last_problem));
}

}  // namespace quenda
