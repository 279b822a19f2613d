// The counter service, on the base generated from counter.qi: one atomic counter, and the
// listeners told of its changes.
#include "services/counter_service.h"

#include <atomic>
#include <string>
#include <vector>

#include "counter.h"
#include "quenda/callback_set.h"
#include "services/served_calls.h"

namespace quenda::demo {
namespace {

static_assert(std::string_view(CounterInterface::kDescriptor) == kCounterDescriptor);
static_assert(CounterInterface::kIncrement == kCounterIncrement &&
              CounterInterface::kAdd == kCounterAdd && CounterInterface::kGet == kCounterGet &&
              CounterInterface::kSubscribe == kCounterSubscribe &&
              CounterInterface::kUnsubscribe == kCounterUnsubscribe);
static_assert(std::string_view(CounterListenerInterface::kDescriptor) ==
                  kCounterListenerDescriptor &&
              CounterListenerInterface::kChanged == kCounterListenerChanged);

class CounterObject : public CounterServer {
 protected:
  status_t increment(int32_t* value) override { return add(1, value); }
  status_t add(int32_t amount, int32_t* value) override {
    calls_.count();
    // Atomic arithmetic wraps; computing the new value must wrap the same way.
    const int32_t before = counter_.fetch_add(amount);
    *value = static_cast<int32_t>(static_cast<uint32_t>(before) + static_cast<uint32_t>(amount));
    // Two adds at once may reach their listeners in either order; each value is told once.
    Parcel changed;
    changed.writeInterfaceToken(String16(CounterListenerInterface::kDescriptor));
    changed.writeInt32(*value);
    listeners_.send(CounterListenerInterface::kChanged, changed);
    return kOk;
  }
  status_t get(int32_t* value) override {
    calls_.count();
    *value = counter_.load();
    return kOk;
  }
  status_t subscribe(CounterListenerProxy listener) override {
    calls_.count();
    return listeners_.add(listener.remote());
  }
  status_t unsubscribe(CounterListenerProxy listener) override {
    calls_.count();
    // Forgetting one that was never held (or was dropped meanwhile) is no fault of the caller's.
    listeners_.remove(listener.remote());
    return kOk;
  }
  status_t onDump(DumpOutput& out, const std::vector<String16>& /*args*/) override {
    out.write("value: " + std::to_string(counter_.load()) + "\n");
    out.write(calls_.line());
    out.write("listeners: " + std::to_string(listeners_.size()) + "\n");
    out.write("dropped: " + std::to_string(listeners_.dropped()) + "\n");
    return kOk;
  }

 private:
  std::atomic<int32_t> counter_ = 0;
  ServedCalls calls_;
  CallbackSet listeners_;
};

}  // namespace

sp<LocalObject> makeCounterService() {
  return sp<CounterObject>::make();
}

}  // namespace quenda::demo
