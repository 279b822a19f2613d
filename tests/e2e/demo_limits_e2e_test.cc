// quenda-demo at its documented largest against a registry with default limits: every name
// of --many 20000, its fixed services and its broken ones is registered and found.
#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;

using DemoLimitsEndToEndTest = EndToEndTest;

TEST_F(DemoLimitsEndToEndTest, ManyAtItsLargestFitsTheDefaultLimits) {
  TestProcess demo = harness_.startService({demoPath(), "--many", "20000", "--broken"}, {}, 120s);
  ASSERT_TRUE(demo.running()) << "quenda-demo --many 20000 did not get ready";
  for (const char* name : {"demo", "demo.broken.hang", "demo.many.00000", "demo.many.19999"}) {
    EXPECT_EQ(mardle({"check", name}),
              (ProcessResult{std::string("Service ") + name + ": found\n", "", 0}));
  }
  EXPECT_EQ(mardle({"check", "demo.many.20000"}),
            (ProcessResult{"Service demo.many.20000: not found\n", "", 0}));
  EXPECT_EQ(demo.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace quenda::test_support
