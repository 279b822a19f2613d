// The model of an interface definition: the interface's name (its descriptor), its
// documentation, the records and enums it declares, and its methods, each with a code, a name,
// and typed, named parameters and results. The parser builds it, the canonical text and the
// generator read it, and mardle finds a method in it to call one by name. Plain values; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "idl/type_expression.h"
#include "quenda/parcel.h"

namespace quenda::idl {

// What a value type is, in one row: every place that turns on a type reads its row.
struct ValueTypeTraits {
  ValueType type;
  // The keyword a definition writes for it ("i32", "s16", ...), the same word mardle's
  // argument grammar uses for that entry.
  std::string_view keyword;
  quenda::EntryTag tag;  // the parcel entry it travels as
  // For generated code: the C++ type of a result's slot, the type a handler takes a parameter
  // as, and the Parcel methods that read and write it.
  std::string_view value_type;
  std::string_view parameter_type;
  std::string_view read_call;
  std::string_view write_call;
  // What mardle expects on its command line for it, for an error line.
  std::string_view argument_form;
};
// REQUIRES: type is one of the enumerators.
const ValueTypeTraits& traitsOf(ValueType type);

std::string_view typeKeyword(ValueType type);
std::optional<ValueType> typeFromKeyword(std::string_view keyword);

struct Field {
  Field() = default;
  Field(ValueType plain, std::string field_name, std::optional<TypeExpr> field_shape = {})
      : type(plain), name(std::move(field_name)), shape(std::move(field_shape)) {}

  ValueType type = ValueType::kI32;
  std::string name;
  // Set for a list, optional, map, record or enum; then `type` means nothing, and code that
  // handles plain values only refuses the field. A plain field has none.
  std::optional<TypeExpr> shape;
  friend bool operator==(const Field&, const Field&) = default;
};

// The field's whole type, plain or shaped.
TypeExpr fieldType(const Field& field);

// The last part of a dotted interface name: how a parameter's type names the interface.
std::string_view interfaceTypeName(std::string_view interface_name);

struct Method {
  uint32_t code = 0;
  std::string name;
  std::vector<Field> parameters;
  std::vector<Field> results;
  // The comment lines directly above the method, without their '#'.
  std::vector<std::string> documentation;
  // Where the method was declared, for the generator's own errors.
  int line = 0;
  // Called one way (kFlagOneway): no reply, so no results.
  bool oneway = false;
  friend bool operator==(const Method& a, const Method& b) {
    return a.code == b.code && a.name == b.name && a.parameters == b.parameters &&
           a.results == b.results && a.documentation == b.documentation && a.oneway == b.oneway;
  }
};

struct InterfaceDefinition {
  std::string name;
  std::vector<std::string> documentation;
  std::vector<EnumDeclaration> enums;      // in the order of the file
  std::vector<RecordDeclaration> records;  // in the order of the file
  std::vector<Method> methods;             // in the order of the file
  // The interfaces declared above this one in its file, in their order, each with its own
  // declarations (and none of its own here): the types its parameters may name. A file's
  // last interface is the one its text describes, and it carries the others.
  std::vector<InterfaceDefinition> earlier;
  int line = 0;
  friend bool operator==(const InterfaceDefinition& a, const InterfaceDefinition& b) {
    return a.name == b.name && a.documentation == b.documentation && a.enums == b.enums &&
           a.records == b.records && a.methods == b.methods && a.earlier == b.earlier;
  }

  // The record or enum with that name, or null.
  const RecordDeclaration* findRecord(std::string_view type_name) const;
  const EnumDeclaration* findEnum(std::string_view type_name) const;

  // The earlier interface whose name's last part is type_name, or null.
  const InterfaceDefinition* findInterface(std::string_view type_name) const;

  // The method with that name or code, or null.
  const Method* findMethod(std::string_view method_name) const;
  const Method* findMethod(uint32_t method_code) const;
};

}  // namespace quenda::idl
