// The type keywords, in one table, and the lookups of a method and of a declared type.
#include "idl/interface_definition.h"

#include <array>

namespace quenda::idl {
namespace {

using quenda::EntryTag;

// In the order of ValueType, so that a type's row is found by its value.
constexpr std::array<ValueTypeTraits, 8> kValueTypes = {{
    {ValueType::kI32, "i32", EntryTag::kInt32, "int32_t", "int32_t", "readInt32", "writeInt32",
     "a 32-bit integer"},
    {ValueType::kI64, "i64", EntryTag::kInt64, "int64_t", "int64_t", "readInt64", "writeInt64",
     "a 64-bit integer"},
    {ValueType::kF64, "f64", EntryTag::kDouble, "double", "double", "readDouble", "writeDouble",
     "a number"},
    {ValueType::kBool, "bool", EntryTag::kBool, "bool", "bool", "readBool", "writeBool",
     "true or false"},
    {ValueType::kS16, "s16", EntryTag::kString16, "::quenda::String16", "const ::quenda::String16&",
     "readString16", "writeString16", "text"},
    {ValueType::kBytes, "bytes", EntryTag::kByteArray, "std::vector<uint8_t>",
     "const std::vector<uint8_t>&", "readByteArray", "writeByteArray", "hex digits, two a byte"},
    // Stubs and proxies read each entry once, so the parcel's own descriptor is handed over
    // rather than duplicated and closed twice.
    {ValueType::kFd, "fd", EntryTag::kFileDescriptor, "::quenda::UniqueFd", "::quenda::UniqueFd",
     "takeFileDescriptor", "writeFileDescriptor", "a path, - or +"},
    {ValueType::kObject, "object", EntryTag::kObject, "::quenda::sp<::quenda::IBinder>",
     "const ::quenda::sp<::quenda::IBinder>&", "readStrongBinder", "writeStrongBinder", "null"},
}};

// Checks that row i holds ValueType i, which is what lets traitsOf index the table directly. The
// static_assert fails the build if a row or an enumerator is moved.
constexpr bool inValueTypeOrder() {
  for (size_t i = 0; i < kValueTypes.size(); ++i)
    if (static_cast<size_t>(kValueTypes[i].type) != i)
      return false;
  return true;
}
static_assert(inValueTypeOrder());

}  // namespace

// Indexes with no bounds check, so a value outside the enumerators reads past the table;
// typeKeyword is the guarded form.
const ValueTypeTraits& traitsOf(ValueType type) {
  return kValueTypes[static_cast<size_t>(type)];
}

std::string_view typeKeyword(ValueType type) {
  // Guards against a ValueType cast from an out-of-range integer and answers "?" instead of
  // indexing.
  if (static_cast<size_t>(type) >= kValueTypes.size())
    return "?";
  return traitsOf(type).keyword;
}

// Linear search over the keywords; an unknown word, including a record or enum name, gives
// nullopt.
std::optional<ValueType> typeFromKeyword(std::string_view keyword) {
  for (const ValueTypeTraits& row : kValueTypes)
    if (row.keyword == keyword)
      return row.type;
  return std::nullopt;
}

TypeExpr fieldType(const Field& field) {
  // A shaped field's shape wins and its type is ignored; a plain field is wrapped with plainType.
  return field.shape.has_value() ? *field.shape : plainType(field.type);
}

// First match wins. The pointer points into records, so it holds only while that vector is not
// changed.
const RecordDeclaration* InterfaceDefinition::findRecord(std::string_view type_name) const {
  for (const RecordDeclaration& record : records)
    if (record.name == type_name)
      return &record;
  return nullptr;
}

const EnumDeclaration* InterfaceDefinition::findEnum(std::string_view type_name) const {
  for (const EnumDeclaration& declaration : enums)
    if (declaration.name == type_name)
      return &declaration;
  return nullptr;
}

// For example "a.b.Foo" gives "Foo", a name with no dot is returned whole, and a trailing dot
// gives an empty view.
std::string_view interfaceTypeName(std::string_view interface_name) {
  const size_t dot = interface_name.rfind('.');
  return dot == std::string_view::npos ? interface_name : interface_name.substr(dot + 1);
}

// Compares only the last part of each earlier interface's name, so when two share it the first
// declared is found.
const InterfaceDefinition* InterfaceDefinition::findInterface(std::string_view type_name) const {
  for (const InterfaceDefinition& other : earlier)
    if (interfaceTypeName(other.name) == type_name)
      return &other;
  return nullptr;
}

const Method* InterfaceDefinition::findMethod(std::string_view method_name) const {
  for (const Method& method : methods)
    if (method.name == method_name)
      return &method;
  return nullptr;
}

// First method with the code wins, as with the lookup by name.
const Method* InterfaceDefinition::findMethod(uint32_t method_code) const {
  for (const Method& method : methods)
    if (method.code == method_code)
      return &method;
  return nullptr;
}

}  // namespace quenda::idl
