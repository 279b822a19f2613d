// The command line of quenda-demo, parsed by a pure function:
//   quenda-demo [--name-prefix PREFIX] [--many COUNT] [--broken] [--help] [--version]
// PREFIX goes before every registered name; COUNT (0 to kMaxManyNames) extra echo services
// are registered as PREFIX demo.many.00000 and up; --broken adds the misbehaving services.
#pragma once

#include <cstddef>
#include <string>

#include "quenda/status.h"

namespace quenda::demo {

// Enough for the registry benchmarks (10,000 names over a few processes), and within what
// the registry lets one connection register.
inline constexpr size_t kMaxManyNames = 20'000;

struct DemoOptions {
  std::string name_prefix;
  size_t many = 0;
  bool broken = false;
  bool help = false;
  bool version = false;
};

inline constexpr char kDemoUsage[] =
    "usage: quenda-demo [--name-prefix PREFIX] [--many COUNT] [--broken]\n"
    "       quenda-demo --help | --version\n";

// kBadValue with a one-line *error for an unknown option, a missing operand, an argument
// that is no option, or a COUNT that is not a whole number up to kMaxManyNames. Writes *options
// only on success.
[[nodiscard]] status_t parseDemoOptions(int argc, const char* const* argv, DemoOptions* options,
                                        std::string* error);

}  // namespace quenda::demo
