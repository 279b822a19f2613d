// The event benchmark's source over this system (bench/event_comparison.py): registers
// "bench.events", an IEventSource (bench/events.qi) whose listeners a CallbackSet keeps, prints
// "ready" once it serves, and serves until a signal. bench/dbus_event_source.cc is its D-Bus
// counterpart.
#include <atomic>
#include <cstdio>

#include "events.h"  // made from events.qi by quenda-idl
#include "quenda/callback_set.h"
#include "quenda/serve.h"

namespace {

using namespace quenda;

class EventSource : public bench::EventSourceServer {
 protected:
  status_t subscribe(bench::EventListenerProxy listener) override {
    return listeners_.add(listener.remote());
  }
  status_t add(int32_t amount, int32_t* value) override {
    *value = value_.fetch_add(amount) + amount;
    changed(*value);
    return kOk;
  }
  status_t emit(int32_t count) override {
    for (int32_t i = 1; i <= count; ++i)
      changed(i);
    return kOk;
  }

 private:
  void changed(int32_t value) {
    Parcel data;
    data.writeInterfaceToken(String16(bench::EventListenerInterface::kDescriptor));
    data.writeInt32(value);
    listeners_.send(bench::EventListenerInterface::kChanged, data);
  }

  // Room for a whole burst of emit: the figure is how fast calls are delivered, not where the
  // default bound drops a listener that a burst outruns.
  CallbackSet listeners_{CallbackSet::Options{.max_pending = 1 << 20}};
  std::atomic<int32_t> value_{0};
};

}  // namespace

int main() {
  const sp<IServiceManager> registry = defaultServiceManager();
  if (registry == nullptr) {
    std::fprintf(stderr, "event_source: no registry: %s\n", defaultServiceManagerProblem().c_str());
    return 1;
  }
  NameHolder holder;
  if (const status_t status =
          registry->addService(String16("bench.events"), sp<EventSource>::make(), &holder);
      status != kOk) {
    std::fprintf(stderr, "event_source: cannot register bench.events: %s\n",
                 statusToString(status));
    return 1;
  }
  return serveUntilSignalled([] {
    std::puts("ready");
    std::fflush(stdout);
  });
}
