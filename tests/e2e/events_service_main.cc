// A service process for the listener's end-to-end test: registers NAME with a definition of
// two interfaces, a listener and a source. subscribe(IListener) keeps the listener and prints
// "subscribed"; add(i32) adds to a total, calls every listener's changed(value) one way, and
// answers the total. Prints "ready" once registered and serves until SIGTERM.
//   quenda_e2e_events_service NAME
#include <cstdio>
#include <mutex>
#include <vector>

#include "quenda/serve.h"

namespace {

constexpr char kDefinition[] =
    "interface test.IListener\n"
    "\n"
    "oneway 1 changed(i32 value)\n"
    "\n"
    "interface test.ISource\n"
    "\n"
    "1 subscribe(IListener listener)\n"
    "\n"
    "2 add(i32 amount) -> (i32 value)\n";

class Source final : public quenda::LocalObject {
 public:
  Source() : LocalObject(quenda::String16("test.ISource")) {}

 protected:
  std::string_view interfaceDefinition() const override { return kDefinition; }

  quenda::status_t onTransaction(uint32_t code, const quenda::Parcel& data, quenda::Parcel* reply,
                                 uint32_t /*flags*/) override {
    quenda::String16 token;
    if (data.readInterfaceToken(&token) != quenda::kOk || token != descriptor())
      return quenda::kBadParcel;
    std::lock_guard lock(mutex_);
    if (code == 1) {
      quenda::sp<quenda::IBinder> listener;
      if (data.readStrongBinder(&listener) != quenda::kOk || listener == nullptr)
        return quenda::kBadValue;
      listeners_.push_back(listener);
      std::printf("subscribed\n");
      std::fflush(stdout);
      return quenda::kOk;
    }
    if (code != 2)
      return quenda::kUnknownTransaction;
    int32_t amount = 0;
    if (data.readInt32(&amount) != quenda::kOk)
      return quenda::kBadValue;
    total_ += amount;
    for (const quenda::sp<quenda::IBinder>& listener : listeners_) {
      quenda::Parcel event;
      event.writeInterfaceToken(quenda::String16("test.IListener"));
      event.writeInt32(total_);
      (void)listener->sendTransaction(1, event, nullptr, quenda::kFlagOneway);
    }
    reply->writeInt32(total_);
    return quenda::kOk;
  }

 private:
  std::mutex mutex_;
  std::vector<quenda::sp<quenda::IBinder>> listeners_;
  int32_t total_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  const quenda::sp<quenda::IServiceManager> registry = quenda::defaultServiceManager();
  if (registry == nullptr ||
      registry->addService(quenda::String16(argv[1]), quenda::sp<Source>::make()) != quenda::kOk)
    return 1;
  return quenda::serveUntilSignalled([] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
}
