// Faults survived, with real processes: a registry killed or stopped and started again under
// running services (their names come back by themselves, once each, and calls succeed), a
// name taken by someone else while the registry was away (left to its new holder), and a
// client killed in the middle of a call (the service stays healthy).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;

using RegistryRestartEndToEndTest = EndToEndTest;

const std::vector<std::string> kDemoNames = {"demo",        "demo.checksum", "demo.counter",
                                             "demo.intent", "demo.store",    "demo.types"};

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(RegistryRestartEndToEndTest, EveryNameComesBackOnceAfterTheRegistryIsKilledOrStopped) {
  TestProcess demo = harness_.startDemo({"--many", "50"});
  ASSERT_TRUE(demo.running());
  TestProcess other = harness_.startService({namedServicePath(), "other", "test.IOther"});
  ASSERT_TRUE(other.running());
  const ProcessResult before = mardle({"list"});
  ASSERT_EQ(before.status, 0);
  ASSERT_EQ(listedNames(before.out).size(), kDemoNames.size() + 50 + 1);
  ASSERT_EQ(mardle({"call", "demo.counter", "1"}).status, 0);

  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    EXPECT_EQ(harness_.stopRegistry(signal), signal == SIGKILL ? 128 + SIGKILL : 0);
    // With the registry gone nobody can be found; the services keep running.
    EXPECT_NE(mardle({"call", "demo.counter", "1"}).status, 0);
    ASSERT_TRUE(harness_.restartRegistry());

    // The same listing as before: every name once, each with its descriptor. The bound is
    // generous; the time it takes is a benchmark's business.
    ProcessResult after;
    EXPECT_TRUE(eventually(
        [&] {
          after = mardle({"list"});
          return after == before;
        },
        10s))
        << ::testing::PrintToString(after);
    // Calls reach the same service process, whose state survived.
    const ProcessResult call = mardle({"call", "demo.counter", "1"});
    EXPECT_EQ(call.status, 0) << call.err;
    EXPECT_EQ(mardle({"call", "other", "1"}), (ProcessResult{"Result: Parcel(i32 1)\n", "", 0}));
  }
  // Three increments went through, one before and one after each restart.
  EXPECT_EQ(mardle({"call", "demo.counter", "3"}).out, "Result: Parcel(i32 3)\n");
  EXPECT_EQ(demo.stop(SIGTERM), 0);
  EXPECT_EQ(other.stop(SIGTERM), 0);
}

TEST_F(RegistryRestartEndToEndTest, NameTakenWhileTheRegistryWasAwayIsLeftToItsNewHolder) {
  const std::string first_errors = harness_.folder() + "/first.err";
  TestProcess first = harness_.startService(
      {"/bin/sh", "-c", "exec \"$0\" shared test.IFirst mine test.IMine 2>\"$1\"",
       namedServicePath(), first_errors});
  ASSERT_TRUE(first.running());
  // Held still, the first service cannot notice the restart before the other one registers.
  ASSERT_TRUE(first.suspend());
  EXPECT_EQ(harness_.stopRegistry(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(harness_.restartRegistry());
  TestProcess second = harness_.startService({namedServicePath(), "shared", "test.ISecond"});
  ASSERT_TRUE(second.running());
  ASSERT_TRUE(first.resume());

  const std::string expected =
      "Found 2 services:\n0\tmine: [test.IMine]\n1\tshared: [test.ISecond]\n";
  ProcessResult listing;
  EXPECT_TRUE(eventually(
      [&] {
        listing = mardle({"list"});
        return listing.out == expected;
      },
      10s))
      << ::testing::PrintToString(listing);
  EXPECT_TRUE(eventually(
      [&] { return fileText(first_errors).find("\"shared\"") != std::string::npos; }, 10s))
      << fileText(first_errors);
  EXPECT_EQ(fileText(first_errors),
            "quenda: the name \"shared\" was registered by another process while the registry "
            "was away; it is no longer registered by this process\n");
  // Not fought over: a while later the second process still holds it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(mardle({"list"}).out, expected);
  EXPECT_EQ(first.stop(SIGTERM), 0);
  EXPECT_EQ(second.stop(SIGTERM), 0);
}

// Another user who asks for a name while its holder's process has not registered it again
// yet is refused: the restarted registry keeps it for the user that held it.
TEST_F(RegistryRestartEndToEndTest, AnotherUserCannotTakeANameWhileItsHolderComesBack) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run a service as another user";
  // The other user must reach the registry socket inside the test's folder.
  ASSERT_EQ(::chmod(harness_.folder().c_str(), 0755), 0);
  TestProcess holder = harness_.startService({namedServicePath(), "shared", "test.IHolder"});
  ASSERT_TRUE(holder.running());
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    // A killed registry leaves the names it wrote last; they are written once a second.
    if (signal == SIGKILL) {
      ASSERT_TRUE(eventually(
          [&] {
            return fileText(harness_.registryPath() + ".names").find(" shared\n") !=
                   std::string::npos;
          },
          10s));
    }
    // Held still, the holder cannot register again before the other user tries.
    ASSERT_TRUE(holder.suspend());
    harness_.stopRegistry(signal);
    ASSERT_TRUE(harness_.restartRegistry());
    TestProcess squatter =
        harness_.startService({"/usr/bin/setpriv", "--reuid=64993", "--regid=64993",
                               "--clear-groups", namedServicePath(), "shared", "test.ISquat"});
    EXPECT_FALSE(squatter.running()) << "another user took the name";
    ASSERT_TRUE(holder.resume());
    EXPECT_TRUE(eventually(
        [&] { return mardle({"list"}).out == "Found 1 services:\n0\tshared: [test.IHolder]\n"; },
        10s));
  }
  EXPECT_EQ(holder.stop(SIGTERM), 0);
}

TEST_F(RegistryRestartEndToEndTest, ClientKilledInTheMiddleOfACallLeavesTheServiceHealthy) {
  TestProcess demo = harness_.startDemo({"--broken"});
  ASSERT_TRUE(demo.running());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    BackgroundRun call = harness_.startMardle({"call", "demo.broken.hang", "1"});
    ASSERT_TRUE(call.started());
    ASSERT_TRUE(eventually([&] { return anyThreadSleeping(demo.pid()); }, 30s));
    ASSERT_EQ(::kill(call.pid(), SIGKILL), 0);
    EXPECT_EQ(call.finish().status, 128 + SIGKILL);
  }
  BackgroundRun slow = harness_.startMardle({"call", "demo.counter", "1"});
  ASSERT_TRUE(slow.started());
  ASSERT_EQ(::kill(slow.pid(), SIGKILL), 0);
  (void)slow.finish();

  // The killed increment may or may not have run; either way the next one is answered.
  const ProcessResult increment = mardle({"call", "demo.counter", "1"});
  EXPECT_EQ(increment.status, 0);
  EXPECT_TRUE(increment.out == "Result: Parcel(i32 1)\n" ||
              increment.out == "Result: Parcel(i32 2)\n")
      << increment.out;
  const ProcessResult listing = mardle({"list"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listedNames(listing.out).size(), kDemoNames.size() + 3);
  EXPECT_EQ(demo.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace quenda::test_support
