// The definition parser: lines first (their characters checked, comments gathered as
// documentation), then each declaration's tokens. One declaration per line, so an error's
// line is where the reader looks.
#include "idl/definition_parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "idl/definition_limits.h"
#include "idl/definition_tokens.h"
#include "idl/type_parser.h"
#include "quenda/code_points.h"

namespace quenda::idl {
namespace {

// Carries one error message for a line; parseDefinition adds the source name and line number in
// front of the reason.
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

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF), and no code point a
// terminal would act on; tabs are the only control allowed, as blanks.
std::optional<LineError> checkCharacters(std::string_view line) {
  // Walks the line one code point at a time, so every multi-byte sequence is fully decoded before
  // needsEscapeOnTerminal sees it. The check runs on the whole line, so a trailing comment after a
  // declaration is held to the same rules as a comment line.
  size_t i = 0;
  while (i < line.size()) {
    const auto lead = static_cast<unsigned char>(line[i]);
    if (lead < 0x80) {
      // Tab passes because the parser treats it as a blank. Carriage return (0x0d) is below 0x20,
      // so a line ending in "\r\n" is rejected here.
      if ((lead < 0x20 && lead != '\t') || lead == 0x7f)
        return LineError{"control character (" + shownByte(line[i]) + ")"};
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    // The lead byte fixes the sequence length and the smallest code point that length may encode.
    // Leads 0xc0 and 0xc1 could only start overlong two-byte forms, and leads 0xf5 and above could
    // only go past U+10FFFF, so both ranges fall to the else branch.
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2, code_point = lead & 0x1f, minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3, code_point = lead & 0x0f, minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
      return LineError{"not UTF-8"};
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the line's end
    // never reads past the view.
    if (line.size() - i < length)
      return LineError{"not UTF-8"};
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(line[i + k]);
      if ((next & 0xc0) != 0x80)
        return LineError{"not UTF-8"};
      // Each continuation byte adds six bits. For "é" (c3 a9): 0x03 << 6 | 0x29 = 0xe9, which is
      // at least 0x80, so it passes.
      code_point = (code_point << 6) | (next & 0x3f);
    }
    // Rejects overlong forms (e0 80 80 decodes to 0, below 0x800), values past U+10FFFF that a
    // 0xf4 lead can still produce, and UTF-16 surrogates.
    if (code_point < minimum || code_point > 0x10ffff ||
        (code_point >= 0xd800 && code_point <= 0xdfff))
      return LineError{"not UTF-8"};
    if (needsEscapeOnTerminal(code_point))
      return LineError{"control or format character"};
    i += length;
  }
  return std::nullopt;
}

// An ASCII letter or '_' followed by letters, digits and '_', up to kMaxIdentifierLength
// characters. "2x" and "" both fail.
bool isIdentifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdentifierLength || !isWordStart(text[0]))
    return false;
  for (const char c : text)
    if (!isWordPart(c))
      return false;
  return true;
}

