// The conversion of a JSON text by type. The JSON is parsed without exceptions (the parser
// answers a discarded value for text that is not JSON), and only the accessors that cannot
// throw are used, after the kind was checked. The entries are staged first: an open record's
// entry count is known only after its fields, and an fd is opened only when everything else
// converted, so a bad value opens nothing.
#include "commands/json_value.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "commands/descriptor_operand.h"
#include "commands/typed_operands.h"
#include "idl/definition_limits.h"
#include "quenda/parcel_walk.h"
#include "quenda/quoted_text.h"
#include "quenda/string16.h"

namespace mardle {
namespace {

using nlohmann::json;
using quenda::EntryTag;
using quenda::ParcelValue;
using quenda::idl::TypeExpr;
using quenda::idl::TypeKind;
using quenda::idl::ValueType;

// Whether an optional of type travels without its presence marker (docs/wire_format.md): its
// first entry is never an int32.
bool isUnmarked(const TypeExpr& type) {
  return type.kind == TypeKind::kPlain && type.plain != ValueType::kI32;
}

std::string quotedKey(const std::string& key) {
  return quenda::quotedPrintable(quenda::decodeUtf8(key).view());
}

// A JSON string as a C string for the strict readers: one holding a NUL would be read short.
const std::string* cleanString(const json& value) {
  if (!value.is_string())
    return nullptr;
  const std::string& text = value.get_ref<const std::string&>();
  return text.find('\0') == std::string::npos ? &text : nullptr;
}

// An integer JSON number within [low, high], read as an integer: never through a double.
bool integerIn(const json& value, int64_t low, int64_t high, int64_t* number) {
  if (value.is_number_unsigned()) {
    const uint64_t wide = value.get<uint64_t>();
    if (wide > static_cast<uint64_t>(high))
      return false;
    *number = static_cast<int64_t>(wide);
    return true;
  }
  if (!value.is_number_integer())
    return false;
  *number = value.get<int64_t>();
  return *number >= low && *number <= high;
}

class Converter {
 public:
  explicit Converter(const quenda::idl::InterfaceDefinition& scope) : scope_(scope) {}

  bool convert(const TypeExpr& type, const json& value, const std::string& path);
  // Writes what converted; false with *error when an fd cannot be opened.
  bool flush(quenda::Parcel* parcel, std::string* error) const;
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& path, std::string_view what) {
    error_ = path + ": " + std::string(what);
    return false;
  }
  void stage(ParcelValue value) { staged_.push_back(std::move(value)); }
  void stageInt32(int32_t number) {
    ParcelValue value;
    value.tag = EntryTag::kInt32;
    value.number = number;
    stage(std::move(value));
  }
  bool convertPlain(ValueType type, const json& value, const std::string& path);
  bool convertEnum(const std::string& name, const json& value, const std::string& path);
  bool convertMap(const TypeExpr& type, const json& value, const std::string& path);
  bool convertRecord(const std::string& name, const json& value, const std::string& path);

