// How mardle ends when something else fails: a service killed while a call waits on it, a
// service that never answers, a service that hangs for one client while others use it, and
// a registry that is not there at all.
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using FailureEndToEndTest = EndToEndTest;

constexpr char kNoRegistryLine[] = "mardle: Unable to get default service manager!\n";

TEST_F(FailureEndToEndTest, ServiceKilledDuringACallEndsTheCallAndLosesItsNames) {
  TestProcess bystander =
      harness_.startService({namedServicePath(), "bystander", "test.IBystander"});
  ASSERT_TRUE(bystander.running());
  TestProcess demo = harness_.startDemo({"--broken"});
  ASSERT_TRUE(demo.running());
  ASSERT_FALSE(anyThreadSleeping(demo.pid()));

  BackgroundRun call = harness_.startMardle({"call", "demo.broken.hang", "1"});
  ASSERT_TRUE(call.started());
  // The call is pending once the handler that never answers is running.
  ASSERT_TRUE(eventually([&] { return anyThreadSleeping(demo.pid()); }, 30s))
      << "the call never reached the handler that does not answer";
  const auto killed_at = Clock::now();
  EXPECT_EQ(demo.stop(SIGKILL), 128 + SIGKILL);

  EXPECT_EQ(call.finish(), (ProcessResult{"Result: Parcel(status -32 \"dead object\")\n",
                                          "mardle: Transaction failed: dead object\n", 10}));
  // At once, not at the end of the 30 s limit on a transaction.
  EXPECT_LT(Clock::now() - killed_at, 10s);

  // The registry drops the dead process's names and keeps everyone else's.
  const ProcessResult only_bystander{"Found 1 services:\n0\tbystander: [test.IBystander]\n", "", 0};
  ProcessResult last;
  EXPECT_TRUE(eventually(
      [&] {
        last = mardle({"list"});
        return last == only_bystander;
      },
      2s))
      << ::testing::PrintToString(last);
  EXPECT_EQ(mardle({"check", "demo"}), (ProcessResult{"Service demo: not found\n", "", 0}));
  EXPECT_EQ(mardle({"call", "demo", "1"}),
            (ProcessResult{"", "mardle: Service demo does not exist\n", 10}));
}

TEST_F(FailureEndToEndTest, ServiceThatEndsNormallyLosesItsNames) {
  TestProcess demo = harness_.startDemo();
  ASSERT_TRUE(demo.running());
  ASSERT_EQ(listedNames(mardle({"list"}).out).size(), 6u);
  EXPECT_EQ(demo.stop(SIGTERM), 0);
  ProcessResult last;
  EXPECT_TRUE(eventually(
      [&] {
        last = mardle({"list"});
        return last == ProcessResult{"Found 0 services:\n", "", 0};
      },
      2s))
      << ::testing::PrintToString(last);
}

TEST_F(FailureEndToEndTest, ServiceThatNeverAnswersTimesOut) {
  TestProcess demo = harness_.startDemo({"--broken"});
  ASSERT_TRUE(demo.running());
  const auto started = Clock::now();
  EXPECT_EQ(mardle({"call", "demo.broken.hang", "1"}, {"QUENDA_TRANSACTION_TIMEOUT_MS=300"}),
            (ProcessResult{"Result: Parcel(status -110 \"timed out\")\n",
                           "mardle: Transaction failed: timed out\n", 10}));
  EXPECT_LT(Clock::now() - started, 10s);
}

