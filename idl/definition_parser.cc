// The definition parser: lines first (their characters checked, comments gathered as
// documentation), then each declaration's tokens. One declaration per line, so an error's
// line is where the reader looks.
#include "idl/definition_parser.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "idl/definition_limits.h"
#include "quenda/code_points.h"

namespace quenda::idl {
namespace {

enum class TokenKind { kWord, kNumber, kOpen, kClose, kComma, kArrow };

struct Token {
  TokenKind kind;
  std::string_view text;
};

struct LineError {
  std::string reason;
};

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isWordStart(char c) {
  return isAsciiLetter(c) || c == '_';
}
bool isWordPart(char c) {
  return isWordStart(c) || isDigit(c);
}
bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// A byte as the reader can see it in an error line.
std::string shownByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7f)
    return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xf];
}

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF), and no code point a
// terminal would act on; tabs are the only control allowed, as blanks.
std::optional<LineError> checkCharacters(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    const auto lead = static_cast<unsigned char>(line[i]);
    if (lead < 0x80) {
      if ((lead < 0x20 && lead != '\t') || lead == 0x7f)
        return LineError{"control character (" + shownByte(line[i]) + ")"};
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2, code_point = lead & 0x1f, minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3, code_point = lead & 0x0f, minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
      return LineError{"not UTF-8"};
    }
    if (line.size() - i < length)
      return LineError{"not UTF-8"};
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(line[i + k]);
      if ((next & 0xc0) != 0x80)
        return LineError{"not UTF-8"};
      code_point = (code_point << 6) | (next & 0x3f);
    }
    if (code_point < minimum || code_point > 0x10ffff ||
        (code_point >= 0xd800 && code_point <= 0xdfff))
      return LineError{"not UTF-8"};
    if (needsEscapeOnTerminal(code_point))
      return LineError{"control or format character"};
    i += length;
  }
  return std::nullopt;
}

std::optional<LineError> tokenize(std::string_view line, std::vector<Token>* tokens) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (isBlank(c)) {
      ++i;
    } else if (isWordStart(c)) {
      const size_t start = i;
      while (i < line.size() && (isWordPart(line[i]) || line[i] == '.'))
        ++i;
      tokens->push_back({TokenKind::kWord, line.substr(start, i - start)});
    } else if (isDigit(c)) {
      const size_t start = i;
      while (i < line.size() && isDigit(line[i]))
        ++i;
      tokens->push_back({TokenKind::kNumber, line.substr(start, i - start)});
    } else if (c == '(' || c == ')' || c == ',') {
      tokens->push_back({c == '('   ? TokenKind::kOpen
                         : c == ')' ? TokenKind::kClose
                                    : TokenKind::kComma,
                         line.substr(i, 1)});
      ++i;
    } else if (c == '-' && i + 1 < line.size() && line[i + 1] == '>') {
      tokens->push_back({TokenKind::kArrow, line.substr(i, 2)});
      i += 2;
    } else {
      return LineError{"unexpected " + shownByte(c)};
    }
  }
  return std::nullopt;
}

bool isIdentifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdentifierLength || !isWordStart(text[0]))
    return false;
  for (const char c : text)
    if (!isWordPart(c))
      return false;
  return true;
}

std::optional<LineError> checkIdentifier(std::string_view text, std::string_view what) {
  if (text.size() > kMaxIdentifierLength)
    return LineError{std::string(what) + " longer than " + std::to_string(kMaxIdentifierLength) +
                     " characters"};
  if (!isIdentifier(text))
    return LineError{std::string(what) + " '" + std::string(text) + "' is not a name"};
  return std::nullopt;
}

