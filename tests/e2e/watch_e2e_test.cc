// mardle wait and mardle monitor against a real registry and real services: wait returns
// when a service starts later and fails with status 10 when its time passes; monitor prints
// a registration and, when the service stops, the unregistration, only for the names it was
// given, as text or JSON lines.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

using WatchEndToEndTest = EndToEndTest;

TEST_F(WatchEndToEndTest, WaitReturnsWhenTheServiceStartsLater) {
  BackgroundRun waiting = harness_.startMardle({"--timeout=30s", "wait", "late"});
  ASSERT_TRUE(waiting.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  TestProcess service = harness_.startService({namedServicePath(), "late", "test.ILate"});
  ASSERT_TRUE(service.running());
  EXPECT_EQ(waiting.finish(std::chrono::seconds(20)),
            (ProcessResult{"Service late: found\n", "", 0}));
}

TEST_F(WatchEndToEndTest, WaitFailsWithStatus10WhenItsTimePasses) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(mardle({"--timeout=300ms", "wait", "never"}),
            (ProcessResult{"", "mardle: Timed out waiting for service never\n", 10}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

class MonitorEndToEndTest : public EndToEndTest {
 protected:
  // Starts mardle with arguments and returns once it follows the registry: a service named
  // "sync" is started until the monitor prints it (it cannot say when it has subscribed).
  TestProcess startMonitor(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {mardlePath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    TestProcess monitor = TestProcess::start(argv, {"QUENDA_REGISTRY=" + harness_.registryPath()});
    for (int attempt = 0; attempt < 20; ++attempt) {
      TestProcess sync = harness_.startService({namedServicePath(), "sync", "test.ISync"});
      EXPECT_TRUE(sync.running());
      // Only this attempt's sync counts: an earlier one's events (its unregistration above
      // all) may still be on their way, and are skipped.
      const auto ofThisSync = [pid = std::to_string(sync.pid())](const std::string& line) {
        return line.find("sync") != std::string::npos &&
               (line.ends_with(" pid " + pid) || line.ends_with("\"pid\":" + pid + "}"));
      };
      std::optional<std::string> line;
      while ((line = monitor.nextLine(std::chrono::milliseconds(500))) && !ofThisSync(*line)) {
      }
      if (line.has_value()) {
        // Its registration was seen; its unregistration is read too, so that the caller reads
        // only what comes after.
        sync.stop();
        while ((line = monitor.nextLine()) && !ofThisSync(*line)) {
        }
        EXPECT_TRUE(line.has_value()) << "sync's unregistration never came";
        return monitor;
      }
    }
    ADD_FAILURE() << "the monitor never printed a registration";
    return monitor;
  }

  // The line without its leading time, which is checked for its form.
  static std::string afterTime(const std::string& line) {
    // 2026-01-02T03:04:05.678Z
    EXPECT_GT(line.size(), 25u) << line;
    EXPECT_EQ(line.substr(10, 1), "T") << line;
    EXPECT_EQ(line.substr(23, 2), "Z ") << line;
    return line.size() > 25 ? line.substr(25) : line;
  }
};

TEST_F(MonitorEndToEndTest, PrintsRegistrationAndUnregistration) {
  TestProcess monitor = startMonitor({"monitor"});
  TestProcess service = harness_.startService({namedServicePath(), "watched", "test.IWatched"});
  ASSERT_TRUE(service.running());
  const std::string who =
      " uid " + std::to_string(::geteuid()) + " pid " + std::to_string(service.pid());
  EXPECT_EQ(afterTime(monitor.nextLine().value_or("")), "registered watched" + who);
  service.stop();
  EXPECT_EQ(afterTime(monitor.nextLine().value_or("")), "unregistered watched" + who);
  EXPECT_EQ(monitor.stop(SIGTERM), 128 + SIGTERM);
}

TEST_F(MonitorEndToEndTest, PrintsOnlyTheNamesGivenAsJsonLines) {
  TestProcess monitor = startMonitor({"--json", "monitor", "sync", "watched"});
  TestProcess other = harness_.startService({namedServicePath(), "other", "test.IOther"});
  ASSERT_TRUE(other.running());
  TestProcess service = harness_.startService({namedServicePath(), "watched", "test.IWatched"});
  ASSERT_TRUE(service.running());
  const std::string line = monitor.nextLine().value_or("");
  const std::string tail =
      ",\"event\":\"registered\",\"service\":\"watched\",\"uid\":" + std::to_string(::geteuid()) +
      ",\"pid\":" + std::to_string(service.pid()) + "}";
  EXPECT_EQ(line.rfind("{\"time\":\"", 0), 0u) << line;
  EXPECT_NE(line.find(tail), std::string::npos) << line << " does not end in " << tail;
  EXPECT_EQ(monitor.stop(SIGTERM), 128 + SIGTERM);
}

}  // namespace
}  // namespace quenda::test_support
