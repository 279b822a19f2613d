// Writing and reading the intent record; the layout is in intent_record.h.
#include "quenda/intent_record.h"

#include <utility>

namespace quenda {
namespace {

constexpr int32_t kAbsent = -1;
constexpr int32_t kEndMarker = -1;

void writeNullableString(const std::optional<String16>& text, Parcel* parcel) {
  if (text.has_value())
    parcel->writeString16(*text);
  else
    parcel->writeInt32(kAbsent);
}

[[nodiscard]] status_t readNullableString(const Parcel& parcel, std::optional<String16>* text) {
  int32_t marker = 0;
  if (parcel.readInt32(&marker) == kOk) {
    if (marker != kAbsent)
      return kBadValue;
    *text = std::nullopt;
    return kOk;
  }
  String16 present;
  if (const status_t status = parcel.readString16(&present); status != kOk)
    return status;
  *text = std::move(present);
  return kOk;
}

}  // namespace

void writeIntentRecord(const IntentRecord& record, Parcel* parcel) {
  writeNullableString(record.action, parcel);
  writeNullableString(record.data, parcel);
  writeNullableString(record.type, parcel);
  parcel->writeInt32(record.launch_flags);
  writeNullableString(record.component, parcel);
  parcel->writeInt32(static_cast<int32_t>(record.categories.size()));
  for (const String16& category : record.categories)
    parcel->writeString16(category);
  parcel->writeInt32(kEndMarker);
}

status_t readIntentRecord(const Parcel& parcel, IntentRecord* record) {
  IntentRecord read;
  for (std::optional<String16>* field : {&read.action, &read.data, &read.type}) {
    if (const status_t status = readNullableString(parcel, field); status != kOk)
      return status;
  }
  if (const status_t status = parcel.readInt32(&read.launch_flags); status != kOk)
    return status;
  if (const status_t status = readNullableString(parcel, &read.component); status != kOk)
    return status;
  int32_t count = 0;
  if (const status_t status = parcel.readInt32(&count); status != kOk)
    return status;
  if (count < 0)
    return kBadValue;
  // The count comes from a peer: each category is read (and so checked against the bytes
  // that remain) before it takes room.
  for (int32_t i = 0; i < count; ++i) {
    String16 category;
    if (const status_t status = parcel.readString16(&category); status != kOk)
      return status;
    read.categories.push_back(std::move(category));
  }
  int32_t end = 0;
  if (const status_t status = parcel.readInt32(&end); status != kOk)
    return status;
  if (end != kEndMarker)
    return kBadValue;
  *record = std::move(read);
  return kOk;
}

}  // namespace quenda
