// quenda-demo's entry: options, registration of every service, then serving.
#include "services/demo_main.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "quenda/serve.h"
#include "quenda/version.h"
#include "services/broken_services.h"
#include "services/checksum_service.h"
#include "services/counter_service.h"
#include "services/demo_options.h"
#include "services/echo_service.h"
#include "services/intent_receiver.h"
#include "services/key_value_service.h"
#include "services/types_service.h"

namespace quenda::demo {
namespace {

std::vector<std::pair<std::string, sp<IBinder>>> demoServices(const DemoOptions& options) {
  std::vector<std::pair<std::string, sp<IBinder>>> services = {
      {"demo", sp<EchoObject>::make()},      {"demo.counter", makeCounterService()},
      {"demo.store", makeKeyValueService()}, {"demo.intent", makeIntentReceiver()},
      {"demo.types", makeTypesService()},    {"demo.checksum", makeChecksumService()},
  };
  if (options.broken) {
    services.emplace_back("demo.broken.empty", makeEmptyDescriptorService());
    services.emplace_back("demo.broken.oversized", makeOversizedDescriptorService());
    services.emplace_back("demo.broken.hang", makeHangingService());
  }
  return services;
}

// Registers object under full_name; false, with the reason on standard error, when it is refused.
bool registerService(IServiceManager& registry, const std::string& full_name,
                     const sp<IBinder>& object) {
  NameHolder holder;
  const status_t status = registry.addService(String16(full_name.c_str()), object, &holder);
  if (status == kNameTaken) {
    std::fprintf(stderr, "quenda-demo: name %s is taken by pid %d (uid %u)\n", full_name.c_str(),
                 static_cast<int>(holder.pid), static_cast<unsigned>(holder.uid));
    return false;
  }
  if (status != kOk) {
    std::fprintf(stderr, "quenda-demo: cannot register %s: %s\n", full_name.c_str(),
                 statusToString(status));
    return false;
  }
  return true;
}

}  // namespace

int demoMain(int argc, char** argv) {
  DemoOptions options;
  std::string error;
  if (parseDemoOptions(argc, argv, &options, &error) != kOk) {
    std::fprintf(stderr, "quenda-demo: %s\n%s", error.c_str(), kDemoUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kDemoUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("quenda-demo %s\n", kVersionString);
    return 0;
  }
  sp<IServiceManager> registry = defaultServiceManager();
  if (registry == nullptr) {
    std::fprintf(stderr, "quenda-demo: no registry answers\n");
    return 1;
  }
  for (const auto& [name, object] : demoServices(options)) {
    if (!registerService(*registry, options.name_prefix + name, object))
      return 1;
  }
  // The many echo objects are made one at a time as they are registered, never gathered in a
  // list first: such a list would raise the process's peak by 40 bytes an object for nothing.
  for (size_t i = 0; i < options.many; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "demo.many.%05zu", i);
    if (!registerService(*registry, options.name_prefix + name, sp<EchoObject>::make()))
      return 1;
  }
  return serveUntilSignalled([] {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
  });
}

}  // namespace quenda::demo
