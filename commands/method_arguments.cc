// Converting a call's values by parameter type. Every value is checked before the caller
// sends anything, so a mistyped command line never reaches the service.
#include "commands/method_arguments.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "commands/descriptor_operand.h"
#include "commands/json_value.h"
#include "commands/typed_operands.h"
#include "idl/definition_text.h"
#include "quenda/string16.h"
#include "quenda/string8.h"

namespace mardle {
namespace {

using quenda::idl::Field;
using quenda::idl::ValueType;

// Gives "amount (i32)" for a parameter named amount of type i32, the form that every error line
// and parameterList use to name a parameter.
std::string fieldText(const Field& field) {
  return field.name + " (" + quenda::idl::typeText(quenda::idl::fieldType(field)) + ")";
}

// Appends value as type; false when it does not parse. An fd that cannot be opened sets
// *why to the reason.
bool appendValue(ValueType type, const char* value, quenda::Parcel* parcel, std::string* why) {
  // Every case except fd writes to the parcel only after its value has parsed, so a false return
  // from those cases leaves the parcel as the earlier parameters left it.
  switch (type) {
    case ValueType::kI32: {
      int64_t number = 0;
      // The value is parsed as 64 bits and then range-checked, so "3000000000" parses but is
      // refused for exceeding 2147483647 rather than being wrapped into a negative i32.
      if (!parseInt64(value, &number) || number < std::numeric_limits<int32_t>::min() ||
          number > std::numeric_limits<int32_t>::max())
        return false;
      parcel->writeInt32(static_cast<int32_t>(number));
      return true;
    }
    case ValueType::kI64: {
      int64_t number = 0;
      if (!parseInt64(value, &number))
        return false;
      parcel->writeInt64(number);
      return true;
    }
    case ValueType::kF64: {
      double number = 0;
      if (!parseDouble(value, &number))
        return false;
      parcel->writeDouble(number);
      return true;
    }
    case ValueType::kBool: {
      bool flag = false;
      if (!parseBool(value, &flag))
        return false;
      parcel->writeBool(flag);
      return true;
    }
    // s16 has no parse step: any text is accepted and sent as it stands.
    case ValueType::kS16:
      parcel->writeString16(quenda::String16(value));
      return true;
    case ValueType::kBytes: {
      std::vector<uint8_t> bytes;
      if (!parseHexBytes(value, &bytes))
        return false;
      parcel->writeByteArray(bytes);
      return true;
    }
    case ValueType::kFd:
      // Success is judged only by kOk from appendDescriptorOperand, which also fills *why with the
      // reason a file could not be opened.
      return appendDescriptorOperand(value, parcel, why) == quenda::kOk;
    case ValueType::kObject:
      // The only object that can be given on the command line is a null one.
      if (std::string_view(value) != "null")
        return false;
      parcel->writeObjectAddress(nullptr);
      return true;
  }
  // Reached only for a type outside the enumerators handled above.
  return false;
}

// "@" hands out a listener of the parameter's interface, which mardle then serves.
bool appendListener(const quenda::idl::InterfaceDefinition& scope, const Field& parameter,
                    const quenda::idl::Method& method, const char* value,
                    const ListenerMaker& listen, quenda::Parcel* parcel, std::string* error) {
  // The interface is looked up in scope by the shape's name; a name scope lacks gets the same
  // error as a value other than "@".
  const quenda::idl::InterfaceDefinition* listener = scope.findInterface(parameter.shape->name);
  if (std::string_view(value) != "@" || listener == nullptr) {
    *error = "Bad value for " + fieldText(parameter) + " of " + method.name +
             ": expected @ (mardle listens there)";
    return false;
  }
  const quenda::sp<quenda::IBinder> object = listen(*listener);
  // A null object from listen is reported as a listener already handed out in this call.
  if (object == nullptr) {
    *error = "Only one listener can be handed out in a call (" + fieldText(parameter) + " of " +
             method.name + ")";
    return false;
  }
  parcel->writeStrongBinder(object);
  return true;
}

}  // namespace

std::string parameterList(const quenda::idl::Method& method) {
  // parameterList names "no arguments" for an empty method, so a "Too many values" line still ends
  // in readable text.
  if (method.parameters.empty())
    return "no arguments";
  std::string list;
  for (const Field& parameter : method.parameters) {
    if (!list.empty())
      list += ", ";
    list += fieldText(parameter);
  }
  return list;
}

bool appendMethodArguments(const quenda::idl::InterfaceDefinition& scope,
                           const quenda::idl::Method& method, std::span<char* const> values,
                           const ListenerMaker& listen, quenda::Parcel* parcel,
                           std::string* error) {
  const std::vector<Field>& parameters = method.parameters;
  // values.size() is the index of the first parameter without a value: 1 value for 3 parameters
  // names parameters[1].
  if (values.size() < parameters.size()) {
    *error = "Missing value for " + fieldText(parameters[values.size()]) + " of " + method.name;
    return false;
  }
  if (values.size() > parameters.size()) {
    *error = "Too many values for " + method.name + ", which takes " + parameterList(method);
    return false;
  }
  // The order of tests matters: an interface parameter also has a shape, so checking for a shape
  // first would send "@" to the JSON reader.
  for (size_t i = 0; i < parameters.size(); ++i) {
    // A fresh why for each parameter keeps one parameter's reason from being attached to another's
    // error.
    std::string why;
    if (parameters[i].shape.has_value() &&
        parameters[i].shape->kind == quenda::idl::TypeKind::kInterface) {
      if (!appendListener(scope, parameters[i], method, values[i], listen, parcel, error))
        return false;
      continue;
    }
    if (parameters[i].shape.has_value()) {
      // The place inside the value says what was wrong; the value itself may be long.
      if (!appendJsonValue(scope, *parameters[i].shape, parameters[i].name, values[i], parcel,
                           &why)) {
        *error = "Bad value for " + fieldText(parameters[i]) + " of " + method.name + ": " + why;
        return false;
      }
      continue;
    }
    if (!appendValue(parameters[i].type, values[i], parcel, &why)) {
      // The value is the user's own, but may hold anything a terminal acts on.
      const quenda::String8 shown = quenda::printableFromUtf16(quenda::String16(values[i]).view(),
                                                               quenda::EscapeStyle::kQuoted);
      *error = "Bad value \"" + std::string(shown.view()) + "\" for " + fieldText(parameters[i]) +
               " of " + method.name + ": expected " +
               std::string(quenda::idl::traitsOf(parameters[i].type).argument_form);
      // Only the fd converter gives a reason, so most errors end at the expected form.
      if (!why.empty())
        *error += " (" + why + ")";
      return false;
    }
  }
  return true;
}

}  // namespace mardle
