// The model of an interface definition: the interface's name (its descriptor), its
// documentation, and its methods, each with a code, a name, and typed, named parameters and
// results. The parser builds it, the canonical text and the generator read it, and mardle
// finds a method in it to call one by name. Plain values; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::idl {

// The value types a parameter or a result may have: one per parcel entry that carries a value.
// The interface token and the status entry are the frame of every call, not values.
enum class ValueType { kI32, kI64, kF64, kBool, kS16, kBytes, kFd, kObject };

// The keyword a definition writes for type ("i32", "s16", ...), the same word mardle's
// argument grammar uses for that entry.
std::string_view typeKeyword(ValueType type);
std::optional<ValueType> typeFromKeyword(std::string_view keyword);

struct Field {
  ValueType type = ValueType::kI32;
  std::string name;
  friend bool operator==(const Field&, const Field&) = default;
};

struct Method {
  uint32_t code = 0;
  std::string name;
  std::vector<Field> parameters;
  std::vector<Field> results;
  // The comment lines directly above the method, without their '#'.
  std::vector<std::string> documentation;
  // Where the method was declared, for the generator's own errors.
  int line = 0;
  friend bool operator==(const Method& a, const Method& b) {
    return a.code == b.code && a.name == b.name && a.parameters == b.parameters &&
           a.results == b.results && a.documentation == b.documentation;
  }
};

struct InterfaceDefinition {
  std::string name;
  std::vector<std::string> documentation;
  std::vector<Method> methods;  // in the order of the file
  int line = 0;
  friend bool operator==(const InterfaceDefinition& a, const InterfaceDefinition& b) {
    return a.name == b.name && a.documentation == b.documentation && a.methods == b.methods;
  }

  // The method with that name or code, or null.
  const Method* findMethod(std::string_view method_name) const;
  const Method* findMethod(uint32_t method_code) const;
};

}  // namespace quenda::idl
