// A list's strings written and read in one pass (writeString16s, readString16s) against the
// same strings one entry at a time: the same bytes, values and statuses, and a failure that
// reads nothing. Short strings go both ways as a fixed-size copy of String16's inline storage,
// which reads and writes past their units, so the cases sit around that bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenda/parcel.h"
#include "tests/support/test_output.h"

namespace quenda {
namespace {

using test_support::words;

struct ListCase {
  const char* name;
  std::vector<std::u16string> texts;
};

class ParcelStringList : public ::testing::TestWithParam<ListCase> {};

TEST_P(ParcelStringList, OnePassGivesTheBytesAndValuesOfOneEntryAtATime) {
  std::vector<String16> texts;
  for (const std::u16string& text : GetParam().texts)
    texts.emplace_back(text);
  Parcel at_once;
  at_once.writeInt32(5);  // an entry before, so the strings start past the buffer's start
  at_once.writeString16s(texts);
  Parcel one_by_one;
  one_by_one.writeInt32(5);
  for (const String16& text : texts)
    one_by_one.writeString16(text);
  ASSERT_EQ(std::vector<uint8_t>(at_once.data().begin(), at_once.data().end()),
            std::vector<uint8_t>(one_by_one.data().begin(), one_by_one.data().end()));

  ASSERT_EQ(at_once.readInt32(), 5);
  std::vector<String16> read = {String16("stale")};
  ASSERT_EQ(at_once.readString16s(texts.size(), &read), kOk);
  EXPECT_EQ(read, texts);
  EXPECT_EQ(at_once.readPosition(), at_once.dataSize());

  // Strings read in one pass hold whatever followed their units in the parcel past their NUL;
  // none of it may reach the bytes when they are written again, as an echo does.
  Parcel again;
  again.writeInt32(5);
  again.writeString16s(std::vector<String16>(read));
  EXPECT_EQ(std::vector<uint8_t>(again.data().begin(), again.data().end()),
            std::vector<uint8_t>(at_once.data().begin(), at_once.data().end()));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ParcelStringList,
    ::testing::Values(ListCase{"None", {}}, ListCase{"OneEmpty", {u""}},
                      ListCase{"OddAndEvenLengths", {u"a", u"ab", u"abc", u"abcd"}},
                      // Around the standard string's own storage of 7 units.
                      ListCase{"SevenAndEightUnits", {u"entry-7", u"entry-08"}},
                      // Either side of String16's inline bound of 11 units, and a string
                      // on the heap with odd length (so with padding) after a short one.
                      ListCase{"AroundTheInlineBound",
                               {u"entry-00011", u"entry-000012", u"a", std::u16string(13, u'x'),
                                u"bc", u"entry-00011"}},
                      ListCase{"SurrogatesAndZeros", {u"\U0001F600", std::u16string(3, u'\0')}},
                      ListCase{"Long", {std::u16string(1000, u'x'), u"y"}}),
    [](const ::testing::TestParamInfo<ListCase>& param_info) {
      return std::string(param_info.param.name);
    });

struct DamageCase {
  const char* name;
  std::vector<uint8_t> second;  // the bytes after a whole first string entry
  status_t expected;
};

class ParcelStringListDamage : public ::testing::TestWithParam<DamageCase> {};

// Two strings asked for: the first is whole, the second is not.
TEST_P(ParcelStringListDamage, FailsAsTheEntryReadAloneWouldAndReadsNothing) {
  std::vector<uint8_t> bytes = words({2, 1, 0x61});
  bytes.insert(bytes.end(), GetParam().second.begin(), GetParam().second.end());
  Parcel parcel;
  parcel.setData(bytes);

  String16 first;
  String16 second;
  ASSERT_EQ(parcel.readString16(&first), kOk);
  EXPECT_EQ(parcel.readString16(&second), GetParam().expected);
  parcel.rewind();

  std::vector<String16> read = {String16("stale")};
  EXPECT_EQ(parcel.readString16s(2, &read), GetParam().expected);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(parcel.readPosition(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ParcelStringListDamage,
    ::testing::Values(DamageCase{"Missing", {}, kNotEnoughData},
                      DamageCase{"PartialTag", {2, 0}, kNotEnoughData},
                      DamageCase{"TagWithoutCount", words({2}), kNotEnoughData},
                      DamageCase{"AnotherType", words({1, 7}), kBadType},
                      DamageCase{"UnknownTag", words({11, 0}), kBadParcel},
                      DamageCase{"CountLongerThanData", words({2, 5, 0x00620061}), kNotEnoughData},
                      DamageCase{"CountNearMaximum", words({2, 0xFFFFFFFF, 0}), kNotEnoughData},
                      DamageCase{
                          "MissingPadding", {2, 0, 0, 0, 1, 0, 0, 0, 'b', 0}, kNotEnoughData}),
    [](const ::testing::TestParamInfo<DamageCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace quenda
