// The typed-argument grammar of call, without a process or a registry: each case walks an
// argument list over an empty parcel and compares the rendering of what was appended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/argument_walk.h"
#include "commands/integer_text.h"
#include "commands/key_value.h"
#include "tests/support/test_objects.h"

namespace quenda::test_support {
namespace {

// The tool's own code, under test here.
using namespace ::mardle;

struct Walk {
  std::string entries;  // the parcel's rendering, then " | " and the error if there was one
  int cursor = 0;
};

Walk walk(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& argument : args)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  CommandContext context{.argc = static_cast<int>(args.size()), .argv = argv.data()};
  quenda::Parcel parcel;
  std::string error;
  const quenda::status_t status = appendArguments(context, &parcel, &error);
  Walk result{render(parcel), context.cursor};
  if (status != quenda::kOk)
    result.entries += " | " + error;
  EXPECT_EQ(status != quenda::kOk, !error.empty());
  // The walk reports errors through its result only.
  EXPECT_EQ(context.exit_status, 0);
  EXPECT_FALSE(context.usage_requested);
  return result;
}

std::string entries(std::vector<std::string> args) {
  return walk(std::move(args)).entries;
}

// The rendering of an intent record with every field at its initial value.
constexpr char kEmptyIntent[] = "i32 -1, i32 -1, i32 -1, i32 0, i32 -1, i32 0, i32 -1";

TEST(ArgumentGrammarTest, NoArgumentsAppendNothing) {
  EXPECT_EQ(entries({}), "Parcel()");
}

TEST(ArgumentGrammarTest, Int32ReadsAsAtoiDoes) {
  EXPECT_EQ(entries({"i32", "-5"}), "Parcel(i32 -5)");
  EXPECT_EQ(entries({"i32", "abc"}), "Parcel(i32 0)");
  EXPECT_EQ(entries({"i32", "12abc"}), "Parcel(i32 12)");
  EXPECT_EQ(entries({"i32", " \t+7", "i32", ""}), "Parcel(i32 7, i32 0)");
}

TEST(ArgumentGrammarTest, Int32OutOfRangeKeepsLow32BitsOfSaturated64) {
  EXPECT_EQ(entries({"i32", "4294967295"}), "Parcel(i32 -1)");
  EXPECT_EQ(entries({"i32", "2147483648"}), "Parcel(i32 -2147483648)");
  EXPECT_EQ(entries({"i32", "-2147483649"}), "Parcel(i32 2147483647)");
  EXPECT_EQ(entries({"i32", "99999999999999999999"}), "Parcel(i32 -1)");
  EXPECT_EQ(entries({"i32", "-99999999999999999999"}), "Parcel(i32 0)");
}

TEST(ArgumentGrammarTest, String16AndNull) {
  EXPECT_EQ(entries({"s16", ""}), "Parcel(s16 \"\")");
  EXPECT_EQ(entries({"s16", "hi", "null", "s16", "i32"}), "Parcel(s16 \"hi\", null, s16 \"i32\")");
  EXPECT_EQ(entries({"s16", "caf\xc3\xa9", "s16", "\xff"}),
            "Parcel(s16 \"caf\xc3\xa9\", s16 \"\xef\xbf\xbd\")");
}

TEST(ArgumentGrammarTest, MissingOperandsAreErrors) {
  EXPECT_EQ(entries({"i32"}), "Parcel() | no integer supplied for 'i32'");
  EXPECT_EQ(entries({"null", "s16"}), "Parcel(null) | no string supplied for 's16'");
}

TEST(ArgumentGrammarTest, UnknownWordStopsWithEntriesSoFar) {
  const Walk result = walk({"i32", "1", "bogus", "i32", "2"});
  EXPECT_EQ(result.entries, "Parcel(i32 1) | unknown option bogus");
  EXPECT_EQ(result.cursor, 2);
  EXPECT_EQ(entries({"I32", "1"}), "Parcel() | unknown option I32");
  EXPECT_EQ(entries({"-5"}), "Parcel() | unknown option -5");
}

TEST(ArgumentGrammarTest, IntentAloneIsAllAbsent) {
  EXPECT_EQ(entries({"intent"}), std::string("Parcel(") + kEmptyIntent + ")");
}

TEST(ArgumentGrammarTest, IntentLaterKeysOverrideEarlier) {
  EXPECT_EQ(entries({"intent", "action=go", "type=t", "action=stop", "component=c"}),
            "Parcel(s16 \"stop\", i32 -1, s16 \"t\", i32 0, s16 \"c\", i32 0, i32 -1)");
  EXPECT_EQ(entries({"intent", "action=go", "action="}),
            std::string("Parcel(") + kEmptyIntent + ")");
}

TEST(ArgumentGrammarTest, IntentKeysWithoutValueAreAbsentAndConsumed) {
  const Walk result = walk({"intent", "data", "action=", "unknown=v", "Action=x"});
  EXPECT_EQ(result.entries, std::string("Parcel(") + kEmptyIntent + ")");
  EXPECT_EQ(result.cursor, 5);
}

TEST(ArgumentGrammarTest, IntentSplitsAtEqualsLikeStrtok) {
  EXPECT_EQ(entries({"intent", "=action=go", "data==x", "type=a=b"}),
            "Parcel(s16 \"go\", s16 \"x\", s16 \"a\", i32 0, i32 -1, i32 0, i32 -1)");
}

TEST(ArgumentGrammarTest, IntentSwallowsKeywords) {
  EXPECT_EQ(entries({"intent", "action=a", "i32", "5", "null"}),
            "Parcel(s16 \"a\", i32 -1, i32 -1, i32 0, i32 -1, i32 0, i32 -1)");
}

TEST(ArgumentGrammarTest, ArgumentWithoutKeyEndsIntent) {
  const Walk result = walk({"i32", "9", "intent", "action=a", "=", "i32", "1"});
  EXPECT_EQ(result.entries,
            "Parcel(i32 9, s16 \"a\", i32 -1, i32 -1, i32 0, i32 -1, i32 0, i32 -1)"
            " | unknown option =");
  EXPECT_EQ(result.cursor, 4);
  EXPECT_EQ(entries({"intent", ""}), std::string("Parcel(") + kEmptyIntent + ") | unknown option ");
}

TEST(ArgumentGrammarTest, IntentLaunchFlags) {
  EXPECT_EQ(entries({"intent", "launchFlags=-3"}),
            "Parcel(i32 -1, i32 -1, i32 -1, i32 -3, i32 -1, i32 0, i32 -1)");
  EXPECT_EQ(entries({"intent", "launchFlags=0x10"}), std::string("Parcel(") + kEmptyIntent + ")");
  EXPECT_EQ(entries({"intent", "launchFlags=12", "launchFlags"}),
            std::string("Parcel(") + kEmptyIntent + ")");
  EXPECT_EQ(entries({"intent", "launchFlags=4294967295"}),
            "Parcel(i32 -1, i32 -1, i32 -1, i32 -1, i32 -1, i32 0, i32 -1)");
}

TEST(ArgumentGrammarTest, IntentCategoriesAreCountedAndWritten) {
  EXPECT_EQ(entries({"intent", "categories=a,,b,"}),
            "Parcel(i32 -1, i32 -1, i32 -1, i32 0, i32 -1, i32 2, s16 \"a\", s16 \"b\", i32 -1)");
  EXPECT_EQ(entries({"intent", "categories=x", "categories=y,z"}),
            "Parcel(i32 -1, i32 -1, i32 -1, i32 0, i32 -1, i32 2, s16 \"y\", s16 \"z\", i32 -1)");
  EXPECT_EQ(entries({"intent", "categories=x", "categories="}),
            std::string("Parcel(") + kEmptyIntent + ")");
  EXPECT_EQ(entries({"intent", "categories=,,,"}), std::string("Parcel(") + kEmptyIntent + ")");
}

TEST(ArgumentGrammarTest, ManyCategoriesHaveNoLimit) {
  std::string value = "categories=";
  std::string expected = "Parcel(i32 -1, i32 -1, i32 -1, i32 0, i32 -1, i32 300";
  for (int i = 0; i < 300; ++i) {
    const std::string name = std::to_string(i);
    value.append("c").append(name).append(",");
    expected.append(", s16 \"c").append(name).append("\"");
  }
  EXPECT_EQ(entries({"intent", value}), expected + ", i32 -1)");
}

TEST(KeyValueTest, NoKeyWhenEmptyOrOnlyEquals) {
  EXPECT_FALSE(splitKeyValue("").has_value());
  EXPECT_FALSE(splitKeyValue("===").has_value());
  EXPECT_FALSE(splitKeyValue(nullptr).has_value());
}

TEST(KeyValueTest, KeyAndValueRuns) {
  const std::optional<KeyValue> split = splitKeyValue("==key===value=rest");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->key, "key");
  EXPECT_EQ(split->value, "value");
  const std::optional<KeyValue> bare = splitKeyValue("key==");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->key, "key");
  EXPECT_FALSE(bare->value.has_value());
}

