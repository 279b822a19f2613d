// The counter service's handlers, sharing one atomic counter.
#include "services/counter_service.h"

#include <atomic>
#include <memory>
#include <string>

#include "services/served_calls.h"

namespace quenda::demo {

sp<ServiceObject> makeCounterService() {
  // Held by every handler, so it lives as long as the object.
  auto counter = std::make_shared<std::atomic<int32_t>>(0);
  auto calls = std::make_shared<ServedCalls>();
  auto add = [counter](int32_t amount) {
    // Atomic arithmetic wraps; computing the new value must wrap the same way.
    const int32_t before = counter->fetch_add(amount);
    return static_cast<int32_t>(static_cast<uint32_t>(before) + static_cast<uint32_t>(amount));
  };
  return sp<ServiceObject>::make(
      String16(kCounterDescriptor),
      std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{
          {kCounterIncrement, countedIn(calls,
                                        [add](const Parcel&, Parcel* reply) {
                                          reply->writeInt32(add(1));
                                          return kOk;
                                        })},
          {kCounterAdd, countedIn(calls,
                                  [add](const Parcel& data, Parcel* reply) {
                                    int32_t amount = 0;
                                    if (const status_t status = data.readInt32(&amount);
                                        status != kOk)
                                      return status;
                                    reply->writeInt32(add(amount));
                                    return kOk;
                                  })},
          {kCounterGet, countedIn(calls,
                                  [counter](const Parcel&, Parcel* reply) {
                                    reply->writeInt32(counter->load());
                                    return kOk;
                                  })},
      },
      [counter, calls](DumpOutput& out, const std::vector<String16>&) {
        out.write("value: " + std::to_string(counter->load()) + "\n");
        out.write(calls->line());
        return kOk;
      });
}

}  // namespace quenda::demo
