// String16's UTF-8 decoding: valid sequences of every length, and the replacement of each
// byte that does not belong to a well-formed sequence; its copies and moves on both sides of
// the inline bound.
#include "quenda/string16.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quenda {
namespace {

std::u16string decoded(std::string_view bytes) {
  return std::u16string(decodeUtf8(bytes).view());
}

TEST(String16Decode, ValidSequencesOfEveryLength) {
  EXPECT_EQ(decoded("plain ascii"), u"plain ascii");
  EXPECT_EQ(decoded("\xc3\xa9"), u"\u00e9");
  EXPECT_EQ(decoded("\xe2\x82\xac"), u"\u20ac");
  EXPECT_EQ(decoded("\xef\xbf\xbf"), u"\uffff");
  // Outside the basic plane: one code point becomes a surrogate pair.
  EXPECT_EQ(decoded("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(decoded("\xf4\x8f\xbf\xbf"), (std::u16string{0xDBFF, 0xDFFF}));
  EXPECT_EQ(decoded("\xf0\x90\x80\x80"), (std::u16string{0xD800, 0xDC00}));
}

TEST(String16Decode, EachInvalidByteBecomesOneReplacement) {
  EXPECT_EQ(decoded("a\xff"
                    "b"),
            u"a\ufffdb");
  EXPECT_EQ(decoded("\x80"), u"\ufffd");
  EXPECT_EQ(decoded("\xf5\xfe"), u"\ufffd\ufffd");
  // A sequence cut short: the lead and the continuation are each replaced.
  EXPECT_EQ(decoded("\xe2\x82"), u"\ufffd\ufffd");
  EXPECT_EQ(decoded("\xe2\x82z"), u"\ufffd\ufffdz");
  // A valid sequence right after a broken one still decodes.
  EXPECT_EQ(decoded("\xc3\xc3\xa9"), u"\ufffd\u00e9");
}

TEST(String16Decode, OverlongSurrogateAndOutOfRangeFormsAreRefused) {
  EXPECT_EQ(decoded("\xc0\xaf"), u"\ufffd\ufffd");
  EXPECT_EQ(decoded("\xc1\xbf"), u"\ufffd\ufffd");
  EXPECT_EQ(decoded("\xe0\x80\xaf"), u"\ufffd\ufffd\ufffd");
  EXPECT_EQ(decoded("\xf0\x8f\xbf\xbf"), u"\ufffd\ufffd\ufffd\ufffd");
  EXPECT_EQ(decoded("\xed\xa0\x80"), u"\ufffd\ufffd\ufffd");
  EXPECT_EQ(decoded("\xed\xbf\xbf"), u"\ufffd\ufffd\ufffd");
  EXPECT_EQ(decoded("\xf4\x90\x80\x80"), u"\ufffd\ufffd\ufffd\ufffd");
  // The last code point before the surrogates is fine.
  EXPECT_EQ(decoded("\xed\x9f\xbf"), u"\ud7ff");
}

TEST(String16Construct, FromCString) {
  EXPECT_TRUE(String16(static_cast<const char*>(nullptr)).empty());
  EXPECT_TRUE(String16("").empty());
  EXPECT_EQ(String16("a\xc3\xa9").size(), 2u);
  EXPECT_EQ(String16("a\xc3\xa9")[1], u'\u00e9');
  // Only the C-string form stops at NUL.
  EXPECT_EQ(decoded(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(String16Compare, OrdersByCodeUnits) {
  EXPECT_LT(String16("B"), String16("a"));
  EXPECT_LT(String16("a"), String16("ab"));
  EXPECT_EQ(String16("x"), String16(u"x"));
}

// Every length class: empty, inline, the last inline length, the first on the heap, long. Each
// copy and move must keep the units and their NUL, and leave the source whole or empty.
TEST(String16Value, CopiesAndMovesKeepUnitsOnBothSidesOfTheInlineBound) {
  const size_t bound = String16::kInlineUnits;
  for (const size_t length : {size_t{0}, size_t{3}, bound, bound + 1, size_t{1000}}) {
    SCOPED_TRACE(length);
    std::u16string units;
    for (size_t i = 0; i < length; ++i)
      units.push_back(static_cast<char16_t>(u'a' + i % 26));
    const String16 original(units);
    EXPECT_EQ(original.view(), units);
    EXPECT_EQ(original.data()[length], u'\0');

    String16 copy(original);
    EXPECT_EQ(copy, original);
    EXPECT_NE(copy.data(), original.data());
    String16 moved(std::move(copy));
    EXPECT_EQ(moved.view(), units);
    EXPECT_EQ(moved.data()[length], u'\0');
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from string is empty
    EXPECT_EQ(copy.data()[0], u'\0');

    // Assignment over every other length class, and onto itself.
    for (const String16& other :
         {String16(), String16(u"short"), String16(std::u16string(bound + 5, u'z'))}) {
      String16 target(other);
      target = original;
      EXPECT_EQ(target, original);
      String16 source(original);
      target = other;
      target = std::move(source);
      EXPECT_EQ(target.view(), units);
      EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
    }
    String16 self(original);
    String16& alias = self;
    self = alias;
    EXPECT_EQ(self, original);
    self = std::move(alias);  // a move onto itself must keep the string
    EXPECT_EQ(self, original);
  }
}

// A list grows by moving its strings: none may be lost or mixed up on the way.
TEST(String16Value, ListOfMixedLengthsSurvivesGrowth) {
  std::vector<String16> list;
  std::vector<std::u16string> expected;
  for (size_t i = 0; i < 200; ++i) {
    expected.push_back(std::u16string(i % 40, static_cast<char16_t>(u'A' + i % 26)));
    list.emplace_back(expected.back());
  }
  ASSERT_EQ(list.size(), expected.size());
  for (size_t i = 0; i < list.size(); ++i)
    EXPECT_EQ(list[i].view(), expected[i]);
}

}  // namespace
}  // namespace quenda
