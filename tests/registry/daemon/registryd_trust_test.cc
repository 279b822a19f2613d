// Trust between users, tried as a hostile second user would against a registry run by root:
// taking over or squatting on names, pointing names at sockets that are not one's own, and
// the policy that says who may register which names. The second user is uid 65534 in forked
// children, so these tests need root; they skip otherwise.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "runtime/io/unix_socket.h"
#include "tests/registry/daemon/daemon_fixture.h"

extern char** environ;

namespace quenda::test_support {
namespace {

constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;
constexpr status_t kUnanswered = -100000;

// Becomes the other user for good: groups, then gid, then uid. With another group, as sg
// would give it one: its process group is then not the one the user database names.
bool becomeOtherUser(gid_t group = kOtherGroup) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0 &&
         ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
}

// What a child reports: a status, and for a name taken, its holder.
struct Report {
  int32_t status = kUnanswered;
  int32_t pid = 0;
  int32_t uid = 0;
};

// A forked child, as the other user or as this one, that runs body, reports, and then keeps
// running (and so keeps its connections and names) until released.
class Child {
 public:
  [[nodiscard]] bool start(bool as_other_user, const std::function<Report()>& body) {
    int to_parent[2];
    int from_parent[2];
    if (::pipe2(to_parent, O_CLOEXEC) != 0 || ::pipe2(from_parent, O_CLOEXEC) != 0)
      return false;
    UniqueFd report_read(to_parent[0]), report_write(to_parent[1]);
    UniqueFd release_read(from_parent[0]), release_write(from_parent[1]);
    pid_ = ::fork();
    if (pid_ < 0)
      return false;
    if (pid_ == 0) {
      release_write.reset();
      report_read.reset();
      Report report;
      if (!as_other_user || becomeOtherUser())
        report = body();
      (void)!::write(report_write.get(), &report, sizeof(report));
      char released;
      (void)!::read(release_read.get(), &released, 1);
      ::_exit(0);
    }
    report_write.reset();
    release_read.reset();
    release_ = std::move(release_write);
    return ::read(report_read.get(), &report_, sizeof(report_)) ==
           static_cast<ssize_t>(sizeof(report_));
  }

  const Report& report() const { return report_; }
  pid_t pid() const { return pid_; }

  ~Child() {
    release_.reset();
    if (pid_ > 0) {
      int ignored;
      ::waitpid(pid_, &ignored, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  UniqueFd release_;
  Report report_;
};

// Registers name at this process's own endpoint over a new connection to the registry, which
// stays open (and the name registered) for the life of the process.
Report registerOwnName(const std::string& socket_path, const std::string& name) {
  Report report;
  static RawClient client;
  if (RawClient::connect(socket_path, &client) != kOk)
    return report;
  NameHolder holder;
  report.status = addName(client, String16(name.c_str()), ownAddress(7), &holder);
  report.pid = holder.pid;
  report.uid = static_cast<int32_t>(holder.uid);
  return report;
}

status_t registerAt(const std::string& socket_path, const std::string& name,
                    const std::string& endpoint) {
  RawClient client;
  if (RawClient::connect(socket_path, &client) != kOk)
    return kUnanswered;
  return addName(client, String16(name.c_str()), ObjectAddress{endpoint, 1});
}

// Runs a program to its end, as the other user when asked, with QUENDA_REGISTRY set; gives
// its shell status (-1 when it had to be killed) and what it wrote to standard error.
int runProgram(bool as_other_user, const std::vector<std::string>& argv,
               const std::string& registry, std::string* errors) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
    return -1;
  UniqueFd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(write_end.get(), STDERR_FILENO);
    if (as_other_user && !becomeOtherUser())
      ::_exit(126);
    ::setenv("QUENDA_REGISTRY", registry.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execve(args[0], args.data(), environ);
    ::_exit(127);
  }
  write_end.reset();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  char buffer[512];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{read_end.get(), POLLIN, 0};
    if (::poll(&waiting, 1, 100) <= 0)
      continue;
    const ssize_t got = ::read(read_end.get(), buffer, sizeof(buffer));
    if (got <= 0)
      break;
    errors->append(buffer, static_cast<size_t>(got));
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      return -1;
    }
    ::usleep(10'000);
  }
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// A listening socket of this process at a path, with the given mode.
UniqueFd listenAtPath(const std::string& path, mode_t mode) {
  UniqueFd listener;
  if (listenOnEndpoint(path, Blocking::kNo, &listener) != kOk)
    return UniqueFd();
  if (::chmod(path.c_str(), mode) != 0)
    return UniqueFd();
  return listener;
}

// Whether anyone connected to listener (one pending connection is taken).
bool someoneConnected(int listener) {
  UniqueFd accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  return accepted.valid();
}

class TrustTest : public RegistryDaemonTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root to run a second client as another user (uid 65534)";
    RegistryDaemonTest::SetUp();
    // The other user must be able to reach the socket inside the private folder.
    ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);
  }

