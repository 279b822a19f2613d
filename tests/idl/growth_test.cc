// Interfaces that grow (docs/interfaces.md): the two ages of growth_v1.qi and growth_v2.qi,
// each in its own process with its own generated code, call each other in both directions.
// An older reader skips the record fields it does not know, a newer one reads the fields it
// was not sent as zero, and a method the service does not have is an unknown transaction.
#include <gtest/gtest.h>

#include <string>

#include "testing/process_harness.h"

namespace quenda::test_support {
namespace {

struct GrowthCase {
  const char* client;
  const char* service;
  const char* lines;
};

TEST(InterfaceGrowth, EachAgeCallsTheOther) {
  const GrowthCase cases[] = {
      // The old client skips the tags the new service answers, and sent none: weight as sent.
      {QUENDA_GROWTH_V1_PATH, QUENDA_GROWTH_V2_PATH, "store k=3 j=4\n"},
      // The old service skips the tags it is sent and answers none; tally it does not have.
      {QUENDA_GROWTH_V2_PATH, QUENDA_GROWTH_V1_PATH, "store k=3 [] j=4 []\ntally status -56\n"},
      // Same ages, for the difference: the new service reads the tag and answers its own.
      {QUENDA_GROWTH_V2_PATH, QUENDA_GROWTH_V2_PATH, "store k=103 [t seen] j=4 [seen]\ntally 2\n"},
      {QUENDA_GROWTH_V1_PATH, QUENDA_GROWTH_V1_PATH, "store k=3 j=4\n"},
  };
  for (const GrowthCase& test : cases) {
    SCOPED_TRACE(std::string(test.client) + " against " + test.service);
    ProcessHarness harness;
    ASSERT_TRUE(harness.registryStarted());
    TestProcess service = harness.startService({test.service, "serve", "growth"});
    ASSERT_TRUE(service.running());
    const ProcessResult result = harness.run({test.client, "call", "growth"});
    EXPECT_EQ(result.out, test.lines) << result.err;
    EXPECT_EQ(result.status, 0);
  }
}

}  // namespace
}  // namespace quenda::test_support
