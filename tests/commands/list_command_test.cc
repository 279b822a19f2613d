// The list command and the narrowing of names and descriptors for display.
#include <gtest/gtest.h>

#include "commands/display_text.h"
#include "tests/support/registry_fixture.h"

namespace quenda::test_support {
namespace {

// The tool's own code, under test here.
using namespace ::mardle;

using quenda::sp;
using ListCommandTest = RegistryFixture;

// The expected result of a listing that succeeds: the given standard output, nothing on standard
// error, status 0.
ProcessResult listing(const std::string& out) {
  return {out, "", 0};
}

TEST_F(ListCommandTest, EmptyRegistryPrintsOnlyHeader) {
  // The header is printed even when there is nothing under it.
  EXPECT_EQ(run({"list"}), listing("Found 0 services:\n"));
}

TEST_F(ListCommandTest, HeaderHasNoSingularForm) {
  addObject("demo", "demo.IDemo");
  EXPECT_EQ(run({"list"}), listing("Found 1 services:\n0\tdemo: [demo.IDemo]\n"));
}

// addObject's registry hands names back sorted, so they show alphabetically; the arguments after
// list, even -h, change nothing.
TEST_F(ListCommandTest, IndexesNamesInRegistryOrderAndIgnoresExtraArguments) {
  addObject("beta", "demo.IBeta");
  addObject("alpha", "demo.IAlpha");
  addObject("gamma", "demo.IGamma");
  EXPECT_EQ(run({"list", "extra", "-h"}), listing("Found 3 services:\n"
                                                  "0\talpha: [demo.IAlpha]\n"
                                                  "1\tbeta: [demo.IBeta]\n"
                                                  "2\tgamma: [demo.IGamma]\n"));
}

TEST_F(ListCommandTest, KeepsOrderTheRegistryGives) {
  // The command keeps the order the registry gives and does not sort: zeta stays before alpha.
  useFixedRegistry(
      {{"zeta", sp<RecordingObject>::make("z.I")}, {"alpha", sp<RecordingObject>::make("a.I")}});
  EXPECT_EQ(run({"list"}), listing("Found 2 services:\n0\tzeta: [z.I]\n1\talpha: [a.I]\n"));
}

TEST_F(ListCommandTest, MissingObjectOrDescriptorShowsEmptyBrackets) {
  quenda::Parcel no_string;
  // Holds one i32 where a descriptor string is expected, so reading the descriptor from this reply
  // fails.
  no_string.writeInt32(5);
  const auto failing = sp<ScriptedObject>::make(quenda::kUnknownTransaction, quenda::Parcel());
  // A null object, a failing query, an unreadable reply and an empty descriptor all give [], and
  // each entry keeps its index.
  useFixedRegistry({{"ghost", nullptr},
                    {"failing", failing},
                    {"wordless", sp<ScriptedObject>::make(quenda::kOk, no_string)},
                    {"blank", sp<RecordingObject>::make("")},
                    {"last", sp<RecordingObject>::make("l.I")}});
  EXPECT_EQ(run({"list"}), listing("Found 5 services:\n"
                                   "0\tghost: []\n"
                                   "1\tfailing: []\n"
                                   "2\twordless: []\n"
                                   "3\tblank: []\n"
                                   "4\tlast: [l.I]\n"));
  // The failing object was asked for its descriptor once, with no retry.
  EXPECT_EQ(failing->queryCount(), 1);
}

// A registry that fails is reported, not shown as an empty registry or as names without
// objects; the lines already written stay.
TEST_F(ListCommandTest, FailingRegistryEndsWithStatus20) {
  const auto object = sp<RecordingObject>::make("a.I");
  // Fails with bad parcel and lists nothing: standard output stays empty and the status is 20, not
  // an empty listing.
  registry_ = sp<FailingServiceManager>::make(std::vector<FixedServiceManager::Entry>{},
                                              quenda::kBadParcel, "", quenda::kOk);
  // Installs the replacement registry as the one the command reads; assigning registry_ alone is
  // not enough.
  quenda::test_support::setDefaultServiceManager(registry_);
  EXPECT_EQ(run({"list"}),
            (ProcessResult{"", "mardle: The service manager failed: bad parcel\n", 20}));

  registry_ = sp<FailingServiceManager>::make(
      std::vector<FixedServiceManager::Entry>{{"a", object}, {"b", object}, {"c", object}},
      quenda::kOk, "b", quenda::kDeadObject);
  quenda::test_support::setDefaultServiceManager(registry_);
  // Standard output and standard error arrive as one stream in write order, so the expected out
  // holds a's line and then the error, and err stays empty.
  EXPECT_EQ(runInterleaved({"list"}),
            (ProcessResult{"Found 3 services:\n0\ta: [a.I]\n"
                           "mardle: The service manager failed: dead object\n",
                           "", 20}));
}

TEST_F(ListCommandTest, PeerTextCannotReachTerminalRaw) {
  // ESC, BEL, CR and the C1 control U+0085 (bytes C2 85) in both name and descriptor each become
  // \x and two hex digits.
  useFixedRegistry({{"evil\x1b]0;x\x07", sp<RecordingObject>::make("d\x1b[2J\r\xc2\x85")}});
  EXPECT_EQ(run({"list"}),
            listing("Found 1 services:\n0\tevil\\x1b]0;x\\x07: [d\\x1b[2J\\x0d\\x85]\n"));
}

TEST_F(ListCommandTest, LookAlikeTextIsTold) {
  // A descriptor that reverses the rest of the line, and one hidden behind zero-width marks.
  useFixedRegistry({{"spoof", sp<RecordingObject>::make("a\xe2\x80\xae"
                                                        "b\xe2\x80\x8b\xe2\x80\xa8")}});
  EXPECT_EQ(run({"list"}),
            listing("Found 1 services:\n0\tspoof: [a\\u{202e}b\\u{200b}\\u{2028}]\n"));
}

std::string narrow(std::u16string_view units) {
  // The std::string copy is made before the temporary returned by narrowForDisplay ends.
  return std::string(narrowForDisplay(quenda::String16(units)).view());
}

TEST(NarrowForDisplayTest, EmptyStaysEmpty) {
  EXPECT_EQ(narrow(u""), "");
}

TEST(NarrowForDisplayTest, PrintableAsciiIsIdentity) {
  std::u16string units;
  std::string bytes;
  // Covers 0x20 through 0x7E; the backslash and quote are among them and pass through unescaped.
  for (char c = ' '; c <= '~'; ++c) {
    units.push_back(static_cast<char16_t>(c));
    bytes.push_back(c);
  }
  EXPECT_EQ(narrow(units), bytes);
}

TEST(NarrowForDisplayTest, ControlCharactersShowAsHexEscapes) {
  // C0 controls, DEL and C1 controls all take \x and two lowercase hex digits; newline and tab get
  // no short forms.
  EXPECT_EQ(narrow(u"a\u0001b\u001f\u007f\u0080\u009f\n\t"),
            "a\\x01b\\x1f\\x7f\\x80\\x9f\\x0a\\x09");
}

TEST(NarrowForDisplayTest, FormatCharactersAndSeparatorsShowAsCodePointEscapes) {
  EXPECT_EQ(narrow(u"\u202e\u2066\u200b\ufeff\u2028\u2029"),
            "\\u{202e}\\u{2066}\\u{200b}\\u{feff}\\u{2028}\\u{2029}");
}

// A descriptor "a\0b" must not show as the descriptor "ab".
TEST(NarrowForDisplayTest, NulIsShownEscaped) {
  // The length is given explicitly, since a view of the literal alone would stop at the first NUL.
  EXPECT_EQ(narrow(std::u16string_view(u"a\0b\0", 4)), "a\\x00b\\x00");
}

TEST(NarrowForDisplayTest, NonAsciiBecomesUtf8) {
  // U+00A0 is encoded as UTF-8 and not escaped, unlike the C1 control U+0085.
  EXPECT_EQ(narrow(u"caf\u00e9 \u4e2d \u00a0"), "caf\xc3\xa9 \xe4\xb8\xad \xc2\xa0");
}

TEST(NarrowForDisplayTest, SurrogatePairIsOneCodePointAndLoneOnesAreReplaced) {
  EXPECT_EQ(narrow(u"\U0001F600"), "\xf0\x9f\x98\x80");
  // D83D followed by 'b' is unpaired, and DE00 comes before D83D, so none of them pairs; each of
  // the four becomes U+FFFD (EF BF BD), while 'a' and 'b' stay.
  const char16_t lone[] = {u'a', 0xD83D, u'b', 0xDE00, 0xDE00, 0xD83D};
  EXPECT_EQ(narrow(std::u16string_view(lone, 6)),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace quenda::test_support