  std::string writePolicy(const std::string& text) {
    const std::string path = folder() + "/policy";
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }

  // The other user's attempt to register name at its own endpoint.
  Report otherUserRegisters(const std::string& name) {
    Child child;
    EXPECT_TRUE(child.start(true, [&] { return registerOwnName(socketPath(), name); }));
    return child.report();
  }
};

// --- Names are never taken over.

TEST_F(TrustTest, AnotherUserCannotTakeALiveNameAndLearnsWhoHoldsIt) {
  startDaemon();
  RawClient owner = connect();
  ASSERT_EQ(addName(owner, String16("owned"), ownAddress(1)), kOk);

  const Report intruder = otherUserRegisters("owned");
  EXPECT_EQ(intruder.status, kNameTaken);
  EXPECT_EQ(intruder.pid, ::getpid());
  EXPECT_EQ(intruder.uid, 0);
  EXPECT_EQ(findName(owner, "owned"), ownAddress(1));
}

TEST_F(TrustTest, RootCannotTakeANameAnotherUserHolds) {
  startDaemon();
  Child other;
  ASSERT_TRUE(other.start(true, [&] { return registerOwnName(socketPath(), "theirs"); }));
  ASSERT_EQ(other.report().status, kOk);
  RawClient root = connect();
  EXPECT_EQ(findOwner(root, "theirs"), kOtherUser);

  NameHolder holder;
  EXPECT_EQ(addName(root, String16("theirs"), ownAddress(2), &holder), kNameTaken);
  EXPECT_EQ(holder.pid, other.pid());
  EXPECT_EQ(holder.uid, kOtherUser);
  EXPECT_NE(findName(root, "theirs"), ownAddress(2));
}

TEST_F(TrustTest, ASecondServiceSaysWhichNameIsTakenAndByWhomAndExits1) {
  startDaemon();
  RawClient holder = connect();
  ASSERT_EQ(addName(holder, String16("demo"), ownAddress(1)), kOk);
  ASSERT_EQ(addName(holder, String16("example"), ownAddress(2)), kOk);
  const std::string by = "is taken by pid " + std::to_string(::getpid()) + " (uid 0)";

  std::string errors;
  EXPECT_EQ(runProgram(true, {QUENDA_DEMO_PATH}, socketPath(), &errors), 1);
  EXPECT_NE(errors.find("quenda-demo: name demo " + by), std::string::npos) << errors;
  errors.clear();
  EXPECT_EQ(runProgram(true, {QUENDA_EXAMPLE_SERVICE_PATH}, socketPath(), &errors), 1);
  EXPECT_NE(errors.find("example: name example " + by), std::string::npos) << errors;
  EXPECT_EQ(findName(holder, "demo"), ownAddress(1));
  EXPECT_EQ(findName(holder, "example"), ownAddress(2));
}

// --- The policy.

TEST_F(TrustTest, ThePolicySaysWhoMayRegisterWhichNames) {
  startDaemon({"--policy", writePolicy("# root anything, the other user's group its prefix\n"
                                       "allow user root any\n"
                                       "allow group 65534 prefix shared.\n"
                                       "deny user * any\n")});
  // While "example" is free (its service restarting), the other user cannot squat on it.
  EXPECT_EQ(otherUserRegisters("example").status, kPermissionDenied);
  EXPECT_EQ(otherUserRegisters("shared.thing").status, kOk);
  std::string errors;
  EXPECT_EQ(runProgram(true, {QUENDA_EXAMPLE_SERVICE_PATH}, socketPath(), &errors), 1);
  EXPECT_NE(errors.find("cannot register example: permission denied"), std::string::npos) << errors;

  RawClient root = connect();
  EXPECT_EQ(addName(root, String16("example"), ownAddress(1)), kOk);
}