std::optional<LineError> checkInterfaceName(std::string_view name) {
  if (name.size() > kMaxInterfaceNameLength)
    return LineError{"interface name longer than " + std::to_string(kMaxInterfaceNameLength) +
                     " characters"};
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    const std::string_view part =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!isIdentifier(part))
      return LineError{"interface name '" + std::string(name) +
                       "' is not dotted names (letters, digits, '_')"};
    if (dot == std::string_view::npos)
      return std::nullopt;
    start = dot + 1;
  }
}

// Reads "( [type name {, type name}] )" from tokens at *at into *fields.
std::optional<LineError> parseFields(const std::vector<Token>& tokens, size_t* at,
                                     std::string_view what, std::vector<Field>* fields) {
  size_t i = *at;
  if (i >= tokens.size() || tokens[i].kind != TokenKind::kOpen)
    return LineError{"expected '(' to open the " + std::string(what)};
  ++i;
  if (i < tokens.size() && tokens[i].kind == TokenKind::kClose) {
    *at = i + 1;
    return std::nullopt;
  }
  while (true) {
    if (i >= tokens.size() || tokens[i].kind != TokenKind::kWord)
      return LineError{"expected a type in the " + std::string(what)};
    const std::optional<ValueType> type = typeFromKeyword(tokens[i].text);
    if (!type)
      return LineError{"unknown type '" + std::string(tokens[i].text) + "'"};
    ++i;
    if (i >= tokens.size() || tokens[i].kind != TokenKind::kWord)
      return LineError{"expected a name after type " + std::string(tokens[i - 1].text)};
    if (auto bad = checkIdentifier(tokens[i].text, "name"))
      return bad;
    if (fields->size() == kMaxFields)
      return LineError{"more than " + std::to_string(kMaxFields) + " " + std::string(what)};
    fields->push_back({*type, std::string(tokens[i].text)});
    ++i;
    if (i < tokens.size() && tokens[i].kind == TokenKind::kComma) {
      ++i;
      continue;
    }
    if (i < tokens.size() && tokens[i].kind == TokenKind::kClose) {
      *at = i + 1;
      return std::nullopt;
    }
    return LineError{"expected ',' or ')' in the " + std::string(what)};
  }
}

std::optional<LineError> parseMethod(const std::vector<Token>& tokens, Method* method) {
  const std::string_view digits = tokens[0].text;
  uint64_t code = 0;
  for (const char c : digits) {
    code = code * 10 + static_cast<uint64_t>(c - '0');
    if (code > kMaxMethodCode)
      break;
  }
  if (code == 0 || code > kMaxMethodCode)
    return LineError{"method code " + std::string(digits) + " is not between 1 and " +
                     std::to_string(kMaxMethodCode)};
  method->code = static_cast<uint32_t>(code);
  if (tokens.size() < 2 || tokens[1].kind != TokenKind::kWord)
    return LineError{"expected a method name after the code"};
  if (auto bad = checkIdentifier(tokens[1].text, "method name"))
    return bad;
  method->name = std::string(tokens[1].text);
  size_t at = 2;
  if (auto bad = parseFields(tokens, &at, "parameters", &method->parameters))
    return bad;
  if (at < tokens.size() && tokens[at].kind == TokenKind::kArrow) {
    ++at;
    if (auto bad = parseFields(tokens, &at, "results", &method->results))
      return bad;
  }
  if (at < tokens.size())
    return LineError{"unexpected '" + std::string(tokens[at].text) + "' after the method"};
  // Parameters and results meet as arguments of one C++ function in the generated code.
  std::set<std::string_view> names;
  for (const auto* list : {&method->parameters, &method->results})
    for (const Field& field : *list)
      if (!names.insert(field.name).second)
        return LineError{"'" + field.name + "' is named twice in " + method->name};
  return std::nullopt;
}

