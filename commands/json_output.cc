// Parcel entries as JSON. Endpoints are a peer's bytes, decoded as UTF-8 like every other text
// before they are escaped.
#include "commands/json_output.h"

#include <string>
#include <vector>

#include "quenda/parcel_walk.h"
#include "quenda/status.h"
#include "quenda/text_output.h"

namespace mardle {
namespace {

void writeTextEntry(JsonWriter& json, const char* type, const std::u16string& text) {
  json.key("type");
  json.string(type);
  json.key("value");
  json.string16(text);
}

void writeEntry(JsonWriter& json, const quenda::ParcelValue& value) {
  json.beginObject();
  switch (value.tag) {
    case quenda::EntryTag::kInt32:
      json.key("type");
      json.string("i32");
      json.key("value");
      json.number(value.number);
      break;
    case quenda::EntryTag::kString16:
      writeTextEntry(json, "s16", value.text);
      break;
    case quenda::EntryTag::kInterfaceToken:
      writeTextEntry(json, "token", value.text);
      break;
    case quenda::EntryTag::kObject:
      json.key("type");
      if (!value.address.has_value()) {
        json.string("null");
        break;
      }
      json.string("object");
      json.key("endpoint");
      json.string(value.address->endpoint);
      json.key("handle");
      json.number(value.address->handle);
      break;
    case quenda::EntryTag::kStatus:
      json.key("type");
      json.string("status");
      json.key("code");
      json.number(value.number);
      json.key("name");
      json.string(quenda::statusToString(value.number));
      break;
  }
  json.endObject();
}

}  // namespace

void writeJsonParcel(JsonWriter& json, const quenda::Parcel& parcel) {
  std::vector<quenda::ParcelValue> values;
  const quenda::status_t status = quenda::walkParcel(parcel, &values);
  json.beginArray();
  for (const quenda::ParcelValue& value : values)
    writeEntry(json, value);
  if (status != quenda::kOk) {
    json.beginObject();
    json.key("type");
    json.string("malformed");
    json.endObject();
  }
  json.endArray();
}

void printJsonDocument(const JsonWriter& json) {
  std::string document = json.text();
  document.push_back('\n');
  quenda::aout.print(document.data(), document.size());
}

}  // namespace mardle
