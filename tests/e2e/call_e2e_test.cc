// mardle call against the demo services in their own process: the reply as printed, what
// the services kept of earlier calls, and the ways a call is refused before anything is sent.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace quenda::test_support {
namespace {

class CallEndToEndTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    demo_ = harness_.startDemo({"--broken"});
    ASSERT_TRUE(demo_.running());
  }

  // The counter's value, read with a call of its own.
  ProcessResult counterValue() const { return mardle({"call", "demo.counter", "3"}); }

  TestProcess demo_;
};

ProcessResult result(const std::string& rendering) {
  return ProcessResult{"Result: " + rendering + "\n", "", 0};
}

// A transaction that failed: its Result line, then the error line, status 10.
ProcessResult failed(const std::string& status, const std::string& text) {
  return ProcessResult{"Result: Parcel(status " + status + " \"" + text + "\")\n",
                       "mardle: Transaction failed: " + text + "\n", 10};
}

ProcessResult doesNotExist(const std::string& name) {
  return ProcessResult{"", "mardle: Service " + name + " does not exist\n", 10};
}

TEST_F(CallEndToEndTest, OneRequestTravelsToTheEchoAndBack) {
  EXPECT_EQ(mardle({"call", "demo", "3", "i32", "7", "s16", "hi"}),
            result("Parcel(i32 7, s16 \"hi\")"));
}

TEST_F(CallEndToEndTest, EchoReturnsEveryArgumentKindAsItWasSent) {
  // Integers read as atoi reads them, an empty string that stays a string, a null reference.
  EXPECT_EQ(
      mardle({"call", "demo", "1", "i32", "-5", "i32", "abc", "i32", "12abc", "s16", "", "null"}),
      result("Parcel(i32 -5, i32 0, i32 12, s16 \"\", null)"));
  // Control characters that came back from a peer are escaped; UTF-8 text travels through
  // UTF-16 and back unchanged.
  EXPECT_EQ(mardle({"call", "demo", "1", "s16", "a\tb\"\\c\x01", "s16", "caf\xc3\xa9"}),
            result("Parcel(s16 \"a\\x09b\\\"\\\\c\\x01\", s16 \"caf\xc3\xa9\")"));
  // Only the token: nothing after it to echo.
  EXPECT_EQ(mardle({"call", "demo", "1"}), result("Parcel()"));
}

TEST_F(CallEndToEndTest, CodeIsReadAsADecimalInteger) {
  EXPECT_EQ(mardle({"call", "demo.counter", "1abc"}), result("Parcel(i32 1)"));
  EXPECT_EQ(mardle({"call", "demo.counter", "abc"}), failed("-56", "unknown transaction"));
  EXPECT_EQ(mardle({"call", "demo.counter", "-1"}), failed("-56", "unknown transaction"));
  // 0x5F4E5446 written in decimal is the descriptor query itself.
  EXPECT_EQ(mardle({"call", "demo.counter", "1598968902"}),
            result("Parcel(s16 \"quenda.demo.ICounter\")"));
  EXPECT_EQ(counterValue(), result("Parcel(i32 1)"));
}

TEST_F(CallEndToEndTest, CounterKeepsItsValueFromOneRunToTheNext) {
  EXPECT_EQ(counterValue(), result("Parcel(i32 0)"));
  EXPECT_EQ(mardle({"call", "demo.counter", "1"}), result("Parcel(i32 1)"));
  EXPECT_EQ(mardle({"call", "demo.counter", "2", "i32", "5"}), result("Parcel(i32 6)"));
  EXPECT_EQ(mardle({"call", "demo.counter", "2", "i32", "-10"}), result("Parcel(i32 -4)"));
  EXPECT_EQ(counterValue(), result("Parcel(i32 -4)"));
}

TEST_F(CallEndToEndTest, StorePutsGetsListsAndRemoves) {
  EXPECT_EQ(mardle({"call", "demo.store", "1", "s16", "colour", "s16", "blue"}),
            result("Parcel(i32 0)"));
  EXPECT_EQ(mardle({"call", "demo.store", "1", "s16", "colour", "s16", "red"}),
            result("Parcel(i32 1)"));
  EXPECT_EQ(mardle({"call", "demo.store", "1", "s16", "size", "s16", "9"}),
            result("Parcel(i32 0)"));
  EXPECT_EQ(mardle({"call", "demo.store", "2", "s16", "colour"}), result("Parcel(s16 \"red\")"));
  EXPECT_EQ(mardle({"call", "demo.store", "4"}),
            result("Parcel(i32 2, s16 \"colour\", s16 \"size\")"));
  EXPECT_EQ(mardle({"call", "demo.store", "3", "s16", "colour"}), result("Parcel(i32 1)"));
  EXPECT_EQ(mardle({"call", "demo.store", "3", "s16", "colour"}), result("Parcel(i32 0)"));
  EXPECT_EQ(mardle({"call", "demo.store", "2", "s16", "colour"}), result("Parcel(i32 -1)"));
}

