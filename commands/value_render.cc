// One walk over a checked value, by type, and two ways of showing what it meets: the line of
// text and the JSON. The walk follows docs/wire_format.md's encodings; it trusts the counts
// and markers, which checkValue has held to the entries there are.
#include "commands/value_render.h"

#include <algorithm>

#include "base/hex_text.h"
#include "base/shortest_double.h"
#include "commands/json_output.h"
#include "idl/definition_text.h"
#include "quenda/quoted_text.h"
#include "quenda/string16.h"

namespace mardle {
namespace {

using quenda::EntryTag;
using quenda::ParcelValue;
using quenda::idl::TypeExpr;
using quenda::idl::TypeKind;

// Endpoint and descriptor text arrive as UTF-8. They are converted and quoted by the same routine
// used for String16 entries, so both kinds of text look alike.
std::string quoted(std::string_view utf8) {
  return quenda::quotedPrintable(quenda::decodeUtf8(utf8).view());
}

// The name of the member with number, or null for a number the definition does not name.
const std::string* memberName(const quenda::idl::EnumDeclaration* declaration, int32_t number) {
  // Linear search, in which the first member with the number wins. A null declaration, when the
  // scope has no such enum, falls back to printing the number.
  if (declaration == nullptr)
    return nullptr;
  for (const quenda::idl::EnumMember& member : declaration->members)
    if (member.value == number)
      return &member.name;
  return nullptr;
}

// What the walk meets, in order. Every value is announced by element(), fieldName() or
// mapKey() first, except the outermost.
class ValueVisitor {
 public:
  // Each callback writes its own piece; the walk alone decides order and nesting.
  virtual ~ValueVisitor() = default;
  virtual void plain(const ParcelValue& value) = 0;
  virtual void enumMember(const quenda::idl::EnumDeclaration* declaration, int32_t number) = 0;
  virtual void absent() = 0;
  virtual void beginList() = 0;
  virtual void element() = 0;
  virtual void endList() = 0;
  virtual void beginMap() = 0;
  virtual void mapKey(const ParcelValue& key) = 0;
  virtual void endMap() = 0;
  virtual void beginRecord() = 0;
  virtual void fieldName(const std::string& name) = 0;
  virtual void endRecord() = 0;
};

// REQUIRES: the entries from *at hold a whole value of type (checkValue).
void walkValue(const quenda::idl::InterfaceDefinition& scope, const TypeExpr& type,
               std::span<const ParcelValue> values, size_t* at, ValueVisitor& visitor) {
  // Each case consumes exactly its value's entries and leaves *at on the first entry after it.
  // Nested calls and the callers' field loops depend on that.
  switch (type.kind) {
    case TypeKind::kPlain:
    case TypeKind::kInterface:  // an object reference, shown as one
      visitor.plain(values[(*at)++]);
      return;
    case TypeKind::kEnum:
      visitor.enumMember(scope.findEnum(type.name), values[(*at)++].number);
      return;
    case TypeKind::kList: {
      // A list is a count entry and then its elements. A count of zero or less gives an empty
      // list, since the loop never runs.
      const int32_t count = values[(*at)++].number;
      visitor.beginList();
      for (int32_t i = 0; i < count; ++i) {
        visitor.element();
        walkValue(scope, type.inner.at(0), values, at, visitor);
      }
      visitor.endList();
      return;
    }
    case TypeKind::kMap: {
      // A map is a count and then, per pair, one key entry shown as a plain value followed by a
      // value walked by inner[1]. The key type inner[0] is never walked.
      const int32_t count = values[(*at)++].number;
      visitor.beginMap();
      for (int32_t i = 0; i < count; ++i) {
        visitor.mapKey(values[(*at)++]);
        walkValue(scope, type.inner.at(1), values, at, visitor);
      }
      visitor.endMap();
      return;
    }
    case TypeKind::kOptional:
      // An absent optional is an int32 -1. Any other int32 is consumed as a presence marker before
      // the inner value, while an entry of another tag is the inner value itself and stays
      // unconsumed. For example, the entries [0, 7] of an optional int give 7.
      if (values[*at].tag == EntryTag::kInt32) {
        if (values[(*at)++].number == -1) {
          visitor.absent();
          return;
        }
      }
      walkValue(scope, type.inner.at(0), values, at, visitor);
      return;
    case TypeKind::kRecord: {
      const quenda::idl::RecordDeclaration* record = scope.findRecord(type.name);
      visitor.beginRecord();
      // In a sealed record the fields come in declaration order, followed by one end-marker entry.
      if (record->sealed) {
        for (const quenda::idl::RecordField& field : record->fields) {
          visitor.fieldName(field.name);
          walkValue(scope, field.type, values, at, visitor);
        }
        ++*at;  // the end marker
      } else {
        // An unsealed record holds the field count the writer sent and the number of entries those
        // fields take. For example, with sent 3 and 2 known fields, two fields are walked and then
        // *at jumps over the third to end.
        const auto sent = static_cast<size_t>(values[(*at)++].number);
        const auto entries = static_cast<size_t>(values[(*at)++].number);
        const size_t end = *at + entries;
        // Fields this definition does not know are skipped, as every reader skips them.
        for (size_t i = 0; i < std::min(sent, record->fields.size()); ++i) {
          visitor.fieldName(record->fields[i].name);
          walkValue(scope, record->fields[i].type, values, at, visitor);
        }
        *at = end;
      }
      visitor.endRecord();
      return;
    }
  }
}

// The one-line form. Separators go before every value but the first of its list, map or
// record.
class TextVisitor final : public ValueVisitor {
 public:
  std::string text;

