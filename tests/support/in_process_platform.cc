// Test double of defaultServiceManager(): a settable process-wide registry.
#include "tests/support/in_process_platform.h"

#include <mutex>

namespace quenda {
namespace {

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}
sp<IServiceManager>& currentRegistry() {
  static sp<IServiceManager> registry;
  return registry;
}

}  // namespace

namespace test_support {
void setDefaultServiceManager(sp<IServiceManager> registry) {
  std::lock_guard lock(registryMutex());
  currentRegistry() = std::move(registry);
}
}  // namespace test_support

sp<IServiceManager> defaultServiceManager() {
  std::lock_guard lock(registryMutex());
  return currentRegistry();
}

// An in-process registry has no endpoint that could be missing: no reason to give.
String8 defaultServiceManagerProblem() {
  return String8();
}

}  // namespace quenda
