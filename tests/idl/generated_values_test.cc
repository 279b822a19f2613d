// The generated code for values with shape: every shape through a proxy and a server, a
// record read by a reader of another age (unknown trailing fields skipped, missing ones zero),
// the intent record's bytes read as the sealed record, malformed values refused before a
// handler runs, and a list's count that reserves no more memory than the bytes left.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "every_shape.h"

namespace quenda::test {
namespace {

// Test server whose echo copies each in-argument to its matching out-argument unchanged, so any
// difference the proxy sees comes from writing and reading the values. It also counts echo's
// calls, which lets the malformed-call table tell through count whether the handler ran.
class EveryShapeService : public EveryShapeServer {
 protected:
  status_t echo(const Shape& shape, const std::vector<Point>& points, const Color& color,
                const std::optional<int32_t>& maybe, const Intent& intent, Shape* shape2,
                std::vector<Point>* points2, Color* color2, std::optional<int32_t>* maybe2,
                Intent* intent2) override {
    // The count goes up before anything is copied, so each call that reaches the handler is
    // counted. Only calls the generated reader refused beforehand are left out.
    ++calls_;
    *shape2 = shape, *points2 = points, *color2 = color, *maybe2 = maybe, *intent2 = intent;
    return kOk;
  }
  // Answers with the number of echo calls seen so far, in a transaction of its own after the echo
  // being checked.
  status_t count(int32_t* calls) override {
    *calls = calls_;
    return kOk;
  }