std::optional<LineError> checkIdentifier(std::string_view text, std::string_view what) {
  // Length is tested first, so an over-long name gets its own message instead of "is not a name",
  // and the message never quotes a very long name back.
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
  // Splits on '.', and each part must be an identifier. An empty part fails, so a leading,
  // trailing or doubled dot ("a..b") is rejected.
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

// Reads "OPEN [type name {, type name}] CLOSE" from tokens at *at into *fields, at most
// `limit` of them; *depth is the deepest type's.
std::optional<LineError> parseFields(const std::vector<Token>& tokens, size_t* at,
                                     const InterfaceDefinition& scope, std::string_view what,
                                     TokenKind open, TokenKind close, size_t limit,
                                     std::vector<RecordField>* fields, size_t* depth) {
  // Only the opening kind is tested: kOpen pairs with parentheses, anything else with braces,
  // which matches the two ways the callers use this function.
  const char open_text = open == TokenKind::kOpen ? '(' : '{';
  const char close_text = open == TokenKind::kOpen ? ')' : '}';
  size_t i = *at;
  if (i >= tokens.size() || tokens[i].kind != open)
    return LineError{std::string("expected '") + open_text + "' to open the " + std::string(what)};
  ++i;
  // An empty list "()" or "{}" is accepted and adds no fields.
  if (i < tokens.size() && tokens[i].kind == close) {
    *at = i + 1;
    return std::nullopt;
  }
  while (true) {
    if (i >= tokens.size() || tokens[i].kind != TokenKind::kWord)
      return LineError{"expected a type in the " + std::string(what)};
    const size_t type_start = i;
    RecordField field;
    size_t field_depth = 0;
    // parseType advances i past the whole type expression and reports how deep that type nests.
    if (auto bad = parseType(tokens, &i, scope, &field.type, &field_depth))
      return LineError{*bad};
    if (i >= tokens.size() || tokens[i].kind != TokenKind::kWord)
      return LineError{"expected a name after type " + std::string(tokens[type_start].text)};
    if (auto bad = checkIdentifier(tokens[i].text, "name"))
      return bad;
    // Tested before the push, so exactly `limit` fields are accepted and the next one fails.
    if (fields->size() == limit)
      return LineError{"more than " + std::to_string(limit) + " " + std::string(what)};
    field.name = std::string(tokens[i].text);
    fields->push_back(std::move(field));
    *depth = std::max(*depth, field_depth);
    ++i;
    if (i < tokens.size() && tokens[i].kind == TokenKind::kComma) {
      ++i;
      continue;
    }
    if (i < tokens.size() && tokens[i].kind == close) {
      *at = i + 1;
      return std::nullopt;
    }
    return LineError{std::string("expected ',' or '") + close_text + "' in the " +
                     std::string(what)};
  }
}

// A method's parameters or results: plain types as before, the others with their shape.
std::optional<LineError> parseMethodFields(const std::vector<Token>& tokens, size_t* at,
                                           const InterfaceDefinition& scope, std::string_view what,
                                           std::vector<Field>* fields) {
  // Fields are read as records read them, then converted. Only a method parameter may carry an
  // interface type.
  std::vector<RecordField> read;
  size_t depth = 0;
  if (auto bad = parseFields(tokens, at, scope, what, TokenKind::kOpen, TokenKind::kClose,
                             kMaxFields, &read, &depth))
    return bad;
  for (RecordField& field : read) {
    // Results and record fields cannot carry an interface; parseRecord makes the same check for
    // records.
    if (field.type.kind == TypeKind::kInterface && what != "parameters")
      return LineError{"interface " + field.type.name + " stands only as a whole parameter"};
    // A plain type keeps its ValueType and leaves the third member empty. Any other type keeps its
    // whole TypeExpr there.
    if (field.type.kind == TypeKind::kPlain)
      fields->push_back({field.type.plain, std::move(field.name), std::nullopt});
    else
      fields->push_back({ValueType::kI32, std::move(field.name), std::move(field.type)});
  }
  return std::nullopt;
}

std::optional<LineError> parseMethod(const std::vector<Token>& tokens,
                                     const InterfaceDefinition& scope, Method* method) {
  // The caller sends only token lists that start with a kNumber token, so tokens[0] is a digit
  // run.
  const std::string_view digits = tokens[0].text;
  uint64_t code = 0;
  for (const char c : digits) {
    code = code * 10 + static_cast<uint64_t>(c - '0');
    // Stops once the value passes the bound, so a long run of digits cannot overflow code. For
    // example, "16777216" exceeds 0x00FFFFFF on its last digit and is rejected below.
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
  if (auto bad = parseMethodFields(tokens, &at, scope, "parameters", &method->parameters))
    return bad;
  // The arrow is optional. "-> ()" gives empty results, which definitionText writes back with no
  // arrow, giving the same definition.
  if (at < tokens.size() && tokens[at].kind == TokenKind::kArrow) {
    ++at;
    if (auto bad = parseMethodFields(tokens, &at, scope, "results", &method->results))
      return bad;
  }
  if (at < tokens.size())
    return LineError{"unexpected '" + std::string(tokens[at].text) + "' after the method"};
  // Parameters and results meet as arguments of one C++ function in the generated code.
  std::set<std::string_view> names;
  // The set holds views into the method's own strings. The vectors are not changed while the set
  // lives, so the views stay valid.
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
  // Lines must be given in order. A blank line drops any comments gathered so far, so
  // documentation attaches only to the declaration directly below it.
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
    // A comment line, where '#' is the first non-blank character, becomes documentation. A '#'
    // later in the line only cuts off a comment that is thrown away.
    if (line.front() == '#') {
      documentation_.push_back(commentText(line.substr(1)));
      return std::nullopt;
    }
    if (const size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    // tokens is never empty here. The line starts with a non-blank character that is not '#', and
    // tokenizeLine either makes a token of it or returns an error.
    std::vector<Token> tokens;
    if (auto bad = tokenizeLine(line, &tokens))
      return LineError{*bad};
    std::optional<LineError> result;
    const bool word = tokens.front().kind == TokenKind::kWord;
    if (word && tokens.front().text == "interface")
      result = addInterface(tokens, line_number);
    else if (tokens.front().kind == TokenKind::kNumber)
      result = addMethod(tokens, line_number, false);
    else if (word && tokens.front().text == "oneway")
      result =
          tokens.size() > 1 && tokens[1].kind == TokenKind::kNumber
              ? addMethod(std::vector<Token>(tokens.begin() + 1, tokens.end()), line_number, true)
              : LineError{"expected a method code after 'oneway'"};
    else if (word && (tokens.front().text == "record" || tokens.front().text == "sealed" ||
                      tokens.front().text == "enum"))
      result = addType(tokens, line_number);
    else
      result = LineError{"expected 'interface', a type declaration or a method code"};
    // Cleared after every declaration, so comments are never carried on to a later one.
    documentation_.clear();
    return result;
  }

  // The only check left for the end of the text: at least one interface line must have appeared.
  std::optional<LineError> finish() const {
    if (!has_interface_)
      return LineError{"no 'interface' line"};
    return std::nullopt;
  }

  // Moves the definition out, so it is meant to be called once, after finish succeeds.
  InterfaceDefinition take() { return std::move(definition_); }

 private:
  // The comment's text without its '#' and one blank after it; tabs become blanks and
  // trailing blanks go, so the canonical text of a definition reads back the same.
  static std::string commentText(std::string_view text) {
    // Exactly one blank after '#' is dropped, and appendDocumentation puts exactly one back. For
    // example, "#   x\t" gives "  x" here and is written as "#   x", which reads back as "  x".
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

  // A second interface line closes the interface above it, which the new one may name as a
  // parameter's type.
  std::optional<LineError> addInterface(const std::vector<Token>& tokens, int line_number) {
    // Exactly two tokens. The tokenizer keeps dots inside a word, so "a.b.C" arrives as one token.
    if (tokens.size() != 2 || tokens[1].kind != TokenKind::kWord)
      return LineError{"expected 'interface NAME'"};
    if (auto bad = checkInterfaceName(tokens[1].text))
      return bad;
    if (has_interface_) {
      // earlier plus the current interface make earlier.size() + 1 interfaces. When that already
      // equals kMaxInterfaces, one more would exceed it.
      if (definition_.earlier.size() + 1 == kMaxInterfaces)
        return LineError{"more than " + std::to_string(kMaxInterfaces) + " interfaces"};
      const std::string_view type_name = interfaceTypeName(tokens[1].text);
      // The closed interface's own earlier list is moved out before the interface is pushed, so
      // earlier stays flat: each entry in it has an empty earlier of its own.
      InterfaceDefinition previous = std::move(definition_);
      std::vector<InterfaceDefinition> earlier = std::move(previous.earlier);
      earlier.push_back(std::move(previous));
      definition_ = InterfaceDefinition{};
      definition_.earlier = std::move(earlier);
      // The new name is compared, through interfaceTypeName, with every interface closed so far,
      // including the one just closed.
      for (const InterfaceDefinition& other : definition_.earlier)
        if (interfaceTypeName(other.name) == type_name)
          return LineError{"interface " + std::string(type_name) +
                           " is declared twice (first on line " + std::to_string(other.line) + ")"};
    }
    has_interface_ = true;
    definition_.name = std::string(tokens[1].text);
    definition_.documentation = std::move(documentation_);
    definition_.line = line_number;
    return std::nullopt;
  }

  std::optional<LineError> addMethod(const std::vector<Token>& tokens, int line_number,
                                     bool oneway) {
    if (!has_interface_)
      return LineError{"a method before the 'interface' line"};
    // Tested before parsing, so kMaxMethods methods fit and the next one fails.
    if (definition_.methods.size() == kMaxMethods)
      return LineError{"more than " + std::to_string(kMaxMethods) + " methods"};
    Method method;
    if (auto bad = parseMethod(tokens, definition_, &method))
      return bad;
    // A one-way call gets no reply, so it cannot have results.
    if (oneway && !method.results.empty())
      return LineError{"one-way method " + method.name + " has results: nothing answers it"};
    method.oneway = oneway;
    // Names and codes must both be unique within the current interface only. Earlier interfaces
    // keep their own methods.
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

  std::optional<LineError> addType(const std::vector<Token>& tokens, int line_number) {
    if (!has_interface_)
      return LineError{"a type before the 'interface' line"};
    // Records and enums share one budget of kMaxTypes.
    if (definition_.records.size() + definition_.enums.size() == kMaxTypes)
      return LineError{"more than " + std::to_string(kMaxTypes) + " records and enums"};
    const bool sealed = tokens[0].text == "sealed";
    const bool is_enum = tokens[0].text == "enum";
    size_t at = sealed ? 1 : 0;
    // "sealed" applies only to records, so "sealed enum" fails here.
    if (sealed && (at >= tokens.size() || tokens[at].text != "record"))
      return LineError{"expected 'record' after 'sealed'"};
    ++at;
    if (at >= tokens.size() || tokens[at].kind != TokenKind::kWord)
      return LineError{std::string("expected a name after '") + (is_enum ? "enum" : "record") +
                       "'"};
    const std::string_view name = tokens[at].text;
    if (auto bad = checkIdentifier(name, "type name"))
      return bad;
    // A type name may not be a reserved type word, and it may not repeat an interface, record or
    // enum name already declared.
    if (isReservedTypeWord(name))
      return LineError{"'" + std::string(name) + "' cannot name a type"};
    if (const InterfaceDefinition* same = definition_.findInterface(name))
      return LineError{"type " + std::string(name) + " is declared twice (first on line " +
                       std::to_string(same->line) + ")"};
    if (const RecordDeclaration* same = definition_.findRecord(name))
      return LineError{"type " + same->name + " is declared twice (first on line " +
                       std::to_string(same->line) + ")"};
    if (const EnumDeclaration* same = definition_.findEnum(name))
      return LineError{"type " + same->name + " is declared twice (first on line " +
                       std::to_string(same->line) + ")"};
    ++at;
    std::optional<LineError> result;
    if (is_enum) {
      EnumDeclaration declaration{std::string(name), {}, std::move(documentation_), line_number};
      result = parseEnum(tokens, at, &declaration);
      if (!result)
        definition_.enums.push_back(std::move(declaration));
    } else {
      // The depth of 1 is replaced by parseRecord. The declaration is added only when parsing
      // succeeds, so a later line never sees a half-read record.
      RecordDeclaration record{std::string(name),         sealed,      {},
                               std::move(documentation_), line_number, 1};
      result = parseRecord(tokens, at, &record);
      if (!result)
        definition_.records.push_back(std::move(record));
    }
    return result;
  }

  std::optional<LineError> parseRecord(const std::vector<Token>& tokens, size_t at,
                                       RecordDeclaration* record) const {
    size_t depth = 0;
    if (auto bad = parseFields(tokens, &at, definition_, "fields", TokenKind::kBraceOpen,
                               TokenKind::kBraceClose, kMaxRecordFields, &record->fields, &depth))
      return bad;
    if (at < tokens.size())
      return LineError{"unexpected '" + std::string(tokens[at].text) + "' after the record"};
    for (const RecordField& field : record->fields)
      if (field.type.kind == TypeKind::kInterface)
        return LineError{"interface " + field.type.name + " stands only as a whole parameter"};
    // One deeper than the deepest field. A record of two i32 fields is 1 + 1 = 2, and an empty
    // record is 0 + 1 = 1.
    record->depth = depth + 1;
    if (record->depth > kMaxTypeDepth)
      return LineError{"type nests deeper than " + std::to_string(kMaxTypeDepth)};
    std::set<std::string_view> names;
    for (const RecordField& field : record->fields)
      if (!names.insert(field.name).second)
        return LineError{"'" + field.name + "' is named twice in " + record->name};
    return std::nullopt;
  }

  // "{" name "=" [-]number {"," name "=" [-]number} "}"
  static std::optional<LineError> parseEnum(const std::vector<Token>& tokens, size_t at,
                                            EnumDeclaration* declaration) {
    // Checks both the position and the kind, so running out of tokens reads as a kind mismatch.
    const auto is = [&](size_t i, TokenKind kind) {
      return i < tokens.size() && tokens[i].kind == kind;
    };
    if (!is(at, TokenKind::kBraceOpen))
      return LineError{"expected '{' to open the members"};
    ++at;
    while (true) {
      // At least one member is required: "{}" fails here.
      if (!is(at, TokenKind::kWord))
        return LineError{"expected a member name in " + declaration->name};
      if (auto bad = checkIdentifier(tokens[at].text, "member name"))
        return bad;
      EnumMember member{std::string(tokens[at].text), 0};
      ++at;
      if (!is(at, TokenKind::kEquals))
        return LineError{"expected '=' after " + member.name};
      ++at;
      const bool negative = is(at, TokenKind::kMinus);
      if (negative)
        ++at;
      if (!is(at, TokenKind::kNumber))
        return LineError{"expected a number for " + member.name};
      const std::string_view digits = tokens[at].text;
      // A negative value may reach 2^31 in magnitude, a positive one only 2^31 - 1. "-2147483648"
      // equals the bound and becomes INT32_MIN, while "2147483648" without the minus fails.
      const int64_t bound = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
      int64_t value = 0;
      for (const char c : digits) {
        // The value is checked after each digit, so it never exceeds ten times the bound plus
        // nine, well within int64_t.
        value = value * 10 + (c - '0');
        if (value > bound)
          return LineError{"value " + std::string(negative ? "-" : "") + std::string(digits) +
                           " of " + member.name + " is not a 32-bit integer"};
      }
      member.value = static_cast<int32_t>(negative ? -value : value);
      ++at;
      // Members must have distinct names and distinct values.
      for (const EnumMember& other : declaration->members) {
        if (other.name == member.name)
          return LineError{"'" + member.name + "' is named twice in " + declaration->name};
        if (other.value == member.value)
          return LineError{"value " + std::to_string(member.value) + " is taken by " + other.name};
      }
      if (declaration->members.size() == kMaxEnumMembers)
        return LineError{"more than " + std::to_string(kMaxEnumMembers) + " members in " +
                         declaration->name};
      declaration->members.push_back(std::move(member));
      if (is(at, TokenKind::kComma)) {
        ++at;
        continue;
      }
      // The closing brace must be the last token on the line.
      if (is(at, TokenKind::kBraceClose) && at + 1 == tokens.size())
        return std::nullopt;
      if (is(at, TokenKind::kBraceClose))
        return LineError{"unexpected '" + std::string(tokens[at + 1].text) + "' after the enum"};
      return LineError{"expected ',' or '}' in " + declaration->name};
    }
  }

  // definition_ is the interface being built, with the closed ones in its earlier list.
  // has_interface_ records whether an interface line has been seen, and documentation_ holds the
  // comment lines waiting for the next declaration.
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
  // The size is checked before any line is read.
  if (text.size() > kMaxDefinitionBytes)
    return fail(1, "longer than " + std::to_string(kMaxDefinitionBytes) + " bytes");
  DefinitionBuilder builder;
  int line_number = 0;
  size_t start = 0;
  // A final '\n' ends the loop, because start then equals the size, so no extra empty line is
  // counted.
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
