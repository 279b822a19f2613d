// Splitting a line of a definition into tokens.
#include "idl/definition_tokens.h"

namespace quenda::idl {
namespace {

bool isWordStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Maps each single-character punctuation mark to its kind. '-' is left out because whether it
// starts an arrow depends on the next character.
std::optional<TokenKind> punctuation(char c) {
  switch (c) {
    case '(':
      return TokenKind::kOpen;
    case ')':
      return TokenKind::kClose;
    case ',':
      return TokenKind::kComma;
    case '<':
      return TokenKind::kLess;
    case '>':
      return TokenKind::kGreater;
    case '?':
      return TokenKind::kQuestion;
    case '{':
      return TokenKind::kBraceOpen;
    case '}':
      return TokenKind::kBraceClose;
    case '=':
      return TokenKind::kEquals;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Printable ASCII other than space is quoted. Anything else is shown in hex, so space becomes
// "byte 0x20" and 0x7f becomes "byte 0x7f": 0x7f >> 4 is 7 and 0x7f & 0xf is 15, the digit 'f'.
std::string shownByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7f)
    return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xf];
}

// Tokens are views into line, so they are valid only while the line's storage lives. Blanks only
// separate tokens.
std::optional<std::string> tokenizeLine(std::string_view line, std::vector<Token>* tokens) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (isWordStart(c)) {
      const size_t start = i;
      // Dots may appear inside a word after its first character, so dotted interface names stay
      // whole. The parts are checked later by checkInterfaceName.
      while (i < line.size() && (isWordStart(line[i]) || isDigit(line[i]) || line[i] == '.'))
        ++i;
      tokens->push_back({TokenKind::kWord, line.substr(start, i - start)});
    } else if (isDigit(c)) {
      const size_t start = i;
      // A number is a run of digits only, so "12ab" becomes a number followed by the word "ab".
      while (i < line.size() && isDigit(line[i]))
        ++i;
      tokens->push_back({TokenKind::kNumber, line.substr(start, i - start)});
    } else if (const std::optional<TokenKind> kind = punctuation(c)) {
      tokens->push_back({*kind, line.substr(i, 1)});
      ++i;
    } else if (c == '-' && i + 1 < line.size() && line[i + 1] == '>') {
      tokens->push_back({TokenKind::kArrow, line.substr(i, 2)});
      i += 2;
    } else if (c == '-') {
      tokens->push_back({TokenKind::kMinus, line.substr(i, 1)});
      ++i;
    } else {
      // Any other byte ends the line with an error, including the first byte of a non-ASCII
      // character outside a comment: "é" gives "unexpected byte 0xc3".
      return "unexpected " + shownByte(c);
    }
  }
  return std::nullopt;
}

}  // namespace quenda::idl
