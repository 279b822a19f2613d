// mardle dump against a service that keeps every descriptor it is handed and writes terminal
// control sequences, and dumps that stall on their readers: the service ends up holding
// nothing of mardle's output, whoever reads that output sees its end when mardle ends, a
// terminal gets the sequences escaped, and one user's stalled dumps leave another user's
// calls to the same object alone.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/child_process.h"
#include "base/unique_fd.h"
#include "base/wire_format.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "runtime/calling/connection_pool.h"
#include "runtime/calling/remote_object.h"
#include "runtime/calling/socket_transport.h"
#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How many dumps of one user a serving process runs at once (platform/src/dump_admission.h).
constexpr int kDumpsInProgressPerUser = 2;

struct Ends {
  UniqueFd reader;
  UniqueFd writer;
};

Ends makePipe() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// A terminal: its controlling side to read, the other to hand to mardle as its output.
Ends makeTerminal() {
  UniqueFd control(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!control.valid() || ::grantpt(control.get()) != 0 || ::unlockpt(control.get()) != 0)
    return {};
  UniqueFd terminal(::open(::ptsname(control.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  return {std::move(control), std::move(terminal)};
}

// Everything fd gives until its end (a terminal's controlling side ends with EIO), or what
// came when `bound` ran out first; *ended says which.
std::string readUntilEnd(int fd, std::chrono::milliseconds bound, bool* ended) {
  const auto deadline = Clock::now() + bound;
  std::string text;
  *ended = false;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    struct pollfd ready {
      fd, POLLIN, 0
    };
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
      return text;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got <= 0) {
      *ended = true;
      return text;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
}

// Whether process pid holds a descriptor of the file `mine` describes.
bool holdsFile(pid_t pid, const struct stat& mine) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    struct stat held {};
    if (::stat(entry.path().c_str(), &held) == 0 && held.st_dev == mine.st_dev &&
        held.st_ino == mine.st_ino)
      return true;
  }
  return false;
}

class HostileDumpTest : public EndToEndTest {};

TEST_F(HostileDumpTest, TheServiceKeepsNothingOfMardlesOutputAndATerminalSeesNoControls) {
  TestProcess hostile = harness_.startService({namedServicePath(), "hostile", "test.IHostile"},
                                              {"QUENDA_E2E_KEEP_DUMPS=1"});
  ASSERT_TRUE(hostile.running());
  const std::string scribble = "\x1b[2J\x1b]2;owned\x07root# \ttab\n";
  const struct {
    bool terminal;
    std::vector<std::string> arguments;
    ProcessResult result;
  } cases[] = {
      {false, {"dump", "hostile"}, {scribble, "", 0}},
      // A terminal's own line discipline makes each newline a carriage return and a newline.
      {true, {"dump", "hostile"}, {"\\x1b[2J\\x1b]2;owned\\x07root# \ttab\r\n", "", 0}},
      // The service keeps the descriptor past mardle's limit: mardle's reader still sees the end.
      {false,
       {"--timeout=2s", "dump", "hostile", "hang"},
       {"", "mardle: Dump of hostile failed: timed out\n", 10}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.arguments.back() + (entry.terminal ? " on a terminal" : ""));
    Ends output = entry.terminal ? makeTerminal() : makePipe();
    Ends errors = makePipe();
    ASSERT_TRUE(output.writer.valid());
    std::vector<std::string> argv = {mardlePath()};
    argv.insert(argv.end(), entry.arguments.begin(), entry.arguments.end());
    SpawnOptions options;
    options.argv = argv;
    options.environment = environmentWith({"QUENDA_REGISTRY=" + harness_.registryPath()});
    options.stdout_fd = output.writer.get();
    options.stderr_fd = errors.writer.get();
    options.stdin_from_null = true;
    ChildProcess mardle;
    ASSERT_EQ(spawnProcess(options, &mardle), 0);
    struct stat given {};
    ASSERT_EQ(::fstat(output.writer.get(), &given), 0);
    output.writer.reset();
    errors.writer.reset();

    bool ended = false;
    ProcessResult seen;
    seen.out = readUntilEnd(output.reader.get(), 3s, &ended);
    EXPECT_TRUE(ended) << "mardle's output did not end within 3 s";
    int wait_status = 0;
    EXPECT_TRUE(eventually([&] { return mardle.tryWait(&wait_status); }, 5s));
    seen.err = readUntilEnd(errors.reader.get(), 1s, &ended);
    seen.status = shellStatusOf(wait_status);
    EXPECT_EQ(seen, entry.result);
    EXPECT_FALSE(holdsFile(hostile.pid(), given)) << "the service kept mardle's output";
  }
}

// Twelve dumps of one user into a full pipe that nobody reads: two wait on the object's
// workers until the service's limit, the other ten are answered at once, and another user's
// call to the same object is answered meanwhile.
TEST_F(HostileDumpTest, OneUsersStalledDumpsLeaveAnotherUsersCallsAlone) {
  TestProcess demo = harness_.startService({demoPath()}, {"QUENDA_TRANSACTION_TIMEOUT_MS=5000"});
  ASSERT_TRUE(demo.running());
  SocketTransport::install();
  const sp<IServiceManager> registry = serviceManagerFromBinder(connectToObject(
      {harness_.registryPath(), wire::kRegistryHandle}, ConnectionPool::instance()));
  ASSERT_NE(registry, nullptr);
  const sp<IBinder> counter = registry->findService(String16("demo.counter"));
  ASSERT_NE(counter, nullptr);
  Ends full = makePipe();
  const int flags = ::fcntl(full.writer.get(), F_GETFL);
  ASSERT_EQ(::fcntl(full.writer.get(), F_SETFL, flags | O_NONBLOCK), 0);
  const std::string fill(4096, 'x');
  while (::write(full.writer.get(), fill.data(), fill.size()) > 0) {
  }
  ASSERT_EQ(::fcntl(full.writer.get(), F_SETFL, flags), 0);

  constexpr int kDumps = 12;
  std::vector<status_t> statuses(kDumps, kOk);
  std::atomic<int> answered{0};
  std::vector<std::thread> dumps;
  for (int i = 0; i < kDumps; ++i) {
    dumps.emplace_back([&, i] {
      Parcel data;
      Parcel reply;
      statuses[i] = data.writeFileDescriptor(full.writer.get());
      if (statuses[i] == kOk)
        statuses[i] = counter->sendTransaction(kDumpTransaction, data, &reply, 0);
      ++answered;
    });
  }
  constexpr int kRefused = kDumps - kDumpsInProgressPerUser;
  EXPECT_TRUE(eventually([&] { return answered >= kRefused; }, 3s));

  const std::optional<uid_t> stranger = strangerUid();
  if (stranger.has_value()) {
    // The stranger must reach the registry socket inside the test's folder.
    ASSERT_EQ(::chmod(harness_.folder().c_str(), 0755), 0);
    const auto started = Clock::now();
    const ProcessResult call =
        harness_.run({"/usr/bin/setpriv", "--reuid=" + std::to_string(*stranger),
                      "--regid=" + std::to_string(*stranger), "--clear-groups", mardlePath(),
                      "call", "demo.counter", "get"});
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_EQ(call, (ProcessResult{"Result: value=0\n", "", 0}));
  }
  EXPECT_EQ(answered, kRefused) << "the stalled dumps did not wait for their reader";
  for (std::thread& dump : dumps)
    dump.join();
  std::vector<status_t> expected(kRefused, kNoMemory);
  expected.insert(expected.end(), kDumpsInProgressPerUser, kTimedOut);
  std::sort(statuses.begin(), statuses.end(), [](status_t a, status_t b) { return a > b; });
  EXPECT_EQ(statuses, expected);
  if (!stranger.has_value())
    GTEST_SKIP() << "needs root to create and become a second user (quenda-stranger)";
}

}  // namespace
}  // namespace quenda::test_support
