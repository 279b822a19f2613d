// Parcel::print: the one-line rendering of each entry type, of hostile text and of replies
// that failed or do not parse.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "base/temp_directory.h"
#include "base/unique_fd.h"
#include "quenda/ibinder.h"
#include "quenda/parcel.h"
#include "tests/support/test_output.h"

namespace quenda {
namespace {

using test_support::render;
using test_support::words;

// Entries print in write order, comma separated. INT32_MIN is spelled -2147483647 - 1 because the
// literal 2147483648 does not fit in int before the minus applies. A null binder prints as null,
// and an object address prints as its endpoint, then '#', then its handle.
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

struct WideCase {
  std::function<void(Parcel*)> write;
  const char* rendering;
};

// Each case writes one entry into a fresh parcel, so the expected text is just that entry inside
// Parcel(...). Zero keeps its sign, infinity and NaN print as words, byte arrays print as
// lowercase hex pairs, and an empty array prints as a pair of quotes.
TEST(ParcelPrint, WideTypesReadAsTheirCommandLine) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const WideCase cases[] = {
      {[](Parcel* p) { p->writeInt64(INT64_MIN); }, "i64 -9223372036854775808"},
      {[](Parcel* p) { p->writeInt64(INT64_MAX); }, "i64 9223372036854775807"},
      {[](Parcel* p) { p->writeDouble(2.5); }, "f64 2.5"},
      {[](Parcel* p) { p->writeDouble(0.1); }, "f64 0.1"},
      {[](Parcel* p) { p->writeDouble(-0.0); }, "f64 -0"},
      {[](Parcel* p) { p->writeDouble(1e100); }, "f64 1e+100"},
      {[](Parcel* p) { p->writeDouble(-kInfinity); }, "f64 -inf"},
      {[](Parcel* p) { p->writeDouble(std::numeric_limits<double>::quiet_NaN()); }, "f64 nan"},
      {[](Parcel* p) { p->writeBool(true); }, "bool true"},
      {[](Parcel* p) { p->writeBool(false); }, "bool false"},
      {[](Parcel* p) {
         p->writeByteArray(std::vector<uint8_t>{0x00, 0xAB, 0x7F});
       },
       "bytes 00ab7f"},
      {[](Parcel* p) { p->writeByteArray({}); }, "bytes \"\""},
  };
  for (const WideCase& entry : cases) {
    Parcel parcel;
    entry.write(&parcel);
    EXPECT_EQ(render(parcel), std::string("Parcel(") + entry.rendering + ")");
  }
}

// A descriptor shows as what it is; a path is a peer's text like any other and is escaped.
TEST(ParcelPrint, DescriptorsShowWhatTheyAre) {
  TempDirectory folder;
  ASSERT_EQ(TempDirectory::create("parcel-print", &folder), 0);
  // The file name holds an escape byte and a double quote, so the expected path shows both escaped
  // while the folder part stays as given.
  const std::string path = folder.file("a\x1b\"b");
  UniqueFd file(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  UniqueFd pipe_read(pipe_ends[0]), pipe_write(pipe_ends[1]);
  int socket_ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket_ends), 0);
  UniqueFd socket_one(socket_ends[0]), socket_two(socket_ends[1]);
  UniqueFd event(::eventfd(0, EFD_CLOEXEC));

  Parcel parcel;
  for (const int fd : {file.get(), pipe_read.get(), socket_one.get(), event.get()})
    ASSERT_EQ(parcel.writeFileDescriptor(fd), kOk);
  // A regular file prints as its quoted path, a pipe and a socket by their kind, and the eventfd
  // by the name the kernel gives its anonymous inode.
  EXPECT_EQ(render(parcel), "Parcel(fd \"" + folder.path() +
                                "/a\\x1b\\\"b\", fd pipe, fd socket, fd anon_inode:[eventfd])");

  // An entry whose index names no attached descriptor, as bytes received alone would be.
  parcel.setData(words({10, 0}));
  EXPECT_EQ(render(parcel), "Parcel(fd <missing>)");
}

TEST(ParcelPrint, EmptyParcel) {
  EXPECT_EQ(render(Parcel()), "Parcel()");
}

// Control bytes and NUL print as \x escapes, and quotes and backslashes gain a backslash.
// Printable non-ASCII passes through as UTF-8, and a lone surrogate prints as the UTF-8
// replacement character. The token is built with an explicit length so that its embedded NUL is
// kept.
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
  // The explicit length of 5 keeps the trailing NUL as part of the endpoint. That NUL and the
  // escape byte print as \x escapes, and the backslash is doubled.
  const ObjectAddress address{std::string("@a\x1b\\\0", 5), 0};
  parcel.writeObjectAddress(&address);
  EXPECT_EQ(render(parcel), "Parcel(object @a\\x1b\\\\\\x00#0)");
}

TEST(ParcelPrint, FailedReplyShowsItsStatus) {
  Parcel reply;
  reply.writeInt32(1);
  // setFailure drops the written int32, so only the status shows, as its number and its name. A
  // number with no known name prints as unknown status.
  reply.setFailure(kDeadObject);
  EXPECT_EQ(render(reply), "Parcel(status -32 \"dead object\")");
  reply.setFailure(-1000);
  EXPECT_EQ(render(reply), "Parcel(status -1000 \"unknown status\")");
}

TEST(ParcelPrint, UnparsableTailEndsWithMalformed) {
  // An int32 entry of 9 is followed by a string entry whose count of 1000 units has a single word
  // behind it, so printing stops at that second entry.
  std::vector<uint8_t> bytes = words({1, 9, 2, 1000, 0});
  Parcel parcel;
  parcel.setData(bytes);
  EXPECT_EQ(render(parcel), "Parcel(i32 9, <malformed>)");

  // Two bytes are too few for a tag, and tag 77 names no entry type.
  parcel.setData(std::vector<uint8_t>{1, 0});
  EXPECT_EQ(render(parcel), "Parcel(<malformed>)");
  parcel.setData(words({77}));
  EXPECT_EQ(render(parcel), "Parcel(<malformed>)");
}

TEST(ParcelPrint, DoesNotMoveTheReadPosition) {
  Parcel parcel;
  parcel.writeInt32(1);
  parcel.writeInt32(2);
  // The read position is past the first entry when printing, yet the output still starts from the
  // beginning and the next read gets 2.
  EXPECT_EQ(parcel.readInt32(), 1);
  EXPECT_EQ(render(parcel), "Parcel(i32 1, i32 2)");
  EXPECT_EQ(parcel.readInt32(), 2);
}

}  // namespace
}  // namespace quenda