TEST_F(FailureEndToEndTest, StoppedServiceListsFromTheRegistryAndDoesNotAnswerUntilItContinues) {
  TestProcess demo = harness_.startDemo();
  ASSERT_TRUE(demo.running());
  // A stopped process still has its connections accepted by the kernel, but answers nothing;
  // the listing is the registry's alone and does not ask it.
  ASSERT_TRUE(demo.suspend());
  const std::vector<std::string> short_limit = {"QUENDA_TRANSACTION_TIMEOUT_MS=300"};
  EXPECT_EQ(mardle({"list"}, short_limit),
            (ProcessResult{"Found 6 services:\n"
                           "0\tdemo: [quenda.demo.IEcho]\n"
                           "1\tdemo.checksum: [quenda.demo.IChecksum]\n"
                           "2\tdemo.counter: [quenda.demo.ICounter]\n"
                           "3\tdemo.intent: [quenda.demo.IIntentReceiver]\n"
                           "4\tdemo.store: [quenda.demo.IKeyValueStore]\n"
                           "5\tdemo.types: [quenda.demo.ITypes]\n",
                           "", 0}));
  EXPECT_EQ(mardle({"call", "demo", "1", "i32", "2"}, short_limit),
            (ProcessResult{"", "mardle: Service demo did not answer: timed out\n", 10}));
  ASSERT_TRUE(demo.resume());
  EXPECT_EQ(mardle({"call", "demo", "1", "i32", "2"}),
            (ProcessResult{"Result: Parcel(i32 2)\n", "", 0}));
}

TEST_F(FailureEndToEndTest, HangingCallDoesNotStallOtherClientsOfTheSameProcess) {
  TestProcess demo = harness_.startDemo({"--broken"});
  ASSERT_TRUE(demo.running());
  BackgroundRun hanging = harness_.startMardle({"call", "demo.broken.hang", "1"});
  ASSERT_TRUE(hanging.started());
  ASSERT_TRUE(eventually([&] { return anyThreadSleeping(demo.pid()); }, 30s))
      << "the call never reached the handler that does not answer";

  EXPECT_EQ(mardle({"call", "demo", "2", "i32", "9"}),
            (ProcessResult{"Result: Parcel(i32 9)\n", "", 0}));
  EXPECT_EQ(mardle({"call", "demo.counter", "1"}),
            (ProcessResult{"Result: Parcel(i32 1)\n", "", 0}));
  EXPECT_EQ(listedNames(mardle({"list"}).out).size(), 9u);

  // The first call waited all along: it ends only now, with its service.
  demo.stop(SIGKILL);
  EXPECT_EQ(hanging.finish(), (ProcessResult{"Result: Parcel(status -32 \"dead object\")\n",
                                             "mardle: Transaction failed: dead object\n", 10}));
}

// A process that closed its listener but keeps its registry connection, so its name stays
// listed: every command goes on, and only call, which needs the service, fails, naming it.
TEST_F(FailureEndToEndTest, UnreachableServiceIsTheServicesFailureNotTheRegistrys) {
  TestProcess honest = harness_.startService(
      {namedServicePath(), "a.before", "test.IBefore", "z.after", "test.IAfter"});
  ASSERT_TRUE(honest.running());
  TestProcess closed = harness_.startService({namedServicePath(), "gone", "test.IGone"},
                                             {"QUENDA_E2E_CLOSE_LISTENER=1"});
  ASSERT_TRUE(closed.running());

  EXPECT_EQ(mardle({"list"}), (ProcessResult{"Found 3 services:\n0\ta.before: [test.IBefore]\n"
                                             "1\tgone: [test.IGone]\n2\tz.after: [test.IAfter]\n",
                                             "", 0}));
  const ProcessResult json = mardle({"--json", "list"});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("{\"name\":\"z.after\",\"descriptor\":\"test.IAfter\"}]}"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(mardle({"check", "gone"}), (ProcessResult{"Service gone: found\n", "", 0}));
  EXPECT_EQ(mardle({"call", "gone", "1"}),
            (ProcessResult{"", "mardle: Service gone did not answer: dead object\n", 10}));
  EXPECT_EQ(closed.stop(SIGTERM), 0);
}

class NoRegistryEndToEndTest : public EndToEndTest {
 protected:
  // mardle with QUENDA_REGISTRY naming path.
  ProcessResult mardleAt(const std::string& path, const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {mardlePath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv, {"QUENDA_REGISTRY=" + path});
  }

  // A Unix socket bound at path, not yet listening; invalid on failure.
  static UniqueFd boundSocketAt(const std::string& path) {
    UniqueFd socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (!socket_fd.valid() || path.size() >= sizeof(address.sun_path))
      return UniqueFd();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
      return UniqueFd();
    return socket_fd;
  }

  // The fixed line, then the path and the reason.
  static std::string noRegistryLines(const std::string& path, const std::string& reason) {
    return std::string(kNoRegistryLine) + "mardle: " + path + ": " + reason + "\n";
  }

  void expectNoRegistryAt(const std::string& path, const std::string& reason) const {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"-h"}, {"-?"}, {"list"}, {"bogus"}, {"call", "demo", "1", "i32"}}) {
      EXPECT_EQ(mardleAt(path, arguments), (ProcessResult{"", noRegistryLines(path, reason), 20}))
          << "arguments: " << ::testing::PrintToString(arguments);
    }
  }
};

