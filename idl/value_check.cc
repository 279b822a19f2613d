// The checker of one value per type kind. A record's entry count fences its fields: they are
// checked over the record's own entries only, so no field reads into what follows.
#include "idl/value_check.h"

#include <algorithm>

#include "idl/definition_limits.h"

namespace quenda::idl {
namespace {

// The int32 entry at *at, moved past.
status_t readInt32(std::span<const ParcelValue> values, size_t* at, int32_t* number) {
  if (*at >= values.size())
    return kBadValue;
  if (values[*at].tag != EntryTag::kInt32)
    return kBadType;
  *number = values[*at].number;
  ++*at;
  return kOk;
}

status_t checkPlain(ValueType type, std::span<const ParcelValue> values, size_t* at) {
  if (*at >= values.size())
    return kBadValue;
  const ParcelValue& value = values[*at];
  if (value.tag != traitsOf(type).tag)
    return kBadType;
  if (type == ValueType::kFd && value.descriptor.kind == FdKind::kMissing)
    return kBadParcel;
  ++*at;
  return kOk;
}

// Whether the value travels without a presence marker: its first entry is never an int32,
// so the absent marker cannot be taken for it.
bool isUnmarked(const TypeExpr& type) {
  return type.kind == TypeKind::kPlain && type.plain != ValueType::kI32;
}

// A count of a list or map: within the bound, and no more values than entries remain.
status_t readCount(std::span<const ParcelValue> values, size_t* at, size_t per_item,
                   size_t* count) {
  int32_t number = 0;
  if (const status_t status = readInt32(values, at, &number); status != kOk)
    return status;
  if (number < 0 || static_cast<size_t>(number) > kMaxListElements ||
      static_cast<size_t>(number) * per_item > values.size() - *at)
    return kBadValue;
  *count = static_cast<size_t>(number);
  return kOk;
}

// Keys strictly ascending: i32 and i64 as signed numbers, s16 by code units.
bool keyAfter(const ParcelValue& previous, const ParcelValue& next) {
  switch (next.tag) {
    case EntryTag::kInt32:
      return next.number > previous.number;
    case EntryTag::kInt64:
      return next.wide > previous.wide;
    default:
      return next.text > previous.text;
  }
}

status_t checkRecord(const InterfaceDefinition& scope, const RecordDeclaration& record,
                     std::span<const ParcelValue> values, size_t* at) {
  if (record.sealed) {
    for (const RecordField& field : record.fields)
      if (const status_t status = checkValue(scope, field.type, values, at); status != kOk)
        return status;
    int32_t end = 0;
    if (const status_t status = readInt32(values, at, &end); status != kOk)
      return status;
    return end == -1 ? kOk : kBadValue;
  }
  int32_t field_count = 0;
  int32_t entry_count = 0;
  if (const status_t status = readInt32(values, at, &field_count); status != kOk)
    return status;
  if (const status_t status = readInt32(values, at, &entry_count); status != kOk)
    return status;
  if (field_count < 0 || static_cast<size_t>(field_count) > kMaxRecordFields || entry_count < 0 ||
      static_cast<size_t>(entry_count) > values.size() - *at)
    return kBadValue;
  const size_t end = *at + static_cast<size_t>(entry_count);
  const std::span<const ParcelValue> fenced = values.first(end);
  const size_t sent = static_cast<size_t>(field_count);
  const size_t known = std::min(sent, record.fields.size());
  for (size_t i = 0; i < known; ++i)
    if (const status_t status = checkValue(scope, record.fields[i].type, fenced, at); status != kOk)
      return status;
  // Fields this reader does not know are skipped whole; each takes at least one entry.
  if (sent > known) {
    if (end - *at < sent - known)
      return kBadValue;
    *at = end;
  }
  return *at == end ? kOk : kBadValue;
}

}  // namespace

status_t checkValue(const InterfaceDefinition& scope, const TypeExpr& type,
                    std::span<const ParcelValue> values, size_t* at) {
  switch (type.kind) {
    case TypeKind::kPlain:
      return checkPlain(type.plain, values, at);
    case TypeKind::kInterface:
      return checkPlain(ValueType::kObject, values, at);
    case TypeKind::kEnum: {
      int32_t number = 0;
      return readInt32(values, at, &number);
    }
    case TypeKind::kList: {
      size_t count = 0;
      if (const status_t status = readCount(values, at, 1, &count); status != kOk)
        return status;
      for (size_t i = 0; i < count; ++i)
        if (const status_t status = checkValue(scope, type.inner.at(0), values, at); status != kOk)
          return status;
      return kOk;
    }
    case TypeKind::kMap: {
      size_t count = 0;
      if (const status_t status = readCount(values, at, 2, &count); status != kOk)
        return status;
      size_t previous_key = 0;
      for (size_t i = 0; i < count; ++i) {
        const size_t key = *at;
        if (const status_t status = checkValue(scope, type.inner.at(0), values, at); status != kOk)
          return status;
        if (i > 0 && !keyAfter(values[previous_key], values[key]))
          return kBadValue;
        previous_key = key;
        if (const status_t status = checkValue(scope, type.inner.at(1), values, at); status != kOk)
          return status;
      }
      return kOk;
    }
    case TypeKind::kOptional: {
      const TypeExpr& inner = type.inner.at(0);
      if (*at >= values.size())
        return kBadValue;
      if (values[*at].tag == EntryTag::kInt32) {
        const int32_t marker = values[*at].number;
        ++*at;
        if (marker == -1)
          return kOk;
        if (marker != 1 || isUnmarked(inner))
          return kBadValue;
      }
      return checkValue(scope, inner, values, at);
    }
    case TypeKind::kRecord: {
      const RecordDeclaration* record = scope.findRecord(type.name);
      if (record == nullptr)
        return kBadValue;
      return checkRecord(scope, *record, values, at);
    }
  }
  return kBadValue;
}

status_t checkFields(const InterfaceDefinition& scope, const std::vector<Field>& fields,
                     std::span<const ParcelValue> values, size_t at) {
  for (const Field& field : fields)
    if (const status_t status = checkValue(scope, fieldType(field), values, &at); status != kOk)
      return status;
  return at == values.size() ? kOk : kBadValue;
}

}  // namespace quenda::idl