TEST(ReadIntegerTest, FollowsAtoiWhereItIsDefined) {
  EXPECT_EQ(readInteger("\n\v\f\r 42"), 42);
  EXPECT_EQ(readInteger("+0012"), 12);
  EXPECT_EQ(readInteger("-"), 0);
  EXPECT_EQ(readInteger("--5"), 0);
  EXPECT_EQ(readInteger("- 5"), 0);
  EXPECT_EQ(readInteger("5 6"), 5);
  EXPECT_EQ(readInteger("-2147483648"), INT32_MIN);
  EXPECT_EQ(readInteger("2147483647"), INT32_MAX);
  EXPECT_EQ(readInteger(nullptr), 0);
}

TEST(ReadIntegerTest, SaturatesAt64BitLimitsBeforeKeepingLow32Bits) {
  EXPECT_EQ(readInteger("9223372036854775807"), -1);  // INT64_MAX: low bits all set
  EXPECT_EQ(readInteger("9223372036854775808"), -1);  // saturated to INT64_MAX
  EXPECT_EQ(readInteger("-9223372036854775808"), 0);  // INT64_MIN: low bits clear
  EXPECT_EQ(readInteger("-9223372036854775809"), 0);  // saturated to INT64_MIN
  EXPECT_EQ(readInteger("4294967296"), 0);
  EXPECT_EQ(readInteger("4294967297"), 1);
  EXPECT_EQ(readInteger("-4294967295"), 1);
}

}  // namespace
}  // namespace quenda::test_support