TEST_F(NoRegistryEndToEndTest, NothingAtThePathGivesStatus20AndNoUsage) {
  expectNoRegistryAt(harness_.folder() + "/nothing-here", "No such file or directory");
}

TEST_F(NoRegistryEndToEndTest, RegularFileAtThePathGivesStatus20) {
  const std::string path = harness_.folder() + "/not-a-socket";
  std::ofstream(path) << "registry\n";
  expectNoRegistryAt(path, "not a socket");
}

TEST_F(NoRegistryEndToEndTest, RelativePathIsRefusedWhateverItNames) {
  // Even where the relative path names a live registry from the working folder.
  expectNoRegistryAt("registry.sock", "not an absolute path");
}

TEST_F(NoRegistryEndToEndTest, SocketNobodyListensOnGivesStatus20) {
  // A socket file left behind by a process that bound it and went away.
  const std::string path = harness_.folder() + "/stale";
  ASSERT_TRUE(boundSocketAt(path).valid());
  expectNoRegistryAt(path, "Connection refused");
}

// A peer that is no registry: it takes the connection and hangs up without a word. The tool
// must not take that for a registry with no names.
TEST_F(NoRegistryEndToEndTest, PeerThatHangsUpIsNoRegistry) {
  const std::string path = harness_.folder() + "/hangs-up";
  UniqueFd listener = boundSocketAt(path);
  ASSERT_TRUE(listener.valid());
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"list"}, {"check", "demo"}}) {
    std::vector<std::string> argv = {mardlePath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    BackgroundRun run =
        startBackground(argv, {"QUENDA_REGISTRY=" + path, "QUENDA_TRANSACTION_TIMEOUT_MS=300"});
    ASSERT_TRUE(run.started());
    pollfd waiting = {listener.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 30'000), 1);
    UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    accepted.reset();
    // Whether the hang-up or the limit ends the query depends on the connection it took.
    const ProcessResult result = run.finish();
    EXPECT_EQ(result.status, 20);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err == noRegistryLines(path, "the registry did not answer: dead object") ||
                result.err == noRegistryLines(path, "the registry did not answer: timed out"))
        << result.err << "arguments: " << ::testing::PrintToString(arguments);
  }
}

// A peer that accepts connections (the kernel does, into the backlog) but never answers.
TEST_F(NoRegistryEndToEndTest, PeerThatNeverAnswersIsNoRegistry) {
  const std::string path = harness_.folder() + "/mute";
  UniqueFd listener = boundSocketAt(path);
  ASSERT_TRUE(listener.valid());
  ASSERT_EQ(::listen(listener.get(), 8), 0);
  const auto started = Clock::now();
  EXPECT_EQ(
      runProcess({mardlePath(), "list"},
                 {"QUENDA_REGISTRY=" + path, "QUENDA_TRANSACTION_TIMEOUT_MS=300"}),
      (ProcessResult{"", noRegistryLines(path, "the registry did not answer: timed out"), 20}));
  EXPECT_LT(Clock::now() - started, 10s);
}

TEST_F(NoRegistryEndToEndTest, RegistryThatWasStoppedIsNoLongerReached) {
  TestProcess service = harness_.startService({namedServicePath(), "solo", "test.ISolo"});
  ASSERT_TRUE(service.running());
  ASSERT_EQ(mardle({"check", "solo"}), (ProcessResult{"Service solo: found\n", "", 0}));
  ASSERT_EQ(::kill(harness_.registryPid(), SIGKILL), 0);
  // The killed daemon leaves its socket file behind; nothing answers there any more.
  EXPECT_TRUE(eventually(
      [&] {
        return mardle({"check", "solo"}) ==
               ProcessResult{"", noRegistryLines(harness_.registryPath(), "Connection refused"),
                             20};
      },
      5s));
}

}  // namespace
}  // namespace quenda::test_support

