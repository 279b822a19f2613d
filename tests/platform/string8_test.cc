// String8 and printableFromUtf16: what text from a peer looks like once it is made safe for a
// terminal, in both escape styles.
#include "quenda/string8.h"

#include <gtest/gtest.h>

#include <string>

#include "quenda/status.h"

namespace quenda {
namespace {

std::string shown(std::u16string_view text, EscapeStyle style = EscapeStyle::kDisplay) {
  return std::string(printableFromUtf16(text, style).view());
}

TEST(PrintableFromUtf16, EmptyAndPrintableAsciiPassUnchanged) {
  EXPECT_EQ(shown(u""), "");
  std::u16string all_printable;
  std::string expected;
  for (char16_t unit = 0x20; unit < 0x7F; ++unit) {
    all_printable.push_back(unit);
    expected.push_back(static_cast<char>(unit));
  }
  EXPECT_EQ(shown(all_printable), expected);
}

TEST(PrintableFromUtf16, ControlCharactersBecomeLowerCaseHexEscapes) {
  EXPECT_EQ(shown(u"\x01\x1b[31m\x1f"), "\\x01\\x1b[31m\\x1f");
  EXPECT_EQ(shown(u"a\nb\tc\r"), "a\\x0ab\\x09c\\x0d");
  EXPECT_EQ(shown(u"\x7f\x80\x9b\x9f"), "\\x7f\\x80\\x9b\\x9f");
  // The first character past the C1 range is ordinary text.
  EXPECT_EQ(shown(u"\xa0"), "\xc2\xa0");
}

TEST(PrintableFromUtf16, NonAsciiBecomesUtf8) {
  EXPECT_EQ(shown(u"caf\u00e9"), "caf\xc3\xa9");
  EXPECT_EQ(shown(u"\u20ac\u0800\u07ff"), "\xe2\x82\xac\xe0\xa0\x80\xdf\xbf");
  EXPECT_EQ(shown(u"\U0001F600"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(shown(u"\U0010FFFF"), "\xf4\x8f\xbf\xbf");
}

TEST(PrintableFromUtf16, LoneSurrogatesBecomeReplacementCharacters) {
  const std::string replacement = "\xef\xbf\xbd";
  EXPECT_EQ(shown(std::u16string{0xD800}), replacement);
  EXPECT_EQ(shown(std::u16string{0xDC00, u'a'}), replacement + "a");
  EXPECT_EQ(shown(std::u16string{u'a', 0xD83D}), "a" + replacement);
  // Reversed order is not a pair.
  EXPECT_EQ(shown(std::u16string{0xDE00, 0xD83D}), replacement + replacement);
  EXPECT_EQ(shown(std::u16string{0xD83D, 0xD83D, 0xDE00}), replacement + "\xf0\x9f\x98\x80");
}

TEST(PrintableFromUtf16, NulIsDroppedForDisplayAndVisibleWhenQuoted) {
  const std::u16string with_nul(u"a\0b", 3);
  EXPECT_EQ(shown(with_nul), "ab");
  EXPECT_EQ(shown(with_nul, EscapeStyle::kQuoted), "a\\x00b");
}

TEST(PrintableFromUtf16, QuotedStyleEscapesQuoteAndBackslashOnly) {
  EXPECT_EQ(shown(u"\"C:\\x\" 'y'", EscapeStyle::kQuoted), "\\\"C:\\\\x\\\" 'y'");
  EXPECT_EQ(shown(u"\"C:\\x\"", EscapeStyle::kDisplay), "\"C:\\x\"");
  EXPECT_EQ(shown(u"\x1b\u00e9", EscapeStyle::kQuoted), "\\x1b\xc3\xa9");
}

TEST(String8, AppendsBytes) {
  String8 text;
  text.append(static_cast<const char*>(nullptr));
  EXPECT_TRUE(text.empty());
  text.append("ab");
  text.append(std::string_view("c\0d", 3));
  EXPECT_EQ(text.size(), 5u);
  EXPECT_EQ(text.view(), std::string_view("abc\0d", 5));
  EXPECT_STREQ(String8("xy").c_str(), "xy");
}

TEST(StatusText, NamedAndUnknownStatuses) {
  EXPECT_STREQ(statusToString(kOk), "ok");
  EXPECT_STREQ(statusToString(kDeadObject), "dead object");
  EXPECT_STREQ(statusToString(kTimedOut), "timed out");
  EXPECT_STREQ(statusToString(kUnknownTransaction), "unknown transaction");
  EXPECT_STREQ(statusToString(kBadParcel), "bad parcel");
  EXPECT_STREQ(statusToString(kPermissionDenied), "permission denied");
  EXPECT_STREQ(statusToString(kTooLarge), "too large");
  EXPECT_STREQ(statusToString(kNoRegistry), "no registry");
  EXPECT_STREQ(statusToString(12345), "unknown status");
}

}  // namespace
}  // namespace quenda
