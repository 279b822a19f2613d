// The counter service, on the base generated from counter.qi: one atomic counter.
#include "services/counter_service.h"

#include <atomic>
#include <string>
#include <vector>

#include "counter.h"
#include "services/served_calls.h"

namespace quenda::demo {
namespace {

static_assert(std::string_view(CounterInterface::kDescriptor) == kCounterDescriptor);
static_assert(CounterInterface::kIncrement == kCounterIncrement &&
              CounterInterface::kAdd == kCounterAdd && CounterInterface::kGet == kCounterGet);

class CounterObject : public CounterServer {
 protected:
  status_t increment(int32_t* value) override { return add(1, value); }
  status_t add(int32_t amount, int32_t* value) override {
    calls_.count();
    // Atomic arithmetic wraps; computing the new value must wrap the same way.
    const int32_t before = counter_.fetch_add(amount);
    *value = static_cast<int32_t>(static_cast<uint32_t>(before) + static_cast<uint32_t>(amount));
    return kOk;
  }
  status_t get(int32_t* value) override {
    calls_.count();
    *value = counter_.load();
    return kOk;
  }
  status_t onDump(DumpOutput& out, const std::vector<String16>& /*args*/) override {
    out.write("value: " + std::to_string(counter_.load()) + "\n");
    out.write(calls_.line());
    return kOk;
  }

 private:
  std::atomic<int32_t> counter_ = 0;
  ServedCalls calls_;
};

}  // namespace

sp<LocalObject> makeCounterService() {
  return sp<CounterObject>::make();
}

}  // namespace quenda::demo
