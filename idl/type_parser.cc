// The recursive reader of a type. Each level of nesting costs one call and is counted, and
// the count stops at kMaxTypeDepth before the next call is made.
#include "idl/type_parser.h"

#include <algorithm>
#include <array>

#include "idl/definition_limits.h"

namespace quenda::idl {
namespace {

// Reserved together with the type keywords by isReservedTypeWord, so no declared type can take a
// word the grammar reads.
constexpr std::array<std::string_view, 7> kGrammarWords = {"list",   "map",       "record", "enum",
                                                           "sealed", "interface", "oneway"};

// Past the end gives false, so every caller reports an "expected ..." reason instead of indexing
// out of range.
bool at(const std::vector<Token>& tokens, size_t i, TokenKind kind) {
  return i < tokens.size() && tokens[i].kind == kind;
}

std::string tooDeep() {
  return "type nests deeper than " + std::to_string(kMaxTypeDepth);
}

// Declared ahead because parseLevel and parseArguments call each other.
std::optional<std::string> parseLevel(const std::vector<Token>& tokens, size_t* i,
                                      const InterfaceDefinition& scope, size_t level,
                                      TypeExpr* type, size_t* depth);

// "<" type {"," type} ">" with `count` types, each one level below.
std::optional<std::string> parseArguments(const std::vector<Token>& tokens, size_t* i,
                                          const InterfaceDefinition& scope, size_t level,
                                          std::string_view shape, size_t count, TypeExpr* type,
                                          size_t* depth) {
  if (!at(tokens, *i, TokenKind::kLess))
    return "expected '<' after " + std::string(shape);
  ++*i;
  // A shape's depth is one more than its deepest argument. For example, map<i32, list<i64>> has
  // key depth 1 and value depth 2, so depth 3.
  size_t deepest = 0;
  for (size_t k = 0; k < count; ++k) {
    if (k > 0) {
      if (!at(tokens, *i, TokenKind::kComma))
        return "expected ',' in " + std::string(shape) + "<...>";
      ++*i;
    }
    TypeExpr inner;
    size_t inner_depth = 0;
    // Each argument is parsed one level down, which is what the check at the top of parseLevel
    // counts.
    if (auto bad = parseLevel(tokens, i, scope, level + 1, &inner, &inner_depth))
      return bad;
    deepest = std::max(deepest, inner_depth);
    type->inner.push_back(std::move(inner));
  }
  if (!at(tokens, *i, TokenKind::kGreater))
    return "expected '>' to close " + std::string(shape) + "<...>";
  ++*i;
  *depth = deepest + 1;
  return std::nullopt;
}

std::optional<std::string> parseLevel(const std::vector<Token>& tokens, size_t* i,
                                      const InterfaceDefinition& scope, size_t level,
                                      TypeExpr* type, size_t* depth) {
  // Checked before any token is read, so the recursion stops one call past kMaxTypeDepth however
  // deep the text nests.
  if (level > kMaxTypeDepth)
    return tooDeep();
  if (!at(tokens, *i, TokenKind::kWord))
    return std::string("expected a type");
  const std::string_view word = tokens[*i].text;
  ++*i;
  if (word == "list") {
    type->kind = TypeKind::kList;
    if (auto bad = parseArguments(tokens, i, scope, level, word, 1, type, depth))
      return bad;
  } else if (word == "map") {
    type->kind = TypeKind::kMap;
    if (auto bad = parseArguments(tokens, i, scope, level, word, 2, type, depth))
      return bad;
    // The key is checked only after both arguments and the closing '>' have parsed, so bracket
    // errors are reported first.
    const TypeExpr& key = type->inner[0];
    if (key.kind != TypeKind::kPlain ||
        (key.plain != ValueType::kI32 && key.plain != ValueType::kI64 &&
         key.plain != ValueType::kS16))
      return std::string("a map's key is i32, i64 or s16");
  } else if (const std::optional<ValueType> plain = typeFromKeyword(word)) {
    *type = plainType(*plain);
    *depth = 1;
  } else if (const RecordDeclaration* record = scope.findRecord(word)) {
    // A record takes the depth stored with its declaration, so a record's own nesting counts
    // toward a field that names it.
    type->kind = TypeKind::kRecord;
    type->name = record->name;
    *depth = record->depth;
  } else if (const EnumDeclaration* declared = scope.findEnum(word)) {
    type->kind = TypeKind::kEnum;
    type->name = declared->name;
    *depth = 1;
  } else if (scope.findInterface(word) != nullptr) {
    // Only a whole parameter: a value with shape has no reference of its own to carry.
    if (level > 1)
      return "interface " + std::string(word) + " stands only as a whole parameter";
    // Only the last part of the earlier interface's name is stored, the form findInterface looks
    // up.
    type->kind = TypeKind::kInterface;
    type->name = std::string(word);
    *depth = 1;
  } else {
    return "unknown type '" + std::string(word) + "'";
  }
  while (at(tokens, *i, TokenKind::kQuestion)) {
    if (type->kind == TypeKind::kInterface)
      return "interface " + type->name + " stands only as a whole parameter";
    ++*i;
    TypeExpr optional{
        .kind = TypeKind::kOptional, .plain = ValueType::kI32, .inner = {}, .name = {}};
    optional.inner.push_back(std::move(*type));
    *type = std::move(optional);
    ++*depth;
  }
  // The levels above this one plus this type's own depth must fit. This catches a record or a '?'
  // chain that is deep although the text nests little, for example a type of depth kMaxTypeDepth
  // at level 2.
  if (level - 1 + *depth > kMaxTypeDepth)
    return tooDeep();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parseType(const std::vector<Token>& tokens, size_t* at,
                                     const InterfaceDefinition& scope, TypeExpr* type,
                                     size_t* depth) {
  // A whole parameter or result starts at level 1, the only level where an interface name is
  // accepted.
  return parseLevel(tokens, at, scope, 1, type, depth);
}

bool isReservedTypeWord(std::string_view word) {
  // Linear search of the seven grammar words, after the type keywords have been tried.
  return typeFromKeyword(word).has_value() ||
         std::find(kGrammarWords.begin(), kGrammarWords.end(), word) != kGrammarWords.end();
}

}  // namespace quenda::idl