TEST_F(CallEndToEndTest, FailedTransactionIsShownInTheResultAndEndsWithStatus10) {
  // The store wants strings; an integer is the wrong entry type.
  EXPECT_EQ(mardle({"call", "demo.store", "1", "i32", "4"}), failed("-84", "bad type"));
  EXPECT_EQ(mardle({"call", "demo.counter", "7"}), failed("-56", "unknown transaction"));
}

TEST_F(CallEndToEndTest, IntentArgumentsReachTheReceiverAsOneRecord) {
  EXPECT_EQ(mardle({"call", "demo.intent", "1", "intent"}),
            result("Parcel(s16 \"action\", i32 -1, s16 \"data\", i32 -1, s16 \"type\", i32 -1, "
                   "s16 \"launchFlags\", i32 0, s16 \"component\", i32 -1, s16 \"categories\", "
                   "i32 0)"));
  // A later key overrides an earlier one; "data==x" has value x, "type=a=b" has value a,
  // "component=" has none; unknown keys and keys without "=" are ignored; categories are
  // sent as a count and the names, empty names between commas skipped.
  EXPECT_EQ(mardle({"call", "demo.intent", "1", "intent", "action=go", "launchFlags=4",
                    "categories=a,,b,c", "data==x", "type=a=b", "component=", "colour=red", "i32",
                    "action=stop"}),
            result("Parcel(s16 \"action\", s16 \"stop\", s16 \"data\", s16 \"x\", s16 \"type\", "
                   "s16 \"a\", s16 \"launchFlags\", i32 4, s16 \"component\", i32 -1, "
                   "s16 \"categories\", i32 3, s16 \"a\", s16 \"b\", s16 \"c\")"));
  EXPECT_EQ(
      mardle({"call", "demo.intent", "1", "intent", "=component=pkg/.Main", "launchFlags=-3x"}),
      result("Parcel(s16 \"action\", i32 -1, s16 \"data\", i32 -1, s16 \"type\", i32 -1, "
             "s16 \"launchFlags\", i32 -3, s16 \"component\", s16 \"pkg/.Main\", "
             "s16 \"categories\", i32 0)"));
}

TEST_F(CallEndToEndTest, WideTypesTravelThroughTheTypesServiceAndTheEcho) {
  EXPECT_EQ(mardle({"call", "demo.types", "1", "i64", "-9223372036854775808"}),
            result("Parcel(i64 -9223372036854775808)"));
  EXPECT_EQ(mardle({"call", "demo.types", "2", "f64", "-1e-3"}), result("Parcel(f64 -0.001)"));
  EXPECT_EQ(mardle({"call", "demo.types", "3", "bool", "true"}), result("Parcel(bool true)"));
  EXPECT_EQ(mardle({"call", "demo.types", "4", "bytes", "00ff7f"}), result("Parcel(bytes 00ff7f)"));
  EXPECT_EQ(mardle({"call", "demo", "1", "f64", "inf", "bytes", "", "i64", "7", "bool", "false"}),
            result("Parcel(f64 inf, bytes \"\", i64 7, bool false)"));
  // Each code reads its own type and nothing else.
  EXPECT_EQ(mardle({"call", "demo.types", "1", "i32", "4"}), failed("-84", "bad type"));
  EXPECT_EQ(mardle({"call", "demo.types", "6", "bytes", std::string(2 * 4097, 'a')}),
            failed("-22", "bad value"));
}

TEST_F(CallEndToEndTest, MistypedWideOperandSendsNothing) {
  EXPECT_EQ(mardle({"call", "demo.counter", "2", "i64", "5x"}),
            (ProcessResult{kUsage, "mardle: invalid 64-bit integer for 'i64': 5x\n", 10}));
  EXPECT_EQ(mardle({"call", "demo.counter", "3"}), result("Parcel(i32 0)"));
}

// A descriptor goes to the service and one comes back, each shown as what it is; or it goes
// one way only.
TEST_F(CallEndToEndTest, DescriptorsTravelBothWays) {
  EXPECT_EQ(mardle({"call", "demo.types", "5", "fd", "/dev/null"}),
            result("Parcel(fd \"/dev/null\")"));
  EXPECT_EQ(mardle({"call", "demo.types", "7", "fd", "/dev/null"}), result("Parcel()"));
  EXPECT_EQ(mardle({"call", "demo.types", "6", "bytes", "6869"}), result("Parcel(fd pipe)"));
  EXPECT_EQ(mardle({"call", "demo.types", "3", "bool", "false"}), result("Parcel(bool false)"));
}

