// The typed-argument grammar of call, without a process or a registry: each case walks an
// argument list over an empty parcel and compares the rendering of what was appended.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "commands/argument_walk.h"
#include "commands/integer_text.h"
#include "commands/key_value.h"
#include "tests/support/test_objects.h"

namespace quenda::test_support {
namespace {

// The tool's own code, under test here.
using namespace ::mardle;

// This holds what one argument walk produced.
struct Walk {
  std::string entries;  // the parcel's rendering, then " | " and the error if there was one
  // This is the context's cursor after the walk: the index where an error stopped it, or the
  // argument count when it finished.
  int cursor = 0;
};

Walk walk(std::vector<std::string> args) {
  // These pointers point into `args`, the by-value parameter, which lives until the walk returns.
  // A trailing null ends the list, as with main's argv.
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
  // A non-OK status and a non-empty error message must always come together.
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

// Reading works like atoi: leading whitespace and one sign are skipped, the number ends at the
// first non-digit, and text with no digits gives 0.
TEST(ArgumentGrammarTest, Int32ReadsAsAtoiDoes) {
  EXPECT_EQ(entries({"i32", "-5"}), "Parcel(i32 -5)");
  EXPECT_EQ(entries({"i32", "abc"}), "Parcel(i32 0)");
  EXPECT_EQ(entries({"i32", "12abc"}), "Parcel(i32 12)");
  EXPECT_EQ(entries({"i32", " \t+7", "i32", ""}), "Parcel(i32 7, i32 0)");
}

// The value saturates to 64 bits and keeps its low 32. For example, 2147483648 is 0x80000000,
// giving -2147483648. A huge positive value becomes INT64_MAX, whose low bits are all set (-1). A
// huge negative value becomes INT64_MIN, whose low bits are all clear (0).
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
  // An invalid UTF-8 byte becomes U+FFFD, which renders as EF BF BD.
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
  // The cursor stands on "bogus" (index 2), and keywords must match case exactly.
  EXPECT_EQ(result.cursor, 2);
  EXPECT_EQ(entries({"I32", "1"}), "Parcel() | unknown option I32");
  EXPECT_EQ(entries({"-5"}), "Parcel() | unknown option -5");
}

TEST(ArgumentGrammarTest, IntentAloneIsAllAbsent) {
  EXPECT_EQ(entries({"intent"}), std::string("Parcel(") + kEmptyIntent + ")");
}

TEST(ArgumentGrammarTest, IntentLaterKeysOverrideEarlier) {
  // The record's field order here is action, data, type, launch flags, component, category count,
  // then a final -1. A set string renders as s16, an unset one as i32 -1, and the last key=value
  // for a field wins.
  EXPECT_EQ(entries({"intent", "action=go", "type=t", "action=stop", "component=c"}),
            "Parcel(s16 \"stop\", i32 -1, s16 \"t\", i32 0, s16 \"c\", i32 0, i32 -1)");
  // An empty value sets the field back to absent.
  EXPECT_EQ(entries({"intent", "action=go", "action="}),
            std::string("Parcel(") + kEmptyIntent + ")");
}

TEST(ArgumentGrammarTest, IntentKeysWithoutValueAreAbsentAndConsumed) {
  // A key without a value, an empty value, an unknown key and a key in the wrong case are each
  // used up with no effect. The cursor ends at 5, past every argument.
  const Walk result = walk({"intent", "data", "action=", "unknown=v", "Action=x"});
  EXPECT_EQ(result.entries, std::string("Parcel(") + kEmptyIntent + ")");
  EXPECT_EQ(result.cursor, 5);
}

TEST(ArgumentGrammarTest, IntentSplitsAtEqualsLikeStrtok) {
  // Runs of '=' act as separators: "=action=go" gives action go and "data==x" gives data x. In
  // "type=a=b" the value ends at the second '=', so b is dropped.
  EXPECT_EQ(entries({"intent", "=action=go", "data==x", "type=a=b"}),
            "Parcel(s16 \"go\", s16 \"x\", s16 \"a\", i32 0, i32 -1, i32 0, i32 -1)");
}

TEST(ArgumentGrammarTest, IntentSwallowsKeywords) {
  // Inside an intent, "i32", "5" and "null" are keys without values, so they are used up and
  // nothing else is appended.
  EXPECT_EQ(entries({"intent", "action=a", "i32", "5", "null"}),
            "Parcel(s16 \"a\", i32 -1, i32 -1, i32 0, i32 -1, i32 0, i32 -1)");
}

TEST(ArgumentGrammarTest, ArgumentWithoutKeyEndsIntent) {
  // "=" has no key, which ends the intent. It is then read as a keyword and is unknown, so the
  // cursor stops on it at index 4. The empty string works the same way.
  const Walk result = walk({"i32", "9", "intent", "action=a", "=", "i32", "1"});
  EXPECT_EQ(result.entries,
            "Parcel(i32 9, s16 \"a\", i32 -1, i32 -1, i32 0, i32 -1, i32 0, i32 -1)"
            " | unknown option =");
  EXPECT_EQ(result.cursor, 4);
  EXPECT_EQ(entries({"intent", ""}), std::string("Parcel(") + kEmptyIntent + ") | unknown option ");
}

TEST(ArgumentGrammarTest, IntentLaunchFlags) {
  // launchFlags is read like i32. "0x10" gives 0 because reading stops at x, a bare "launchFlags"
  // resets the field to 0, and 4294967295 keeps its low bits, giving -1.
  EXPECT_EQ(entries({"intent", "launchFlags=-3"}),
            "Parcel(i32 -1, i32 -1, i32 -1, i32 -3, i32 -1, i32 0, i32 -1)");
  EXPECT_EQ(entries({"intent", "launchFlags=0x10"}), std::string("Parcel(") + kEmptyIntent + ")");
  EXPECT_EQ(entries({"intent", "launchFlags=12", "launchFlags"}),
            std::string("Parcel(") + kEmptyIntent + ")");
  EXPECT_EQ(entries({"intent", "launchFlags=4294967295"}),
            "Parcel(i32 -1, i32 -1, i32 -1, i32 -1, i32 -1, i32 0, i32 -1)");
}

TEST(ArgumentGrammarTest, IntentCategoriesAreCountedAndWritten) {
  // Empty items are skipped, and the count comes before the names. A later categories key replaces
  // the earlier one, and an empty list leaves the record as it starts.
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
  // All 300 names are written after their count.
  EXPECT_EQ(entries({"intent", value}), expected + ", i32 -1)");
}

struct StrictCase {
  std::vector<std::string> args;
  const char* expected;  // as entries() gives it
};

// Each wider keyword takes exactly one value of its type; anything else is an error that
// names the keyword and the operand, after the entries before it.
TEST(ArgumentGrammarTest, WideKeywordsReadTheirOperandStrictly) {
  // i64 takes the whole string with at most one sign and no whitespace. f64 takes decimal text or
  // inf and nan, and refuses hex, NaN payloads and values out of range. So 1e-999 and 2e-324 are
  // refused while 5e-324 is kept. bool takes only lowercase true or false. bytes takes pairs of
  // hex digits in either case, renders them in lowercase, and allows an empty operand.
  const StrictCase cases[] = {
      {{"i64", "-9223372036854775808", "i64", "+9223372036854775807"},
       "Parcel(i64 -9223372036854775808, i64 9223372036854775807)"},
      {{"i64", "9223372036854775808"},
       "Parcel() | invalid 64-bit integer for 'i64': 9223372036854775808"},
      {{"i32", "1", "i64", "12abc"}, "Parcel(i32 1) | invalid 64-bit integer for 'i64': 12abc"},
      {{"i64", " 5"}, "Parcel() | invalid 64-bit integer for 'i64':  5"},
      {{"i64", "+-5"}, "Parcel() | invalid 64-bit integer for 'i64': +-5"},
      {{"i64", ""}, "Parcel() | invalid 64-bit integer for 'i64': "},
      {{"f64", "2.5", "f64", "-1e-3", "f64", ".5", "f64", "+inf", "f64", "nan"},
       "Parcel(f64 2.5, f64 -0.001, f64 0.5, f64 inf, f64 nan)"},
      {{"f64", "1,5"}, "Parcel() | invalid number for 'f64': 1,5"},
      {{"f64", "1e999"}, "Parcel() | invalid number for 'f64': 1e999"},
      {{"f64", "1e-999"}, "Parcel() | invalid number for 'f64': 1e-999"},
      {{"f64", "0x10"}, "Parcel() | invalid number for 'f64': 0x10"},
      {{"f64", "1e"}, "Parcel() | invalid number for 'f64': 1e"},
      {{"f64", "5e-324", "f64", "-infinity", "f64", "1."}, "Parcel(f64 5e-324, f64 -inf, f64 1)"},
      {{"f64", "2e-324"}, "Parcel() | invalid number for 'f64': 2e-324"},
      {{"f64", " 1"}, "Parcel() | invalid number for 'f64':  1"},
      {{"f64", "++1"}, "Parcel() | invalid number for 'f64': ++1"},
      {{"f64", "+-1"}, "Parcel() | invalid number for 'f64': +-1"},
      {{"f64", "-"}, "Parcel() | invalid number for 'f64': -"},
      {{"f64", "-0X1p3"}, "Parcel() | invalid number for 'f64': -0X1p3"},
      {{"f64", "1.5e3x"}, "Parcel() | invalid number for 'f64': 1.5e3x"},
      {{"f64", "nan(1)"}, "Parcel() | invalid number for 'f64': nan(1)"},
      {{"f64", "-nan()"}, "Parcel() | invalid number for 'f64': -nan()"},
      {{"bool", "true", "bool", "false"}, "Parcel(bool true, bool false)"},
      {{"bool", "True"}, "Parcel() | invalid value (true or false) for 'bool': True"},
      {{"bool", "1"}, "Parcel() | invalid value (true or false) for 'bool': 1"},
      {{"bytes", "00fF7f", "bytes", ""}, "Parcel(bytes 00ff7f, bytes \"\")"},
      {{"bytes", "abc"}, "Parcel() | invalid hex (two digits a byte) for 'bytes': abc"},
      {{"bytes", "0g"}, "Parcel() | invalid hex (two digits a byte) for 'bytes': 0g"},
      {{"bytes", "00 ff"}, "Parcel() | invalid hex (two digits a byte) for 'bytes': 00 ff"},
      {{"i64"}, "Parcel() | no integer supplied for 'i64'"},
      {{"f64"}, "Parcel() | no number supplied for 'f64'"},
      {{"bool"}, "Parcel() | no value supplied for 'bool'"},
      {{"bytes"}, "Parcel() | no bytes supplied for 'bytes'"},
      {{"fd"}, "Parcel() | no file supplied for 'fd'"},
      {{"fd", "/nonexistent/file"},
       "Parcel() | cannot open /nonexistent/file for 'fd': No such file or directory"},
  };
  for (const StrictCase& entry : cases)
    EXPECT_EQ(entries(entry.args), entry.expected) << entry.args.front();
}

TEST(ArgumentGrammarTest, ErrorCursorStandsOnTheBadOperand) {
  // The cursor is at index 3, on the "x" that f64 refused.
  EXPECT_EQ(walk({"bool", "true", "f64", "x", "i32", "1"}).cursor, 3);
}

// Puts replacement (or nothing, when -1) in place of the descriptor `target` for the length
// of a scope, so that a test decides what mardle's standard streams are.
class ScopedStream {
 public:
  // saved_ holds a duplicate of the original stream, taken before it is replaced or closed.
  ScopedStream(int target, int replacement) : target_(target), saved_(::dup(target)) {
    if (replacement >= 0)
      ::dup2(replacement, target);
    else
      ::close(target);
  }
  // dup2 puts the original back on the same number when the scope ends.
  ~ScopedStream() { ::dup2(saved_.get(), target_); }