 private:
  // Atomic so that the increment in echo and the read in count never form a data race, whatever
  // thread each transaction runs on.
  std::atomic<int32_t> calls_ = 0;
};

// Sends a shape that fills each field kind through the proxy to the service and back. This runs
// twice: once with maybe present as -1, and once with maybe absent.
TEST(GeneratedValues, EveryShapeGoesThereAndBack) {
  const sp<EveryShapeService> service = sp<EveryShapeService>::make();
  // The proxy wraps the service object itself, so each call goes through the generated writer, the
  // transaction dispatch and the generated reader.
  const EveryShapeProxy proxy(service);
  Shape shape;
  // A negative coordinate, an empty inner point in marks, an empty inner list in grid and a key
  // past 32 bits in blobs all test the edges of each shape.
  shape.corners = {{1, 2}, {-3, 4}};
  shape.fill = Color::lowest;
  shape.marks = {{String16("a"), {1, -2}}, {String16("b"), {}}};
  shape.center = Point{5, 6};
  shape.grid = {{true, false}, {}};
  shape.weights = {{-1, 0.5}, {7, 2.0}};
  // 1 << 40 needs all 64 bits, and the bytes 0 and 255 are the two ends of a byte's range.
  shape.blobs = {{int64_t{1} << 40, {0, 255}}};
  // An empty text must come back equal to an empty text.
  shape.label = String16("");
  // The peer is the service's own binder, so the shape also carries an object reference.
  shape.peer = sp<IBinder>(service);
  Intent intent;
  intent.data = String16("content");
  // launchFlags is a plain i32 holding -1, the same number the sealed intent layout uses for an
  // absent text. It must still come back as the number -1.
  intent.launchFlags = -1;
  intent.categories = {String16("x")};
  // A present -1 and an absent value must stay apart, though both can show -1 on the wire.
  for (const std::optional<int32_t> maybe :
       {std::optional<int32_t>{-1}, std::optional<int32_t>{}}) {
    // Each output starts with a value that echo's answer should overwrite, such as red for color
    // and 3 for maybe. An output left unread would then fail its comparison.
    Shape shape2;
    std::vector<Point> points2;
    Color color2 = Color::red;
    std::optional<int32_t> maybe2 = 3;
    Intent intent2;
    // 7 names no member: it is kept as the number it is.
    ASSERT_EQ(proxy.echo(shape, {{9, 9}}, static_cast<Color>(7), maybe, intent, &shape2, &points2,
                         &color2, &maybe2, &intent2),
              kOk);
    EXPECT_EQ(shape2, shape);
    EXPECT_EQ(points2, (std::vector<Point>{{9, 9}}));
    // Compared as an int because 7 has no enumerator for the comparison to name.
    EXPECT_EQ(static_cast<int32_t>(color2), 7);
    EXPECT_EQ(maybe2, maybe);
    EXPECT_EQ(intent2, intent);
  }
}

// Writes a list with one age of the point record and reads it with the other, in both directions.
TEST(GeneratedValues, RecordsOfAnotherAgeReadTheFieldsTheyShare) {
  using interface_support::readValue;
  using interface_support::writeValue;
  Parcel newer;
  // PointV2 has a third field of texts: the first entry carries one text and the second carries
  // none.
  writeValue(newer, std::vector<PointV2>{{1, 2, {String16("t")}}, {3, 4, {}}});
  std::vector<Point> old_read;
  ASSERT_EQ(readValue(newer, &old_read), kOk);
  EXPECT_EQ(old_read, (std::vector<Point>{{1, 2}, {3, 4}}));
  // The read position ends at the data's end, so the third field of each entry was skipped, not
  // left in the parcel.
  EXPECT_EQ(newer.readPosition(), newer.dataSize());

  Parcel older;
  writeValue(older, std::vector<Point>{{5, 6}});
  std::vector<PointV2> new_read;
  ASSERT_EQ(readValue(older, &new_read), kOk);
  // The older writer sent no third field, so the newer reader leaves it empty.
  EXPECT_EQ(new_read, (std::vector<PointV2>{{5, 6, {}}}));
}

// Parses a hand-built intent layout as the sealed Intent record and then writes it back byte for
// byte. A sealed record has no field-count header, unlike the records in the table below.
TEST(GeneratedValues, TheIntentRecordsBytesReadAsTheSealedRecord) {
  // The layout mardle's intent writer has always used: nullable texts as int32 -1.
  Parcel parcel;
  // Fields in declaration order: action "view", data and type absent as -1, launchFlags 4,
  // component absent, then a count of 2 categories and their two texts.
  parcel.writeString16(String16("view"));
  parcel.writeInt32(-1);
  parcel.writeInt32(-1);
  parcel.writeInt32(4);
  parcel.writeInt32(-1);
  parcel.writeInt32(2);
  parcel.writeString16(String16("a"));
  parcel.writeString16(String16("b"));
  // The trailing -1, which restOfEcho also writes after the categories.
  parcel.writeInt32(-1);
  using interface_support::readValue;
  using interface_support::writeValue;
  Intent intent;
  ASSERT_EQ(readValue(parcel, &intent), kOk);
  // The positional order follows the record's declaration: action, data, type, launchFlags,
  // component, categories.
  EXPECT_EQ(intent, (Intent{String16("view"),
                            std::nullopt,
                            std::nullopt,
                            4,
                            std::nullopt,
                            {String16("a"), String16("b")}}));
  // Writing the read record must give the very bytes it was read from, trailing -1 included.
  Parcel written;
  writeValue(written, intent);
  EXPECT_TRUE(std::equal(written.data().begin(), written.data().end(), parcel.data().begin(),
                         parcel.data().end()));
}

// One row of the table: a name for the test, a function that writes the raw echo request, and the
// status sendTransaction must return.
struct MalformedCall {
  const char* what;
  void (*write)(Parcel*);
  status_t expected;
};

// The echo call's arguments after the shape, well formed.
void restOfEcho(Parcel* data) {
  data->writeInt32(0);   // points: none
  data->writeInt32(0);   // color
  data->writeInt32(-1);  // maybe: absent
  // The sealed intent has no header. Its first five int32 are the three absent texts, launchFlags
  // and the absent component, in declaration order.
  for (int i = 0; i < 5; ++i)
    data->writeInt32(-1);  // intent: action .. component absent, launchFlags -1
  data->writeInt32(0);     // categories
  data->writeInt32(-1);    // end
}

// Writes the interface token and then the shape record's header. fields is how many fields follow,
// and entries is how many parcel entries they take up. For example, 1 and 1 followed by one int32
// is a shape with only its first field.
void emptyShapeHeader(Parcel* data, int32_t fields, int32_t entries) {
  data->writeInterfaceToken(String16(EveryShapeInterface::kDescriptor));
  data->writeInt32(fields);
  data->writeInt32(entries);
}

class GeneratedValueChecks : public testing::TestWithParam<MalformedCall> {};

// Sends a raw request straight to the service, with no proxy writer. It then asks count whether
// echo's handler ran: once when the call is kOk, never when it is refused.
TEST_P(GeneratedValueChecks, RefuseTheCallBeforeItsHandler) {
  const sp<EveryShapeService> service = sp<EveryShapeService>::make();
  Parcel data;
  GetParam().write(&data);
  Parcel reply;
  EXPECT_EQ(service->sendTransaction(EveryShapeInterface::kEcho, data, &reply, 0),
            GetParam().expected);
  // Preset to -1 so that a count that wrote nothing cannot pass as 0 or 1.
  int32_t calls = -1;
  ASSERT_EQ(EveryShapeProxy(service).count(&calls), kOk);
  EXPECT_EQ(calls, GetParam().expected == kOk ? 1 : 0);
}

// Each row uses the same well-formed rest of echo, so a refusal can come only from the shape's
// bytes.
INSTANTIATE_TEST_SUITE_P(Table, GeneratedValueChecks,
                         testing::Values(
                             // A shape sent with no fields at all is all zeros: well formed.
                             MalformedCall{"no fields",
                                           [](Parcel* data) {
                                             emptyShapeHeader(data, 0, 0);
                                             restOfEcho(data);
                                           },
                                           kOk},
                             MalformedCall{"list longer than its entries",
                                           [](Parcel* data) {
                                             // One field in one entry, but the list's count says 5
                                             // elements with none behind it.
                                             emptyShapeHeader(data, 1, 1);
                                             data->writeInt32(5);
                                             restOfEcho(data);
                                           },
                                           kBadValue},
                             MalformedCall{"entry count past the fields",
                                           [](Parcel* data) {
                                             // The header claims two entries for one field, and
                                             // only one entry follows.
                                             emptyShapeHeader(data, 1, 2);
                                             data->writeInt32(0);
                                             restOfEcho(data);
                                           },
                                           kBadValue},
                             MalformedCall{"field count over the bound",
                                           [](Parcel* data) {
                                             // Sixty-five fields is over the 64-field bound. The
                                             // count alone is refused, with no entry behind it.
                                             emptyShapeHeader(data, 65, 0);
                                             restOfEcho(data);
                                           },
                                           kBadValue},
                             MalformedCall{"optional marker neither -1 nor 1",
                                           [](Parcel* data) {
                                             // corners is an empty list, and fill's marker is 2.
                                             emptyShapeHeader(data, 2, 2);
                                             data->writeInt32(0);
                                             data->writeInt32(2);
                                             restOfEcho(data);
                                           },
                                           kBadValue},
                             MalformedCall{"text where a list stands",
                                           [](Parcel* data) {
                                             // A text stands where corners' int32 count should be,
                                             // so the kind of the entry is wrong, not its value.
                                             emptyShapeHeader(data, 1, 1);
                                             data->writeString16(String16("x"));
                                             restOfEcho(data);
                                           },
                                           kBadType},
                             MalformedCall{"map keys out of order",
                                           [](Parcel* data) {
                                             // Seven entries follow: corners 0, fill absent, marks
                                             // counted 2, then key "b" before key "a" with a 0
                                             // after each.
                                             emptyShapeHeader(data, 3, 7);
                                             data->writeInt32(0);
                                             data->writeInt32(-1);
                                             data->writeInt32(2);
                                             data->writeString16(String16("b"));
                                             data->writeInt32(0);
                                             data->writeString16(String16("a"));
                                             data->writeInt32(0);
                                             restOfEcho(data);
                                           },
                                           kBadValue}),
                         [](const testing::TestParamInfo<MalformedCall>& case_info) {
                           // gtest allows only letters, digits and underscores in a parameter's
                           // name. Spaces and hyphens therefore become underscores: "no fields"
                           // becomes no_fields.
                           std::string name;
                           for (const char c : std::string(case_info.param.what))
                             name += c == ' ' || c == '-' ? '_' : c;
                           return name;
                         });

// A list whose count the bytes could hold (8 bytes an entry) but whose first element does not
// read: the memory its reader reserved for the elements stays within the bytes it was sent,
// however much larger than an entry one element is in memory.
template <typename T>
void expectReserveWithinBytes() {
  // The count is followed by a bool and 999 zeros, so the count matches the entries sent. Only the
  // first element's kind is wrong.
  constexpr int32_t kCount = 1000;
  Parcel parcel;
  parcel.writeInt32(kCount);
  parcel.writeBool(true);  // neither a string nor a record's header
  for (int32_t i = 1; i < kCount; ++i)
    parcel.writeInt32(0);
  std::vector<T> read;
  // The first element is a bool, neither a text nor a record header, so the read fails at once
  // with kBadType.
  EXPECT_EQ(interface_support::readValue(parcel, &read), kBadType);
  // Whatever the reader reserved before failing must fit within the parcel's whole size, rather
  // than following the count of 1000.
  EXPECT_LE(read.capacity() * sizeof(T), parcel.dataSize());
}

TEST(GeneratedValues, AListsCountReservesNoMoreThanTheBytesLeft) {
  // Both element types are larger in memory than 8 bytes, so the bound above cannot hold merely
  // because elements are smaller than their entries.
  static_assert(sizeof(String16) > 8 && sizeof(Shape) > 8);
  expectReserveWithinBytes<String16>();
  expectReserveWithinBytes<Shape>();
}

}  // namespace
}  // namespace quenda::test