TEST_F(TrustTest, SighupRereadsThePolicyAndKeepsTheOldOneWhenTheNewHasAMistake) {
  const std::string policy = writePolicy("allow user root any\n");
  startDaemon({"--policy=" + policy});
  EXPECT_EQ(otherUserRegisters("later").status, kPermissionDenied);

  // The file is read off the daemon's loop and put in force when read: wait for that.
  auto allowedSoon = [&](const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (otherUserRegisters(name).status == kOk)
        return true;
      ::usleep(10'000);
    }
    return false;
  };
  writePolicy("allow user root any\nallow user 65534 name later\nallow user 65534 name first\n");
  ASSERT_EQ(::kill(daemonPid(), SIGHUP), 0);
  EXPECT_TRUE(allowedSoon("first"));
  EXPECT_EQ(otherUserRegisters("later").status, kOk);

  // A mistake: the rules in force stay, before and after the file is read. The next good file
  // is read after it, so once that one is in force the bad one was seen and set aside.
  writePolicy("allow user root any\nallow user nobody-by-this-name any\n");
  ASSERT_EQ(::kill(daemonPid(), SIGHUP), 0);
  EXPECT_EQ(otherUserRegisters("later").status, kOk);
  EXPECT_EQ(otherUserRegisters("else").status, kPermissionDenied);
  ASSERT_TRUE(serving());
  writePolicy("allow user root any\nallow user 65534 name second\n");
  ASSERT_EQ(::kill(daemonPid(), SIGHUP), 0);
  EXPECT_TRUE(allowedSoon("second"));
  EXPECT_EQ(otherUserRegisters("else").status, kPermissionDenied);
}

// The user database gives uid 65534 the primary group 65534; a process of that user running
// with another group is still in it.
TEST_F(TrustTest, AGroupRuleHoldsWhateverGroupTheProcessRunsWith) {
  startDaemon({"--policy", writePolicy("deny group 65534 any\nallow user * any\n")});
  Child switched;
  ASSERT_TRUE(switched.start(false, [&] {
    Report report;
    if (becomeOtherUser(12345))
      report = registerOwnName(socketPath(), "evading");
    return report;
  }));
  EXPECT_EQ(switched.report().status, kPermissionDenied);
}

TEST_F(TrustTest, APolicyThatIsNoRegularFileIsRefusedWithoutWaitingOnIt) {
  const std::string fifo = folder() + "/fifo-policy";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string errors_file = folder() + "/errors";
  const std::string command = std::string("timeout 10 ") + registrydPath() + " --socket " +
                              socketPath() + " --policy " + fifo + " 2>" + errors_file;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream errors(errors_file);
  std::string line;
  std::getline(errors, line);
  EXPECT_EQ(line, "quenda-registryd: error: " + fifo + ": not a regular file");

  // On a reload the rules in force stay, and the daemon goes on serving.
  const std::string policy = writePolicy("allow user root any\n");
  startDaemon({"--policy", policy});
  ASSERT_EQ(::unlink(policy.c_str()), 0);
  ASSERT_EQ(::mkfifo(policy.c_str(), 0644), 0);
  ASSERT_EQ(::kill(daemonPid(), SIGHUP), 0);
  ASSERT_TRUE(serving());
  ASSERT_TRUE(serving());
  EXPECT_EQ(otherUserRegisters("still.refused").status, kPermissionDenied);
  RawClient root = connect();
  EXPECT_EQ(addName(root, String16("root.may"), ownAddress(1)), kOk);
}

TEST_F(TrustTest, APolicyWithAMistakeStopsTheDaemonAtStartNamingFileAndLine) {
  const std::string policy = writePolicy("# a comment\nallow user root any\nallow usr root any\n");
  const std::string errors_file = folder() + "/errors";
  const std::string command = std::string("timeout 10 ") + registrydPath() + " --socket " +
                              socketPath() + " --policy " + policy + " 2>" + errors_file;
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream errors(errors_file);
  std::string line;
  std::getline(errors, line);
  EXPECT_EQ(line, "quenda-registryd: error: " + policy + ":3: expected user or group after allow");
  struct stat ignored {};
  EXPECT_NE(::stat(socketPath().c_str(), &ignored), 0) << "the socket was left behind";
}

// --- Names survive a restart for their owners.

// Whether the daemon's names file holds a line for name (it is written once a second while
// names change, so a daemon that is killed leaves it behind).
bool namesFileHolds(const std::string& socket_path, const std::string& name) {
  std::ifstream file(socket_path + ".names");
  std::string line;
  while (std::getline(file, line)) {
    if (line.size() > name.size() &&
        line.compare(line.size() - name.size(), name.size(), name) == 0)
      return true;
  }
  return false;
}

