// What the end-to-end suites share: a test with its own registry in a temporary folder, the
// whole outcome of one run compared in one expectation, mardle's usage text as a user sees
// it, and a bounded wait for conditions that another process brings about.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/process_harness.h"
#include "tests/support/expected_usage.h"

namespace quenda::test_support {

inline constexpr const char* kUsage = quenda::test_support::kExpectedUsage;

// The program that registers given names with given descriptors (named_service_main.cc).
const char* namedServicePath();

// Polls condition every few milliseconds until it holds or `bound` has passed; gives its
// last answer. Only for failure behaviour of other processes, with generous bounds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound);

// The names of a "mardle list" output, in the order printed; empty when it is not a listing.
std::vector<std::string> listedNames(const std::string& listing);

// Whether some thread of process pid is in a sleep system call: the sign that a service's
// handler that never answers has been reached.
bool anyThreadSleeping(pid_t pid);

// The uid of a second user for tests that need a stranger (quenda-stranger), made when
// missing; nullopt (the test then skips) when this process cannot make or become one.
std::optional<uid_t> strangerUid();

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(harness_.registryStarted()); }

  ProcessResult mardle(std::initializer_list<std::string> arguments) const {
    return harness_.mardle(arguments);
  }
  ProcessResult mardle(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& extra_environment) const;

  ProcessHarness harness_;
};

}  // namespace quenda::test_support