 private:
  int target_;
  quenda::UniqueFd saved_;
};

// The rendering names what the parcel holds: its own duplicate of the file, or of the
// standard streams of this process.
TEST(ArgumentGrammarTest, DescriptorsArePathsOrTheStandardStreams) {
  // A file opened from a path renders as that path.
  EXPECT_EQ(entries({"fd", "/dev/null", "i32", "2"}), "Parcel(fd \"/dev/null\", i32 2)");
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const quenda::UniqueFd read_end(ends[0]), write_end(ends[1]);
  const quenda::UniqueFd null_device(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  {
    const ScopedStream input(STDIN_FILENO, read_end.get());
    const ScopedStream output(STDOUT_FILENO, null_device.get());
    // "-" passes standard input and "+" passes standard output. The rendering reflects what each
    // duplicate refers to: the pipe, then /dev/null.
    EXPECT_EQ(entries({"fd", "-", "fd", "+"}), "Parcel(fd pipe, fd \"/dev/null\")");
  }
  {
    // With standard input closed, "-" is an error and the parcel stays empty.
    const ScopedStream input(STDIN_FILENO, -1);
    EXPECT_EQ(entries({"fd", "-"}),
              "Parcel() | cannot pass standard input for 'fd': it is not open");
  }
}

TEST(KeyValueTest, NoKeyWhenEmptyOrOnlyEquals) {
  EXPECT_FALSE(splitKeyValue("").has_value());
  EXPECT_FALSE(splitKeyValue("===").has_value());
  EXPECT_FALSE(splitKeyValue(nullptr).has_value());
}

TEST(KeyValueTest, KeyAndValueRuns) {
  // Leading '=' characters are skipped. The key runs to the next '=', the following '=' characters
  // are skipped, and the value runs to the '=' after that.
  const std::optional<KeyValue> split = splitKeyValue("==key===value=rest");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->key, "key");
  EXPECT_EQ(split->value, "value");
  // When only '=' characters follow the key, there is no value.
  const std::optional<KeyValue> bare = splitKeyValue("key==");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->key, "key");
  EXPECT_FALSE(bare->value.has_value());
}

TEST(ReadIntegerTest, FollowsAtoiWhereItIsDefined) {
  EXPECT_EQ(readInteger("\n\v\f\r 42"), 42);
  EXPECT_EQ(readInteger("+0012"), 12);
  EXPECT_EQ(readInteger("-"), 0);
  // The sign must be followed directly by a digit, or the result is 0.
  EXPECT_EQ(readInteger("--5"), 0);
  EXPECT_EQ(readInteger("- 5"), 0);
  EXPECT_EQ(readInteger("5 6"), 5);
  EXPECT_EQ(readInteger("-2147483648"), INT32_MIN);
  EXPECT_EQ(readInteger("2147483647"), INT32_MAX);
  EXPECT_EQ(readInteger(nullptr), 0);
}

TEST(ReadIntegerTest, SaturatesAt64BitLimitsBeforeKeepingLow32Bits) {
  // INT64_MAX is 0x7FFFFFFFFFFFFFFF, so its low 32 bits read as -1.
  EXPECT_EQ(readInteger("9223372036854775807"), -1);  // INT64_MAX: low bits all set
  EXPECT_EQ(readInteger("9223372036854775808"), -1);  // saturated to INT64_MAX
  EXPECT_EQ(readInteger("-9223372036854775808"), 0);  // INT64_MIN: low bits clear
  EXPECT_EQ(readInteger("-9223372036854775809"), 0);  // saturated to INT64_MIN
  // 4294967296 is 2^32, whose low bits are zero, and 4294967297 keeps 1. -4294967295 is -(2^32-1),
  // whose two's-complement low bits are 1.
  EXPECT_EQ(readInteger("4294967296"), 0);
  EXPECT_EQ(readInteger("4294967297"), 1);
  EXPECT_EQ(readInteger("-4294967295"), 1);
}

}  // namespace
}  // namespace quenda::test_support
