// The runtime's transport: this process's endpoint, serving it, and reaching other ones.
#include "runtime/calling/socket_transport.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "base/no_destructor.h"
#include "runtime/calling/connection_pool.h"
#include "runtime/calling/remote_object.h"
#include "runtime/io/unix_socket.h"

namespace quenda {
namespace {

// A name clash in 64 random bits means the random source is broken; a few tries are plenty.
constexpr int kBindAttempts = 4;

uint64_t randomBits() {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof(bits), 0) != static_cast<ssize_t>(sizeof(bits))) {
    // Without the kernel's source, the clock still tells restarts apart.
    bits = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return bits;
}

}  // namespace

std::string makeProcessEndpoint() {
  char text[64];
  std::snprintf(text, sizeof(text), "@quenda.%d.%016llx", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(randomBits()));
  return text;
}

SocketTransport& SocketTransport::install() {
  static NoDestructor<SocketTransport> transport;
  static std::once_flag installed;
  std::call_once(installed, [] { ObjectDirectory::instance().installTransport(transport.get()); });
  return *transport;
}

status_t SocketTransport::startServingLocked() {
  if (serving_)
    return kOk;
  if (stopped_)
    return kInvalidOperation;
  status_t status = kInvalidOperation;
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    const std::string endpoint = endpoint_.empty() ? makeProcessEndpoint() : endpoint_;
    UniqueFd listener;
    status = listenOnEndpoint(endpoint, Blocking::kYes, &listener);
    if (status != kOk)
      continue;
    status = startEndpointServing(std::move(listener), &serving_);
    if (status == kOk)
      endpoint_ = endpoint;
    return status;
  }
  return status;
}

std::string SocketTransport::processEndpoint() {
  std::lock_guard lock(mutex_);
  if (startServingLocked() != kOk && endpoint_.empty()) {
    // Nobody can reach us; an endpoint nobody listens on makes every caller see a dead
    // object rather than someone else's.
    endpoint_ = makeProcessEndpoint();
  }
  return endpoint_;
}

status_t SocketTransport::startServing() {
  std::lock_guard lock(mutex_);
  return startServingLocked();
}

bool SocketTransport::stopServing(std::chrono::milliseconds grace) {
  sp<EndpointServing> serving;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    serving = serving_;
  }
  return serving ? serving->stop(grace) : true;
}

sp<IBinder> SocketTransport::connect(const ObjectAddress& address, std::optional<uid_t> owner) {
  return proxyForObject(address, ConnectionPool::instance(), owner);
}

}  // namespace quenda
