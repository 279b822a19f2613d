// defaultServiceManager(): where this process's registry lives and how it is reached.
// QUENDA_REGISTRY names the registry's endpoint (read with secure_getenv: a privileged
// process ignores it and always uses /run/quenda/registry). Nothing is retried: when no
// registry answers, the caller learns it at once.
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "base/wire_format.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "quenda/string16.h"
#include "runtime/connection_pool.h"
#include "runtime/remote_object.h"
#include "runtime/socket_transport.h"

namespace quenda {
namespace {

constexpr char kDefaultRegistryPath[] = "/run/quenda/registry";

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

}  // namespace

sp<IServiceManager> defaultServiceManager() {
  SocketTransport::install();
  ignoreSigpipeByDefault();
  const char* configured = ::secure_getenv("QUENDA_REGISTRY");
  const std::string endpoint =
      configured != nullptr && *configured != '\0' ? configured : kDefaultRegistryPath;
  const sp<IBinder> registry =
      connectToObject({endpoint, wire::kRegistryHandle}, ConnectionPool::instance());
  return answersAsRegistry(registry) ? serviceManagerFromBinder(registry) : nullptr;
}

}  // namespace quenda
