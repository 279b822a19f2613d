// The wait command against the in-process registry, and the lines mardle monitor prints for
// registry events (text and JSON), with names from peers escaped.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/event_line.h"
#include "tests/support/registry_fixture.h"

namespace quenda::test_support {
namespace {

using WaitCommandTest = RegistryFixture;

TEST_F(WaitCommandTest, ReturnsOnceTheNameIsRegistered) {
  addObject("present", "demo.IDemo");
  // The name is already registered, so the wait returns at once with status 0.
  EXPECT_EQ(run({"wait", "present"}), (ProcessResult{"Service present: found\n", "", 0}));
  EXPECT_EQ(run({"--json", "wait", "present"}),
            (ProcessResult{"{\"service\":\"present\",\"found\":true}\n", "", 0}));

  // Registers the name 50 ms after the wait has begun, so run has to notice a later registration.
  // The 20 s limit only bounds a failure, and the join before the check ensures the thread has
  // finished.
  std::thread registrant([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    addObject("later", "demo.IDemo");
  });
  const ProcessResult waited = run({"--timeout=20s", "wait", "later"});
  registrant.join();
  EXPECT_EQ(waited, (ProcessResult{"Service later: found\n", "", 0}));
}

TEST_F(WaitCommandTest, TimeoutAndMissingNameAreCommandLineErrors) {
  EXPECT_EQ(run({"--timeout=50ms", "wait", "absent"}),
            (ProcessResult{"", "mardle: Timed out waiting for service absent\n", 10}));
  // With no name, usage goes to stdout and the error to stderr. Both this and the timeout end with
  // status 10.
  EXPECT_EQ(run({"wait"}), (ProcessResult{kUsage, "mardle: No service specified for wait\n", 10}));
}

// A name the registry would refuse can never be registered: waiting for it is an error at
// once, not a wait until the time limit (or for ever without one).
TEST_F(WaitCommandTest, NamesTheRegistryRefusesAreErrorsAtOnce) {
  struct Case {
    std::string name;
    std::string error;
  };
  // The 300-character name is over the 255-unit limit, and the control and format characters are
  // escaped when echoed. Each case gets a 2 s limit: a wait that started anyway would end with a
  // timeout message and fail the check.
  const std::vector<Case> cases = {
      {"", "\"\": it is empty"},
      {"a\x1b[2Jb", "\"a\\x1b[2Jb\": it holds U+001B, which no name may hold"},
      {std::string(300, 'n'),
       "\"" + std::string(300, 'n') + "\": it is longer than 255 UTF-16 code units"},
      {"a b", "\"a b\": it holds U+0020, which no name may hold"},
      {"a\u202eb", "\"a\\u{202e}b\": it holds U+202E, which no name may hold"},
      {"a\u200bb", "\"a\\u{200b}b\": it holds U+200B, which no name may hold"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(run({"--timeout=2s", "wait", test.name}),
              (ProcessResult{"", "mardle: Invalid service name " + test.error + "\n", 10}));
  }
}

// A registry that answers the monitor's requests from a script of batches, then fails with
// kTimedOut, which ends the monitor (so the test needs no signal).
class ScriptedEvents : public FixedServiceManager {
 public:
  // The entries go to FixedServiceManager, so a scripted registry can still hand out services, as
  // the busy-service test needs.
  explicit ScriptedEvents(std::vector<NameEventBatch> script, std::vector<Entry> entries = {})
      : FixedServiceManager(std::move(entries)), script_(std::move(script)) {}

  // The timeout is ignored. Batches come back in script order, and after the last one every
  // request fails with kTimedOut.
  status_t readNameEvents(std::optional<uint64_t> after, std::chrono::milliseconds,
                          NameEventBatch* batch) override {
    // A request with no cursor is recorded as -1.
    asked_after_.push_back(after.has_value() ? static_cast<int64_t>(*after) : -1);
    if (next_ == script_.size())
      return kTimedOut;
    *batch = script_[next_++];
    return kOk;
  }
  const std::vector<int64_t>& askedAfter() const { return asked_after_; }

 private:
  std::vector<NameEventBatch> script_;
  size_t next_ = 0;
  std::vector<int64_t> asked_after_;
};

// time_ms stays at its default, so these events print at the epoch in the expected lines.
NameEvent event(NameEventKind kind, const char* name) {
  NameEvent made;
  made.kind = kind;
  made.name = String16(name);
  made.uid = 7;
  made.pid = 8;
  return made;
}

using MonitorCommandTest = RegistryFixture;

TEST_F(MonitorCommandTest, PrintsTheNamesAskedForAndLostEventsUntilTheRegistryFails) {
  // A batch with no events whose last value becomes the first cursor (10).
  NameEventBatch start;
  start.last = 10;
  NameEventBatch first;
  first.last = 12;
  // Both a and b are registered, but the monitor was asked only for a, so only a is printed.
  first.events = {event(NameEventKind::kRegistered, "a"), event(NameEventKind::kRegistered, "b")};
  NameEventBatch lost;
  lost.last = 20;
  // The lost flag prints its warning line before the batch's own events.
  lost.lost = true;
  lost.events = {event(NameEventKind::kUnregistered, "a")};
  auto script = sp<ScriptedEvents>::make(std::vector<NameEventBatch>{start, first, lost});
  registry_ = script;
  setDefaultServiceManager(registry_);
  // The scripted kTimedOut ends the monitor with status 20 and names the failure.
  EXPECT_EQ(run({"monitor", "a"}),
            (ProcessResult{"1970-01-01T00:00:00.000Z registered a uid 7 pid 8\n"
                           "events lost: names may have come and gone unseen\n"
                           "1970-01-01T00:00:00.000Z unregistered a uid 7 pid 8\n",
                           "mardle: The service manager failed: timed out\n", 20}));
  // From the current number on, each request after the last event received.
  EXPECT_EQ(script->askedAfter(), (std::vector<int64_t>{-1, 10, 12, 20}));
}

// A process answers a trace it has no session for with kNoMemory: the line says so in words.
TEST_F(MonitorCommandTest, AServiceWithNoTraceSessionFreeIsNamedSo) {
  // A single empty batch, plus a service whose object answers with kNoMemory. The monitor stops
  // with status 10 before any event is read.
  registry_ =
      sp<ScriptedEvents>::make(std::vector<NameEventBatch>{NameEventBatch{}},
                               std::vector<FixedServiceManager::Entry>{
                                   {"busy", sp<RecordingObject>::make("demo.IBusy", kNoMemory)}});
  setDefaultServiceManager(registry_);
  EXPECT_EQ(run({"monitor", "busy"}),
            (ProcessResult{"",
                           "mardle: Cannot trace the calls of service busy: all of its trace "
                           "sessions are taken\n",
                           10}));
}

TEST_F(MonitorCommandTest, RegistryWithoutEventsEndsWithStatus20) {
  // A registry with no event support makes monitor fail with status 20, the same status as a
  // failing registry above.
  useFixedRegistry({});
  EXPECT_EQ(run({"monitor"}),
            (ProcessResult{"", "mardle: The registry sends no name events\n", 20}));
}

struct LineCase {
  const char* what;
  NameEventKind kind;
  std::u16string name;
  int64_t time_ms;
  std::string text;
  std::string json;
};

TEST(EventLine, TextAndJsonEscapeThePeersName) {
  const std::vector<LineCase> cases = {
      {"registered", NameEventKind::kRegistered, u"demo.echo", 1'700'000'000'123,
       "2023-11-14T22:13:20.123Z registered demo.echo uid 1000 pid 42",
       R"({"time":"2023-11-14T22:13:20.123Z","event":"registered","service":"demo.echo",)"
       R"("uid":1000,"pid":42})"},
      {"unregistered at the epoch", NameEventKind::kUnregistered, u"a", 0,
       "1970-01-01T00:00:00.000Z unregistered a uid 1000 pid 42",
       R"({"time":"1970-01-01T00:00:00.000Z","event":"unregistered","service":"a",)"
       R"("uid":1000,"pid":42})"},
      {"a control character", NameEventKind::kRegistered, u"x\x1b[2Jy", 0,
       "1970-01-01T00:00:00.000Z registered x\\x1b[2Jy uid 1000 pid 42",
       R"({"time":"1970-01-01T00:00:00.000Z","event":"registered","service":"x\u001b[2Jy",)"
       R"("uid":1000,"pid":42})"},
  };
  for (const LineCase& test : cases) {
    SCOPED_TRACE(test.what);
    NameEvent event;
    event.kind = test.kind;
    event.name = String16(test.name);
    event.uid = 1000;
    event.pid = 42;
    event.time_ms = test.time_ms;
    EXPECT_EQ(mardle::eventLine(event), test.text);
    EXPECT_EQ(mardle::eventJsonLine(event), test.json);
  }
  NameEvent reversed;
  reversed.name = String16(u"a\u202Eb");
  EXPECT_EQ(mardle::eventLine(reversed),
            "1970-01-01T00:00:00.000Z registered a\\u{202e}b uid 0 pid 0");
}

}  // namespace
}  // namespace quenda::test_support