// Parses one line into the definition under construction. documentation holds the comment
// lines gathered directly above it.
class DefinitionBuilder {
 public:
  std::optional<LineError> addLine(std::string_view line, int line_number) {
    if (auto bad = checkCharacters(line))
      return bad;
    size_t start = 0;
    while (start < line.size() && isBlank(line[start]))
      ++start;
    line.remove_prefix(start);
    if (line.empty()) {
      documentation_.clear();
      return std::nullopt;
    }
    if (line.front() == '#') {
      documentation_.push_back(commentText(line.substr(1)));
      return std::nullopt;
    }
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    std::vector<Token> tokens;
    if (auto bad = tokenize(line, &tokens))
      return bad;
    std::optional<LineError> result;
    if (tokens.front().kind == TokenKind::kWord && tokens.front().text == "interface")
      result = addInterface(tokens, line_number);
    else if (tokens.front().kind == TokenKind::kNumber)
      result = addMethod(tokens, line_number);
    else
      result = LineError{"expected 'interface' or a method code"};
    documentation_.clear();
    return result;
  }

  std::optional<LineError> finish() const {
    if (!has_interface_)
      return LineError{"no 'interface' line"};
    return std::nullopt;
  }

  InterfaceDefinition take() { return std::move(definition_); }

 private:
  // The comment's text without its '#' and one blank after it; tabs become blanks and
  // trailing blanks go, so the canonical text of a definition reads back the same.
  static std::string commentText(std::string_view text) {
    if (!text.empty() && isBlank(text.front()))
      text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
      text.remove_suffix(1);
    std::string out(text);
    for (char& c : out)
      if (c == '\t')
        c = ' ';
    return out;
  }

  std::optional<LineError> addInterface(const std::vector<Token>& tokens, int line_number) {
    if (has_interface_)
      return LineError{"a second 'interface' line (the first is line " +
                       std::to_string(definition_.line) + ")"};
    if (tokens.size() != 2 || tokens[1].kind != TokenKind::kWord)
      return LineError{"expected 'interface NAME'"};
    if (auto bad = checkInterfaceName(tokens[1].text))
      return bad;
    has_interface_ = true;
    definition_.name = std::string(tokens[1].text);
    definition_.documentation = std::move(documentation_);
    definition_.line = line_number;
    return std::nullopt;
  }

  std::optional<LineError> addMethod(const std::vector<Token>& tokens, int line_number) {
    if (!has_interface_)
      return LineError{"a method before the 'interface' line"};
    if (definition_.methods.size() == kMaxMethods)
      return LineError{"more than " + std::to_string(kMaxMethods) + " methods"};
    Method method;
    if (auto bad = parseMethod(tokens, &method))
      return bad;
    if (const Method* same = definition_.findMethod(method.name))
      return LineError{"method " + method.name + " is declared twice (first on line " +
                       std::to_string(same->line) + ")"};
    if (const Method* same = definition_.findMethod(method.code))
      return LineError{"code " + std::to_string(method.code) + " is taken by " + same->name};
    method.documentation = std::move(documentation_);
    method.line = line_number;
    definition_.methods.push_back(std::move(method));
    return std::nullopt;
  }

  InterfaceDefinition definition_;
  bool has_interface_ = false;
  std::vector<std::string> documentation_;
};

}  // namespace

bool parseDefinition(std::string_view text, std::string_view source_name,
                     InterfaceDefinition* definition, std::string* error) {
  const auto fail = [&](int line_number, const std::string& reason) {
    *error = std::string(source_name) + ":" + std::to_string(line_number) + ": " + reason;
    return false;
  };
  if (text.size() > kMaxDefinitionBytes)
    return fail(1, "longer than " + std::to_string(kMaxDefinitionBytes) + " bytes");
  DefinitionBuilder builder;
  int line_number = 0;
  size_t start = 0;
  while (start < text.size()) {
    ++line_number;
    const size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto bad = builder.addLine(line, line_number))
      return fail(line_number, bad->reason);
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  if (auto bad = builder.finish())
    return fail(line_number == 0 ? 1 : line_number, bad->reason);
  *definition = builder.take();
  return true;
}

}  // namespace quenda::idl
