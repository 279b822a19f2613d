// The daemon under a service manager, as real processes: serving a socket passed through
// LISTEN_FDS (and keeping clients waiting, not failing, across a restart), started by
// systemd-socket-activate for its first client, telling readiness and stopping through
// NOTIFY_SOCKET, and its log lines (journal priorities, plain lines, --log-level). The daemon
// is started through /bin/sh so that its standard error can go to a file and descriptor 3 can
// be set; sh execs it, so the child's pid is the daemon's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/temp_directory.h"
#include "quenda/service_manager.h"
#include "runtime/io/unix_socket.h"
#include "tests/registry/daemon/daemon_fixture.h"
#include "tests/registry/daemon/raw_client.h"

extern char** environ;

namespace quenda::test_support {
namespace {

constexpr char kSocketActivateTool[] = "/usr/bin/systemd-socket-activate";

// Runs "$@" with standard error appended to $1 (shifted away first).
constexpr char kLoggedScript[] = "log=$1; shift; exec \"$@\" 2>>\"$log\"";
// As kLoggedScript, with descriptor $2 passed as descriptor 3 the way a service manager does.
constexpr char kPassedSocketScript[] =
    "log=$1; fd=$2; shift 2; exec 3<&\"$fd\"; [ \"$fd\" = 3 ] || eval \"exec $fd<&-\"; "
    "export LISTEN_PID=$$ LISTEN_FDS=1; exec \"$@\" 2>>\"$log\"";

// This process's environment without anything that would tie the daemon to a service manager.
std::vector<std::string> cleanEnvironment(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("JOURNAL_STREAM=", 0) != 0 && text.rfind("NOTIFY_SOCKET=", 0) != 0 &&
        text.rfind("LISTEN_", 0) != 0) {
      environment.push_back(text);
    }
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition())
      return true;
    ::usleep(10'000);
  }
  return condition();
}

class RegistrydServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TempDirectory::create("quenda-registryd-sm-test", &folder_), kOk);
    socket_path_ = folder_.path() + "/registry";
    log_path_ = folder_.path() + "/log";
    std::ofstream(log_path_).flush();
  }

  // Starts script with the log file, then arguments, under environment.
  ChildProcess startShell(const char* script, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, int inherit_fd = -1) {
    SpawnOptions options;
    options.argv = {"/bin/sh", "-c", script, "sh", log_path_};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = environment;
    options.inherit_fd = inherit_fd;
    options.stdin_from_null = true;
    options.end_with_parent = true;
    ChildProcess child;
    EXPECT_EQ(spawnProcess(options, &child), kOk);
    return child;
  }

  ChildProcess startOnPassedSocket(int listener) {
    return startShell(kPassedSocketScript, {std::to_string(listener), registrydPath()},
                      cleanEnvironment(), listener);
  }

  std::string log() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ::testing::AssertionResult logShows(const std::string& text) const {
    if (eventually([&] { return log().find(text) != std::string::npos; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" in the log:\n" << log();
  }

  static int stop(ChildProcess& child) {
    child.signal(SIGTERM);
    int wait_status = 0;
    return child.wait(&wait_status) == kOk ? shellStatusOf(wait_status) : -1;
  }

  ::testing::AssertionResult answersAt(const std::string& path, pid_t expected_pid) const {
    RawClient client;
    if (!eventually([&] { return RawClient::connect(path, &client) == kOk; }))
      return ::testing::AssertionFailure() << "nobody accepts at " << path;
    CallerIdentity peer;
    if (peerCredentials(client.fd(), &peer) != kOk || peer.pid != expected_pid)
      return ::testing::AssertionFailure() << "the peer is pid " << peer.pid;
    status_t status = kOk;
    listNames(client, &status);
    if (status != kOk)
      return ::testing::AssertionFailure() << "list failed: " << status;
    return ::testing::AssertionSuccess();
  }

  std::string client() const {
    return "uid " + std::to_string(::getuid()) + " pid " + std::to_string(::getpid());
  }

  TempDirectory folder_;
  std::string socket_path_;
  std::string log_path_;
};

TEST_F(RegistrydServiceManagerTest, PassedSocketIsServedAndClientsWaitAcrossARestart) {
  UniqueFd listener;
  ASSERT_EQ(listenOnEndpoint(socket_path_, Blocking::kYes, &listener), kOk);
  ChildProcess first = startOnPassedSocket(listener.get());
  // The kernel names whoever called listen() last as the peer. The daemon listens again on
  // the passed socket to set the queue's length, so once it serves, clients see its own pid,
  // not that of the service manager that passed the socket (here this test).
  EXPECT_TRUE(logShows("serving the registry on the socket passed by the service manager"));
  EXPECT_TRUE(answersAt(socket_path_, first.pid()));
  ASSERT_EQ(stop(first), 0);

  // The socket belongs to whoever passed it: the daemon leaves it in place.
  struct stat status;
  ASSERT_EQ(::lstat(socket_path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));

  // No daemon runs now, yet a client connects and its request waits for the next one.
  RawClient waiting;
  ASSERT_EQ(RawClient::connect(socket_path_, &waiting), kOk);
  const Parcel request = listRequest();
  ASSERT_EQ(waiting.sendFrame(transactionHeader(kListServiceNamesTransaction,
                                                static_cast<uint32_t>(request.dataSize())),
                              request.data()),
            kOk);
  ChildProcess second = startOnPassedSocket(listener.get());
  status_t reply_status = kBadValue;
  Parcel reply;
  ASSERT_EQ(waiting.readReply(&reply_status, &reply), kOk);
  EXPECT_EQ(reply_status, kOk);
  EXPECT_EQ(reply.readInt32(), 0);  // no names
  EXPECT_EQ(stop(second), 0);
}

TEST_F(RegistrydServiceManagerTest, StrayDescriptorThreeIsNotServed) {
  // Descriptor 3 is a file, not a listening socket: the daemon refuses to start.
  const std::string file_path = folder_.path() + "/not-a-socket";
  std::ofstream(file_path).flush();
  UniqueFd file(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  ChildProcess daemon = startOnPassedSocket(file.get());
  int wait_status = 0;
  ASSERT_EQ(daemon.wait(&wait_status), kOk);
  EXPECT_EQ(shellStatusOf(wait_status), 1);
  EXPECT_TRUE(logShows("the passed descriptor is not a listening Unix stream socket"));
}

TEST_F(RegistrydServiceManagerTest, SystemdSocketActivateStartsTheDaemonForTheFirstClient) {
  if (::access(kSocketActivateTool, X_OK) != 0)
    GTEST_SKIP() << kSocketActivateTool << " is not installed (Debian package systemd)";
  ChildProcess activator =
      startShell(kLoggedScript, {kSocketActivateTool, "-l", socket_path_, registrydPath()},
                 cleanEnvironment());
  // The tool waits for this first client, then becomes the daemon, which answers it. The
  // socket's file appears when the tool binds it, a moment before it listens: until then a
  // connect is refused.
  RawClient first;
  ASSERT_TRUE(eventually([&] { return RawClient::connect(socket_path_, &first) == kOk; })) << log();
  EXPECT_EQ(addName(first, "first.service"), kOk);
  EXPECT_EQ(findName(first, "first.service").has_value(), true);
  EXPECT_TRUE(answersAt(socket_path_, activator.pid()));
  EXPECT_TRUE(logShows("serving the registry on the socket passed by the service manager"));
  EXPECT_EQ(stop(activator), 0);
}

TEST_F(RegistrydServiceManagerTest, ReadinessAndStoppingAreNotified) {
  const std::string notify_path = folder_.path() + "/notify";
  UniqueFd notify(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(notify.valid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  notify_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(notify.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  const auto nextMessage = [&] {
    pollfd waiting{notify.get(), POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(kPatience.count())) != 1)
      return std::string("(nothing)");
    char buffer[256] = {};
    const ssize_t got = ::recv(notify.get(), buffer, sizeof(buffer) - 1, 0);
    return got < 0 ? std::string("(error)") : std::string(buffer, static_cast<size_t>(got));
  };

  ChildProcess daemon = startShell(kLoggedScript, {registrydPath(), "--socket", socket_path_},
                                   cleanEnvironment({"NOTIFY_SOCKET=" + notify_path}));
  EXPECT_EQ(nextMessage(), "READY=1\nSTATUS=serving");
  // Ready means ready: a client is answered at once, with no retry.
  RawClient client;
  ASSERT_EQ(RawClient::connect(socket_path_, &client), kOk);
  EXPECT_EQ(addName(client, "x"), kOk);
  daemon.signal(SIGTERM);
  EXPECT_EQ(nextMessage(), "STOPPING=1");
  int wait_status = 0;
  ASSERT_EQ(daemon.wait(&wait_status), kOk);
  EXPECT_EQ(shellStatusOf(wait_status), 0);
}

TEST_F(RegistrydServiceManagerTest, JournalLinesCarryPrioritiesForEachEvent) {
  struct stat log_file;
  ASSERT_EQ(::stat(log_path_.c_str(), &log_file), 0);
  const std::string journal_stream =
      "JOURNAL_STREAM=" + std::to_string(log_file.st_dev) + ":" + std::to_string(log_file.st_ino);
  ChildProcess daemon = startShell(kLoggedScript,
                                   {registrydPath(), "--socket", socket_path_, "--max-connections",
                                    "4", "--max-user-connections", "2"},
                                   cleanEnvironment({journal_stream}));
  ASSERT_TRUE(answersAt(socket_path_, daemon.pid()));
  RawClient registering;
  ASSERT_EQ(RawClient::connect(socket_path_, &registering), kOk);
  EXPECT_EQ(addName(registering, "good.name"), kOk);
  EXPECT_EQ(addName(registering, "bad\nname"), kBadValue);
  RawClient second;
  ASSERT_EQ(RawClient::connect(socket_path_, &second), kOk);
  status_t status = kBadValue;
  listNames(second, &status);
  ASSERT_EQ(status, kOk);
  RawClient over_the_limit;
  ASSERT_EQ(RawClient::connect(socket_path_, &over_the_limit), kOk);
  EXPECT_TRUE(over_the_limit.closedByPeer());
  const uint8_t garbage[32] = {0xde, 0xad};
  ASSERT_EQ(second.sendBytes(garbage), kOk);
  EXPECT_TRUE(second.closedByPeer());
  registering.close();

  EXPECT_TRUE(logShows("<5>serving the registry on " + socket_path_ + " (pid " +
                       std::to_string(daemon.pid())));
  EXPECT_TRUE(logShows("<6>registered \"good.name\" for " + client() + "\n"));
  EXPECT_TRUE(
      logShows("<4>refused to register \"bad\\u000aname\" for " + client() + ": not a valid name"));
  EXPECT_TRUE(
      logShows("<4>refused the client " + client() + ": its user is at its connection quota"));
  EXPECT_TRUE(logShows("<4>protocol error from " + client() + ": bad parcel; connection closed"));
  EXPECT_TRUE(logShows("<6>dropped 1 names of " + client() + ": its connection closed"));
  EXPECT_EQ(stop(daemon), 0);
  EXPECT_TRUE(logShows("<5>stopping on a termination signal\n<5>stopped\n"));
  // Transactions themselves are not logged: the lists and the lookups left no line.
  EXPECT_EQ(log().find("list"), std::string::npos) << log();
}

TEST_F(RegistrydServiceManagerTest, PlainLinesElsewhereAndTheLevelThresholdHolds) {
  // A journal stream that names another file: standard error is not the journal.
  ChildProcess daemon = startShell(
      kLoggedScript, {registrydPath(), "--socket", socket_path_, "--log-level", "warning"},
      cleanEnvironment({"JOURNAL_STREAM=0:0"}));
  ASSERT_TRUE(answersAt(socket_path_, daemon.pid()));
  RawClient client;
  ASSERT_EQ(RawClient::connect(socket_path_, &client), kOk);
  EXPECT_EQ(addName(client, "quiet"), kOk);
  EXPECT_EQ(addName(client, ""), kBadValue);
  EXPECT_TRUE(logShows("quenda-registryd: warning: refused to register \"\" for " + this->client() +
                       ": not a valid name\n"));
  EXPECT_EQ(stop(daemon), 0);
  const std::string text = log();
  EXPECT_EQ(text.find("registered \"quiet\""), std::string::npos) << text;
  EXPECT_EQ(text.find("serving"), std::string::npos) << text;
  EXPECT_EQ(text.find('<'), std::string::npos) << text;
}

TEST_F(RegistrydServiceManagerTest, SocketFolderIsMadeWhenMissing) {
  const std::string deep = folder_.path() + "/run/quenda/registry";
  ChildProcess daemon =
      startShell(kLoggedScript, {registrydPath(), "--socket", deep}, cleanEnvironment());
  EXPECT_TRUE(answersAt(deep, daemon.pid()));
  struct stat status;
  ASSERT_EQ(::stat((folder_.path() + "/run/quenda").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_EQ(stop(daemon), 0);

  // Where it may not: a file stands where a folder should be.
  std::ofstream(folder_.path() + "/file").flush();
  const std::string blocked = folder_.path() + "/file/sub/registry";
  ChildProcess refused =
      startShell(kLoggedScript, {registrydPath(), "--socket", blocked}, cleanEnvironment());
  int wait_status = 0;
  ASSERT_EQ(refused.wait(&wait_status), kOk);
  EXPECT_EQ(shellStatusOf(wait_status), 1);
  EXPECT_TRUE(logShows("cannot create " + folder_.path() + "/file/sub: Not a directory"));
}

}  // namespace
}  // namespace quenda::test_support
