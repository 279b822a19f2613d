// The check of whole values in parcel entries: good and malformed encodings of each shape,
// records that grew on one side (unknown trailing fields skipped, missing ones left to their
// zero), and the intent record written by mardle read as a sealed record.
#include <gtest/gtest.h>

#include <string>

#include "idl/definition_parser.h"
#include "idl/value_check.h"
#include "quenda/parcel.h"
#include "quenda/string16.h"

namespace quenda::idl {
namespace {

// Types that every case can use. Each case appends one method m with a single parameter of the
// row's type.
constexpr char kTypes[] =
    "interface a.I\n"
    "enum Color { red = 0, blue = 1 }\n"
    "record Point { i32 x, i32 y }\n"
    "sealed record Intent { s16? action, s16? data, s16? type, i32 launchFlags, s16? component, "
    "list<s16> categories }\n";

// One encoding: the parameter's type as written in a definition, a writer of raw entries, and the
// status the check must give.
struct Encoding {
  const char* type;
  void (*write)(Parcel* parcel);
  status_t status;
};

// Writes each number as its own int32 entry, in order.
void ints(Parcel* parcel, std::initializer_list<int32_t> numbers) {
  for (const int32_t number : numbers)
    parcel->writeInt32(number);
}

class ValueEncodings : public testing::TestWithParam<Encoding> {};

// The parcel is first split into typed entries by walkParcel. checkFields then checks the method's
// parameters against those entries, starting at entry 0. Leftover entries, as in list<i32> {1, 5,
// 6}, make the check fail.
TEST_P(ValueEncodings, AreCheckedWholeAndNothingAfter) {
  InterfaceDefinition definition;
  std::string error;
  const std::string text = std::string(kTypes) + "1 m(" + GetParam().type + " v)\n";
  ASSERT_TRUE(parseDefinition(text, "t.qi", &definition, &error)) << error;
  Parcel parcel;
  GetParam().write(&parcel);
  std::vector<ParcelValue> values;
  ASSERT_EQ(walkParcel(parcel, &values), kOk);
  EXPECT_EQ(checkFields(definition, definition.methods[0].parameters, values, 0),
            GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Good, ValueEncodings,
    testing::Values(Encoding{"list<i32>",
                             [](Parcel* p) {
                               // A count of 2, then the two elements.
                               ints(p, {2, 5, 6});
                             },
                             kOk},
                    Encoding{"list<i32>", [](Parcel* p) { ints(p, {0}); }, kOk},
                    Encoding{"list<list<s16>>",
                             [](Parcel* p) {
                               // An outer count of 2: an inner list of one text "a", then an empty
                               // inner list.
                               ints(p, {2, 1});
                               p->writeString16(String16("a"));
                               ints(p, {0});
                             },
                             kOk},
                    Encoding{"map<i32, s16>",
                             [](Parcel* p) {
                               // Two pairs with the keys in ascending order, -4 before 3, each
                               // followed by its text value.
                               ints(p, {2, -4});
                               p->writeString16(String16("a"));
                               ints(p, {3});
                               p->writeString16(String16("b"));
                             },
                             kOk},
                    Encoding{"map<s16, bool>",
                             [](Parcel* p) {
                               // The text keys "a" and "ab" are ascending, each followed by its
                               // bool.
                               ints(p, {2});
                               p->writeString16(String16("a"));
                               p->writeBool(true);
                               p->writeString16(String16("ab"));
                               p->writeBool(false);
                             },
                             kOk},
                    Encoding{"s16?", [](Parcel* p) { ints(p, {-1}); }, kOk},
                    Encoding{"s16?", [](Parcel* p) { p->writeString16(String16("x")); }, kOk},
                    // A present -1 is told from the absent value by its marker.
                    Encoding{"i32?",
                             [](Parcel* p) {
                               // Marker 1, then the value -1.
                               ints(p, {1, -1});
                             },
                             kOk},
                    Encoding{"Point?", [](Parcel* p) { ints(p, {-1}); }, kOk},
                    Encoding{"Point?",
                             [](Parcel* p) {
                               // Marker 1, then a Point header of 2 fields in 2 entries, then x 7
                               // and y 8.
                               ints(p, {1, 2, 2, 7, 8});
                             },
                             kOk},
                    // A number the enum does not name is kept, not refused.
                    Encoding{"Color", [](Parcel* p) { ints(p, {7}); }, kOk},
                    Encoding{"Point",
                             [](Parcel* p) {
                               // A header of 2 fields in 2 entries, then x and y.
                               ints(p, {2, 2, 7, 8});
                             },
                             kOk},
                    // A newer writer's third field (a list) is skipped; an older writer's missing y
                    // is left to its zero.
                    Encoding{"list<Point>",
                             [](Parcel* p) {
                               // Count 2. The first point has 3 fields in 4 entries: x 7, y 8,
                               // then a list counted 1 holding "z". The second point has 1 field
                               // in 1 entry: x 9.
                               ints(p, {2, 3, 4, 7, 8, 1});
                               p->writeString16(String16("z"));
                               ints(p, {1, 1, 9});
                             },
                             kOk},
                    Encoding{"Intent",
                             [](Parcel* p) {
                               // action absent, data "data", type absent, launchFlags 0, component
                               // absent, one category "c", then the trailing -1.
                               ints(p, {-1});
                               p->writeString16(String16("data"));
                               ints(p, {-1, 0, -1, 1});
                               p->writeString16(String16("c"));
                               ints(p, {-1});
                             },
                             kOk}),
    [](const testing::TestParamInfo<Encoding>& case_info) {
      return "Case" + std::to_string(case_info.index);
    });

INSTANTIATE_TEST_SUITE_P(
    Malformed, ValueEncodings,
    testing::Values(Encoding{"list<i32>",
                             [](Parcel* p) {
                               // Count 2 with only one element after it.
                               ints(p, {2, 5});
                             },
                             kBadValue},
                    Encoding{"list<i32>", [](Parcel* p) { ints(p, {-1}); }, kBadValue},
                    Encoding{"list<i32>",
                             [](Parcel* p) {
                               // The count is far beyond the two entries that follow.
                               ints(p, {70000, 1, 2});
                             },
                             kBadValue},
                    Encoding{"list<i32>",
                             [](Parcel* p) {
                               // A text entry stands where an i32 element should be.
                               ints(p, {1});
                               p->writeString16(String16("a"));
                             },
                             kBadType},
                    Encoding{"list<i32>",
                             [](Parcel* p) {
                               // One element is read, and the 6 after it is left over.
                               ints(p, {1, 5, 6});
                             },
                             kBadValue},
                    Encoding{"map<i32, i32>",
                             [](Parcel* p) {
                               // Keys 3 then 1 are descending.
                               ints(p, {2, 3, 0, 1, 0});
                             },
                             kBadValue},
                    Encoding{"map<i32, i32>",
                             [](Parcel* p) {
                               // The key 1 appears twice.
                               ints(p, {2, 1, 0, 1, 0});
                             },
                             kBadValue},
                    Encoding{"map<i32, i32>",
                             [](Parcel* p) {
                               // The second pair has a key but no value.
                               ints(p, {2, 1, 0, 2});
                             },
                             kBadValue},
                    Encoding{"s16?", [](Parcel* p) { ints(p, {0}); }, kBadValue},
                    // s16 travels without a marker, so a marker before it is malformed.
                    Encoding{"s16?",
                             [](Parcel* p) {
                               ints(p, {1});
                               p->writeString16(String16("a"));
                             },
                             kBadValue},
                    Encoding{"i32?", [](Parcel* p) { ints(p, {0}); }, kBadValue},
                    Encoding{"i32?", [](Parcel* p) { p->writeInt64(1); }, kBadType},
                    Encoding{"Point?",
                             [](Parcel* p) {
                               // A marker of 2 before an otherwise well-formed point.
                               ints(p, {2, 2, 2, 7, 8});
                             },
                             kBadValue},
                    Encoding{"Color", [](Parcel* p) { p->writeInt64(1); }, kBadType},
                    // More entries counted than the fields take.
                    Encoding{"Point",
                             [](Parcel* p) {
                               ints(p, {2, 3, 7, 8, 9});
                             },
                             kBadValue},
                    // Fewer: y would be read past the record's entries.
                    Encoding{"Point",
                             [](Parcel* p) {
                               ints(p, {2, 1, 7, 8});
                             },
                             kBadValue},
                    // A third field without an entry of its own.
                    Encoding{"Point",
                             [](Parcel* p) {
                               ints(p, {3, 2, 7, 8});
                             },
                             kBadValue},
                    Encoding{"Point",
                             [](Parcel* p) {
                               // Sixty-five fields is over the 64-field bound.
                               ints(p, {65, 0});
                             },
                             kBadValue},
                    Encoding{"Point",
                             [](Parcel* p) {
                               // No fields, yet the header claims 9 entries, and none follow.
                               ints(p, {0, 9});
                             },
                             kBadValue},
                    Encoding{"Point",
                             [](Parcel* p) {
                               // A negative field count.
                               ints(p, {-1, 0});
                             },
                             kBadValue},
                    Encoding{"Intent",
                             [](Parcel* p) {
                               // The categories are well formed, but 5 stands where the trailing
                               // -1 should be.
                               ints(p, {-1, -1, -1, 0, -1, 0, 5});
                             },
                             kBadValue},
                    Encoding{"Intent",
                             [](Parcel* p) {
                               // The trailing -1 is missing.
                               ints(p, {-1, -1, -1, 0, -1, 0});
                             },
                             kBadValue},
                    Encoding{"Intent",
                             [](Parcel* p) {
                               // A 0 is left over after the trailing -1.
                               ints(p, {-1, -1, -1, 0, -1, 0, -1, 0});
                             },
                             kBadValue},
                    Encoding{"fd", [](Parcel* p) { ints(p, {3}); }, kBadType}),
    [](const testing::TestParamInfo<Encoding>& case_info) {
      return "Case" + std::to_string(case_info.index);
    });

}  // namespace
}  // namespace quenda::idl
