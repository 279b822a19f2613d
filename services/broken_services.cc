// The misbehaving services.
#include "services/broken_services.h"

#include <chrono>
#include <string>
#include <thread>

namespace quenda::demo {
namespace {

// Twice the parcel limit in bytes once encoded (two bytes per code unit).
constexpr size_t kOversizedDescriptorUnits = size_t{1} << 20;

// Every transaction code that reaches onTransaction blocks its thread for good, in one-hour
// sleeps, and touches no state.
class HangingObject : public LocalObject {
 public:
  HangingObject() : LocalObject(String16(kHangDescriptor)) {}

 protected:
  // The loop never exits, so no status is ever returned and no reply is sent.
  [[nodiscard]] status_t onTransaction(uint32_t, const Parcel&, Parcel*, uint32_t) override {
    for (;;)
      std::this_thread::sleep_for(std::chrono::hours(1));
  }
};

}  // namespace

// A default String16 gives the empty descriptor, and the empty handler list means the object
// handles no codes.
sp<ServiceObject> makeEmptyDescriptorService() {
  return sp<ServiceObject>::make(
      String16(), std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{});
}

// There are 2^20 code units of 'o', which encode to 2 MiB: twice kMaxParcelBytes.
sp<ServiceObject> makeOversizedDescriptorService() {
  return sp<ServiceObject>::make(
      String16(std::u16string(kOversizedDescriptorUnits, u'o')),
      std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{});
}

sp<LocalObject> makeHangingService() {
  return sp<HangingObject>::make();
}

}  // namespace quenda::demo
