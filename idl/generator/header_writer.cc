// Writing the generated header. The code it writes reads every parameter with its own typed
// read, maps a failed read to bad type or bad value (quenda/interface_support.h), refuses
// entries past the last parameter, and writes a handler's results only when it succeeded.
#include "idl/generator/header_writer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "idl/definition_text.h"
#include "idl/generator/value_writer.h"

namespace quenda::idl {
namespace {

constexpr std::array<std::string_view, 97> kCppKeywords = {
    "alignas",       "alignof",     "and",
    "and_eq",        "asm",         "auto",
    "bitand",        "bitor",       "bool",
    "break",         "case",        "catch",
    "char",          "char8_t",     "char16_t",
    "char32_t",      "class",       "compl",
    "concept",       "const",       "consteval",
    "constexpr",     "constinit",   "const_cast",
    "continue",      "co_await",    "co_return",
    "co_yield",      "decltype",    "default",
    "delete",        "do",          "double",
    "dynamic_cast",  "else",        "enum",
    "explicit",      "export",      "extern",
    "false",         "float",       "for",
    "friend",        "goto",        "if",
    "inline",        "int",         "long",
    "mutable",       "namespace",   "new",
    "noexcept",      "not",         "not_eq",
    "nullptr",       "operator",    "or",
    "or_eq",         "private",     "protected",
    "public",        "register",    "reinterpret_cast",
    "requires",      "return",      "short",
    "signed",        "sizeof",      "static",
    "static_assert", "static_cast", "struct",
    "switch",        "template",    "this",
    "thread_local",  "throw",       "true",
    "try",           "typedef",     "typeid",
    "typename",      "union",       "unsigned",
    "using",         "virtual",     "void",
    "volatile",      "wchar_t",     "while",
    "xor",           "xor_eq",      "final",
    "override",      "import",      "module",
    "NULL",
};

// What the generated classes hold or inherit, and their bases' names (a member of that name
// would hide the base the server's constructor names), so no method or field is called that.
constexpr std::array<std::string_view, 16> kMemberNames = {
    "remote",      "remote_",         "descriptor",    "address",
    "localObject", "sendTransaction", "onTransaction", "interfaceDefinition",
    "onDump",      "describe",        "incStrong",     "decStrong",
    "strongCount", "LocalObject",     "IBinder",       "RefBase"};

// Macros of the headers the generated header includes (and the compiler's own, such as
// linux in GNU mode) that are not written in capitals, and main; the names in capitals are
// refused by their form. Names the generated code uses unqualified come last.
constexpr std::array<std::string_view, 37> kTakenNames = {
    // clang-format off
    "alloca", "assert", "errno", "offsetof", "stderr", "stdin", "stdout", "linux", "unix", "i386",
    "sched_priority", "setjmp", "va_arg", "va_copy", "va_end", "va_start", "be16toh", "be32toh",
    "be64toh", "htobe16", "htobe32", "htobe64", "htole16", "htole32", "htole64", "le16toh",
    "le32toh", "le64toh", "main", "std", "int32_t", "int64_t", "uint32_t", "uint8_t", "size_t",
    "pthread_cleanup_push", "pthread_cleanup_pop",
    // clang-format on
};

bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A name in capitals, digits and underscores (EOF, INT32_MAX), or one that opens with such a
// word and an underscore (SYS_read, L_tmpnam): the form of the C library's macros, of which
// the included headers define hundreds. A single capital (an enumerator A, a record R) is no
// macro of theirs.
bool looksLikeMacro(std::string_view name) {
  if (name.size() == 1)
    return false;
  const size_t underscore = name.find('_');
  const std::string_view head = name.substr(0, underscore);
  if (head.empty())
    return false;
  const bool capitals =
      std::all_of(head.begin(), head.end(), [](char c) { return isUpper(c) || isDigit(c); });
  if (!capitals)
    return false;
  if (underscore != std::string_view::npos)
    return true;
  return std::any_of(head.begin(), head.end(), isUpper);
}

// as_is: the name appears in the generated code as it is written (every name but the
// interface name's last part, of which only the stem is used).
std::optional<std::string> badCppName(std::string_view name, bool as_is = true) {
  for (const std::string_view keyword : kCppKeywords)
    if (name == keyword)
      return "'" + std::string(name) + "' is a C++ keyword";
  if (name.starts_with("idl_"))
    return "'" + std::string(name) + "': names starting with idl_ are the generated code's own";
  if (name.find("__") != std::string_view::npos ||
      (name.size() > 1 && name[0] == '_' && name[1] >= 'A' && name[1] <= 'Z'))
    return "'" + std::string(name) + "' is reserved in C++";
  if (!as_is)
    return std::nullopt;
  for (const std::string_view taken : kTakenNames)
    if (name == taken)
      return "'" + std::string(name) + "' is a macro or a name the generated code uses";
  if (looksLikeMacro(name))
    return "'" + std::string(name) +
           "' is written like a macro (capitals, or a capital prefix and _)";
  return std::nullopt;
}

std::string capitalized(std::string_view name) {
  std::string out(name);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string codeConstant(const Method& method) {
  return "k" + capitalized(method.name);
}

// The type a handler takes a parameter as, and the type of a result's slot.
std::string parameterType(ValueType type) {
  return std::string(traitsOf(type).parameter_type);
}

std::string valueType(ValueType type) {
  return std::string(traitsOf(type).value_type);
}

// The proxy takes a descriptor to send as a plain int, which the parcel duplicates.
std::string proxyParameterType(ValueType type) {
  return type == ValueType::kFd ? "int" : parameterType(type);
}

std::string_view readCall(ValueType type) {
  return traitsOf(type).read_call;
}

// A statement that writes value (an expression) into parcel; descriptors can fail.
std::string writeStatement(ValueType type, const std::string& parcel, const std::string& value,
                           const std::string& indent) {
  const std::string call =
      parcel + "." + std::string(traitsOf(type).write_call) + "(" + value + ")";
  if (type == ValueType::kFd) {
    return indent + "if (const ::quenda::status_t idl_status = " + call +
           "; idl_status != ::quenda::kOk)\n" + indent + "  return idl_status;\n";
  }
  return indent + call + ";\n";
}

// A C++ string literal of text, one source line per line of text.
std::string stringLiteral(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    out += "\n    \"";
    for (size_t i = start; i < end; ++i) {
      const char c = text[i];
      if (c == '\n')
        out += "\\n";
      else if (c == '"' || c == '\\')
        out += std::string("\\") + c;
      else if (c == '?')
        out += "\\?";  // no trigraphs
      else
        out += c;
    }
    out += "\"";
    start = end;
  }
  return out.empty() ? "\"\"" : out;
}

std::string documentationComment(const std::vector<std::string>& lines, const std::string& indent) {
  std::string out;
  for (const std::string& line : lines) {
    out += indent + (line.empty() ? "//" : "// " + line);
    // A backslash at the end of a comment line would continue the comment on the next line.
    if (!line.empty() && line.back() == '\\')
      out += " //";
    out += "\n";
  }
  return out;
}

bool isInterface(const Field& field) {
  return field.shape.has_value() && field.shape->kind == TypeKind::kInterface;
}

// A generated class of the interface a parameter names ("::quenda::demo::CounterListenerProxy").
std::string interfaceClass(const InterfaceDefinition& scope, const Field& field,
                           std::string_view suffix) {
  const InterfaceDefinition* named = scope.findInterface(field.shape->name);
  const GeneratedNames names = generatedNames(named != nullptr ? *named : scope);
  return "::" + (names.cpp_namespace.empty() ? "" : names.cpp_namespace + "::") + names.stem +
         std::string(suffix);
}

std::string fieldCppType(const Field& field) {
  return field.shape.has_value() ? cppType(*field.shape) : valueType(field.type);
}

// A statement that writes the field's value (an expression) into parcel.
std::string writeField(const Field& field, const std::string& parcel, const std::string& value,
                       const std::string& indent) {
  return field.shape.has_value() ? writeShaped(parcel, value, indent)
                                 : writeStatement(field.type, parcel, value, indent);
}

// An expression that reads the field from parcel into *target and gives the read's status.
std::string readField(const Field& field, const std::string& parcel, const std::string& target) {
  return field.shape.has_value()
             ? readShaped(parcel, target)
             : parcel + "." + std::string(readCall(field.type)) + "(" + target + ")";
}

// "int32_t amount, int32_t* value": the handler's or the proxy's arguments.
// A listener's parameter: the proxy sends a local object built on its server base, and the
// handler gets a typed proxy of it.
std::string signature(const InterfaceDefinition& scope, const Method& method, bool proxy) {
  std::string out;
  for (const Field& parameter : method.parameters) {
    if (!out.empty())
      out += ", ";
    if (isInterface(parameter))
      out += proxy ? "const ::quenda::sp<" + interfaceClass(scope, parameter, "Server") + ">& " +
                         parameter.name
                   : interfaceClass(scope, parameter, "Proxy") + " " + parameter.name;
    else if (parameter.shape.has_value())
      out += "const " + cppType(*parameter.shape) + "& " + parameter.name;
    else
      out += (proxy ? proxyParameterType(parameter.type) : parameterType(parameter.type)) + " " +
             parameter.name;
  }
  for (const Field& result : method.results) {
    if (!out.empty())
      out += ", ";
    out += fieldCppType(result) + "* " + result.name;
  }
  return out;
}

std::string proxyMethod(const InterfaceDefinition& scope, const Method& method,
                        const std::string& interface_class) {
  std::string out = documentationComment(method.documentation, "  ");
  out += "  [[nodiscard]] ::quenda::status_t " + method.name + "(" +
         signature(scope, method, true) + ") const {\n";
  out += "    ::quenda::Parcel idl_data;\n";
  out += "    idl_data.writeInterfaceToken(::quenda::String16(" + interface_class +
         "::kDescriptor));\n";
  for (const Field& parameter : method.parameters)
    out += isInterface(parameter)
               ? writeStatement(ValueType::kObject, "idl_data", parameter.name, "    ")
               : writeField(parameter, "idl_data", parameter.name, "    ");
  if (method.oneway) {
    // Returns once the call is on its way: nothing answers it.
    out += "    return remote_->sendTransaction(" + interface_class + "::" + codeConstant(method) +
           ", idl_data, nullptr, ::quenda::kFlagOneway);\n  }\n\n";
    return out;
  }
  out += "    ::quenda::Parcel idl_reply;\n";
  out += "    if (const ::quenda::status_t idl_status = remote_->sendTransaction(" +
         interface_class + "::" + codeConstant(method) + ", idl_data, &idl_reply, 0);\n";
  out += "        idl_status != ::quenda::kOk)\n      return idl_status;\n";
  for (size_t i = 0; i < method.results.size(); ++i) {
    const Field& result = method.results[i];
    out += "    " + fieldCppType(result) + " idl_result" + std::to_string(i) + "{};\n";
    out += "    if (const ::quenda::status_t idl_status = " +
           readField(result, "idl_reply", "&idl_result" + std::to_string(i)) +
           "; idl_status != ::quenda::kOk)\n";
    out += "      return idl_status;\n";
  }
  for (size_t i = 0; i < method.results.size(); ++i) {
    const Field& result = method.results[i];
    out += "    if (" + result.name + " != nullptr)\n";
    out += "      *" + result.name + " = std::move(idl_result" + std::to_string(i) + ");\n";
  }
  out += "    return ::quenda::kOk;\n  }\n\n";
  return out;
}

std::string serverCase(const InterfaceDefinition& scope, const Method& method,
                       const std::string& interface_class) {
  std::string out = "      case " + interface_class + "::" + codeConstant(method) + ": {\n";
  for (const Field& parameter : method.parameters) {
    if (isInterface(parameter)) {
      // A listener must be there to be called: a null reference is a bad value.
      const std::string binder = "idl_" + parameter.name;
      out += "        ::quenda::sp<::quenda::IBinder> " + binder + ";\n";
      out += "        if (const ::quenda::status_t idl_status =\n";
      out += "                ::quenda::interface_support::callEntryStatus(idl_data." +
             std::string(readCall(ValueType::kObject)) + "(&" + binder + "));\n";
      out += "            idl_status != ::quenda::kOk)\n          return idl_status;\n";
      out += "        if (" + binder + " == nullptr)\n          return ::quenda::kBadValue;\n";
      out += "        " + interfaceClass(scope, parameter, "Proxy") + " " + parameter.name + "(" +
             "std::move(" + binder + "));\n";
      continue;
    }
    out += "        " + fieldCppType(parameter) + " " + parameter.name + "{};\n";
    out += "        if (const ::quenda::status_t idl_status =\n";
    out += "                ::quenda::interface_support::callEntryStatus(" +
           readField(parameter, "idl_data", "&" + parameter.name) + ");\n";
    out += "            idl_status != ::quenda::kOk)\n          return idl_status;\n";
  }
  out +=
      "        if (const ::quenda::status_t idl_status = "
      "::quenda::interface_support::endOfCall(idl_data);\n";
  out += "            idl_status != ::quenda::kOk)\n          return idl_status;\n";
  for (const Field& result : method.results)
    out += "        " + fieldCppType(result) + " " + result.name + "{};\n";
  std::string arguments;
  for (const Field& parameter : method.parameters) {
    if (!arguments.empty())
      arguments += ", ";
    arguments +=
        (parameter.type == ValueType::kFd && !parameter.shape.has_value()) || isInterface(parameter)
            ? "std::move(" + parameter.name + ")"
            : parameter.name;
  }
  for (const Field& result : method.results) {
    if (!arguments.empty())
      arguments += ", ";
    arguments += "&" + result.name;
  }
  out +=
      "        if (const ::quenda::status_t idl_status = " + method.name + "(" + arguments + ");\n";
  out += "            idl_status != ::quenda::kOk)\n          return idl_status;\n";
  for (const Field& result : method.results)
    out += writeField(result, "(*idl_reply)",
                      result.type == ValueType::kFd && !result.shape.has_value()
                          ? result.name + ".get()"
                          : result.name,
                      "        ");
  out += "        return ::quenda::kOk;\n      }\n";
  return out;
}

}  // namespace

GeneratedNames generatedNames(const InterfaceDefinition& definition) {
  GeneratedNames names;
  const std::string& name = definition.name;
  const size_t last_dot = name.rfind('.');
  std::string last = last_dot == std::string::npos ? name : name.substr(last_dot + 1);
  if (last_dot != std::string::npos) {
    names.cpp_namespace = name.substr(0, last_dot);
    for (size_t at = names.cpp_namespace.find('.'); at != std::string::npos;
         at = names.cpp_namespace.find('.', at + 2))
      names.cpp_namespace.replace(at, 1, "::");
  }
  if (last.size() > 1 && last[0] == 'I' && last[1] >= 'A' && last[1] <= 'Z')
    last.erase(0, 1);
  names.stem = capitalized(last);
  return names;
}

bool checkCppNames(const InterfaceDefinition& definition, const std::string& source_name,
                   std::string* error) {
  for (const InterfaceDefinition& other : definition.earlier)
    if (!checkCppNames(other, source_name, error))
      return false;
  const auto fail = [&](int line, const std::string& reason) {
    *error = source_name + ":" + std::to_string(line) + ": " + reason;
    return false;
  };
  if (!checkValueTypes(definition, source_name, &cppNameProblem, generatedNames(definition).stem,
                       error))
    return false;
  size_t start = 0;
  while (start <= definition.name.size()) {
    const size_t dot = definition.name.find('.', start);
    const std::string part =
        definition.name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (auto bad = badCppName(part, dot != std::string::npos))
      return fail(definition.line, *bad);
    if (dot == std::string::npos)
      break;
    start = dot + 1;
  }
  const GeneratedNames names = generatedNames(definition);
  const std::array<std::string, 3> classes = {names.stem + "Interface", names.stem + "Proxy",
                                              names.stem + "Server"};
  // A method or field named like a generated class or member would hide it where the
  // generated code names it.
  const auto generatedName = [&](const std::string& name) {
    return std::find(kMemberNames.begin(), kMemberNames.end(), name) != kMemberNames.end() ||
           std::find(classes.begin(), classes.end(), name) != classes.end();
  };
  for (const Method& method : definition.methods) {
    if (auto bad = badCppName(method.name))
      return fail(method.line, *bad);
    if (generatedName(method.name))
      return fail(method.line, "'" + method.name + "' is a name the generated classes use");
    // The interface struct holds kDescriptor and kDefinition beside the code constants.
    if (codeConstant(method) == "kDescriptor" || codeConstant(method) == "kDefinition")
      return fail(method.line, "'" + method.name + "' gives the constant " + codeConstant(method) +
                                   ", which the generated code holds");
    for (const auto* list : {&method.parameters, &method.results})
      for (const Field& field : *list) {
        if (auto bad = badCppName(field.name))
          return fail(method.line, *bad);
        // A handler's local of that name would hide the method or member it calls.
        if (definition.findMethod(field.name) != nullptr)
          return fail(method.line, "'" + field.name + "' is also a method's name");
        if (generatedName(field.name))
          return fail(method.line, "'" + field.name + "' is a name the generated classes use");
      }
  }
  // Code constants are kName; two names that differ only in their first letter's case
  // would give one constant.
  for (size_t i = 0; i < definition.methods.size(); ++i)
    for (size_t j = i + 1; j < definition.methods.size(); ++j)
      if (codeConstant(definition.methods[i]) == codeConstant(definition.methods[j]))
        return fail(definition.methods[j].line,
                    "'" + definition.methods[j].name + "' and '" + definition.methods[i].name +
                        "' give the same constant " + codeConstant(definition.methods[j]));
  return true;
}

namespace {

// One interface's values, names, proxy and server base, in its namespace. scope is the file's
// last interface, which knows every interface a parameter may name.
std::string interfaceCode(const InterfaceDefinition& definition, const InterfaceDefinition& scope) {
  const GeneratedNames names = generatedNames(definition);
  const std::string interface_class = names.stem + "Interface";
  const std::string proxy_class = names.stem + "Proxy";
  const std::string server_class = names.stem + "Server";
  std::string out = documentationComment(definition.documentation, "");
  if (!names.cpp_namespace.empty())
    out += "namespace " + names.cpp_namespace + " {\n\n";

  out += valueDeclarations(definition);
  out += "// The interface's names: its descriptor, its definition and its method codes.\n";
  out += "struct " + interface_class + " {\n";
  out += "  static constexpr char kDescriptor[] = \"" + definition.name + "\";\n";
  out +=
      "  static constexpr char kDefinition[] =" + stringLiteral(definitionText(definition)) + ";\n";
  for (const Method& method : definition.methods)
    out += "  static constexpr uint32_t " + codeConstant(method) + " = " +
           std::to_string(method.code) + ";\n";
  out += "};\n\n";

  out += "// Calls " + definition.name +
         " on any object, local or remote. Each method returns the\n"
         "// transaction's status, or the read's when the reply does not hold the results; the\n"
         "// results are written only on success, and a null result pointer is skipped.\n";
  out += "class " + proxy_class + " {\n public:\n";
  out += "  explicit " + proxy_class +
         "(::quenda::sp<::quenda::IBinder> remote) : remote_(std::move(remote)) {}\n";
  out += "  const ::quenda::sp<::quenda::IBinder>& remote() const { return remote_; }\n\n";
  for (const Method& method : definition.methods)
    out += proxyMethod(scope, method, interface_class);
  out += " private:\n  ::quenda::sp<::quenda::IBinder> remote_;\n};\n\n";

  out += "// The base of an object that serves " + definition.name +
         ": derive from it and implement\n"
         "// each method. A call is checked against the definition before its handler runs (a\n"
         "// wrong token is bad parcel, an entry of another type bad type, a missing, malformed\n"
         "// or extra entry bad value); a handler's results are sent only when it returns kOk.\n"
         "// Handlers may run on several threads at once.\n";
  out += "class " + server_class + " : public ::quenda::LocalObject {\n public:\n";
  out += "  " + server_class + "() : LocalObject(::quenda::String16(" + interface_class +
         "::kDescriptor)) {}\n\n protected:\n";
  for (const Method& method : definition.methods) {
    out += documentationComment(method.documentation, "  ");
    out += "  [[nodiscard]] virtual ::quenda::status_t " + method.name + "(" +
           signature(scope, method, false) + ") = 0;\n";
  }
  out += "\n  std::string_view interfaceDefinition() const final { return " + interface_class +
         "::kDefinition; }\n\n";
  out +=
      "  [[nodiscard]] ::quenda::status_t onTransaction(uint32_t idl_code, const "
      "::quenda::Parcel& idl_data,\n"
      "                                                ::quenda::Parcel* idl_reply,\n"
      "                                                uint32_t /*idl_flags*/) final {\n";
  out +=
      "    if (!idl_data.readInterfaceTokenFor(descriptor().view()))\n"
      "      return ::quenda::kBadParcel;\n";
  const bool any_results =
      std::any_of(definition.methods.begin(), definition.methods.end(),
                  [](const Method& method) { return !method.results.empty(); });
  if (!definition.methods.empty()) {
    if (!any_results)
      out += "    (void)idl_reply;\n";
    out += "    switch (idl_code) {\n";
    for (const Method& method : definition.methods)
      out += serverCase(scope, method, interface_class);
    out += "    }\n";
  } else {
    out += "    (void)idl_code;\n    (void)idl_reply;\n";
  }
  out += "    return ::quenda::kUnknownTransaction;\n  }\n};\n";
  if (!names.cpp_namespace.empty())
    out += "\n}  // namespace " + names.cpp_namespace + "\n";
  return out;
}

}  // namespace

std::string generateHeader(const InterfaceDefinition& definition, const std::string& source_name) {
  std::string out;
  out += "// Generated by quenda-idl from " + source_name + "; do not edit.\n";
  out += "#pragma once\n\n";
  out += "#include <cstdint>\n#include <map>\n#include <optional>\n#include <string_view>\n";
  out += "#include <utility>\n#include <vector>\n\n";
  out += "#include \"quenda/ibinder.h\"\n#include \"quenda/interface_support.h\"\n";
  out += "#include \"quenda/interface_values.h\"\n";
  out += "#include \"quenda/local_object.h\"\n#include \"quenda/parcel.h\"\n";
  out += "#include \"quenda/ref_base.h\"\n#include \"quenda/status.h\"\n";
  out += "#include \"quenda/string16.h\"\n#include \"quenda/unique_fd.h\"\n\n";
  for (const InterfaceDefinition& other : definition.earlier)
    out += interfaceCode(other, definition) + "\n";
  return out + interfaceCode(definition, definition);
}

std::optional<std::string> cppNameProblem(std::string_view name) {
  return badCppName(name);
}

}  // namespace quenda::idl
