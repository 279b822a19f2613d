// The type of a value with shape: a plain parcel entry, or a list, an optional, a map, a
// record or an enum built from them. Records and enums are declared in the interface and named
// here; their declarations live in the definition (interface_definition.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenda::idl {

// The value types a parameter or a result may have: one per parcel entry that carries a value.
// The interface token and the status entry are the frame of every call, not values.
enum class ValueType { kI32, kI64, kF64, kBool, kS16, kBytes, kFd, kObject };

// kInterface: an object of an interface declared above in the same file, which travels as an
// object reference; it stands only as a whole parameter.
enum class TypeKind { kPlain, kList, kOptional, kMap, kRecord, kEnum, kInterface };

struct TypeExpr {
  TypeKind kind = TypeKind::kPlain;
  ValueType plain = ValueType::kI32;  // kPlain
  // kList: the element; kOptional: the value; kMap: the key (a plain i32, i64 or s16), then
  // the value.
  std::vector<TypeExpr> inner;
  std::string name;  // kRecord, kEnum: the declared name; kInterface: its last part
  friend bool operator==(const TypeExpr&, const TypeExpr&) = default;
};

inline TypeExpr plainType(ValueType type) {
  return TypeExpr{.kind = TypeKind::kPlain, .plain = type, .inner = {}, .name = {}};
}

struct RecordField {
  TypeExpr type;
  std::string name;
  friend bool operator==(const RecordField&, const RecordField&) = default;
};

struct RecordDeclaration {
  std::string name;
  // A sealed record can never grow: it travels without a field count, closed by an end
  // marker (docs/wire_format.md).
  bool sealed = false;
  std::vector<RecordField> fields;
  std::vector<std::string> documentation;
  int line = 0;
  // One more than its deepest field: the parser checks a type's depth with it.
  size_t depth = 1;
  friend bool operator==(const RecordDeclaration& a, const RecordDeclaration& b) {
    return a.name == b.name && a.sealed == b.sealed && a.fields == b.fields &&
           a.documentation == b.documentation;
  }
};

struct EnumMember {
  std::string name;
  int32_t value = 0;
  friend bool operator==(const EnumMember&, const EnumMember&) = default;
};

struct EnumDeclaration {
  std::string name;
  std::vector<EnumMember> members;
  std::vector<std::string> documentation;
  int line = 0;
  friend bool operator==(const EnumDeclaration& a, const EnumDeclaration& b) {
    return a.name == b.name && a.members == b.members && a.documentation == b.documentation;
  }
};

}  // namespace quenda::idl
