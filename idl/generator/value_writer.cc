// Writing the C++ of values with shape. The functions of a record go in the interface's
// namespace, where the templates of quenda/interface_values.h find them by the record's type;
// each generated function brings those templates in with a using-declaration, so that a
// record's own functions do not hide them.
#include "idl/generator/value_writer.h"

#include "idl/definition_limits.h"
#include "idl/definition_text.h"

namespace quenda::idl {
namespace {

// Pasted at the top of each generated entryCount, writeValue and readValue body, so unqualified
// calls on a field resolve for plain values and for records alike.
constexpr char kUsing[] =
    "  using ::quenda::interface_support::entryCount;\n"
    "  using ::quenda::interface_support::readValue;\n"
    "  using ::quenda::interface_support::writeValue;\n";

// Recurses through list, optional and map elements and through a named record's fields, and is
// true as soon as any plain fd is found. An enum or interface type has no inner types and gives
// false, and so does a record name that findRecord does not know.
bool holdsDescriptor(const InterfaceDefinition& definition, const TypeExpr& type) {
  if (type.kind == TypeKind::kPlain)
    return type.plain == ValueType::kFd;
  if (type.kind == TypeKind::kRecord) {
    const RecordDeclaration* record = definition.findRecord(type.name);
    if (record != nullptr)
      for (const RecordField& field : record->fields)
        if (holdsDescriptor(definition, field.type))
          return true;
    return false;
  }
  for (const TypeExpr& inner : type.inner)
    if (holdsDescriptor(definition, inner))
      return true;
  return false;
}

// Emits an enum class with int32_t underlying type and one enumerator per member, in declaration
// order.
std::string enumDeclaration(const EnumDeclaration& declared) {
  std::string out = "enum class " + declared.name + " : int32_t {\n";
  for (const EnumMember& member : declared.members)
    out += "  " + member.name + " = " +
           (member.value == INT32_MIN ? std::string("INT32_MIN") : std::to_string(member.value)) +
           ",\n";
  return out + "};\n\n";
}

// Emits the struct, with every field value-initialized and a defaulted ==, followed by its inline
// entryCount, writeValue and readValue overloads.
std::string recordDeclaration(const RecordDeclaration& record) {
  const std::string& name = record.name;
  std::string out = "struct " + name + " {\n";
  for (const RecordField& field : record.fields)
    out += "  " + cppType(field.type) + " " + field.name + "{};\n";
  out += "  friend bool operator==(const " + name + "&, const " + name + "&) = default;\n};\n\n";

  // A sealed record adds one entry, its -1 end marker. An unsealed record adds two, its field
  // count and entry count. For example, an unsealed record with fields a and b counts 2 +
  // entryCount(a) + entryCount(b).
  std::string entries = record.sealed ? "1" : "2";
  for (const RecordField& field : record.fields)
    entries += " + entryCount(idl_value." + field.name + ")";
  out += "inline size_t entryCount(const " + name + "& idl_value) {\n" + kUsing + "  return " +
         entries + ";\n}\n\n";

  out += "inline void writeValue(::quenda::Parcel& idl_parcel, const " + name + "& idl_value) {\n" +
         kUsing;
  if (!record.sealed) {
    // The entry count written into the header covers the fields only, starting from 0. A reader
    // that knows fewer fields uses it to fence and skip the rest, as checkRecord does.
    std::string fields = "0";
    for (const RecordField& field : record.fields)
      fields += " + entryCount(idl_value." + field.name + ")";
    // The field count goes first and the entry count second, the same order checkRecord reads them
    // back.
    out += "  idl_parcel.writeInt32(" + std::to_string(record.fields.size()) + ");\n";
    out += "  idl_parcel.writeInt32(static_cast<int32_t>(" + fields + "));\n";
  }
  for (const RecordField& field : record.fields)
    out += "  writeValue(idl_parcel, idl_value." + field.name + ");\n";
  // A sealed record has no header, so the -1 marker after its fields is what closes it.
  if (record.sealed)
    out += "  idl_parcel.writeInt32(-1);\n";
  out += "}\n\n";

  out += "inline ::quenda::status_t readValue(const ::quenda::Parcel& idl_parcel, " + name +
         "* idl_value) {\n" + kUsing;
  // The read goes into a local and reaches *idl_value only once every step has succeeded, so a
  // failed read leaves the caller's value as it was.
  out += "  " + name + " idl_read{};\n";
  if (record.sealed) {
    for (const RecordField& field : record.fields)
      out += "  if (const ::quenda::status_t idl_status = readValue(idl_parcel, &idl_read." +
             field.name + "); idl_status != ::quenda::kOk)\n    return idl_status;\n";
    out += "  int32_t idl_end = 0;\n";
    out +=
        "  if (const ::quenda::status_t idl_status = idl_parcel.readInt32(&idl_end); "
        "idl_status != ::quenda::kOk)\n    return idl_status;\n";
    // Any end marker other than -1 is refused as kBadValue.
    out += "  if (idl_end != -1)\n    return ::quenda::kBadValue;\n";
  } else {
    out += "  size_t idl_sent = 0;\n  size_t idl_entries = 0;\n";
    // The generated code passes kMaxRecordFields as a literal and receives the sent field count
    // and entry count through idl_sent and idl_entries.
    out +=
        "  if (const ::quenda::status_t idl_status = "
        "::quenda::interface_support::readRecordHeader(idl_parcel, " +
        std::to_string(kMaxRecordFields) +
        ", &idl_sent, &idl_entries);\n      idl_status != ::quenda::kOk)\n"
        "    return idl_status;\n";
    out += "  size_t idl_used = 0;\n";
    for (size_t i = 0; i < record.fields.size(); ++i) {
      const std::string& field = record.fields[i].name;
      // A field is read only when the sender sent more than i fields; otherwise it keeps its {}
      // value. For example, if one field was sent and three are known, fields 1 and 2 stay
      // default.
      out += "  if (idl_sent > " + std::to_string(i) + ") {\n";
      out += "    if (const ::quenda::status_t idl_status = readValue(idl_parcel, &idl_read." +
             field + "); idl_status != ::quenda::kOk)\n      return idl_status;\n";
      // idl_used sums the entries that the known fields consumed. endRecord then gets it together
      // with the sent count, the known count and the declared entries.
      out += "    idl_used += entryCount(idl_read." + field + ");\n  }\n";
    }
    out +=
        "  if (const ::quenda::status_t idl_status = ::quenda::interface_support::endRecord(\n"
        "          idl_parcel, idl_sent, " +
        std::to_string(record.fields.size()) +
        ", idl_entries, idl_used);\n      idl_status != ::quenda::kOk)\n"
        "    return idl_status;\n";
  }
  out += "  *idl_value = std::move(idl_read);\n  return ::quenda::kOk;\n}\n\n";
  return out;
}

}  // namespace

// Builds the C++ type by recursing through inner. The .at calls throw std::out_of_range if a list,
// optional or map lacks its inner types.
std::string cppType(const TypeExpr& type) {
  switch (type.kind) {
    case TypeKind::kPlain:
      return std::string(traitsOf(type.plain).value_type);
    case TypeKind::kList:
      return "std::vector<" + cppType(type.inner.at(0)) + ">";
    case TypeKind::kOptional:
      return "std::optional<" + cppType(type.inner.at(0)) + ">";
    case TypeKind::kMap:
      return "std::map<" + cppType(type.inner.at(0)) + ", " + cppType(type.inner.at(1)) + ">";
    case TypeKind::kRecord:
    case TypeKind::kEnum:
      return type.name;
    case TypeKind::kInterface:  // the header writer names its classes
      return "::quenda::sp<::quenda::IBinder>";
  }
  // This point is reached only for a value outside TypeKind's enumerators.
  return "";
}

// All enums come before all records, so a struct can name any enum. Records keep file order,
// matching the parser, which resolves a name only against declarations above it.
std::string valueDeclarations(const InterfaceDefinition& definition) {
  std::string out;
  for (const EnumDeclaration& declared : definition.enums)
    out += enumDeclaration(declared);
  for (const RecordDeclaration& record : definition.records)
    out += recordDeclaration(record);
  return out;
}

// The block keeps the using-declaration from leaking into the surrounding generated statements.
std::string writeShaped(const std::string& parcel, const std::string& value,
                        const std::string& indent) {
  return indent + "{\n" + indent + "  using ::quenda::interface_support::writeValue;\n" + indent +
         "  writeValue(" + parcel + ", " + value + ");\n" + indent + "}\n";
}

// An immediately invoked lambda turns the using-declaration plus the call into one expression
// whose value is the read's status. It captures by reference, so parcel and target are the
// caller's own.
std::string readShaped(const std::string& parcel, const std::string& target) {
  return "[&] {\n  using ::quenda::interface_support::readValue;\n  return readValue(" + parcel +
         ", " + target + ");\n}()";
}

// Stops at the first problem, checking enums first, then records, then methods, and writes
// "SOURCE:LINE: reason" into *error.
bool checkValueTypes(const InterfaceDefinition& definition, const std::string& source_name,
                     std::optional<std::string> (*bad_name)(std::string_view),
                     const std::string& stem, std::string* error) {
  const auto fail = [&](int line, const std::string& reason) {
    *error = source_name + ":" + std::to_string(line) + ": " + reason;
    return false;
  };
  const auto classLike = [&](const std::string& name) {
    // The names the header writer gives its classes, built from stem, for example stem "Foo" gives
    // FooInterface, FooProxy and FooServer.
    return name == stem + "Interface" || name == stem + "Proxy" || name == stem + "Server";
  };
  // A member or a local named like a type would hide the type from the code after it.
  const auto namesType = [&](const std::string& name) {
    return definition.findRecord(name) != nullptr || definition.findEnum(name) != nullptr;
  };
  for (const EnumDeclaration& declared : definition.enums) {
    if (auto bad = bad_name(declared.name))
      return fail(declared.line, *bad);
    if (classLike(declared.name))
      return fail(declared.line, "'" + declared.name + "' is a generated class's name");
    // Members carry no line of their own, so a bad member name is reported at its enum's line.
    for (const EnumMember& member : declared.members)
      if (auto bad = bad_name(member.name))
        return fail(declared.line, *bad);
  }
  for (const RecordDeclaration& record : definition.records) {
    if (auto bad = bad_name(record.name))
      return fail(record.line, *bad);
    if (classLike(record.name))
      return fail(record.line, "'" + record.name + "' is a generated class's name");
    for (const RecordField& field : record.fields) {
      if (auto bad = bad_name(field.name))
        return fail(record.line, *bad);
      if (namesType(field.name))
        return fail(record.line, "'" + field.name + "' names a type too");
      // A descriptor is refused anywhere inside a record field, nested in lists, maps, optionals
      // or other records too.
      if (holdsDescriptor(definition, field.type))
        return fail(record.line, "a descriptor inside a record has no C++ form yet");
    }
  }
  for (const Method& method : definition.methods) {
    if (namesType(method.name))
      return fail(method.line, "'" + method.name + "' names a type too");
    // Parameters and results get the same checks.
    for (const auto* list : {&method.parameters, &method.results}) {
      for (const Field& field : *list) {
        if (namesType(field.name))
          return fail(method.line, "'" + field.name + "' names a type too");
        // Only shaped fields are checked for descriptors, so a plain fd parameter or result passes
        // here.
        if (field.shape.has_value() && holdsDescriptor(definition, *field.shape))
          return fail(method.line, "type " + typeText(*field.shape) +
                                       " holds a descriptor, which has no C++ form there yet");
      }
    }
  }
  return true;
}

}  // namespace quenda::idl
