// A private registry with demo service processes, started under one CPU placement (every
// process inherits it). Names are spread over the processes; each quenda-demo registers its
// four demo services under its own prefix plus as many extra echo names as the share needs.
// Everything stops, by pid, when the rig is destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/cpu_pin.h"
#include "testing/process_harness.h"

namespace quenda::bench {

// The names one quenda-demo registers besides its --many ones: demo, demo.counter,
// demo.store, demo.intent, demo.types and demo.checksum. The list and restart figures check
// that every name is there, so a wrong count here fails them rather than skewing them.
inline constexpr int kNamesPerDemo = 6;

struct ServiceRig {
  Placement placement = Placement::kAllCpus;
  int names = 0;
  std::unique_ptr<test_support::ProcessHarness> harness;
  std::vector<test_support::TestProcess> services;

  // QUENDA_REGISTRY for a program run against this rig.
  std::string registryVariable() const;
};

// Places the calling thread, then starts a registry and `processes` quenda-demo processes
// holding `names` names in all; the first process (unprefixed) holds "demo". REQUIRES: names
// is a multiple of processes and each share is at least kNamesPerDemo. Null, with a message
// on standard error, when a piece does not start.
std::unique_ptr<ServiceRig> startServiceRig(Placement placement, int names, int processes);

}  // namespace quenda::bench
