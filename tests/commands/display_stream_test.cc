// DisplayStream: a peer's text arriving in pieces reaches a terminal escaped as one text
// would, wherever the pieces are cut, with its newlines and tabs as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/display_text.h"

namespace mardle {
namespace {

TEST(DisplayStream, EscapesAcrossPieces) {
  const std::string replacement = "\xef\xbf\xbd";
  const struct {
    std::vector<std::string> pieces;
    std::string shown;
  } cases[] = {
      {{"a\tb\r\n", std::string("c\0d", 3)}, "a\tb\\x0d\nc\\x00d"},
      {{"\x1b", "[2J"}, "\\x1b[2J"},
      {{"caf\xc3", "\xa9\n"}, "caf\xc3\xa9\n"},
      {{"\xf0", "\x9f\x98", "\x80"}, "\xf0\x9f\x98\x80"},
      {{"\xc2",
        "\x9b"
        "31m"},
       "\\x9b31m"},
      {{"\xe2\x80", "\xae"}, "\\u{202e}"},
      // Bytes that start no character are each one replacement character, cut or not.
      {{"\xc0", "A", "\x9b"}, replacement + "A" + replacement},
      {{"ok\xe2\x82"}, "ok" + replacement + replacement},
  };
  for (const auto& entry : cases) {
    DisplayStream stream;
    std::string shown;
    for (const std::string& piece : entry.pieces)
      shown += stream.escape(piece);
    shown += stream.finish();
    EXPECT_EQ(shown, entry.shown) << entry.pieces.front();
  }
}

}  // namespace
}  // namespace mardle
