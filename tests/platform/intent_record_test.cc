// The intent record: the layout its writer produces, reading it back, and records a peer
// may send malformed.
#include "quenda/intent_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quenda {
namespace {

// The record's layout written entry by entry, with the end marker given.
Parcel intentRecord(const char* action, const char* data, const char* type, int32_t flags,
                    const char* component, std::vector<const char*> categories, int32_t end = -1) {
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
  parcel.writeInt32(end);
  return parcel;
}

// The writer lays the record out as the grammar describes it, and the reader gives back
// what was written, absent fields and all.
TEST(IntentRecordTest, WritesTheLayoutAndReadsItBack) {
  IntentRecord record;
  record.action = String16("go");
  record.type = String16("t");
  record.launch_flags = 12;
  record.component = String16("a/b");
  record.categories = {String16("x"), String16("y")};
  Parcel written;
  writeIntentRecord(record, &written);
  const Parcel laid_out = intentRecord("go", nullptr, "t", 12, "a/b", {"x", "y"});
  EXPECT_TRUE(std::ranges::equal(written.data(), laid_out.data()));
  for (const IntentRecord& sent : {record, IntentRecord{}}) {
    Parcel parcel;
    writeIntentRecord(sent, &parcel);
    IntentRecord read;
    ASSERT_EQ(readIntentRecord(parcel, &read), kOk);
    EXPECT_EQ(read, sent);
  }
}

TEST(IntentRecordTest, RejectsMalformedRecordsWithoutWritingTheOutput) {
  IntentRecord untouched;
  untouched.launch_flags = 99;
  auto expectRejected = [&](const Parcel& parcel, status_t expected) {
    IntentRecord record = untouched;
    EXPECT_EQ(readIntentRecord(parcel, &record), expected);
    EXPECT_EQ(record.launch_flags, 99);
  };
  expectRejected(intentRecord(nullptr, nullptr, nullptr, 0, nullptr, {}, 0), kBadValue);

  Parcel wrong_marker;
  wrong_marker.writeInt32(5);  // a nullable string is -1 or a string
  expectRejected(wrong_marker, kBadValue);

  Parcel negative_count;
  for (int i = 0; i < 5; ++i)
    negative_count.writeInt32(i == 3 ? 0 : -1);
  negative_count.writeInt32(-2);
  expectRejected(negative_count, kBadValue);

  // A huge count with nothing behind it ends at the first missing category.
  Parcel huge_count;
  for (int i = 0; i < 5; ++i)
    huge_count.writeInt32(i == 3 ? 0 : -1);
  huge_count.writeInt32(INT32_MAX);
  expectRejected(huge_count, kNotEnoughData);

  expectRejected(Parcel(), kNotEnoughData);
}

}  // namespace
}  // namespace quenda