TEST_F(CallEndToEndTest, LargeRequestAndReplyTravelWhole) {
  // Four strings of 100,000 characters: 800 KB as UTF-16 each way, below the 1 MiB limit.
  const std::string text(100'000, 'x');
  std::string rendering = "Parcel(";
  for (int i = 0; i < 4; ++i)
    rendering += (i == 0 ? "s16 \"" : ", s16 \"") + text + "\"";
  rendering += ")";
  EXPECT_EQ(mardle({"call", "demo", "1", "s16", text, "s16", text, "s16", text, "s16", text}),
            result(rendering));
}

TEST_F(CallEndToEndTest, RequestOverTheLimitFailsAsTooLargeAndHarmsNothing) {
  const std::string text(100'000, 'x');
  std::vector<std::string> arguments = {"call", "demo", "1"};
  for (int i = 0; i < 6; ++i) {
    arguments.push_back("s16");
    arguments.push_back(text);
  }
  EXPECT_EQ(mardle(arguments, {}), failed("-27", "too large"));
  EXPECT_EQ(mardle({"call", "demo", "1", "i32", "1"}), result("Parcel(i32 1)"));
}

TEST_F(CallEndToEndTest, ConcurrentClientsShareOneCounter) {
  constexpr int kClients = 8;
  std::vector<BackgroundRun> runs;
  for (int i = 0; i < kClients; ++i) {
    runs.push_back(harness_.startMardle({"call", "demo.counter", "1"}));
    ASSERT_TRUE(runs.back().started());
  }
  // Every increment is seen exactly once: the replies are 1 to kClients in some order.
  std::set<std::string> replies;
  for (BackgroundRun& run : runs) {
    const ProcessResult outcome = run.finish();
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    replies.insert(outcome.out);
  }
  std::set<std::string> expected;
  for (int i = 1; i <= kClients; ++i)
    expected.insert("Result: Parcel(i32 " + std::to_string(i) + ")\n");
  EXPECT_EQ(replies, expected);
  EXPECT_EQ(counterValue(), result("Parcel(i32 " + std::to_string(kClients) + ")"));
}

TEST_F(CallEndToEndTest, UnknownServiceIsRefusedWithoutUsage) {
  EXPECT_EQ(mardle({"call", "nosuch", "1"}), doesNotExist("nosuch"));
  // The arguments are not read, so a mistake among them changes nothing.
  EXPECT_EQ(mardle({"call", "nosuch", "1", "i32"}), doesNotExist("nosuch"));
  EXPECT_EQ(mardle({"call", "demo.Counter", "1"}), doesNotExist("demo.Counter"));
  EXPECT_EQ(counterValue(), result("Parcel(i32 0)"));
}

// An empty descriptor means no service; a descriptor that cannot be had is a failure, named.
TEST_F(CallEndToEndTest, ServiceWithoutAUsableDescriptorIsRefused) {
  EXPECT_EQ(mardle({"call", "demo.broken.empty", "1"}), doesNotExist("demo.broken.empty"));
  EXPECT_EQ(
      mardle({"call", "demo.broken.oversized", "1", "i32", "2"}),
      (ProcessResult{"", "mardle: Service demo.broken.oversized did not answer: too large\n", 10}));
}

TEST_F(CallEndToEndTest, ArgumentErrorSendsNothing) {
  const std::string usage = kUsage;
  EXPECT_EQ(mardle({"call", "demo.counter", "2", "i32", "5", "i32"}),
            (ProcessResult{usage, "mardle: no integer supplied for 'i32'\n", 10}));
  EXPECT_EQ(mardle({"call", "demo.counter", "2", "i32", "5", "s16"}),
            (ProcessResult{usage, "mardle: no string supplied for 's16'\n", 10}));
  EXPECT_EQ(mardle({"call", "demo.counter", "2", "i32", "5", "bogus"}),
            (ProcessResult{usage, "mardle: unknown option bogus\n", 10}));
  // An intent ends at an argument without a key, which is then no keyword either.
  EXPECT_EQ(mardle({"call", "demo.counter", "1", "intent", "action=a", "=", "i32"}),
            (ProcessResult{usage, "mardle: unknown option =\n", 10}));
  // None of the calls above reached the counter.
  EXPECT_EQ(counterValue(), result("Parcel(i32 0)"));
}

}  // namespace
}  // namespace quenda::test_support
