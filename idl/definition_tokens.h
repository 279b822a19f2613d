// The tokens of one line of a definition: names (dotted ones included), numbers, and the
// punctuation of methods, types and declarations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::idl {

enum class TokenKind {
  kWord,
  kNumber,
  kOpen,
  kClose,
  kComma,
  kArrow,
  kLess,      // '<'
  kGreater,   // '>'
  kQuestion,  // '?'
  kBraceOpen,
  kBraceClose,
  kEquals,
  kMinus,  // a '-' that does not start "->"
};

struct Token {
  TokenKind kind;
  std::string_view text;
};

// Appends the line's tokens; on an unknown character, the reason to report.
std::optional<std::string> tokenizeLine(std::string_view line, std::vector<Token>* tokens);

// A byte as the reader can see it in an error line.
std::string shownByte(char c);

}  // namespace quenda::idl
