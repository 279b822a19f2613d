// Bytes as hex, and Unix socket addresses from endpoint text: paths, abstract names, and the
// texts that name no address.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/hex_text.h"
#include "base/unix_address.h"
#include "base/wire_format.h"

namespace quenda {
namespace {

TEST(HexText, TwoLowerCaseDigitsAByte) {
  const struct {
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {{{}, ""}, {{0x00, 0x0f, 0xa0}, "000fa0"}, {{0xff, 0x7e}, "ff7e"}};
  for (const auto& c : cases)
    EXPECT_EQ(hexText(c.bytes), c.text);
}

TEST(UnixAddress, PathsAndAbstractNamesAndTextThatNamesNone) {
  const std::string longest(wire::kMaxEndpointLength, 'x');
  const struct {
    std::string endpoint;
    bool made;
    size_t name_bytes;  // after sun_family; 0: the whole structure (a path, NUL-terminated)
  } cases[] = {
      {"/run/quenda/registry", true, 0},
      {"relative", true, 0},
      {"@quenda.1.abc", true, 13},  // a NUL, then the 12 bytes of the name
      {"@", true, 1},
      {"/" + longest.substr(1), true, 0},
      {"", false, 0},
      {longest + "x", false, 0},
      {std::string("/a\0b", 4), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    sockaddr_un address;
    socklen_t length = 0;
    ASSERT_EQ(makeUnixAddress(c.endpoint, &address, &length), c.made);
    if (!c.made)
      continue;
    EXPECT_EQ(address.sun_family, AF_UNIX);
    if (c.endpoint.front() == '@') {
      EXPECT_EQ(length, offsetof(sockaddr_un, sun_path) + c.name_bytes);
      EXPECT_EQ(address.sun_path[0], '\0');
      EXPECT_EQ(std::string(address.sun_path + 1, c.name_bytes - 1), c.endpoint.substr(1));
    } else {
      EXPECT_EQ(length, sizeof(sockaddr_un));
      EXPECT_EQ(std::string(address.sun_path), c.endpoint);
    }
  }
}

}  // namespace
}  // namespace quenda
