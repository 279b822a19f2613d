// mardle status against a real registry and quenda-demo: the owner's user, pid and command
// line as the kernel and /proc tell them, the registry's record of the name, and what is
// left to say once the owner is killed.
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

// text as a regular expression that matches it alone.
std::string literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class StatusEndToEndTest : public EndToEndTest {};

// Every line of the record, with the parts that differ from run to run matched loosely: the
// endpoint's random part and the registration time.
TEST_F(StatusEndToEndTest, NamesTheDemosProcessUserAndCommandLine) {
  TestProcess demo = harness_.startDemo({"--broken"});
  ASSERT_TRUE(demo.running());
  const std::string pid = std::to_string(demo.pid());
  const std::string user =
      literal("  user: " + std::to_string(::getuid()) + (::getuid() == 0 ? " (root)" : ""));
  struct Case {
    const char* service;
    const char* interface;
    const char* definition;
    const char* dump;
  };
  const Case cases[] = {
      {"demo", "quenda.demo.IEcho", "yes", "yes"},
      {"demo.counter", "quenda.demo.ICounter", "yes", "yes"},
      {"demo.broken.hang", "quenda.demo.IHang", "no", "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    const ProcessResult result = mardle({"status", c.service});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::regex expected(
        std::string("Service ") + c.service + ": found\n" + user + "\n  pid: " + pid +
        "\n  command: " + literal(demoPath()) + " --broken\n  endpoint: @quenda\\." + pid +
        "\\.[0-9a-f]+ \\(handle [0-9]+\\)\n  registered: 20[0-9-]{8}T[0-9:.]{12}Z\n"
        "  interface: \\[" +
        literal(c.interface) + "\\]\n  definition: " + c.definition +
        "\n  dump handler: " + c.dump + "\n");
    EXPECT_TRUE(std::regex_match(result.out, expected)) << result.out;
  }
  const ProcessResult json = mardle({"--json", "status", "demo"});
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(std::regex_match(
      json.out, std::regex("\\{\"service\":\"demo\",\"found\":true,\"uid\":" +
                           std::to_string(::getuid()) + ",\"user\":\"[^\"]+\",\"pid\":" + pid +
                           ",\"process\":\"running\",\"command\":\\[\"" + literal(demoPath()) +
                           "\",\"--broken\"\\],\"endpoint\":\"@quenda\\." + pid +
                           "\\.[0-9a-f]+\",\"handle\":[0-9]+,\"registered\":\"[^\"]+\","
                           "\"descriptor\":\"quenda\\.demo\\.IEcho\",\"definition\":true,"
                           "\"dump\":true\\}\n")))
      << json.out;
}

TEST_F(StatusEndToEndTest, ANameNobodyHoldsIsNotFound) {
  EXPECT_EQ(mardle({"status", "nosuch"}), (ProcessResult{"Service nosuch: not found\n", "", 10}));
  EXPECT_EQ(mardle({"--json", "status", "nosuch"}),
            (ProcessResult{"{\"service\":\"nosuch\",\"found\":false}\n", "", 10}));
  EXPECT_EQ(mardle({"status"}),
            (ProcessResult{kUsage, "mardle: No service specified for status\n", 10}));
}

// The registry drops a connection's names when it closes, which the kernel does for a killed
// process before its parent can reap it. A status that reaches the registry before it has
// seen the hang-up still finds the record, and then says the process has exited: never is
// a dead registrant shown as running, and either way the status is 10.
TEST_F(StatusEndToEndTest, AKilledOwnerIsReportedGone) {
  TestProcess demo = harness_.startDemo();
  ASSERT_TRUE(demo.running());
  const std::string pid = std::to_string(demo.pid());
  demo.stop(SIGKILL);
  const ProcessResult result = mardle({"status", "demo"});
  EXPECT_EQ(result.status, 10);
  if (result.out != "Service demo: not found\n") {
    EXPECT_NE(result.out.find("\n  pid: " + pid + " (exited)\n  command: unknown\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "mardle: The process that registered service demo has exited\n");
  }
  EXPECT_TRUE(eventually(
      [&] {
        return mardle({"status", "demo"}).out == "Service demo: not found\n";
      },
      std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quenda::test_support
