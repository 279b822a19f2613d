// The real mardle against a registry that answers as one (its descriptor) and then fails the
// question that matters: it stalls, answers with an error, or sends a reply that does not
// hold what was asked. None of these may pass for an empty registry or an unknown name.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "quenda/parcel.h"
#include "quenda/service_manager.h"
#include "testing/frames/frame_io.h"
#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

using namespace std::chrono_literals;

enum class Failure { kStall, kErrorStatus, kWrongReply };

// A registry stand-in on a socket in the test's folder, serving one connection on its own
// thread: it answers the descriptor query, then fails every other request the given way.
// Every wait is bounded, so the thread always ends; the destructor joins it.
class FailingRegistry {
 public:
  FailingRegistry(const std::string& path, Failure failure) : failure_(failure) {
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0 ||
        ::listen(listener_.get(), 4) != 0)
      listener_.reset();
    if (listener_.valid())
      thread_ = std::thread([this] { serveOneClient(); });
  }
  ~FailingRegistry() {
    if (thread_.joinable())
      thread_.join();
  }
  bool listening() const { return listener_.valid(); }

 private:
  void serveOneClient() {
    pollfd waiting = {listener_.get(), POLLIN, 0};
    if (::poll(&waiting, 1, 30'000) != 1)
      return;
    const UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const auto deadline = Clock::now() + 30s;
    wire::FrameHeader request;
    std::vector<uint8_t> payload;
    while (readFrame(client.get(), deadline, &request, &payload) == kOk) {
      Parcel reply;
      wire::FrameHeader answer{.kind = wire::FrameKind::kReply};
      if (request.code == kInterfaceQueryTransaction) {
        reply.writeString16(String16(kServiceManagerDescriptor));
      } else if (failure_ == Failure::kStall) {
        // Silent until the client gives up and hangs up.
        std::vector<uint8_t> ignored;
        static_cast<void>(readFrame(client.get(), deadline, &request, &ignored));
        return;
      } else if (failure_ == Failure::kErrorStatus) {
        answer.code = static_cast<uint32_t>(kNoMemory);
      } else {
        reply.writeString16(String16("neither an object nor a count"));
      }
      if (writeFrame(client.get(), answer,
                     answer.code == 0 ? reply.data() : std::span<const uint8_t>(), deadline) != kOk)
        return;
    }
  }

  Failure failure_;
  UniqueFd listener_;
  std::thread thread_;
};

class FailingRegistryEndToEndTest : public EndToEndTest {
 protected:
  ProcessResult mardleAgainst(Failure failure, const std::vector<std::string>& arguments) {
    const std::string path = harness_.folder() + "/failing-" + std::to_string(runs_++);
    FailingRegistry registry(path, failure);
    EXPECT_TRUE(registry.listening());
    std::vector<std::string> argv = {mardlePath(), "--timeout=1s"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv, {"QUENDA_REGISTRY=" + path});
  }

  int runs_ = 0;
};

TEST_F(FailingRegistryEndToEndTest, FailuresAreReportedWithStatus20) {
  const std::pair<Failure, const char*> cases[] = {{Failure::kStall, "timed out"},
                                                   {Failure::kErrorStatus, "no memory"},
                                                   {Failure::kWrongReply, "bad type"}};
  for (const auto& [failure, text] : cases) {
    SCOPED_TRACE(text);
    const ProcessResult failed{
        "", std::string("mardle: The service manager failed: ") + text + "\n", 20};
    EXPECT_EQ(mardleAgainst(failure, {"check", "demo"}), failed);
    EXPECT_EQ(mardleAgainst(failure, {"list"}), failed);
    EXPECT_EQ(mardleAgainst(failure, {"call", "demo", "1"}), failed);
    EXPECT_EQ(mardleAgainst(failure, {"--json", "list"}), failed);
  }
}

}  // namespace
}  // namespace quenda::test_support
