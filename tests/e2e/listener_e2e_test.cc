// mardle as a listener: a call hands out "@", the service calls it back one way, and mardle
// prints the events until --count of them arrived, or gives up at --timeout.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

using std::chrono::seconds;

class ListenerEndToEndTest : public EndToEndTest {};

TEST_F(ListenerEndToEndTest, PrintsTheEventsOfOtherCallsUntilTheCountThenTimesOutWithoutOne) {
  TestProcess source = harness_.startService({QUENDA_E2E_EVENTS_SERVICE_PATH, "test.events"});
  ASSERT_TRUE(source.running());

  BackgroundRun listening =
      harness_.startMardle({"--count=2", "call", "test.events", "subscribe", "@"});
  ASSERT_TRUE(source.waitForLine("subscribed"));
  EXPECT_EQ(mardle({"call", "test.events", "add", "40"}),
            (ProcessResult{"Result: value=40\n", "", 0}));
  EXPECT_EQ(mardle({"call", "test.events", "add", "2"}),
            (ProcessResult{"Result: value=42\n", "", 0}));
  EXPECT_EQ(
      listening.finish(seconds(10)),
      (ProcessResult{"Result: (no results)\nEvent: changed(value=40)\nEvent: changed(value=42)\n",
                     "", 0}));

  // By code, with the listener keyword, the events are shown undecoded; one is not two.
  BackgroundRun by_code =
      harness_.startMardle({"--timeout=2s", "--count=2", "call", "test.events", "1", "listener"});
  ASSERT_TRUE(source.waitForLine("subscribed"));
  EXPECT_EQ(mardle({"--oneway", "call", "test.events", "add", "1"}), (ProcessResult{"", "", 0}));
  EXPECT_EQ(by_code.finish(seconds(10)),
            (ProcessResult{"Result: Parcel()\nEvent: 1 Parcel(token \"test.IListener\", i32 43)\n",
                           "mardle: Timed out after 1 of 2 events\n", 10}));

  EXPECT_EQ(mardle({"--timeout=300ms", "call", "test.events", "subscribe", "@"}),
            (ProcessResult{"Result: (no results)\n", "mardle: Timed out with no event\n", 10}));
}

}  // namespace
}  // namespace quenda::test_support
