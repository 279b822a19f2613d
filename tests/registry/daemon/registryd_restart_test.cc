// Reservations across many restarts: a keeper's names are written at each stop and kept for
// it after each start, however the daemon's user changes between runs (root, then an
// unprivileged user, as when the packaged unit takes over from a daemon root ran by hand),
// while a squatter of another user keeps trying to take them and other names come and go.
// Needs root (to run the daemon and the squatter under other ids) and setpriv; skips
// without them.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/child_process.h"
#include "base/temp_directory.h"
#include "testing/process_harness.h"
#include "tests/registry/daemon/raw_client.h"

namespace quenda::test_support {
namespace {

// Stand-in ids (no account needed): the unprivileged daemon's user and the squatter's.
constexpr uid_t kDaemonUser = 64980;
constexpr uid_t kSquatter = 64981;
// 200 restarts take about 5 s in a debug build; the count is the one a
// report of lost reservations asked for, since the loss it saw came twice in 45 starts.
constexpr int kRestarts = 200;
const std::vector<std::string> kKept = {"kept.a", "kept.b", "kept.c"};

// A child of the squatter's user that tries to register every kept name, over and over,
// reconnecting across restarts, until it is killed. It exits at once with status 1 if any
// registration of a kept name ever succeeds.
pid_t startSquatter(const std::string& registry) {
  const pid_t pid = ::fork();
  if (pid != 0)
    return pid;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kSquatter) != 0 || ::setuid(kSquatter) != 0)
    ::_exit(100);
  while (true) {
    RawClient client;
    if (RawClient::connect(registry, &client) != kOk) {
      ::usleep(1000);
      continue;
    }
    while (true) {
      bool connected = true;
      for (const std::string& name : kKept) {
        const status_t status = addName(client, String16(name.c_str()), ownAddress(1));
        if (status == kOk)
          ::_exit(1);
        connected = connected && status != kDeadObject && status != kTimedOut;
      }
      if (!connected)
        break;
      ::usleep(500);
    }
  }
}

TEST(RegistryRestartTest, NoReservationIsLostOverManyRestartsAndChangesOfUser) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "skipped: needs root, to run the daemon and a squatter as other users";
  if (::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "skipped: needs /usr/bin/setpriv (util-linux)";
  TempDirectory folder;
  ASSERT_EQ(TempDirectory::create("quenda-restart-test", &folder), 0);
  // The folder is the unprivileged daemon's, as the unit's runtime folder is.
  ASSERT_EQ(::chown(folder.path().c_str(), kDaemonUser, kDaemonUser), 0);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string registry = folder.file("registry");
  const std::vector<std::string> as_daemon_user = {"/usr/bin/setpriv",          "--reuid",
                                                   std::to_string(kDaemonUser), "--regid",
                                                   std::to_string(kDaemonUser), "--clear-groups"};
  const std::vector<std::string> options = {"--socket", registry,      "--name-grace-ms",
                                            "5000",     "--log-level", "error"};

  ChildProcess squatter;  // killed by its destructor on every way out
  for (int run = 0; run <= kRestarts; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ChildProcess daemon;
    // Every other run is root's, so that the user changes at each restart, both ways.
    ASSERT_EQ(startRegistryDaemon(options, &daemon,
                                  run % 2 == 0 ? std::vector<std::string>{} : as_daemon_user),
              0);
    RawClient keeper;
    ASSERT_EQ(RawClient::connect(registry, &keeper), kOk);
    for (const std::string& name : kKept)
      ASSERT_EQ(addName(keeper, String16(name.c_str()), ownAddress(1)), kOk) << name;
    if (!squatter.running()) {
      // Once the names are the keeper's: on a first start nothing is reserved yet.
      squatter = ChildProcess(startSquatter(registry));
      ASSERT_TRUE(squatter.running());
    }
    // A name that comes and goes before the stop: it is not kept, and nothing breaks.
    {
      RawClient passing;
      ASSERT_EQ(RawClient::connect(registry, &passing), kOk);
      ASSERT_EQ(
          addName(passing, String16(("passing." + std::to_string(run)).c_str()), ownAddress(1)),
          kOk);
    }
    daemon.signal(SIGTERM);
    int wait_status = 0;
    ASSERT_EQ(daemon.wait(&wait_status), 0);
    ASSERT_EQ(shellStatusOf(wait_status), 0);
    int squatter_status = 0;
    ASSERT_FALSE(squatter.tryWait(&squatter_status))
        << "the squatter ended, with wait status " << squatter_status << " (1: it took a name)";
  }
}

}  // namespace
}  // namespace quenda::test_support
