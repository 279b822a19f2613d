// Parcel entries as JSON. Endpoints are a peer's bytes, decoded as UTF-8 like every other text
// before they are escaped.
#include "commands/json_output.h"

#include <string>
#include <vector>

#include "base/hex_text.h"
#include "quenda/parcel_walk.h"
#include "quenda/status.h"
#include "quenda/text_output.h"

namespace mardle {
namespace {

// Writes only the "type" and "value" keys into an object the caller has already opened, so
// beginObject and endObject stay with the caller; the UTF-16 text goes through the writer's
// string16.
void writeTextEntry(JsonWriter& json, const char* type, const std::u16string& text) {
  json.key("type");
  json.string(type);
  json.key("value");
  json.string16(text);
}

// {"type":"fd","kind":K} and, for a path or another kind of object, the kernel's name for it.
void writeDescriptor(JsonWriter& json, const quenda::FdDescription& descriptor) {
  json.key("type");
  json.string("fd");
  json.key("kind");
  // The "kind" key is already written, so each case must first write its value; only the path and
  // other kinds then add one more key carrying the kernel's text.
  switch (descriptor.kind) {
    case quenda::FdKind::kPath:
      json.string("path");
      json.key("path");
      json.string(descriptor.text);
      return;
    case quenda::FdKind::kPipe:
      json.string("pipe");
      return;
    case quenda::FdKind::kSocket:
      json.string("socket");
      return;
    case quenda::FdKind::kOther:
      json.string("other");
      json.key("name");
      json.string(descriptor.text);
      return;
    case quenda::FdKind::kMissing:
      json.string("missing");
      return;
  }
}

// Every entry becomes one object whose "type" names its tag; the object is closed once after the
// switch, so each case writes only keys and values and ends with break rather than return.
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
      // An object entry without an address is a null reference: it gets type "null" and no
      // endpoint or handle.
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
    case quenda::EntryTag::kInt64:
      json.key("type");
      json.string("i64");
      json.key("value");
      json.number(value.wide);
      break;
    case quenda::EntryTag::kDouble:
      json.key("type");
      json.string("f64");
      json.key("value");
      json.real(value.real);
      break;
    case quenda::EntryTag::kBool:
      json.key("type");
      json.string("bool");
      json.key("value");
      json.boolean(value.flag);
      break;
    case quenda::EntryTag::kByteArray:
      json.key("type");
      json.string("bytes");
      json.key("value");
      // A byte array goes out as one hex string rather than an array of numbers.
      json.string(quenda::hexText(value.bytes));
      break;
    case quenda::EntryTag::kFileDescriptor:
      writeDescriptor(json, value.descriptor);
      break;
    case quenda::EntryTag::kStatus:
      json.key("type");
      json.string("status");
      json.key("code");
      json.number(value.number);
      json.key("name");
      // The name is the platform's text as it is, so a status it does not name shows "unknown
      // status" here while "code" keeps the exact number.
      json.string(quenda::statusToString(value.number));
      break;
  }
  json.endObject();
}

}  // namespace

void writeJsonEntry(JsonWriter& json, const quenda::ParcelValue& value) {
  writeEntry(json, value);
}

void writeJsonParcel(JsonWriter& json, const quenda::Parcel& parcel) {
  std::vector<quenda::ParcelValue> values;
  // Whatever entries the walk returned are written even when it fails; one {"type":"malformed"}
  // object then closes the array, so a reader can tell it is incomplete.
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
  // The document gets its newline here and goes to aout in a single print, so it leaves as one
  // line.
  std::string document = json.text();
  document.push_back('\n');
  quenda::aout.print(document.data(), document.size());
}

}  // namespace mardle
