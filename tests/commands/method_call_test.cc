// describe and calls by method name against an in-process object built with a definition of
// two interfaces: what is printed, what reaches the object, and that a bad command line sends
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/registry_fixture.h"

namespace quenda::test_support {
namespace {

// Two interfaces in one text; the # lines become the documentation of the interface, record or
// method after them, as the JSON form of describe shows. One-way methods declare no results.
constexpr char kCalcDefinition[] =
    "# What a calculator tells.\n"
    "interface demo.ICalcListener\n"
    "\n"
    "enum Outcome { done = 0 }\n"
    "\n"
    "oneway 1 told(Outcome outcome)\n"
    "\n"
    "# A calculator for tests.\n"
    "interface demo.ICalc\n"
    "\n"
    "enum Mode { on = 1 }\n"
    "\n"
    "# Two values.\n"
    "sealed record Pair { i32 a, s16? b }\n"
    "\n"
    "# Adds a to b.\n"
    "1 add(i32 a, i64 b) -> (i64 sum)\n"
    "\n"
    "2 every(f64 x, bool flag, s16 text, bytes data, object peer) -> (f64 x2, bool flag2, s16 "
    "text2, bytes data2, object peer2)\n"
    "\n"
    "3 mistyped() -> (i32 value)\n"
    "\n"
    "4 nothing()\n"
    "\n"
    "5 shaped(Mode m) -> (list<Pair> r)\n"
    "\n"
    "oneway 6 ping(i32 n)\n";

// Answers add with the sum, every with its own arguments, mistyped with a string, nothing
// with nothing; records what it was sent.
class CalcObject : public LocalObject {
 public:
  CalcObject() : LocalObject(String16("demo.ICalc")) {}
  const std::vector<ReceivedTransaction>& received() const { return received_; }

 protected:
  // Records every transaction before reading anything, so even one with a bad token shows in
  // received(); render(data) includes the token.
  status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                         uint32_t flags) override {
    received_.push_back({code, render(data), flags});
    String16 token;
    if (data.readInterfaceToken(&token) != kOk)
      return kBadParcel;
    switch (code) {
      // a is widened to 64 bits in the sum, so 2 plus -40 gives -38.
      case 1: {
        int32_t a = 0;
        int64_t b = 0;
        if (data.readInt32(&a) != kOk || data.readInt64(&b) != kOk)
          return kBadValue;
        reply->writeInt64(a + b);
        return kOk;
      }
      case 2:
        // Echoes every byte after the token, so each result equals its argument and the result
        // types mirror the parameter types.
        reply->setData(data.data().subspan(data.readPosition()));
        return kOk;
      case 3:
        // A string where i32 value is declared; the mismatch test relies on it.
        reply->writeString16(String16("seven"));
        return kOk;
      case 4:
      case 6:
        return kOk;
      // Follows the Pair layout the JSON value test shows for {a=5, b=null}: i32 a, then b, then
      // i32 -1.
      case 5: {
        // A list of one Pair: the mode's number and its name when it is "on".
        int32_t mode = 0;
        if (data.readInt32(&mode) != kOk)
          return kBadValue;
        reply->writeInt32(1);
        reply->writeInt32(mode);
        if (mode == 1)
          reply->writeString16(String16("on"));
        else
          reply->writeInt32(-1);
        reply->writeInt32(-1);
        return kOk;
      }
    }
    // Any other code, such as the 0 a word that names no method is read as, is refused.
    return kUnknownTransaction;
  }
  // This text is what describe serves, verbatim.
  std::string_view interfaceDefinition() const override { return kCalcDefinition; }

 private:
  std::vector<ReceivedTransaction> received_;
};

// calc has a definition; plain, from addObject, has none, which the describe and fallback tests
// rely on.
class MethodCallTest : public RegistryFixture {
 protected:
  void SetUp() override {
    RegistryFixture::SetUp();
    calc_ = sp<CalcObject>::make();
    ASSERT_EQ(registry_->addService(String16("calc"), calc_), kOk);
    plain_ = addObject("plain", "demo.IPlain");
  }

