// Choosing the registry on mardle's command line, against real registries: --registry wins
// over QUENDA_REGISTRY, --user finds a registry under XDG_RUNTIME_DIR, and options stand
// after the command word as well as before it.
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "base/child_process.h"
#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using RegistryChoiceEndToEndTest = EndToEndTest;

TEST_F(RegistryChoiceEndToEndTest, OptionsChooseTheRegistryWhereverTheyStand) {
  TestProcess demo = harness_.startDemo();
  ASSERT_TRUE(demo.running());
  const std::string registry = harness_.registryPath();
  const std::string absent = harness_.folder() + "/absent";
  const std::string misleading = "QUENDA_REGISTRY=" + absent;
  const ProcessResult listing = harness_.mardle({"list"});
  ASSERT_EQ(listing.status, 0);

  EXPECT_EQ(runProcess({mardlePath(), "--registry=" + registry, "list"}, {"QUENDA_REGISTRY="}),
            listing);
  EXPECT_EQ(runProcess({mardlePath(), "list", "--registry", registry}, {misleading}), listing);
  EXPECT_EQ(
      runProcess({mardlePath(), "check", "demo", "--json", "--registry=" + registry}, {misleading}),
      (ProcessResult{"{\"service\":\"demo\",\"found\":true}\n", "", 0}));
  // Nothing after a call's CODE is an option: "--json" is the string sent.
  EXPECT_EQ(
      runProcess({mardlePath(), "call", "--registry=" + registry, "demo", "1", "s16", "--json"},
                 {misleading}),
      (ProcessResult{"Result: Parcel(s16 \"--json\")\n", "", 0}));
  // When the chosen registry is not there, the second line says where and why, as ever.
  EXPECT_EQ(runProcess({mardlePath(), "list", "--registry=" + absent}, {}),
            (ProcessResult{"",
                           "mardle: Unable to get default service manager!\nmardle: " + absent +
                               ": No such file or directory\n",
                           20}));

  const auto started = Clock::now();
  EXPECT_EQ(harness_.mardle({"wait", "nosuch", "--timeout=300ms"}),
            (ProcessResult{"", "mardle: Timed out waiting for service nosuch\n", 10}));
  EXPECT_LT(Clock::now() - started, 20s);
}

TEST_F(RegistryChoiceEndToEndTest, TheUserRegistryLivesUnderXdgRuntimeDir) {
  const std::string runtime_folder = harness_.folder() + "/runtime";
  ASSERT_EQ(::mkdir(runtime_folder.c_str(), 0700), 0);
  ChildProcess user_registry;
  ASSERT_EQ(startRegistryDaemon({"--socket", runtime_folder + "/quenda/registry"}, &user_registry),
            0);
  const std::string runtime = "XDG_RUNTIME_DIR=" + runtime_folder;
  TestProcess demo = harness_.startDemo();
  ASSERT_TRUE(demo.running());

  // The user's registry is another one: demo is registered with the test's only.
  EXPECT_EQ(runProcess({mardlePath(), "--user", "check", "demo"},
                       {runtime, "QUENDA_REGISTRY=" + harness_.registryPath()}),
            (ProcessResult{"Service demo: not found\n", "", 0}));
  EXPECT_EQ(runProcess({mardlePath(), "list", "--user"}, {runtime}),
            (ProcessResult{"Found 0 services:\n", "", 0}));
  EXPECT_EQ(runProcess({mardlePath(), "list", "--user"}, {"XDG_RUNTIME_DIR="}),
            (ProcessResult{"",
                           "mardle: Unable to get default service manager!\n"
                           "mardle: $XDG_RUNTIME_DIR/quenda/registry: XDG_RUNTIME_DIR is not set\n",
                           20}));
  int status = 0;
  EXPECT_EQ(user_registry.stop(SIGTERM, 5s, &status), 0);
}

}  // namespace
}  // namespace quenda::test_support
