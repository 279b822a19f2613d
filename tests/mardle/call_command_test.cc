// The call command against in-process objects: what reaches the object, what is printed, and
// the exit status.
#include <gtest/gtest.h>

#include "tests/mardle/registry_fixture.h"

namespace mardle::test {
namespace {

using quenda::sp;

// Fixture that registers one recording object named "demo" with descriptor "demo.IDemo" before
// each test. Tests run the call command and check stdout, stderr, the exit status and what demo
// recorded.
class CallCommandTest : public RegistryFixture {
 protected:
  // The base SetUp runs before addObject, so every test starts with demo as a registered service.
  void SetUp() override {
    RegistryFixture::SetUp();
    demo_ = addObject("demo", "demo.IDemo");
  }

  // The one transaction demo received.
  ReceivedTransaction onlyTransaction() const {
    // This is EXPECT, not ASSERT, so a wrong count is reported and the test still goes on. On an
    // empty list the default ReceivedTransaction is returned, so front() is never read from an
    // empty container.
    EXPECT_EQ(demo_->received().size(), 1u);
    return demo_->received().empty() ? ReceivedTransaction{} : demo_->received().front();
  }

  // Kept so that tests can inspect every transaction demo received.
  sp<RecordingObject> demo_;
};

// How the interface token the call command writes first renders for demo's descriptor. Every data
// parcel sent to demo starts with it.
constexpr char kToken[] = "token \"demo.IDemo\"";

// Both missing-argument cases put the diagnostic on stderr and the usage text on stdout, and exit
// with status 10. Nothing reaches demo.
TEST_F(CallCommandTest, MissingServiceOrCodeIsCommandLineError) {
  const RunResult alone = run({"call"});
  EXPECT_EQ(alone.err, "mardle: No service specified for call\n");
  EXPECT_EQ(alone.out, kUsage);
  EXPECT_EQ(alone.status, 10);
  const RunResult noCode = run({"call", "demo"});
  EXPECT_EQ(noCode.err, "mardle: No code specified for call\n");
  EXPECT_EQ(noCode.out, kUsage);
  EXPECT_EQ(noCode.status, 10);
  EXPECT_TRUE(demo_->received().empty());
}

// The name's bytes appear unchanged in the message. Unlike the argument errors, no usage text is
// printed and stdout stays empty.
TEST_F(CallCommandTest, UnregisteredServiceDoesNotExist) {
  const RunResult result = run({"call", "caf\xc3\xa9", "1", "i32"});
  EXPECT_EQ(result.err, "mardle: Service caf\xc3\xa9 does not exist\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 10);
}

// An object whose descriptor query returns an empty string is treated as absent. Nothing is sent
// to it after the query.
TEST_F(CallCommandTest, EmptyDescriptorMeansServiceDoesNotExist) {
  const auto blank = addObject("blank", "");
  const RunResult result = run({"call", "blank", "1"});
  EXPECT_EQ(result.err, "mardle: Service blank does not exist\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 10);
  EXPECT_TRUE(blank->received().empty());
}

// Two ways the descriptor query can fail: the transaction fails with kDeadObject, or it succeeds
// but the reply holds an int32 rather than a string. Both are reported as "does not exist", and no
// transaction with the user's code follows.
TEST_F(CallCommandTest, FailedDescriptorQuerySendsNoUserTransaction) {
  quenda::Parcel noString;
  noString.writeInt32(1);
  const auto failing = sp<ScriptedObject>::make(quenda::kDeadObject, quenda::Parcel());
  const auto wordless = sp<ScriptedObject>::make(quenda::kOk, noString);
  useFixedRegistry({{"failing", failing}, {"wordless", wordless}});
  for (const char* name : {"failing", "wordless"}) {
    const RunResult result = run({"call", name, "1", "i32", "2"});
    EXPECT_EQ(result.err, std::string("mardle: Service ") + name + " does not exist\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 10);
  }
  // The failing object was queried exactly once, and that query is the only thing it saw.
  EXPECT_EQ(failing->queryCount(), 1);
  EXPECT_TRUE(failing->received().empty());
  EXPECT_TRUE(wordless->received().empty());
}

// With only a code, the data parcel holds just the token and the flags are 0. The recording
// object's reply carries the code, so code 1 prints as i32 1.
TEST_F(CallCommandTest, NoArgumentsSendOnlyTheToken) {
  const RunResult result = run({"call", "demo", "1"});
  EXPECT_EQ(result.out, "Result: Parcel(i32 1)\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const ReceivedTransaction sent = onlyTransaction();
  EXPECT_EQ(sent.code, 1u);
  EXPECT_EQ(sent.data, std::string("Parcel(") + kToken + ")");
  EXPECT_EQ(sent.flags, 0u);
}

// The code goes through atoi-style parsing and is sent as unsigned bits. "abc" gives 0, "-1" and
// "4294967295" both give 0xFFFFFFFF, and " 7x" skips the space and stops at x, giving 7.
TEST_F(CallCommandTest, CodeIsReadAsAtoiAndSentAsItsBits) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"abc", 0}, {"-1", 0xFFFFFFFF}, {"4294967295", 0xFFFFFFFF}, {" 7x", 7}};
  for (const auto& [text, code] : cases) {
    // Each case registers its own object under the same text it passes as the code, so the service
    // name and the code are one string.
    const auto object = addObject(text, "demo.ICode");
    EXPECT_EQ(run({"call", text, text}).status, 0);
    // ASSERT here stops the case before front() could be read from an empty list.
    ASSERT_EQ(object->received().size(), 1u) << text;
    EXPECT_EQ(object->received().front().code, code) << text;
  }
}

// Typed arguments are written in order after the token, and the reply again echoes the code.
TEST_F(CallCommandTest, TypedArgumentsFollowTheToken) {
  const RunResult result = run({"call", "demo", "3", "i32", "7", "s16", "hi"});
  EXPECT_EQ(result.out, "Result: Parcel(i32 3)\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  const ReceivedTransaction sent = onlyTransaction();
  EXPECT_EQ(sent.code, 3u);
  EXPECT_EQ(sent.data, std::string("Parcel(") + kToken + ", i32 7, s16 \"hi\")");
}

// "null" writes a null entry. The intent follows the record layout: the action, -1 for the absent
// data and type, flags 0, -1 for the absent component, a category count of 1, category "c", and a
// closing -1.
TEST_F(CallCommandTest, IntentAndNullReachTheObject) {
  EXPECT_EQ(run({"call", "demo", "2", "null", "intent", "action=go", "categories=c"}).status, 0);
  EXPECT_EQ(onlyTransaction().data, std::string("Parcel(") + kToken +
                                        ", null, s16 \"go\", i32 -1, i32 -1, i32 0, i32 -1,"
                                        " i32 1, s16 \"c\", i32 -1)");
}

// Three malformed argument lists: a type with no value at the end, s16 with no value, and an
// intent entry "=". Each gets a diagnostic, usage and status 10, and demo receives nothing across
// all three, so arguments are checked before anything is sent.
TEST_F(CallCommandTest, ArgumentErrorSendsNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"call", "demo", "1", "i32", "7", "i32"},
        {"call", "demo", "1", "s16"},
        {"call", "demo", "1", "intent", "action=a", "=", "i32", "1"}}) {
    const RunResult result = run(args);
    EXPECT_NE(result.err, "");
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.status, 10);
  }
  EXPECT_TRUE(demo_->received().empty());
}

TEST_F(CallCommandTest, ArgumentErrorLineComesBeforeUsage) {
  // Both streams share one file here, so the output shows the diagnostic line written before the
  // usage text.
  const RunResult result = runInterleaved({"call", "demo", "1", "i32", "1", "bogus"});
  EXPECT_EQ(result.out, std::string("mardle: unknown option bogus\n") + kUsage);
  EXPECT_EQ(result.status, 10);
  EXPECT_TRUE(demo_->received().empty());
}

// A failure status from the object is printed as the result, with status 0 and an empty stderr.
// The transaction still reached the object with its token and argument.
TEST_F(CallCommandTest, PlatformFailureShowsInResultAndIsNotAnError) {
  const auto dead = addObject("dead", "demo.IDead", quenda::kDeadObject);
  const RunResult result = run({"call", "dead", "4", "i32", "1"});
  EXPECT_EQ(result.out, "Result: Parcel(status -32 \"dead object\")\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(dead->received().size(), 1u);
  EXPECT_EQ(dead->received().front().data, "Parcel(token \"demo.IDead\", i32 1)");
}

}  // namespace
}  // namespace mardle::test
