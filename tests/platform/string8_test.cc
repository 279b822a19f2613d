// String8 and printableFromUtf16: what text from a peer looks like once it is made safe for a
// terminal, in both escape styles.
#include "quenda/string8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "quenda/quoted_text.h"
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

// Every character that could reorder, hide or break what a person reads, in the one escape
// form \u{...}, the same in both styles. Supplementary code points are surrogate pairs.
struct EscapedCharacter {
  const char* what;
  std::u16string units;
  const char* escape;
};

const EscapedCharacter kEscapedCharacters[] = {
    {"left-to-right embedding", u"\u202a", "\\u{202a}"},
    {"right-to-left embedding", u"\u202b", "\\u{202b}"},
    {"pop directional formatting", u"\u202c", "\\u{202c}"},
    {"left-to-right override", u"\u202d", "\\u{202d}"},
    {"right-to-left override", u"\u202e", "\\u{202e}"},
    {"left-to-right isolate", u"\u2066", "\\u{2066}"},
    {"right-to-left isolate", u"\u2067", "\\u{2067}"},
    {"first strong isolate", u"\u2068", "\\u{2068}"},
    {"pop directional isolate", u"\u2069", "\\u{2069}"},
    {"left-to-right mark", u"\u200e", "\\u{200e}"},
    {"right-to-left mark", u"\u200f", "\\u{200f}"},
    {"arabic letter mark", u"\u061c", "\\u{61c}"},
    {"zero-width space", u"\u200b", "\\u{200b}"},
    {"zero-width non-joiner", u"\u200c", "\\u{200c}"},
    {"zero-width joiner", u"\u200d", "\\u{200d}"},
    {"word joiner", u"\u2060", "\\u{2060}"},
    {"byte-order mark", u"\ufeff", "\\u{feff}"},
    {"soft hyphen", u"\u00ad", "\\u{ad}"},
    {"interlinear annotation terminator", u"\ufffb", "\\u{fffb}"},
    {"language tag", std::u16string{0xDB40, 0xDC01}, "\\u{e0001}"},
    {"tag letter", std::u16string{0xDB40, 0xDC41}, "\\u{e0041}"},
    {"line separator", u"\u2028", "\\u{2028}"},
    {"paragraph separator", u"\u2029", "\\u{2029}"},
};

TEST(PrintableFromUtf16, FormatCharactersAndSeparatorsBecomeCodePointEscapes) {
  for (const EscapedCharacter& escaped : kEscapedCharacters) {
    const std::string expected = std::string("a") + escaped.escape + "b";
    EXPECT_EQ(shown(u"a" + escaped.units + u"b"), expected) << escaped.what;
    EXPECT_EQ(shown(u"a" + escaped.units + u"b", EscapeStyle::kQuoted), expected) << escaped.what;
  }
}

TEST(PrintableFromUtf16, PrintableTextAroundEscapesStaysByteForByte) {
  // What looks like "demo" twice must not: the zero-width space shows.
  EXPECT_EQ(shown(u"demo\u200b"), "demo\\u{200b}");
  // Printable text, white space that breaks no line, and the neighbours of the escaped
  // ranges come out as their plain UTF-8, in both styles.
  const std::pair<std::u16string, std::string> kPlain[] = {
      {u"caf\u00e9 \u00a0", "caf\xc3\xa9 \xc2\xa0"},
      {u"\u2027\u2030\u200a", "\xe2\x80\xa7\xe2\x80\xb0\xe2\x80\x8a"},
      {u"\u05e9\u05dc \u0645", "\xd7\xa9\xd7\x9c \xd9\x85"},
      {u"\u00ac\u00ae\ufe0f\ufffd", "\xc2\xac\xc2\xae\xef\xb8\x8f\xef\xbf\xbd"},
      {std::u16string{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
  };
  for (const auto& [text, utf8] : kPlain) {
    EXPECT_EQ(shown(text), utf8);
    EXPECT_EQ(shown(text, EscapeStyle::kQuoted), utf8);
  }
}

// A NUL in a descriptor must not vanish: "a\0b" would then look like the descriptor "ab".
TEST(PrintableFromUtf16, NulIsVisibleInBothStyles) {
  const std::u16string with_nul(u"a\0b", 3);
  EXPECT_EQ(shown(with_nul), "a\\x00b");
  EXPECT_EQ(shown(with_nul, EscapeStyle::kQuoted), "a\\x00b");
}

TEST(PrintableFromUtf16, QuotedStyleEscapesQuoteAndBackslashOnly) {
  EXPECT_EQ(shown(u"\"C:\\x\" 'y'", EscapeStyle::kQuoted), "\\\"C:\\\\x\\\" 'y'");
  EXPECT_EQ(shown(u"\"C:\\x\"", EscapeStyle::kDisplay), "\"C:\\x\"");
  EXPECT_EQ(shown(u"\x1b\u00e9", EscapeStyle::kQuoted), "\\x1b\xc3\xa9");
  EXPECT_EQ(quotedPrintable(u"a\"\x1b"), "\"a\\\"\\x1b\"");
  EXPECT_EQ(quotedPrintable(u""), "\"\"");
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
