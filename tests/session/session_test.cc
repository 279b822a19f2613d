// The real quenda-session: exit statuses passed through, a private registry reachable inside
// and gone afterwards with its folder, and signals passed on to the command.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/child_process.h"
#include "base/temp_directory.h"
#include "testing/process_harness.h"

namespace quenda {
namespace {

using Clock = std::chrono::steady_clock;
// How long finish() and waitForFile() wait before giving up.
constexpr auto kPatience = std::chrono::seconds(20);

bool exists(const std::string& path) {
  struct stat status;
  // lstat does not follow links, so a dangling symlink also counts as existing.
  return ::lstat(path.c_str(), &status) == 0;
}

class SessionTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder for the files its commands write.
  void SetUp() override { ASSERT_EQ(TempDirectory::create("quenda-session-test", &folder_), 0); }

  [[nodiscard]] int start(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment_changes = {},
                          const std::string& program = test_support::sessionPath()) {
    SpawnOptions options;
    // The program path comes first in argv, followed by the session's own arguments and then the
    // command.
    options.argv = {program};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = environmentWith(environment_changes);
    // Returns spawnProcess's status; the callers treat only 0 as a started session held in
    // session_.
    return spawnProcess(options, &session_);
  }

  // The session's exit status; -1 when it had not ended within the patience.
  int finish() {
    // Polls every 5 ms instead of blocking, so a session that never ends fails the test after
    // kPatience rather than hanging it.
    const auto deadline = Clock::now() + kPatience;
    int wait_status = 0;
    while (Clock::now() < deadline) {
      if (session_.tryWait(&wait_status))
        return shellStatusOf(wait_status);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  int run(const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment_changes = {}) {
    // A spawn failure gives -1, the same value as a timeout, and no test expects -1 as an exit
    // status.
    if (start(arguments, environment_changes) != 0)
      return -1;
    return finish();
  }

  bool waitForFile(const std::string& path) {
    const auto deadline = Clock::now() + kPatience;
    // Waits for the file a command creates to show it has started.
    while (Clock::now() < deadline && !exists(path))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return exists(path);
  }

  std::string inFolder(const std::string& name) const { return folder_.path() + "/" + name; }

  TempDirectory folder_;
  ChildProcess session_;
};

TEST_F(SessionTest, TheCommandsExitStatusPassesThrough) {
  EXPECT_EQ(run({"sh", "-c", "exit 0"}), 0);
  EXPECT_EQ(run({"sh", "-c", "exit 3"}), 3);
  // A leading -- ends the session's options; the command after it runs as usual.
  EXPECT_EQ(run({"--", "sh", "-c", "exit 7"}), 7);
}

TEST_F(SessionTest, ACommandKilledBySignalGivesOneHundredTwentyEightPlusItsNumber) {
  // $$ is the shell's own pid, so the shell kills itself; SIGKILL is 9 in POSIX, so this expects
  // 137.
  EXPECT_EQ(run({"sh", "-c", "kill -KILL $$"}), 128 + SIGKILL);
  EXPECT_EQ(run({"sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
}

TEST_F(SessionTest, ACommandThatCannotStartGivesOneHundredTwentySeven) {
  // A path that does not exist, a name not found on PATH, and no command at all each give 127.
  EXPECT_EQ(run({"/nonexistent/command"}), 127);
  EXPECT_EQ(run({"no-such-command-for-quenda-tests"}), 127);
  EXPECT_EQ(run({}), 127) << "no command at all";
}

TEST_F(SessionTest, TheRegistryIsReachableInsideAndGoneAfterwards) {
  const std::string report = inFolder("probe.txt");
  // QUENDA_REGISTRY is set to a path that does not exist, to show that the session overrides it
  // for the command.
  ASSERT_EQ(run({QUENDA_REGISTRY_PROBE_PATH, report}, {"QUENDA_REGISTRY=/nonexistent/outer"}), 0);
  std::ifstream in(report);
  std::string registry_field, pid_field, names_field;
  in >> registry_field >> pid_field >> names_field;
  // The probe's report holds three whitespace-separated fields: registry= followed by a path, a
  // pid field with a four-character prefix, and names= followed by a count.
  ASSERT_EQ(registry_field.rfind("registry=", 0), 0u) << registry_field;
  // 9 is the length of "registry=".
  const std::string registry = registry_field.substr(9);
  EXPECT_NE(registry, "/nonexistent/outer") << "the session's own registry replaces any other";
  EXPECT_EQ(names_field, "names=0") << "a fresh registry";
  const pid_t daemon = std::stoi(pid_field.substr(4));
  ASSERT_GT(daemon, 0);

  // kill with signal 0 only checks whether the pid exists; ESRCH means the registry daemon had
  // already exited when run() returned.
  EXPECT_NE(::kill(daemon, 0), 0) << "the registry still runs";
  EXPECT_EQ(errno, ESRCH);
  // The registry's folder is the parent of its path, and it must be removed along with the
  // session.
  const std::string folder = std::filesystem::path(registry).parent_path();
  EXPECT_FALSE(exists(folder)) << folder;
}

TEST_F(SessionTest, EachSessionHasItsOwnRegistry) {
  ASSERT_EQ(run({QUENDA_REGISTRY_PROBE_PATH, inFolder("first")}), 0);
  ASSERT_EQ(run({QUENDA_REGISTRY_PROBE_PATH, inFolder("second")}), 0);
  std::string first, second;
  std::ifstream(inFolder("first")) >> first;
  std::ifstream(inFolder("second")) >> second;
  // Only the first field, registry= and its path, is read from each report; different paths show
  // separate registries.
  EXPECT_NE(first, second);
}

TEST_F(SessionTest, SigtermIsPassedOnToTheCommand) {
  const std::string started = inFolder("started");
  // The trap makes the shell exit 42 on SIGTERM, and the touch marks that the trap is in place
  // before the signal is sent.
  ASSERT_EQ(start({"sh", "-c",
                   "trap 'exit 42' TERM; touch " + started + "; while :; do sleep 0.05; done"}),
            0);
  ASSERT_TRUE(waitForFile(started));
  // The signal goes to the session process, so an exit status of 42 shows that the session passed
  // it on to the command.
  session_.signal(SIGTERM);
  EXPECT_EQ(finish(), 42) << "the command's own answer to SIGTERM";
}

TEST_F(SessionTest, WithoutADaemonToStartTheSessionGivesOneHundredTwentySeven) {
  // A copy of the session alone in the temporary folder, with PATH pointing only there, so it
  // finds no daemon either beside itself or on the path.
  const std::string lone_copy = inFolder("quenda-session");
  std::filesystem::copy_file(test_support::sessionPath(), lone_copy);
  ASSERT_EQ(::chmod(lone_copy.c_str(), 0755), 0);
  const std::string ran = inFolder("ran");
  // /bin/sh is given by its full path because the changed PATH no longer reaches it.
  ASSERT_EQ(start({"/bin/sh", "-c", "touch " + ran}, {"PATH=" + folder_.path()}, lone_copy), 0);
  EXPECT_EQ(finish(), 127);
  EXPECT_FALSE(exists(ran)) << "the command must not run without its registry";
}

}  // namespace
}  // namespace quenda