TEST_F(TrustTest, AfterARestartEachNameIsKeptForItsUserUntilTheGracePeriodEnds) {
  for (const int signal_number : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    startDaemon({"--name-grace-ms", "60000"});
    RawClient root = connect();
    ASSERT_EQ(addName(root, String16("kept"), ownAddress(1)), kOk);
    {
      Child other;
      ASSERT_TRUE(other.start(true, [&] { return registerOwnName(socketPath(), "theirs"); }));
      ASSERT_EQ(other.report().status, kOk);
      if (signal_number == SIGKILL) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!namesFileHolds(socketPath(), "theirs") &&
               std::chrono::steady_clock::now() < deadline)
          ::usleep(20'000);
      }
      stopDaemon(signal_number);
    }
    root.close();

    startDaemon({"--name-grace-ms", "60000"});
    const Report squat = otherUserRegisters("kept");
    EXPECT_EQ(squat.status, kNameTaken);
    EXPECT_EQ(squat.pid, 0);  // kept for a user, held by no process yet
    EXPECT_EQ(squat.uid, 0);
    RawClient back = connect();
    NameHolder holder;
    EXPECT_EQ(addName(back, String16("theirs"), ownAddress(2), &holder), kNameTaken);
    EXPECT_EQ(holder.uid, kOtherUser);
    EXPECT_EQ(addName(back, String16("kept"), ownAddress(1)), kOk);
    // A name nobody held is anyone's.
    EXPECT_EQ(otherUserRegisters("new").status, kOk);
    back.close();
    stopDaemon(SIGTERM);
  }
}

