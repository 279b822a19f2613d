// Registries that live side by side: two private registries in two folders, and
// quenda-session, which gives one command a registry of its own.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

using IsolationEndToEndTest = EndToEndTest;

// The fixture's registry and a second ProcessHarness each run a registry of their own, so one name
// can be registered in both with different descriptors.
TEST_F(IsolationEndToEndTest, TwoRegistriesSeeOnlyTheirOwnNames) {
  ProcessHarness other;
  ASSERT_TRUE(other.registryStarted());
  // The same name in both, with a different object behind it.
  TestProcess mine = harness_.startService(
      {namedServicePath(), "shared", "test.IMine", "a.only", "test.IOnlyMine"});
  ASSERT_TRUE(mine.running());
  // "shared" in the other registry carries test.ITheirs, while this test's registry has test.IMine
  // under the same name.
  TestProcess theirs = other.startService({namedServicePath(), "shared", "test.ITheirs"});
  ASSERT_TRUE(theirs.running());
  // The "b." prefix puts the demo's six names into the other registry only, as b.demo,
  // b.demo.checksum and so on.
  TestProcess their_demo = other.startDemo({"--name-prefix", "b."});
  ASSERT_TRUE(their_demo.running());

  // The listing is sorted by name, so "a.only" comes before "shared", and the index counts from 0.
  EXPECT_EQ(mardle({"list"}), (ProcessResult{"Found 2 services:\n"
                                             "0\ta.only: [test.IOnlyMine]\n"
                                             "1\tshared: [test.IMine]\n",
                                             "", 0}));
  // Seven names: the demo's six under the "b." prefix plus "shared".
  EXPECT_EQ(other.mardle({"list"}),
            (ProcessResult{"Found 7 services:\n"
                           "0\tb.demo: [quenda.demo.IEcho]\n"
                           "1\tb.demo.checksum: [quenda.demo.IChecksum]\n"
                           "2\tb.demo.counter: [quenda.demo.ICounter]\n"
                           "3\tb.demo.intent: [quenda.demo.IIntentReceiver]\n"
                           "4\tb.demo.store: [quenda.demo.IKeyValueStore]\n"
                           "5\tb.demo.types: [quenda.demo.ITypes]\n"
                           "6\tshared: [test.ITheirs]\n",
                           "", 0}));
  // A name from the other registry is only reported as not found, which still exits 0.
  EXPECT_EQ(mardle({"check", "b.demo"}), (ProcessResult{"Service b.demo: not found\n", "", 0}));
  EXPECT_EQ(other.mardle({"check", "a.only"}),
            (ProcessResult{"Service a.only: not found\n", "", 0}));
  // Calling a name that is missing here fails with status 10 and nothing on standard output,
  // although the other registry answers the same call.
  EXPECT_EQ(mardle({"call", "b.demo", "1", "i32", "3"}),
            (ProcessResult{"", "mardle: Service b.demo does not exist\n", 10}));
  EXPECT_EQ(other.mardle({"call", "b.demo", "1", "i32", "3"}),
            (ProcessResult{"Result: Parcel(i32 3)\n", "", 0}));
}

// Runs commands inside quenda-session and gives back what they printed and their exit status.
class SessionEndToEndTest : public EndToEndTest {
 protected:
  // quenda-session -- COMMAND..., with mardle findable by name, and QUENDA_REGISTRY naming
  // this test's registry, which the session must replace with its own.
  ProcessResult session(const std::vector<std::string>& command) const {
    std::vector<std::string> argv = {sessionPath(), "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    // The folder of the mardle under test comes first in PATH, so the command word "mardle" finds
    // this binary ahead of any other; an unset PATH leaves only that folder.
    const std::string tool_folder = std::filesystem::path(mardlePath()).parent_path().string();
    const char* path = ::getenv("PATH");
    return runProcess(argv, {"PATH=" + tool_folder + ":" + (path ? path : ""),
                             "QUENDA_REGISTRY=" + harness_.registryPath()});
  }
};

// "outside" is registered in the fixture's registry, so listing 0 services shows that the session
// ignored the QUENDA_REGISTRY it was handed.
TEST_F(SessionEndToEndTest, CommandSeesAnEmptyRegistryOfItsOwn) {
  TestProcess outside = harness_.startService({namedServicePath(), "outside", "test.IOutside"});
  ASSERT_TRUE(outside.running());
  EXPECT_EQ(session({"mardle", "list"}), (ProcessResult{"Found 0 services:\n", "", 0}));
  EXPECT_EQ(session({"mardle", "check", "outside"}),
            (ProcessResult{"Service outside: not found\n", "", 0}));
}

// Both the failing statuses (10) and the success status (0), with their usage text, come back
// through the session unchanged.
TEST_F(SessionEndToEndTest, ExitStatusOfTheCommandPassesThrough) {
  EXPECT_EQ(session({"mardle", "call", "nosuch", "1"}),
            (ProcessResult{"", "mardle: Service nosuch does not exist\n", 10}));
  EXPECT_EQ(session({"mardle", "lists"}),
            (ProcessResult{kUsage, "mardle: Unknown command lists\n", 10}));
  EXPECT_EQ(session({"mardle", "-h"}), (ProcessResult{kUsage, "", 0}));
}

// The script's $1 is the test folder and $2 the demo binary; reading the named pipe blocks until
// the demo writes its ready line.
TEST_F(SessionEndToEndTest, ServiceAndToolInOneSessionReachEachOther) {
  // The script starts the demo, waits for its "ready" through a named pipe, calls it, and
  // stops it again whatever happened.
  const std::string script =
      "mkfifo \"$1/ready\" || exit 3\n"
      "\"$2\" > \"$1/ready\" &\n"
      "demo=$!\n"
      "trap 'kill $demo; wait $demo' EXIT\n"
      "read line < \"$1/ready\" || exit 4\n"
      "mardle call demo 3 i32 7 s16 hi || exit $?\n"
      "mardle list\n";
  // The demo registered in the session's registry, which mardle also reaches, so the call answers
  // and the list shows the demo's six names.
  EXPECT_EQ(session({"/bin/sh", "-c", script, "sh", harness_.folder(), demoPath()}),
            (ProcessResult{"Result: Parcel(i32 7, s16 \"hi\")\n"
                           "Found 6 services:\n"
                           "0\tdemo: [quenda.demo.IEcho]\n"
                           "1\tdemo.checksum: [quenda.demo.IChecksum]\n"
                           "2\tdemo.counter: [quenda.demo.ICounter]\n"
                           "3\tdemo.intent: [quenda.demo.IIntentReceiver]\n"
                           "4\tdemo.store: [quenda.demo.IKeyValueStore]\n"
                           "5\tdemo.types: [quenda.demo.ITypes]\n",
                           "", 0}));
}

}  // namespace
}  // namespace quenda::test_support
