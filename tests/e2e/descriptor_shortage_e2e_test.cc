// mardle at its descriptor limit, through real processes (util-linux's prlimit lowers the
// limit of the mardle it starts): with room for the registry's connection alone, list and
// check answer in full from the registry and call tells that the service did not answer
// because mardle has no descriptor free;
// without even that room, the registry's own failure is named, with the reason.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

class DescriptorShortageEndToEndTest : public EndToEndTest {
 protected:
  // mardle with arguments, allowed `descriptors` open descriptors (0 to 2 are the standard
  // streams).
  ProcessResult limitedMardle(int descriptors, const std::vector<std::string>& arguments) const {
    const std::string limit = std::to_string(descriptors);
    std::vector<std::string> argv = {"prlimit", "--nofile=" + limit + ":" + limit, "--",
                                     mardlePath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return harness_.run(argv);
  }
};

TEST_F(DescriptorShortageEndToEndTest, EachCommandReportsWhatRanOut) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens descriptors of its own, at start and at exit.
  GTEST_SKIP() << "skipped: a descriptor limit tells nothing of mardle under the sanitizers";
#endif
  if (harness_.run({"prlimit", "--version"}).status != 0)
    GTEST_SKIP() << "skipped: prlimit (util-linux) is not installed";
  TestProcess demo = harness_.startDemo();
  ASSERT_TRUE(demo.running());
  const ProcessResult quiet_listing = mardle({"list"});
  ASSERT_EQ(quiet_listing.status, 0);
  // The fewest descriptors with which check reaches the registry: one past those mardle
  // inherits (the standard streams, and whatever the test runner leaves open).
  int enough = 3;
  while (enough < 64 && limitedMardle(enough, {"check", "demo"}).status != 0)
    ++enough;
  ASSERT_LT(enough, 64) << "mardle never reached the registry";
  const std::string no_registry =
      "mardle: Unable to get default service manager!\nmardle: " + harness_.registryPath() +
      ": Too many open files\n";
  struct Case {
    int descriptors;
    std::vector<std::string> arguments;
    ProcessResult expected;
  };
  const std::vector<Case> cases = {
      // Room for the registry's connection, nothing more.
      {enough, {"list"}, quiet_listing},
      {enough, {"--json", "list"}, mardle({"--json", "list"})},
      {enough, {"check", "demo"}, {"Service demo: found\n", "", 0}},
      {enough,
       {"call", "demo", "1", "i32", "5"},
       {"", "mardle: Service demo did not answer: too many open files\n", 10}},
      // Not even that: the registry is not reached, and mardle says so and why.
      {enough - 1, {"list"}, {"", no_registry, 20}},
      {enough - 1, {"check", "demo"}, {"", no_registry, 20}},
      {enough - 1, {"call", "demo", "1"}, {"", no_registry, 20}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.descriptors) + " descriptors: " + test.arguments.front() +
                 " " + test.arguments.back());
    EXPECT_EQ(limitedMardle(test.descriptors, test.arguments), test.expected);
  }
}

}  // namespace
}  // namespace quenda::test_support
