// Parcel::print: the one-line rendering of each entry type, of hostile text and of replies
// that failed or do not parse.
#include <gtest/gtest.h>

#include <string>

#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "tests/support/test_output.h"

namespace quenda {
namespace {

using test_support::render;
using test_support::words;

TEST(ParcelPrint, EveryEntryType) {
  Parcel parcel;
  parcel.writeInterfaceToken(String16("demo.IEcho"));
  parcel.writeInt32(7);
  parcel.writeInt32(-2147483647 - 1);
  parcel.writeString16(String16("hi"));
  parcel.writeStrongBinder(nullptr);
  const ObjectAddress address{"@quenda.12.ab", 3};
  parcel.writeObjectAddress(&address);
  EXPECT_EQ(render(parcel),
            "Parcel(token \"demo.IEcho\", i32 7, i32 -2147483648, s16 \"hi\", null, "
            "object @quenda.12.ab#3)");
}

TEST(ParcelPrint, EmptyParcel) {
  EXPECT_EQ(render(Parcel()), "Parcel()");
}

TEST(ParcelPrint, TextIsEscapedForTheTerminal) {
  Parcel parcel;
  parcel.writeString16(String16(u"\x1b[2J"));
  parcel.writeString16(String16(u"say \"hi\" \\o/"));
  parcel.writeString16(String16(u"caf\u00e9 \u20ac"));
  parcel.writeString16(String16(u"a\xd800z"));
  parcel.writeInterfaceToken(String16(std::u16string(u"t\0n", 3)));
  EXPECT_EQ(render(parcel),
            "Parcel(s16 \"\\x1b[2J\", s16 \"say \\\"hi\\\" \\\\o/\", "
            "s16 \"caf\xc3\xa9 \xe2\x82\xac\", s16 \"a\xef\xbf\xbdz\", token \"t\\x00n\")");
}

TEST(ParcelPrint, BidiControlsAndSeparatorsNeverReachTheTerminalRaw) {
  Parcel parcel;
  parcel.writeString16(String16(u"txt.exe\u202egnp"));
  parcel.writeInterfaceToken(String16(u"demo\u200b\u2066x\u2028y"));
  EXPECT_EQ(render(parcel),
            "Parcel(s16 \"txt.exe\\u{202e}gnp\", token \"demo\\u{200b}\\u{2066}x\\u{2028}y\")");
}

TEST(ParcelPrint, EndpointIsEscapedToo) {
  Parcel parcel;
  const ObjectAddress address{std::string("@a\x1b\\\0", 5), 0};
  parcel.writeObjectAddress(&address);
  EXPECT_EQ(render(parcel), "Parcel(object @a\\x1b\\\\\\x00#0)");
}

TEST(ParcelPrint, FailedReplyShowsItsStatus) {
  Parcel reply;
  reply.writeInt32(1);
  reply.setFailure(kDeadObject);
  EXPECT_EQ(render(reply), "Parcel(status -32 \"dead object\")");
  reply.setFailure(-1000);
  EXPECT_EQ(render(reply), "Parcel(status -1000 \"unknown status\")");
}

TEST(ParcelPrint, UnparsableTailEndsWithMalformed) {
  std::vector<uint8_t> bytes = words({1, 9, 2, 1000, 0});
  Parcel parcel;
  parcel.setData(bytes);
  EXPECT_EQ(render(parcel), "Parcel(i32 9, <malformed>)");

  parcel.setData(std::vector<uint8_t>{1, 0});
  EXPECT_EQ(render(parcel), "Parcel(<malformed>)");
  parcel.setData(words({77}));
  EXPECT_EQ(render(parcel), "Parcel(<malformed>)");
}

TEST(ParcelPrint, DoesNotMoveTheReadPosition) {
  Parcel parcel;
  parcel.writeInt32(1);
  parcel.writeInt32(2);
  EXPECT_EQ(parcel.readInt32(), 1);
  EXPECT_EQ(render(parcel), "Parcel(i32 1, i32 2)");
  EXPECT_EQ(parcel.readInt32(), 2);
}

}  // namespace
}  // namespace quenda
