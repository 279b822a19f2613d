// The type keywords, in one table, and the lookups of a method and of a declared type.
#include "idl/interface_definition.h"

#include <array>
#include <utility>

namespace quenda::idl {
namespace {

constexpr std::array<std::pair<ValueType, std::string_view>, 8> kTypeKeywords = {{
    {ValueType::kI32, "i32"},
    {ValueType::kI64, "i64"},
    {ValueType::kF64, "f64"},
    {ValueType::kBool, "bool"},
    {ValueType::kS16, "s16"},
    {ValueType::kBytes, "bytes"},
    {ValueType::kFd, "fd"},
    {ValueType::kObject, "object"},
}};

}  // namespace

std::string_view typeKeyword(ValueType type) {
  for (const auto& [value_type, keyword] : kTypeKeywords)
    if (value_type == type)
      return keyword;
  return "?";
}

std::optional<ValueType> typeFromKeyword(std::string_view keyword) {
  for (const auto& [value_type, word] : kTypeKeywords)
    if (word == keyword)
      return value_type;
  return std::nullopt;
}

TypeExpr fieldType(const Field& field) {
  return field.shape.has_value() ? *field.shape : plainType(field.type);
}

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

const Method* InterfaceDefinition::findMethod(std::string_view method_name) const {
  for (const Method& method : methods)
    if (method.name == method_name)
      return &method;
  return nullptr;
}

const Method* InterfaceDefinition::findMethod(uint32_t method_code) const {
  for (const Method& method : methods)
    if (method.code == method_code)
      return &method;
  return nullptr;
}

}  // namespace quenda::idl