  sp<CalcObject> calc_;
  sp<RecordingObject> plain_;
};

TEST_F(MethodCallTest, DescribePrintsTheDefinition) {
  EXPECT_EQ(run({"describe", "calc"}), (ProcessResult{kCalcDefinition, "", 0}));
  // The JSON form drops the # markers into documentation arrays, writes oneway only for one-way
  // methods, and leaves records out of the listener interface, which has none.
  EXPECT_EQ(run({"--json", "describe", "calc"}).out,
            "{\"service\":\"calc\",\"interfaces\":[{\"interface\":\"demo.ICalcListener\","
            "\"documentation\":[\"What a calculator tells.\"],\"enums\":[{\"name\":\"Outcome\","
            "\"documentation\":[],\"members\":[{\"name\":\"done\",\"value\":0}]}],\"methods\":"
            "[{\"code\":1,\"name\":\"told\",\"oneway\":true,\"documentation\":[],\"parameters\":"
            "[{\"type\":\"Outcome\",\"name\":\"outcome\"}],\"results\":[]}]}],"
            "\"interface\":\"demo.ICalc\",\"documentation\":[\"A calculator "
            "for tests.\"],\"enums\":[{\"name\":\"Mode\",\"documentation\":[],\"members\":[{"
            "\"name\":\"on\",\"value\":1}]}],\"records\":[{\"name\":\"Pair\",\"sealed\":true,"
            "\"documentation\":[\"Two values.\"],\"fields\":[{\"type\":\"i32\",\"name\":\"a\"},{"
            "\"type\":\"s16?\",\"name\":\"b\"}]}],\"methods\":[{\"code\":1,\"name\":\"add\","
            "\"documentation\":[\"Adds a "
            "to b.\"],\"parameters\":[{\"type\":\"i32\",\"name\":\"a\"},{\"type\":\"i64\","
            "\"name\":\"b\"}],\"results\":[{\"type\":\"i64\",\"name\":\"sum\"}]},{\"code\":2,"
            "\"name\":\"every\",\"documentation\":[],\"parameters\":[{\"type\":\"f64\",\"name\":"
            "\"x\"},{\"type\":\"bool\",\"name\":\"flag\"},{\"type\":\"s16\",\"name\":\"text\"},{"
            "\"type\":\"bytes\",\"name\":\"data\"},{\"type\":\"object\",\"name\":\"peer\"}],"
            "\"results\":[{\"type\":\"f64\",\"name\":\"x2\"},{\"type\":\"bool\",\"name\":\"flag2\"}"
            ",{\"type\":\"s16\",\"name\":\"text2\"},{\"type\":\"bytes\",\"name\":\"data2\"},{"
            "\"type\":\"object\",\"name\":\"peer2\"}]},{\"code\":3,\"name\":\"mistyped\","
            "\"documentation\":[],\"parameters\":[],\"results\":[{\"type\":\"i32\",\"name\":"
            "\"value\"}]},{\"code\":4,\"name\":\"nothing\",\"documentation\":[],\"parameters\":[],"
            "\"results\":[]},{\"code\":5,\"name\":\"shaped\",\"documentation\":[],"
            "\"parameters\":[{\"type\":\"Mode\",\"name\":\"m\"}],\"results\":[{\"type\":"
            "\"list<Pair>\",\"name\":\"r\"}]},{\"code\":6,\"name\":\"ping\",\"oneway\":true,"
            "\"documentation\":[],\"parameters\":[{\"type\":\"i32\",\"name\":\"n\"}],"
            "\"results\":[]}]}\n");
  // describe is answered without reaching onTransaction.
  EXPECT_TRUE(calc_->received().empty());
}

TEST_F(MethodCallTest, DescribeRefusesWhatHasNoDefinition) {
  EXPECT_EQ(run({"describe", "plain"}),
            (ProcessResult{"", "mardle: Service plain has no interface definition\n", 10}));
  EXPECT_EQ(run({"describe", "gone"}),
            (ProcessResult{"", "mardle: Service gone does not exist\n", 10}));
  // With no service named, the usage goes to standard output and the error to standard error.
  EXPECT_EQ(run({"describe"}),
            (ProcessResult{kUsage, "mardle: No service specified for describe\n", 10}));
  // The object's own handlers never see the describe code.
  EXPECT_TRUE(plain_->received().empty());
}

TEST_F(MethodCallTest, ValuesAreConvertedByParameterType) {
  EXPECT_EQ(run({"call", "calc", "add", "2", "-40"}), (ProcessResult{"Result: sum=-38\n", "", 0}));
  // The tab in the text result is shown escaped as \x09, as any control character is.
  EXPECT_EQ(run({"call", "calc", "every", "2.5", "true", "a\tb", "00ff", "null"}),
            (ProcessResult{
                "Result: x2=2.5, flag2=true, text2=\"a\\x09b\", data2=00ff, peer2=null\n", "", 0}));
  EXPECT_EQ(run({"call", "calc", "nothing"}), (ProcessResult{"Result: (no results)\n", "", 0}));
  // A method declared one-way goes one way and shows nothing.
  EXPECT_EQ(run({"call", "calc", "ping", "3"}), (ProcessResult{"", "", 0}));
  EXPECT_EQ(calc_->received().back().flags, kFlagOneway);
  // Four transactions: add, every, nothing and ping.
  ASSERT_EQ(calc_->received().size(), 4u);
  EXPECT_EQ(calc_->received()[0].code, 1u);
  EXPECT_EQ(calc_->received()[0].data, "Parcel(token \"demo.ICalc\", i32 2, i64 -40)");
  EXPECT_EQ(calc_->received()[1].data,
            "Parcel(token \"demo.ICalc\", f64 2.5, bool true, s16 \"a\\x09b\", bytes 00ff, null)");
  EXPECT_EQ(calc_->received()[2].code, 4u);
}

TEST_F(MethodCallTest, ValuesWithShapeGoOutAndComeBackByName) {
  // "on" is turned into 1 by name, and CalcObject answers b="on" only for mode 1.
  EXPECT_EQ(run({"call", "calc", "shaped", "on"}),
            (ProcessResult{"Result: r=[{a=1, b=\"on\"}]\n", "", 0}));
  // A number the enum does not name is sent as it is; for 7 CalcObject gives b null.
  EXPECT_EQ(run({"--json", "call", "calc", "shaped", "7"}).out,
            "{\"service\":\"calc\",\"method\":\"shaped\",\"code\":5,\"status\":0,\"results\":{"
            "\"r\":{\"type\":\"list<Pair>\",\"value\":[{\"a\":7,\"b\":null}]}}}\n");
  ASSERT_EQ(calc_->received().size(), 2u);
  EXPECT_EQ(calc_->received()[1].data, "Parcel(token \"demo.ICalc\", i32 7)");
}

TEST_F(MethodCallTest, JsonNamesTheResults) {
  EXPECT_EQ(run({"--json", "call", "calc", "add", "1", "2"}).out,
            "{\"service\":\"calc\",\"method\":\"add\",\"code\":1,\"status\":0,\"results\":{\"sum\":"
            "{\"type\":\"i64\",\"value\":3}}}\n");
}

struct BadValues {
  std::vector<std::string> args;
  const char* error;
};

class MethodCallErrors : public MethodCallTest, public testing::WithParamInterface<BadValues> {};

// Every case fails before anything is sent, with one line and status 10.
TEST_P(MethodCallErrors, AreOneLineAndSendNothing) {
  std::vector<std::string> args = {"call", "calc"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  EXPECT_EQ(run(args), (ProcessResult{"", std::string("mardle: ") + GetParam().error + "\n", 10}));
  EXPECT_TRUE(calc_->received().empty());
}

// When a shaped value fails, the JSON layer's message, path included, follows the colon. The empty
// strings for text and data are accepted, so each case fails only on the value it names.
INSTANTIATE_TEST_SUITE_P(
    Table, MethodCallErrors,
    testing::Values(
        BadValues{{"add"}, "Missing value for a (i32) of add"},
        BadValues{{"shaped", "off"},
                  "Bad value for m (Mode) of shaped: m: expected one of on, or a 32-bit integer"},
        BadValues{{"add", "1"}, "Missing value for b (i64) of add"},
        BadValues{{"add", "1", "2", "3"}, "Too many values for add, which takes a (i32), b (i64)"},
        BadValues{{"nothing", "x"}, "Too many values for nothing, which takes no arguments"},
        BadValues{{"add", "2147483648", "0"},
                  "Bad value \"2147483648\" for a (i32) of add: expected a 32-bit integer"},
        BadValues{{"add", "1", "1x"},
                  "Bad value \"1x\" for b (i64) of add: expected a 64-bit integer"},
        BadValues{{"every", "two", "true", "", "", "null"},
                  "Bad value \"two\" for x (f64) of every: expected a number"},
        BadValues{{"every", "1", "yes", "", "", "null"},
                  "Bad value \"yes\" for flag (bool) of every: expected true or false"},
        BadValues{{"every", "1", "true", "", "0g", "null"},
                  "Bad value \"0g\" for data (bytes) of every: expected hex digits, two a byte"},
        BadValues{{"every", "1", "true", "", "", "\x1b[2J"},
                  "Bad value \"\\x1b[2J\" for peer (object) of every: expected null"}),
    [](const testing::TestParamInfo<BadValues>& case_info) {
      // The argument lists cannot form test names, so cases are numbered.
      return "Case" + std::to_string(case_info.index);
    });

TEST_F(MethodCallTest, MismatchedReplyIsShownRawAndReported) {
  // The reply is shown raw as its parcel, the mismatch is reported with the method's signature,
  // and the status is 10 even though the transaction went through.
  EXPECT_EQ(run({"call", "calc", "mistyped"}),
            (ProcessResult{"Result: Parcel(s16 \"seven\")\n",
                           "mardle: The reply does not match the results of 3 mistyped() -> (i32 "
                           "value)\n",
                           10}));
}

// Stands for a service whose process stalls or goes: every transaction but the descriptor
// query fails with the status given; or, with a text, answers describe with that text.
class StalledObject : public IBinder {
 public:
  explicit StalledObject(status_t status = kTimedOut, const char16_t* describe = nullptr)
      : status_(status), describe_(describe) {}
  // Counts every transaction, the descriptor query included.
  status_t sendTransaction(uint32_t code, const Parcel&, Parcel* reply, uint32_t) override {
    ++calls_;
    if (code == kInterfaceQueryTransaction) {
      reply->writeString16(String16("demo.IStalled"));
      return kOk;
    }
    // Only answers describe when a text was given; otherwise describe fails like any other call.
    if (code == kDescribeTransaction && describe_ != nullptr) {
      reply->writeString16(String16(std::u16string(describe_)));
      return kOk;
    }
    reply->setFailure(status_);
    return status_;
  }
  ObjectAddress address() override { return {}; }
  int calls() const { return calls_; }

 private:
  const status_t status_;
  const char16_t* const describe_;
  int calls_ = 0;
};

// A call by name whose definition cannot be read says so, and sends nothing: read as a
// number, the word and its arguments would be a call nobody meant.
TEST_F(MethodCallTest, ACallByNameSaysWhyTheDefinitionCouldNotBeRead) {
  struct Case {
    sp<StalledObject> object;
    std::string why;
  };
  const std::vector<Case> cases = {
      {sp<StalledObject>::make(kTimedOut), "it did not answer: timed out"},
      {sp<StalledObject>::make(kDeadObject), "it did not answer: dead object"},
      {sp<StalledObject>::make(kOk, u"interface demo.I\n1 add(int a)\n"),
       "it sent an interface definition that does not parse (describe:2: unknown type 'int')"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.why);
    useFixedRegistry({{"stalled", test.object}});
    // The same command fails the same way whether the service timed out, died or sent a definition
    // that does not parse.
    EXPECT_EQ(run({"call", "stalled", "add", "5"}),
              (ProcessResult{"",
                             "mardle: Cannot read the interface definition of service stalled: " +
                                 test.why + "\n",
                             10}));
    // The descriptor query and describe, nothing else.
    EXPECT_EQ(test.object->calls(), 2);
  }
}

TEST_F(MethodCallTest, DescribeTellsAStalledServiceFromOneWithoutADefinition) {
  useFixedRegistry({{"stalled", sp<StalledObject>::make()}});
  // The status of the failed describe is shown rather than the no-definition message.
  EXPECT_EQ(run({"describe", "stalled"}),
            (ProcessResult{"", "mardle: Service stalled did not answer: timed out\n", 10}));
}

// A word that names no method is read as a number, as it always was: "abc" is code 0. When
// it is near a method of the service's definition, a hint follows the call's own lines.
TEST_F(MethodCallTest, WordsThatNameNoMethodStayNumericCodes) {
  EXPECT_EQ(run({"call", "calc", "abc"}).status, 10);
  // The hint lists the methods of demo.ICalc in code order; the listener's method told is not
  // offered.
  const ProcessResult mistyped = run({"call", "calc", "nothin"});
  EXPECT_EQ(mistyped.status, 10);
  EXPECT_EQ(mistyped.err,
            "mardle: Transaction failed: unknown transaction\n"
            "mardle: calc has no method \"nothin\"; did you mean \"nothing\"? Methods: add, "
            "every, mistyped, nothing, shaped, ping\n");
  // plain has no definition, so "add" is code 0 with no hint, and its answer shows as a raw parcel
  // with status 0.
  EXPECT_EQ(run({"call", "plain", "add"}), (ProcessResult{"Result: Parcel(i32 0)\n", "", 0}));
  // The hint follows a bad argument too, and nothing is sent.
  EXPECT_EQ(run({"call", "calc", "ad", "i32"}),
            (ProcessResult{kUsage,
                           "mardle: no integer supplied for 'i32'\n"
                           "mardle: calc has no method \"ad\"; did you mean \"add\"? Methods: add, "
                           "every, mistyped, nothing, shaped, ping\n",
                           10}));
  // Only abc and nothin reached calc, both as code 0; ad sent nothing.
  ASSERT_EQ(calc_->received().size(), 2u);
  EXPECT_EQ(calc_->received()[0].code, 0u);
  EXPECT_EQ(calc_->received()[1].code, 0u);
  ASSERT_EQ(plain_->received().size(), 1u);
  EXPECT_EQ(plain_->received()[0].code, 0u);
}

}  // namespace
}  // namespace quenda::test_support
