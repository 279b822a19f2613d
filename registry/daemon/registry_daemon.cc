// RegistryDaemon: the daemon is a process that serves one object on its event loop.
#include "registry/daemon/registry_daemon.h"

#include <utility>

#include "quenda/caller_text.h"
#include "registry/daemon/daemon_log.h"
#include "registry/daemon/registration_log.h"

namespace quenda {

RegistryDaemon::RegistryDaemon(const Limits& limits, std::function<void(const std::string&)> log)
    : registry_(sp<RegistryObject>::make(limits.table)), accounts_(limits.accounts) {
  ServingCore::Options options;
  options.root = registry_;
  options.root_on_loop = true;
  options.max_connections = limits.accounts.max_connections;
  options.partial_frame_limit = limits.partial_frame_limit;
  options.accounts = &accounts_;
  options.on_disconnect = [this, registry = registry_](const CallerIdentity& peer) {
    const size_t names_before = registry->nameCount();
    registry->dropConnection(peer.connection);
    if (const size_t dropped = names_before - registry->nameCount(); dropped > 0) {
      names_changed_ = true;
      logPeerLine(LogLevel::kInfo, "dropped " + std::to_string(dropped) + " names of " +
                                       describeCaller(peer) + ": its connection closed");
    }
  };
  options.log = std::move(log);
  core_ = std::make_unique<ServingCore>(loop_, std::move(options));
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
  registry_->setDescriptorSource(nullptr);
}

status_t RegistryDaemon::start(UniqueFd listener) {
  prober_ = std::make_unique<DescriptorProber>(loop_, *registry_, DescriptorProber::Options{});
  if (const status_t status = prober_->start(); status != kOk)
    return status;
  registry_->setDescriptorSource(prober_.get());
  return core_->start(std::move(listener));
}

}  // namespace quenda
