// One client process of the event benchmark over this system (bench/event_comparison.py),
// talking to "bench.events" (bench/event_source.cc) at the registry QUENDA_REGISTRY names;
// bench/dbus_event_peer.cc does the same over D-Bus.
//   event_peer listen COUNT  subscribes a listener, prints "ready", and once COUNT events came
//                            (or none for a while) prints each one's value and arrival time
//   event_peer add COUNT     calls add(1) COUNT times and prints each new value and the time
//                            its call began
//   event_peer emit COUNT    prints the time, then has the source send COUNT events
#include <cstdio>

#include "event_log.h"
#include "events.h"  // made from events.qi by quenda-idl
#include "quenda/service_manager.h"
#include "quenda/string16.h"

namespace {

using namespace quenda;

class Listener : public bench::EventListenerServer {
 public:
  bench::EventLog log;

 protected:
  status_t changed(int32_t value) override {
    log.record(value);
    return kOk;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bench::PeerCommand command{};
  if (!bench::parsePeerCommand(argc, argv, &command)) {
    std::fprintf(stderr, "usage: event_peer listen|add|emit COUNT\n");
    return 2;
  }
  const sp<IServiceManager> registry = defaultServiceManager();
  const sp<IBinder> binder =
      registry != nullptr ? registry->findService(String16("bench.events")) : nullptr;
  if (binder == nullptr) {
    std::fprintf(stderr, "event_peer: no bench.events\n");
    return 1;
  }
  const bench::EventSourceProxy source(binder);
  switch (command.kind) {
    case bench::PeerCommand::Kind::kListen: {
      const sp<Listener> listener = sp<Listener>::make();
      if (const status_t status = source.subscribe(listener); status != kOk) {
        std::fprintf(stderr, "event_peer: subscribe: %s\n", statusToString(status));
        return 1;
      }
      std::puts("ready");
      std::fflush(stdout);
      listener->log.waitFor(static_cast<size_t>(command.count), bench::kListenIdle);
      listener->log.print(stdout);
      return 0;
    }
    case bench::PeerCommand::Kind::kAdd:
      return bench::timeAdds(command.count, bench::kAddGap,
                             [&](int32_t* value) { return source.add(1, value) == kOk; });
    case bench::PeerCommand::Kind::kEmit:
      std::printf("%lld\n", static_cast<long long>(bench::monotonicNs()));
      std::fflush(stdout);
      return source.emit(static_cast<int32_t>(command.count)) == kOk ? 0 : 1;
  }
  return 2;
}