TEST_F(TrustTest, AReservationEndsWithTheGracePeriod) {
  startDaemon();
  RawClient root = connect();
  ASSERT_EQ(addName(root, String16("kept"), ownAddress(1)), kOk);
  ASSERT_EQ(stopDaemon(SIGTERM), 0);
  root.close();
  startDaemon({"--name-grace-ms", "300"});
  const auto started = std::chrono::steady_clock::now();
  Report squat = otherUserRegisters("kept");
  const bool in_time = std::chrono::steady_clock::now() - started < std::chrono::milliseconds(300);
  if (in_time) {
    EXPECT_EQ(squat.status, kNameTaken);  // answered within the grace period
  }
  while (squat.status != kOk && std::chrono::steady_clock::now() - started < kPatience) {
    ::usleep(20'000);
    squat = otherUserRegisters("kept");
  }
  EXPECT_EQ(squat.status, kOk);
}

// --- Endpoints belong to whoever registers them.

TEST_F(TrustTest, AnotherUserCannotPointANameAtRootsSockets) {
  startDaemon();
  const std::string root_only = folder() + "/root-only";
  UniqueFd root_listener = listenAtPath(root_only, 0600);
  ASSERT_TRUE(root_listener.valid());
  UniqueFd abstract_listener;
  const std::string abstract = "@quenda.trust." + std::to_string(::getpid());
  ASSERT_EQ(listenOnEndpoint(abstract, Blocking::kNo, &abstract_listener), kOk);

  Child other;
  ASSERT_TRUE(other.start(true, [&] {
    Report report;
    report.status = registerAt(socketPath(), "a", root_only);
    report.pid = registerAt(socketPath(), "b", abstract);
    report.uid = registerAt(socketPath(), "c", socketPath());
    return report;
  }));
  EXPECT_EQ(other.report().status, kPermissionDenied);
  EXPECT_EQ(other.report().pid, kPermissionDenied);
  EXPECT_EQ(other.report().uid, kBadValue);
  // The root-only socket was judged by its file: nobody even connected to it.
  EXPECT_FALSE(someoneConnected(root_listener.get()));
  RawClient root = connect();
  EXPECT_EQ(findName(root, "a"), std::nullopt);
  EXPECT_EQ(findName(root, "b"), std::nullopt);
  EXPECT_EQ(findName(root, "c"), std::nullopt);
}

// A path accepted once may later lead elsewhere: each registration is checked anew.
TEST_F(TrustTest, AnEndpointIsCheckedAtEveryRegistration) {
  startDaemon();
  const std::string root_only = folder() + "/root-only";
  UniqueFd root_listener = listenAtPath(root_only, 0600);
  ASSERT_TRUE(root_listener.valid());
  const std::string own_folder = folder() + "/other";
  ASSERT_EQ(::mkdir(own_folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(own_folder.c_str(), kOtherUser, kOtherGroup), 0);
  const std::string endpoint = own_folder + "/endpoint";

  Child other;
  ASSERT_TRUE(other.start(true, [&] {
    Report report;
    RawClient client;
    UniqueFd listener = listenAtPath(endpoint, 0666);
    if (!listener.valid() || RawClient::connect(socketPath(), &client) != kOk)
      return report;
    report.status = addName(client, String16("before"), ObjectAddress{endpoint, 1});
    listener.reset();
    if (::unlink(endpoint.c_str()) != 0 || ::symlink(root_only.c_str(), endpoint.c_str()) != 0)
      return report;
    report.pid = addName(client, String16("after"), ObjectAddress{endpoint, 1});
    return report;
  }));
  EXPECT_EQ(other.report().status, kOk);
  EXPECT_EQ(other.report().pid, kPermissionDenied);
  RawClient root = connect();
  EXPECT_EQ(findName(root, "after"), std::nullopt);
}

TEST_F(TrustTest, MalformedOrForeignEndpointsAreRefusedEvenForRoot) {
  startDaemon();
  RawClient root = connect();
  const struct {
    const char* why;
    std::string endpoint;
    status_t expected;
  } cases[] = {
      {"relative path", "registry", kBadValue},
      {"NUL byte", std::string("@quenda\0x", 9), kBadValue},
      {"empty abstract name", "@", kBadValue},
      {"the registry's own socket", socketPath(), kBadValue},
      {"the registry's socket by another path", folder() + "/./registry", kBadValue},
      {"not a socket", "/etc/passwd", kPermissionDenied},
      {"nobody listens", "@quenda.trust.nobody", kDeadObject},
      {"no such file", folder() + "/missing", kDeadObject},
  };
  for (const auto& bad : cases) {
    const status_t answer = addName(root, String16("refused"), ObjectAddress{bad.endpoint, 1});
    // A NUL byte may already fail as a malformed parcel; either way nothing is registered.
    if (bad.endpoint.find('\0') == std::string::npos)
      EXPECT_EQ(answer, bad.expected) << bad.why;
    else
      EXPECT_NE(answer, kOk) << bad.why;
    EXPECT_EQ(findName(root, "refused"), std::nullopt) << bad.why;
  }
  // A symbolic link to one's own socket is not the socket.
  const std::string own = folder() + "/own";
  UniqueFd own_listener = listenAtPath(own, 0600);
  ASSERT_TRUE(own_listener.valid());
  ASSERT_EQ(::symlink(own.c_str(), (folder() + "/link").c_str()), 0);
  EXPECT_EQ(addName(root, String16("linked"), ObjectAddress{folder() + "/link", 1}),
            kPermissionDenied);
  EXPECT_EQ(addName(root, String16("direct"), ObjectAddress{own, 1}), kOk);
  EXPECT_TRUE(serving());
}

TEST_F(TrustTest, AnEndpointOfAnotherProcessNeedsThePolicysAnyProcess) {
  const std::string policy = writePolicy(
      "allow user root name shared any-process\n"
      "allow user root any\n");
  startDaemon({"--policy", policy});
  // Another process of the same user (root), listening on its own endpoint.
  const std::string endpoint = "@quenda.trust.other." + std::to_string(::getpid());
  Child listener;
  ASSERT_TRUE(listener.start(false, [&] {
    static UniqueFd held;
    Report report;
    report.status = listenOnEndpoint(endpoint, Blocking::kNo, &held);
    return report;
  }));
  ASSERT_EQ(listener.report().status, kOk);

  RawClient root = connect();
  EXPECT_EQ(addName(root, String16("mine"), ObjectAddress{endpoint, 1}), kPermissionDenied);
  EXPECT_EQ(addName(root, String16("shared"), ObjectAddress{endpoint, 1}), kOk);
  // The endpoint is known now; still only the rule with any-process lets it through.
  EXPECT_EQ(addName(root, String16("mine"), ObjectAddress{endpoint, 2}), kPermissionDenied);
}

TEST_F(TrustTest, AnEndpointThatAcceptsNothingCannotStallTheRegistry) {
  startDaemon();
  // A listener whose queue is full and is never served.
  const std::string endpoint = "@quenda.trust.full." + std::to_string(::getpid());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, endpoint.data() + 1, endpoint.size() - 1);
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + endpoint.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  std::vector<UniqueFd> fillers;
  for (int i = 0; i < 8; ++i) {
    UniqueFd filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
      break;
    fillers.push_back(std::move(filler));
  }
  ASSERT_FALSE(fillers.empty());

  RawClient root = connect();
  EXPECT_EQ(addName(root, String16("stalled"), ObjectAddress{endpoint, 1}), kTimedOut);
  EXPECT_TRUE(serving());
}

}  // namespace
}  // namespace quenda::test_support
