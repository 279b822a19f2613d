// Starting a registry and demo processes for the whole-process benchmarks.
#include "bench/service_rig.h"

#include <cstdio>

namespace quenda::bench {

std::string ServiceRig::registryVariable() const {
  return "QUENDA_REGISTRY=" + harness->registryPath();
}

// The placement is set before anything starts, so that the registry and every demo process inherit
// it; if it fails, nothing is started.
std::unique_ptr<ServiceRig> startServiceRig(Placement placement, int names, int processes) {
  if (!place(placement)) {
    std::fprintf(stderr, "bench: cannot set the CPU placement\n");
    return nullptr;
  }
  auto rig = std::make_unique<ServiceRig>();
  rig->placement = placement;
  rig->names = names;
  rig->harness = std::make_unique<test_support::ProcessHarness>();
  if (!rig->harness->registryStarted()) {
    std::fprintf(stderr, "bench: quenda-registryd did not start\n");
    return nullptr;
  }
  // Integer division: names 60 over processes 3 gives shares of 20, and each demo is asked for 20
  // - 6 = 14 extra names by --many.
  const int share = names / processes;
  for (int index = 0; index < processes; ++index) {
    std::vector<std::string> arguments = {"--many", std::to_string(share - kNamesPerDemo)};
    if (index > 0) {
      // The first process keeps the plain names and later ones get "p1.", "p2." and so on. The
      // longest such prefix for any int, "p-2147483648.", fits in 16 bytes.
      char prefix[16];
      std::snprintf(prefix, sizeof(prefix), "p%d.", index);
      arguments.push_back("--name-prefix");
      arguments.push_back(prefix);
    }
    test_support::TestProcess service = rig->harness->startDemo(arguments);
    if (!service.running()) {
      std::fprintf(stderr, "bench: quenda-demo %d of %d (%d names) did not start\n", index + 1,
                   processes, share);
      return nullptr;
    }
    rig->services.push_back(std::move(service));
  }
  return rig;
}

}  // namespace quenda::bench
