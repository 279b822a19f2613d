// The intent record: the layout its writer produces.
#include "quenda/intent_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quenda {
namespace {

// The record's layout written entry by entry.
Parcel intentRecord(const char* action, const char* data, const char* type, int32_t flags,
                    const char* component, std::vector<const char*> categories) {
  Parcel parcel;
  for (const char* text : {action, data, type}) {
    if (text == nullptr)
      parcel.writeInt32(-1);
    else
      parcel.writeString16(String16(text));
  }
  parcel.writeInt32(flags);
  if (component == nullptr)
    parcel.writeInt32(-1);
  else
    parcel.writeString16(String16(component));
  parcel.writeInt32(static_cast<int32_t>(categories.size()));
  for (const char* category : categories)
    parcel.writeString16(String16(category));
  parcel.writeInt32(-1);
  return parcel;
}

// The writer lays the record out as the grammar describes it, absent fields and all; the
// generated reader of the sealed record reads these bytes (tests/idl).
TEST(IntentRecordTest, WritesTheLayout) {
  IntentRecord record;
  record.action = String16("go");
  record.type = String16("t");
  record.launch_flags = 12;
  record.component = String16("a/b");
  record.categories = {String16("x"), String16("y")};
  Parcel written;
  writeIntentRecord(record, &written);
  EXPECT_TRUE(std::ranges::equal(written.data(),
                                 intentRecord("go", nullptr, "t", 12, "a/b", {"x", "y"}).data()));
  Parcel empty;
  writeIntentRecord(IntentRecord{}, &empty);
  EXPECT_TRUE(std::ranges::equal(empty.data(),
                                 intentRecord(nullptr, nullptr, nullptr, 0, nullptr, {}).data()));
}

}  // namespace
}  // namespace quenda