namespace quenda::test_support {
namespace {

// Ten names on one endpoint that accepts connections but never answers (its process is
// stopped: the kernel still queues connections for it). The listing asks no service, so
// they cost it nothing and list with the descriptors they were registered with.
TEST_F(FailureEndToEndTest, ListIsNotHeldHostageByNamesOnAnEndpointThatNeverAnswers) {
  std::vector<std::string> hostile_argv = {namedServicePath()};
  for (int i = 0; i < 10; ++i) {
    hostile_argv.push_back("mute." + std::to_string(i));
    hostile_argv.push_back("test.IMute");
  }
  TestProcess hostile = harness_.startService(hostile_argv);
  ASSERT_TRUE(hostile.running());
  TestProcess honest = harness_.startService(
      {namedServicePath(), "a.before", "test.IBefore", "z.after", "test.IAfter"});
  ASSERT_TRUE(honest.running());
  ASSERT_TRUE(hostile.suspend());

  const auto started = Clock::now();
  const ProcessResult listing = mardle({"list"});
  const auto took = Clock::now() - started;
  ASSERT_TRUE(hostile.resume());

  // A generous bound for a debug build: no descriptor query is waited on at all.
  EXPECT_LT(took, 2s);
  std::string expected = "Found 12 services:\n0\ta.before: [test.IBefore]\n";
  for (int i = 0; i < 10; ++i)
    expected += std::to_string(i + 1) + "\tmute." + std::to_string(i) + ": [test.IMute]\n";
  expected += "11\tz.after: [test.IAfter]\n";
  EXPECT_EQ(listing, (ProcessResult{expected, "", 0}));
  EXPECT_EQ(hostile.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace quenda::test_support

namespace quenda::test_support {
namespace {

// Another user's names on many processes that accept but never answer cost the listing
// nothing, and every name keeps its descriptor: nothing is quarantined by user.
TEST_F(FailureEndToEndTest, ListIsNotHeldHostageByAnotherUsersManySilentProcesses) {
  const std::optional<uid_t> stranger = strangerUid();
  if (!stranger.has_value())
    GTEST_SKIP() << "needs root to create and become a second user (quenda-stranger)";
  // The stranger must reach the registry socket inside the test's folder.
  ASSERT_EQ(::chmod(harness_.folder().c_str(), 0755), 0);
  const std::string as_stranger = "--reuid=" + std::to_string(*stranger);
  const std::string group = "--regid=" + std::to_string(*stranger);
  constexpr int kProcesses = 8;
  std::vector<TestProcess> silent;
  for (int i = 0; i < kProcesses; ++i) {
    const std::string prefix = "s" + std::to_string(i);
    silent.push_back(harness_.startService({"/usr/bin/setpriv", as_stranger, group,
                                            "--clear-groups", namedServicePath(), prefix + ".a",
                                            "test.IMute", prefix + ".b", "test.IMute"}));
    ASSERT_TRUE(silent.back().running()) << "the stranger's service did not start";
  }
  TestProcess own = harness_.startService({namedServicePath(), "z.root", "test.IRoot"});
  ASSERT_TRUE(own.running());
  for (TestProcess& process : silent)
    ASSERT_TRUE(process.suspend());

  const auto started = Clock::now();
  const ProcessResult listing = mardle({"list"});
  const auto took = Clock::now() - started;
  for (TestProcess& process : silent)
    process.resume();

  EXPECT_LT(took, 2s);
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listedNames(listing.out).size(), 2u * kProcesses + 1);
  EXPECT_NE(listing.out.find("\tz.root: [test.IRoot]\n"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("\ts7.b: [test.IMute]\n"), std::string::npos) << listing.out;
}

}  // namespace
}  // namespace quenda::test_support
