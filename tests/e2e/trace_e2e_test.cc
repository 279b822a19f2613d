// mardle monitor following a service's calls through real processes: a call shows with its
// code, method name, caller and status, a failed one with its failure, payload bytes only
// when asked for, a service that comes after the monitor from its registration to its
// unregistration, and another user is refused the trace of root's service.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;

class TraceEndToEndTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    demo_ = harness_.startDemo();
    ASSERT_TRUE(demo_.running());
  }

  TestProcess startMonitor(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {mardlePath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return TestProcess::start(argv, {"QUENDA_REGISTRY=" + harness_.registryPath()});
  }

  // Makes the call (repeated, as the monitor cannot say when it is attached) until the monitor
  // prints a line that matches pattern; that line, or "" when none came.
  std::string callUntilShown(TestProcess& monitor, const std::vector<std::string>& call,
                             const std::regex& pattern) {
    for (int attempt = 0; attempt < 40; ++attempt) {
      mardle(call, {});
      std::optional<std::string> line;
      while ((line = monitor.nextLine(250ms))) {
        if (std::regex_match(*line, pattern))
          return *line;
      }
    }
    return "";
  }

  TestProcess demo_;
};

const std::string kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)";
const std::string kCaller = " uid " + std::to_string(::geteuid()) + R"( pid \d+)";

// A call that succeeds is shown in the test of a service that comes later, below.
TEST_F(TraceEndToEndTest, PrintsAFailedCallWithItsFailure) {
  TestProcess monitor = startMonitor({"monitor", "demo.counter"});
  const std::regex pattern(kTime + " call demo.counter code 77" + kCaller +
                           " bytes 48/0 status unknown transaction \\d+ us");
  EXPECT_NE(callUntilShown(monitor, {"call", "demo.counter", "77"}, pattern), "");
  EXPECT_EQ(monitor.stop(SIGTERM), 128 + SIGTERM);
}

TEST_F(TraceEndToEndTest, ShowsPayloadBytesOnlyWhenAskedFor) {
  TestProcess monitor = startMonitor({"--json", "monitor", "--payload", "demo.counter"});
  // add(5): the interface token, then the int32 5; the reply the int32 value. The counter
  // describes its interface, so both are also given decoded, by name.
  const std::regex pattern(R"(\{"time":".*","event":"call","service":"demo.counter","code":2,)"
                           R"("method":"add",.*"status":"ok","duration_us":\d+,)"
                           R"("request_payload":"04000000.*0100000005000000",)"
                           R"("reply_payload":"01000000[0-9a-f]{8}",)"
                           R"("request_values":\{"amount":\{"type":"i32","value":5\}\},)"
                           R"("reply_values":\{"value":\{"type":"i32","value":\d+\}\}\})");
  EXPECT_NE(callUntilShown(monitor, {"call", "demo.counter", "add", "5"}, pattern), "");
  EXPECT_EQ(monitor.stop(SIGTERM), 128 + SIGTERM);
}

// The service comes after the monitor: its registration, a call, and its unregistration.
TEST(TraceLaterServiceEndToEndTest, PrintsRegistrationCallAndUnregistration) {
  ProcessHarness harness;
  ASSERT_TRUE(harness.registryStarted());
  TestProcess monitor = TestProcess::start({mardlePath(), "monitor", "demo.counter"},
                                           {"QUENDA_REGISTRY=" + harness.registryPath()});
  const std::string who = " uid " + std::to_string(::geteuid()) + " pid ";
  // The monitor cannot say when it follows the registry: a demo is started until the monitor
  // shows its registration (an earlier attempt's lines are told apart by the pid).
  TestProcess demo;
  for (int attempt = 0; attempt < 20 && !demo.running(); ++attempt) {
    TestProcess started = harness.startDemo();
    ASSERT_TRUE(started.running());
    const std::string registered = "registered demo.counter" + who + std::to_string(started.pid());
    std::optional<std::string> line;
    while ((line = monitor.nextLine(1s)) && !line->ends_with(registered)) {
    }
    if (line.has_value())
      demo = std::move(started);
  }
  ASSERT_TRUE(demo.running()) << "the monitor never printed the registration";

  const std::regex call(kTime + " call demo.counter code 1 \\(increment\\)" + kCaller +
                        " bytes 48/8 status ok \\d+ us");
  bool shown = false;
  for (int attempt = 0; attempt < 40 && !shown; ++attempt) {
    harness.run({mardlePath(), "call", "demo.counter", "increment"}, {});
    std::optional<std::string> line;
    while (!shown && (line = monitor.nextLine(250ms)))
      shown = std::regex_match(*line, call);
  }
  EXPECT_TRUE(shown) << "the monitor never printed the call";

  const std::string unregistered = "unregistered demo.counter" + who + std::to_string(demo.pid());
  demo.stop();
  std::optional<std::string> line;
  while ((line = monitor.nextLine()) && !line->ends_with(unregistered)) {
  }
  EXPECT_TRUE(line.has_value()) << "the monitor never printed the unregistration";
  EXPECT_EQ(monitor.stop(SIGTERM), 128 + SIGTERM);
}

TEST_F(TraceEndToEndTest, AnotherUserIsRefusedTheTraceOfRootsService) {
  const std::optional<uid_t> stranger = strangerUid();
  if (!stranger.has_value())
    GTEST_SKIP() << "needs root to create and become a second user (quenda-stranger)";
  // The stranger must reach the registry socket inside the test's folder.
  ASSERT_EQ(::chmod(harness_.folder().c_str(), 0755), 0);
  const ProcessResult refused =
      harness_.run({"/usr/bin/setpriv", "--reuid=" + std::to_string(*stranger),
                    "--regid=" + std::to_string(*stranger), "--clear-groups", mardlePath(),
                    "monitor", "--payload", "demo.counter"},
                   {});
  EXPECT_EQ(refused, (ProcessResult{"",
                                    "mardle: Cannot trace the calls of service demo.counter: "
                                    "permission denied\n",
                                    10}));
}

}  // namespace
}  // namespace quenda::test_support
