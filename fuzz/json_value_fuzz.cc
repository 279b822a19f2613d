// Fuzzes the conversion of a JSON value by type (mardle call's values with shape) and the
// rendering of what it wrote. The first byte picks a type of a small definition, the rest is
// the JSON text. What converts must be a whole value of the type as the value check reads
// it, its one-line form must hold no control byte, its JSON form must parse, and that JSON
// converted again must render the same. Types holding fd (which opens files) and object (whose
// JSON form is the entry's, not a value) are left to the unit tests.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/json_value.h"
#include "commands/json_writer.h"
#include "commands/value_render.h"
#include "idl/definition_parser.h"
#include "idl/value_check.h"
#include "quenda/parcel.h"
#include "quenda/parcel_walk.h"

namespace {

constexpr char kDefinition[] =
    "interface fuzz.IValues\n"
    "enum Color { red = 0, green = 1 }\n"
    "record Entry { s16 key, s16 value }\n"
    "sealed record Pair { i32 a, s16? b }\n"
    "record Box { list<Entry> entries, Color? color, i64? size, map<i32, Pair> pairs }\n"
    "1 a(list<s16> x)\n"
    "2 b(map<s16, i64> x)\n"
    "3 c(Box? x)\n"
    "4 d(list<list<f64>?> x)\n"
    "5 e(Pair x)\n"
    "6 f(Color x)\n"
    "7 g(map<i64, bytes> x)\n"
    "8 h(list<bool?> x)\n"
    "9 i(map<i32, list<Entry>> x)\n";

void check(bool condition) {
  if (!condition)
    __builtin_trap();
}

const quenda::idl::InterfaceDefinition& definition() {
  static const quenda::idl::InterfaceDefinition parsed = [] {
    quenda::idl::InterfaceDefinition read;
    std::string error;
    check(quenda::idl::parseDefinition(kDefinition, "fuzz", &read, &error));
    return read;
  }();
  return parsed;
}

// The value's one-line form when text converts for method's parameter, else false.
bool convertAndRender(const quenda::idl::Method& method, std::string_view text,
                      std::string* line, std::string* json) {
  quenda::Parcel parcel;
  std::string error;
  const quenda::idl::Field& field = method.parameters.at(0);
  if (!mardle::appendJsonValue(definition(), *field.shape, field.name, text, &parcel, &error)) {
    check(!error.empty());
    return false;
  }
  std::vector<quenda::ParcelValue> values;
  check(quenda::walkParcel(parcel, &values) == quenda::kOk);
  check(quenda::idl::checkFields(definition(), method.parameters, values, 0) == quenda::kOk);
  *line = mardle::fieldsText(definition(), method.parameters, values, 0);
  mardle::JsonWriter writer;
  mardle::writeJsonFields(writer, definition(), method.parameters, values, 0);
  *json = writer.text();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192)
    return 0;
  const std::vector<quenda::idl::Method>& methods = definition().methods;
  const quenda::idl::Method& method = methods[data[0] % methods.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string line;
  std::string json;
  if (!convertAndRender(method, text, &line, &json))
    return 0;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte >= 0x20 && byte != 0x7f);
  }
  const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  check(!document.is_discarded());
  const nlohmann::json& value = document["x"]["value"];
  std::string line_again;
  std::string json_again;
  check(convertAndRender(method, value.dump(), &line_again, &json_again));
  check(line_again == line);
  return 0;
}
