// Matching a reply to a method's results and showing it by name. The values are a peer's, so
// text, paths and endpoints are escaped as the parcel's own rendering escapes them.
#include "commands/method_reply.h"

#include <charconv>

#include "base/hex_text.h"
#include "base/shortest_double.h"
#include "commands/json_output.h"
#include "quenda/quoted_text.h"
#include "quenda/string16.h"
#include "quenda/string8.h"

namespace mardle {
namespace {

using quenda::EntryTag;

std::string quoted(std::string_view utf8) {
  return quenda::quotedPrintable(quenda::decodeUtf8(utf8).view());
}

std::string valueText(const quenda::ParcelValue& value) {
  switch (value.tag) {
    case EntryTag::kInt32:
      return std::to_string(value.number);
    case EntryTag::kInt64:
      return std::to_string(value.wide);
    case EntryTag::kDouble: {
      char text[quenda::kShortestDoubleCapacity];
      return std::string(text, quenda::formatShortest(value.real, text));
    }
    case EntryTag::kBool:
      return value.flag ? "true" : "false";
    case EntryTag::kString16:
      return quenda::quotedPrintable(value.text);
    case EntryTag::kByteArray: {
      if (value.bytes.empty())
        return "\"\"";
      return quenda::hexText(value.bytes);
    }
    case EntryTag::kObject:
      if (!value.address)
        return "null";
      return "object " + quoted(value.address->endpoint) + "#" +
             std::to_string(value.address->handle);
    case EntryTag::kFileDescriptor:
      switch (value.descriptor.kind) {
        case quenda::FdKind::kPath:
          return "fd " + quoted(value.descriptor.text);
        case quenda::FdKind::kPipe:
          return "fd pipe";
        case quenda::FdKind::kSocket:
          return "fd socket";
        case quenda::FdKind::kOther:
          return "fd " + quoted(value.descriptor.text);
        case quenda::FdKind::kMissing:
          return "fd <missing>";
      }
      return "fd";
    case EntryTag::kInterfaceToken:
    case EntryTag::kStatus:
      break;
  }
  return "?";
}

}  // namespace

bool readMethodResults(const quenda::idl::Method& method, const quenda::Parcel& reply,
                       std::vector<quenda::ParcelValue>* values) {
  std::vector<quenda::ParcelValue> read;
  if (quenda::walkParcel(reply, &read) != quenda::kOk || read.size() != method.results.size())
    return false;
  for (size_t i = 0; i < read.size(); ++i)
    if (read[i].tag != quenda::idl::traitsOf(method.results[i].type).tag)
      return false;
  *values = std::move(read);
  return true;
}

std::string resultText(const quenda::idl::Method& method,
                       const std::vector<quenda::ParcelValue>& values) {
  if (method.results.empty())
    return "(no results)";
  std::string text;
  for (size_t i = 0; i < method.results.size() && i < values.size(); ++i) {
    if (i > 0)
      text += ", ";
    text += method.results[i].name + "=" + valueText(values[i]);
  }
  return text;
}

void writeJsonResults(JsonWriter& json, const quenda::idl::Method& method,
                      const std::vector<quenda::ParcelValue>& values) {
  json.beginObject();
  for (size_t i = 0; i < method.results.size() && i < values.size(); ++i) {
    json.key(method.results[i].name);
    writeJsonEntry(json, values[i]);
  }
  json.endObject();
}

}  // namespace mardle
