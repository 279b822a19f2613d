// RegistryDaemon: the daemon is a process that serves one object on its event loop.
#include "registry/daemon/registry_daemon.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "quenda/caller_text.h"
#include "registry/daemon/daemon_log.h"
#include "registry/daemon/registration_log.h"

namespace quenda {

RegistryDaemon::RegistryDaemon(const Limits& limits, std::function<void(const std::string&)> log)
    : registry_(sp<RegistryObject>::make(limits.table)),
      rules_(limits.accounts, log),
      // Half of what may connect may wait for events: a user keeps connections for the rest.
      waiter_limits_{std::max<size_t>(1, limits.accounts.max_connections / 2),
                     std::max<size_t>(1, limits.accounts.max_user_connections / 2)} {
  ServingCore::Options options;
  options.root = registry_;
  options.max_connections = limits.accounts.max_connections;
  options.partial_frame_limit = limits.partial_frame_limit;
  options.rules = &rules_;
  options.on_disconnect = [this, registry = registry_](const CallerIdentity& peer) {
    const size_t names_before = registry->nameCount();
    if (waiters_ != nullptr)
      waiters_->forget(peer.connection);
    registry->dropConnection(peer.connection);
    if (const size_t dropped = names_before - registry->nameCount(); dropped > 0) {
      names_changed_ = true;
      logPeerLine(LogLevel::kInfo, "dropped " + std::to_string(dropped) + " names of " +
                                       describeCaller(peer) + ": its connection closed");
    }
  };
  options.log = std::move(log);
  core_ = std::make_unique<ServingCore>(loop_, std::move(options));
  registry_->setReplyRoom(&rules_);
  registry_->setRegistrationObserver(
      [this](const String16& name, const CallerIdentity& caller, status_t result) {
        if (result == kOk)
          names_changed_ = true;
        const LogLevel level = result == kOk ? LogLevel::kInfo : LogLevel::kWarning;
        if (admitPeerLine(level))
          logLine(level, describeRegistration(name, caller, result));
      });
}

RegistryDaemon::~RegistryDaemon() {
  // Connections close (telling on_disconnect) while everything it uses is still here.
  core_->shutdown();
  registry_->setDescriptorSource(nullptr);
  registry_->setEventParking(nullptr);
  registry_->setReplyRoom(nullptr);
}

status_t RegistryDaemon::start(UniqueFd listener) {
  // Listening again only sets the queue's length, also for a socket passed in already
  // listening.
  if (::listen(listener.get(), kRegistryListenBacklog) != 0)
    return -errno;
  prober_ = std::make_unique<DescriptorProber>(loop_, *registry_, DescriptorProber::Options{});
  if (const status_t status = prober_->start(); status != kOk)
    return status;
  registry_->setDescriptorSource(prober_.get());
  waiters_ = std::make_unique<NameEventWaiters>(
      loop_, *registry_, waiter_limits_,
      [this](uint64_t connection, status_t status, std::span<const uint8_t> payload) {
        core_->answerLater(connection, status, payload);
      });
  if (const status_t status = waiters_->start(); status != kOk)
    return status;
  registry_->setEventParking(waiters_.get());
  return core_->start(std::move(listener));
}

}  // namespace quenda
