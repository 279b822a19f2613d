// A client process that listens to demo.counter (or the counter named by QUENDA_COUNTER_NAME)
// through the generated proxy, for the tests that kill or stop a listener: it subscribes a
// listener of its own, prints "ready", then one line "changed N" for each change it is told
// of, and serves until SIGTERM. Exits with 1 when the counter cannot be found or refuses it.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "counter.h"
#include "quenda/serve.h"
#include "quenda/service_manager.h"

namespace {

class PrintingListener : public quenda::demo::CounterListenerServer {
 protected:
  quenda::status_t changed(int32_t value) override {
    // One-way calls from one connection run one at a time; the lock is for stdout's sake.
    const std::lock_guard lock(mutex_);
    std::printf("changed %d\n", value);
    std::fflush(stdout);
    return quenda::kOk;
  }

 private:
  std::mutex mutex_;
};

}  // namespace

int main() {
  const quenda::sp<quenda::IServiceManager> registry = quenda::defaultServiceManager();
  if (registry == nullptr)
    return 1;
  const char* name = std::getenv("QUENDA_COUNTER_NAME");
  const quenda::sp<quenda::IBinder> counter =
      registry->findService(quenda::String16(name != nullptr ? name : "demo.counter"));
  if (counter == nullptr)
    return 1;
  const auto listener = quenda::sp<PrintingListener>::make();
  if (quenda::demo::CounterProxy(counter).subscribe(listener) != quenda::kOk)
    return 1;
  return quenda::serveUntilSignalled([] {
    std::puts("ready");
    std::fflush(stdout);
  });
}