  const quenda::idl::InterfaceDefinition& scope_;
  std::vector<ParcelValue> staged_;
  // Where each staged fd stands in the value, in order, for the error when it cannot open.
  std::vector<std::string> fd_paths_;
  std::string error_;
};

bool Converter::convertPlain(ValueType type, const json& value, const std::string& path) {
  ParcelValue entry;
  entry.tag = quenda::idl::traitsOf(type).tag;
  switch (type) {
    case ValueType::kI32: {
      int64_t number = 0;
      if (!integerIn(value, std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max(), &number))
        return fail(path, "expected a 32-bit integer");
      entry.number = static_cast<int32_t>(number);
      break;
    }
    case ValueType::kI64:
      if (!integerIn(value, std::numeric_limits<int64_t>::min(),
                     std::numeric_limits<int64_t>::max(), &entry.wide))
        return fail(path, "expected a 64-bit integer");
      break;
    case ValueType::kF64:
      // A JSON number, or a string in the f64 keyword's form ("inf", "nan", "1e-3").
      // The parser itself refuses a literal past the double range.
      if (value.is_number()) {
        entry.real = value.get<double>();
      } else if (const std::string* text = cleanString(value);
                 text == nullptr || !parseDouble(text->c_str(), &entry.real)) {
        return fail(path, "expected a number");
      }
      break;
    case ValueType::kBool:
      if (!value.is_boolean())
        return fail(path, "expected true or false");
      entry.flag = value.get<bool>();
      break;
    case ValueType::kS16:
      if (!value.is_string())
        return fail(path, "expected a string");
      entry.text = quenda::decodeUtf8(value.get_ref<const std::string&>()).view();
      break;
    case ValueType::kBytes:
      if (const std::string* text = cleanString(value);
          text == nullptr || !parseHexBytes(text->c_str(), &entry.bytes))
        return fail(path, "expected a string of hex digits, two a byte");
      break;
    case ValueType::kFd: {
      const std::string* text = cleanString(value);
      if (text == nullptr || text->empty())
        return fail(path, "expected a string: a path, - or +");
      entry.descriptor.text = *text;
      fd_paths_.push_back(path);
      break;
    }
    case ValueType::kObject:
      if (!value.is_null())
        return fail(path, "expected null");
      break;
  }
  stage(std::move(entry));
  return true;
}

bool Converter::convertEnum(const std::string& name, const json& value, const std::string& path) {
  const quenda::idl::EnumDeclaration* declaration = scope_.findEnum(name);
  if (declaration == nullptr)
    return fail(path, "the definition does not declare " + name);
  int64_t number = 0;
  if (integerIn(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                &number)) {
    // A number the definition does not name is kept: the service may know it.
    stageInt32(static_cast<int32_t>(number));
    return true;
  }
  if (value.is_string()) {
    for (const quenda::idl::EnumMember& member : declaration->members) {
      if (member.name == value.get_ref<const std::string&>()) {
        stageInt32(member.value);
        return true;
      }
    }
  }
  std::string names;
  for (const quenda::idl::EnumMember& member : declaration->members)
    names += member.name + ", ";
  return fail(path, "expected one of " + names + "or a 32-bit integer");
}

bool Converter::convertMap(const TypeExpr& type, const json& value, const std::string& path) {
  if (!value.is_object())
    return fail(path, "expected an object");
  if (value.size() > quenda::idl::kMaxListElements)
    return fail(path, "more than " + std::to_string(quenda::idl::kMaxListElements) + " entries");
  const TypeExpr& key_type = type.inner.at(0);
  // Each key read as its type, so that the entries can go out in the order the wire wants.
  struct Entry {
    ParcelValue key;
    const json* value;
    std::string path;
  };
  std::vector<Entry> entries;
  entries.reserve(value.size());
  for (const auto& [key, item] : value.items()) {
    Entry entry{.key = {}, .value = &item, .path = path + "[" + quotedKey(key) + "]"};
    entry.key.tag = quenda::idl::traitsOf(key_type.plain).tag;
    int64_t number = 0;
    switch (key_type.plain) {
      case ValueType::kS16:
        entry.key.text = quenda::decodeUtf8(key).view();
        break;
      case ValueType::kI32:
        if (!parseInt64(key.c_str(), &number) || number < std::numeric_limits<int32_t>::min() ||
            number > std::numeric_limits<int32_t>::max() || key.find('\0') != std::string::npos)
          return fail(entry.path, "expected a key that is a 32-bit integer");
        entry.key.number = static_cast<int32_t>(number);
        break;
      default:  // i64, the only other key type a definition allows
        if (!parseInt64(key.c_str(), &entry.key.wide) || key.find('\0') != std::string::npos)
          return fail(entry.path, "expected a key that is a 64-bit integer");
        break;
    }
    entries.push_back(std::move(entry));
  }
  const auto before = [](const Entry& a, const Entry& b) {
    if (a.key.tag == EntryTag::kInt32)
      return a.key.number < b.key.number;
    if (a.key.tag == EntryTag::kInt64)
      return a.key.wide < b.key.wide;
    return a.key.text < b.key.text;  // by UTF-16 code units, as the wire orders them
  };
  std::sort(entries.begin(), entries.end(), before);
  stageInt32(static_cast<int32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    // "1" and "+1" are one key.
    if (i > 0 && !before(entries[i - 1], entries[i]))
      return fail(entries[i].path, "the key is there twice");
    stage(entries[i].key);
    if (!convert(type.inner.at(1), *entries[i].value, entries[i].path))
      return false;
  }
  return true;
}

bool Converter::convertRecord(const std::string& name, const json& value, const std::string& path) {
  const quenda::idl::RecordDeclaration* record = scope_.findRecord(name);
  if (record == nullptr)
    return fail(path, "the definition does not declare " + name);
  if (!value.is_object())
    return fail(path, "expected an object with the fields of " + name);
  for (const auto& member : value.items()) {
    const std::string& key = member.key();
    const bool known = std::any_of(record->fields.begin(), record->fields.end(),
                                   [&](const auto& field) { return field.name == key; });
    if (!known)
      return fail(path, name + " has no field " + quotedKey(key));
  }
  size_t counts_at = 0;
  if (!record->sealed) {
    stageInt32(static_cast<int32_t>(record->fields.size()));
    counts_at = staged_.size();
    stageInt32(0);  // the entry count, once the fields are in
  }
  for (const quenda::idl::RecordField& field : record->fields) {
    const std::string field_path = path + "." + field.name;
    const auto found = value.find(field.name);
    if (found != value.end()) {
      if (!convert(field.type, *found, field_path))
        return false;
    } else if (field.type.kind == TypeKind::kOptional) {
      stageInt32(-1);  // left out: absent
    } else {
      return fail(field_path, "missing");
    }
  }
  if (record->sealed)
    stageInt32(-1);
  else
    staged_[counts_at].number = static_cast<int32_t>(staged_.size() - counts_at - 1);
  return true;
}

bool Converter::convert(const TypeExpr& type, const json& value, const std::string& path) {
  switch (type.kind) {
    case TypeKind::kPlain:
      return convertPlain(type.plain, value, path);
    case TypeKind::kEnum:
      return convertEnum(type.name, value, path);
    case TypeKind::kList: {
      if (!value.is_array())
        return fail(path, "expected a list");
      if (value.size() > quenda::idl::kMaxListElements)
        return fail(path,
                    "more than " + std::to_string(quenda::idl::kMaxListElements) + " elements");
      stageInt32(static_cast<int32_t>(value.size()));
      for (size_t i = 0; i < value.size(); ++i)
        if (!convert(type.inner.at(0), value[i], path + "[" + std::to_string(i) + "]"))
          return false;
      return true;
    }
    case TypeKind::kMap:
      return convertMap(type, value, path);
    case TypeKind::kOptional:
      if (value.is_null()) {
        stageInt32(-1);
        return true;
      }
      if (!isUnmarked(type.inner.at(0)))
        stageInt32(1);
      return convert(type.inner.at(0), value, path);
    case TypeKind::kRecord:
      return convertRecord(type.name, value, path);
    case TypeKind::kInterface:
      // Only a whole parameter may be an interface, and "@" stands for it there.
      return fail(path, "is an object: only @ hands one out");
  }
  return fail(path, "has a type this program does not know");
}

bool Converter::flush(quenda::Parcel* parcel, std::string* error) const {
  size_t fd_index = 0;
  for (const ParcelValue& value : staged_) {
    switch (value.tag) {
      case EntryTag::kInt32:
        parcel->writeInt32(value.number);
        break;
      case EntryTag::kInt64:
        parcel->writeInt64(value.wide);
        break;
      case EntryTag::kDouble:
        parcel->writeDouble(value.real);
        break;
      case EntryTag::kBool:
        parcel->writeBool(value.flag);
        break;
      case EntryTag::kString16:
        parcel->writeString16(quenda::String16(std::u16string_view(value.text)));
        break;
      case EntryTag::kByteArray:
        parcel->writeByteArray(value.bytes);
        break;
      case EntryTag::kObject:
        parcel->writeObjectAddress(nullptr);
        break;
      case EntryTag::kFileDescriptor: {
        std::string why;
        if (appendDescriptorOperand(value.descriptor.text.c_str(), parcel, &why) != quenda::kOk) {
          *error = fd_paths_[fd_index] + ": " + why;
          return false;
        }
        ++fd_index;
        break;
      }
      case EntryTag::kInterfaceToken:
      case EntryTag::kStatus:
        break;
    }
  }
  return true;
}

// A top-level enum may also stand bare on the command line: `on` rather than '"on"'.
bool isBareWord(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

bool appendJsonValue(const quenda::idl::InterfaceDefinition& scope, const TypeExpr& type,
                     std::string_view root, std::string_view text, quenda::Parcel* parcel,
                     std::string* error) {
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    if (type.kind != TypeKind::kEnum || !isBareWord(text)) {
      *error = std::string(root) + ": not a JSON text";
      return false;
    }
    value = std::string(text);
  }
  Converter converter(scope);
  if (!converter.convert(type, value, std::string(root))) {
    *error = converter.error();
    return false;
  }
  // A descriptor that cannot be opened leaves the value cut short in the parcel, which the
  // caller then does not send.
  return converter.flush(parcel, error);
}

}  // namespace mardle
