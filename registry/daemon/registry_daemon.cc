// RegistryDaemon: the daemon is a process that serves one object on its event loop.
#include "registry/daemon/registry_daemon.h"

#include <utility>

namespace quenda {

RegistryDaemon::RegistryDaemon(const Limits& limits, std::function<void(const std::string&)> log)
    : registry_(sp<RegistryObject>::make(limits.table)), accounts_(limits.accounts) {
  ServingCore::Options options;
  options.root = registry_;
  options.root_on_loop = true;
  options.max_connections = limits.accounts.max_connections;
  options.partial_frame_limit = limits.partial_frame_limit;
  options.accounts = &accounts_;
  options.on_disconnect = [registry = registry_](const CallerIdentity& peer) {
    registry->dropConnection(peer.connection);
  };
  options.log = std::move(log);
  core_ = std::make_unique<ServingCore>(loop_, std::move(options));
}

status_t RegistryDaemon::start(UniqueFd listener) {
  return core_->start(std::move(listener));
}

}  // namespace quenda