  // Scalars share entryText with the per-entry text form, so a value inside a list reads the same
  // as one on its own.
  void plain(const ParcelValue& value) override { text += entryText(value); }
  void enumMember(const quenda::idl::EnumDeclaration* declaration, int32_t number) override {
    const std::string* name = memberName(declaration, number);
    text += name != nullptr ? *name : std::to_string(number);
  }
  void absent() override { text += "null"; }
  void beginList() override { open('['); }
  void element() override { separate(); }
  void endList() override { close(']'); }
  void beginMap() override { open('{'); }
  void mapKey(const ParcelValue& key) override {
    separate();
    text += entryText(key) + ": ";
  }
  void endMap() override { close('}'); }
  void beginRecord() override { open('{'); }
  void fieldName(const std::string& name) override {
    separate();
    text += name + "=";
  }
  void endRecord() override { close('}'); }

 private:
  // first_ is a stack with one flag per open bracket. It is true until the bracket's first value
  // has been written.
  void open(char bracket) {
    text.push_back(bracket);
    first_.push_back(true);
  }
  void close(char bracket) {
    text.push_back(bracket);
    first_.pop_back();
  }
  // For [1, 2], element() before 1 clears the flag and writes nothing, and before 2 it writes ",
  // ". A value at the outermost level is never announced, so the empty stack is never read.
  void separate() {
    if (!first_.back())
      text += ", ";
    first_.back() = false;
  }
  std::vector<bool> first_;
};

// Plain JSON; the writer places the commas.
class JsonVisitor final : public ValueVisitor {
 public:
  explicit JsonVisitor(JsonWriter& json) : json_(json) {}

  // Byte arrays become hex strings, since JSON has no bytes. Tags without a case here go to
  // writeJsonEntry.
  void plain(const ParcelValue& value) override {
    switch (value.tag) {
      case EntryTag::kInt32:
        json_.number(value.number);
        return;
      case EntryTag::kInt64:
        json_.number(value.wide);
        return;
      case EntryTag::kDouble:
        json_.real(value.real);
        return;
      case EntryTag::kBool:
        json_.boolean(value.flag);
        return;
      case EntryTag::kString16:
        json_.string16(value.text);
        return;
      case EntryTag::kByteArray:
        json_.string(quenda::hexText(value.bytes));
        return;
      default:
        writeJsonEntry(json_, value);
        return;
    }
  }
  void enumMember(const quenda::idl::EnumDeclaration* declaration, int32_t number) override {
    if (const std::string* name = memberName(declaration, number))
      json_.string(*name);
    else
      json_.number(number);
  }
  void absent() override { json_.null(); }
  void beginList() override { json_.beginArray(); }
  void element() override {}
  void endList() override { json_.endArray(); }
  void beginMap() override { json_.beginObject(); }
  // JSON keys must be strings, so integer keys are written in decimal. Any other tag is read as
  // 16-bit text.
  void mapKey(const ParcelValue& key) override {
    switch (key.tag) {
      case EntryTag::kInt32:
        json_.key(std::to_string(key.number));
        return;
      case EntryTag::kInt64:
        json_.key(std::to_string(key.wide));
        return;
      default:
        json_.key16(key.text);
        return;
    }
  }
  void endMap() override { json_.endObject(); }
  void beginRecord() override { json_.beginObject(); }
  void fieldName(const std::string& name) override { json_.key(name); }
  void endRecord() override { json_.endObject(); }

 private:
  JsonWriter& json_;
};

}  // namespace

// Interface tokens and statuses have no text form and fall through to "?".
std::string entryText(const ParcelValue& value) {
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
      // An empty array would give empty hex text, so it is shown as "" to stay visible.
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
        // Path and other descriptors both show their text, quoted; pipes and sockets show only
        // their kind.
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

// at is taken by value and advanced across the fields in turn. The top-level separator is written
// here, because the fields are not announced to the visitor and its stack is empty outside any
// bracket.
std::string fieldsText(const quenda::idl::InterfaceDefinition& scope,
                       const std::vector<quenda::idl::Field>& fields,
                       std::span<const ParcelValue> values, size_t at) {
  TextVisitor visitor;
  for (const quenda::idl::Field& field : fields) {
    if (!visitor.text.empty())
      visitor.text += ", ";
    visitor.text += field.name + "=";
    walkValue(scope, quenda::idl::fieldType(field), values, &at, visitor);
  }
  return visitor.text;
}

// A field without a shape is one raw entry, written as writeJsonEntry would. A shaped field
// becomes an object holding its type text and the walked value.
void writeJsonFields(JsonWriter& json, const quenda::idl::InterfaceDefinition& scope,
                     const std::vector<quenda::idl::Field>& fields,
                     std::span<const ParcelValue> values, size_t at) {
  JsonVisitor visitor(json);
  json.beginObject();
  for (const quenda::idl::Field& field : fields) {
    json.key(field.name);
    if (!field.shape.has_value()) {
      writeJsonEntry(json, values[at++]);
      continue;
    }
    json.beginObject();
    json.key("type");
    json.string(quenda::idl::typeText(*field.shape));
    json.key("value");
    walkValue(scope, *field.shape, values, &at, visitor);
    json.endObject();
  }
  json.endObject();
}

}  // namespace mardle
