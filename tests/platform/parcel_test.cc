// Parcel entries: the bytes each write produces, round trips, and how reads fail on the wrong
// type, at the end and on malformed bytes (value untouched, position unchanged).
#include "quenda/parcel.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <limits>
#include <string>
#include <vector>

#include "quenda/local_object.h"
#include "quenda/object_directory.h"
#include "tests/support/test_output.h"

namespace quenda {
namespace {

using test_support::words;

// Copies the parcel's bytes into a vector, so they can be compared with EXPECT_EQ or fed back to
// setData as received bytes.
std::vector<uint8_t> bytesOf(const Parcel& parcel) {
  return {parcel.data().begin(), parcel.data().end()};
}

// Builds a parcel holding the given bytes, as if they had just arrived.
Parcel parcelFrom(const std::vector<uint8_t>& bytes) {
  Parcel parcel;
  parcel.setData(bytes);
  return parcel;
}

// A local object that answers every transaction code with kUnknownTransaction. It exists only so
// that a real object, not null, can be written and read.
class NamedObject final : public LocalObject {
 public:
  NamedObject() : LocalObject(String16("test.INamed")) {}

 protected:
  status_t onTransaction(uint32_t, const Parcel&, Parcel*, uint32_t) override {
    return kUnknownTransaction;
  }
};

// Each entry starts with a little-endian tag word. Int32 -2 is tag 1, then 0xFFFFFFFE. "abc" is
// tag 2 and count 3, then three UTF-16 units and two zero bytes that fill the word. The empty
// token is tag 4 with count 0, and the null binder is tag 3 with kind 0. The address is tag 3,
// kind 1, the handle, endpoint length 3, then "@ep" plus one zero byte to fill a word.
TEST(ParcelEncoding, EntriesAreTaggedLittleEndianWordsWithZeroPadding) {
  Parcel parcel;
  parcel.writeInt32(-2);
  parcel.writeString16(String16("abc"));
  parcel.writeInterfaceToken(String16(""));
  parcel.writeStrongBinder(nullptr);
  const ObjectAddress address{"@ep", 0x01020304};
  parcel.writeObjectAddress(&address);

  std::vector<uint8_t> expected = words({1, 0xFFFFFFFE, 2, 3});
  for (const uint8_t byte : std::vector<uint8_t>{'a', 0, 'b', 0, 'c', 0, 0, 0})
    expected.push_back(byte);
  for (const uint8_t byte : words({4, 0, 3, 0, 3, 1, 0x01020304, 3}))
    expected.push_back(byte);
  for (const uint8_t byte : std::vector<uint8_t>{'@', 'e', 'p', 0})
    expected.push_back(byte);
  EXPECT_EQ(bytesOf(parcel), expected);
}

TEST(ParcelRoundTrip, EveryEntryTypeReadsBackInOrder) {
  // The emoji lies outside the BMP, so this string is three UTF-16 units, one of them a surrogate
  // pair.
  const std::u16string supplementary = u"x\U0001F600";
  // A 107-byte endpoint is the longest a read accepts, so this round trip covers the bound.
  const ObjectAddress address{std::string(107, 'e'), 42};
  Parcel parcel;
  parcel.writeInterfaceToken(String16("demo.IEcho"));
  parcel.writeInt32(INT32_MIN);
  parcel.writeInt32(INT32_MAX);
  parcel.writeString16(String16());
  parcel.writeString16(String16(supplementary));
  parcel.writeStrongBinder(nullptr);
  parcel.writeObjectAddress(&address);
  // Setting the data to a copy of itself makes the reads below start at position 0, as they would
  // on a parcel that arrived.
  parcel.setData(bytesOf(parcel));  // as if received

  String16 token;
  ASSERT_EQ(parcel.readInterfaceToken(&token), kOk);
  EXPECT_EQ(token, String16("demo.IEcho"));
  EXPECT_EQ(parcel.readInt32(), INT32_MIN);
  EXPECT_EQ(parcel.readInt32(), INT32_MAX);
  // The text starts non-empty, so the read must replace it with the empty string.
  String16 text(u"not empty");
  ASSERT_EQ(parcel.readString16(&text), kOk);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(parcel.readString16(), String16(supplementary));
  // Preset to a value, so the null-binder entry must reset it to no address.
  std::optional<ObjectAddress> read_address = ObjectAddress{"x", 1};
  ASSERT_EQ(parcel.readObjectAddress(&read_address), kOk);
  EXPECT_FALSE(read_address.has_value());
  ASSERT_EQ(parcel.readObjectAddress(&read_address), kOk);
  EXPECT_EQ(read_address, address);
  EXPECT_EQ(parcel.readPosition(), parcel.dataSize());
}

// Wide values take two little-endian words, low word first. Int64 -2 gives 0xFFFFFFFE then
// 0xFFFFFFFF, and 1.5 gives 0 then 0x3FF80000. A bool is tag 8 and one word. A byte array is tag
// 9, a count, then the bytes packed low first and zero padded, so AA BB CC becomes 0x00CCBBAA.
TEST(ParcelEncoding, WideTypesAreTaggedAndPadded) {
  Parcel parcel;
  parcel.writeInt64(-2);
  parcel.writeDouble(1.5);  // 0x3FF8000000000000
  parcel.writeBool(true);
  parcel.writeByteArray(std::vector<uint8_t>{0xAA, 0xBB, 0xCC});
  parcel.writeByteArray({});
  std::vector<uint8_t> expected =
      words({6, 0xFFFFFFFE, 0xFFFFFFFF, 7, 0, 0x3FF80000, 8, 1, 9, 3, 0x00CCBBAA, 9, 0});
  EXPECT_EQ(bytesOf(parcel), expected);
}

TEST(ParcelRoundTrip, WideTypesKeepEveryBit) {
  // These are negative zero, the smallest subnormal, the largest finite value, infinity and NaN.
  // They are compared as bit patterns, because NaN never equals itself and -0.0 equals 0.0.
  const std::vector<double> doubles = {-0.0, 5e-324, 1.7976931348623157e308,
                                       std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN()};
  const std::vector<uint8_t> blob = {0, 1, 0xFF, 0x80, 0x7F};
  Parcel parcel;
  parcel.writeInt64(INT64_MIN);
  parcel.writeInt64(INT64_MAX);
  for (const double value : doubles)
    parcel.writeDouble(value);
  parcel.writeBool(false);
  parcel.writeBool(true);
  parcel.writeByteArray(blob);
  parcel.writeByteArray({});
  parcel.setData(bytesOf(parcel));  // as if received

  int64_t wide = 0;
  ASSERT_EQ(parcel.readInt64(&wide), kOk);
  EXPECT_EQ(wide, INT64_MIN);
  ASSERT_EQ(parcel.readInt64(&wide), kOk);
  EXPECT_EQ(wide, INT64_MAX);
  for (const double value : doubles) {
    double read = 0;
    ASSERT_EQ(parcel.readDouble(&read), kOk);
    EXPECT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(value)) << value;
  }
  bool flag = true;
  ASSERT_EQ(parcel.readBool(&flag), kOk);
  EXPECT_FALSE(flag);
  ASSERT_EQ(parcel.readBool(&flag), kOk);
  EXPECT_TRUE(flag);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(parcel.readByteArray(&bytes), kOk);
  EXPECT_EQ(bytes, blob);
  ASSERT_EQ(parcel.readByteArray(&bytes), kOk);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(parcel.readPosition(), parcel.dataSize());
}

TEST(ParcelRoundTrip, LocalObjectReadsBackAsTheSameObject) {
  const sp<IBinder> object = sp<NamedObject>::make();
  Parcel parcel;
  parcel.writeStrongBinder(object);
  parcel.writeStrongBinder(object);

  // Both forms of readStrongBinder return the very object written; the reads run on the writing
  // parcel itself, with no setData.
  EXPECT_EQ(parcel.readStrongBinder(), object);
  sp<IBinder> again;
  ASSERT_EQ(parcel.readStrongBinder(&again), kOk);
  EXPECT_EQ(again, object);
}

// A read of the wrong type returns kBadType, leaves the out value as it was and keeps the position
// at 0. The value-returning readStrongBinder gives null instead.
TEST(ParcelRead, WrongTypeFailsWithoutMovingOrWriting) {
  Parcel parcel;
  parcel.writeInt32(5);
  parcel.writeString16(String16("s"));

  String16 text(u"keep");
  EXPECT_EQ(parcel.readString16(&text), kBadType);
  EXPECT_EQ(text, String16(u"keep"));
  EXPECT_EQ(parcel.readInterfaceToken(&text), kBadType);
  std::optional<ObjectAddress> address;
  EXPECT_EQ(parcel.readObjectAddress(&address), kBadType);
  EXPECT_EQ(parcel.readStrongBinder(), nullptr);
  EXPECT_EQ(parcel.readPosition(), 0u);

  int32_t value = -7;
  ASSERT_EQ(parcel.readInt32(&value), kOk);
  EXPECT_EQ(value, 5);
  // A string is not an interface token, nor the other way round.
  EXPECT_EQ(parcel.readInterfaceToken(&text), kBadType);
  // Reset to -7, so the check below shows that the failed read left the value alone.
  value = -7;
  EXPECT_EQ(parcel.readInt32(&value), kBadType);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(parcel.readString16(), String16("s"));
}

// The served call's check: only the exact token passes, and a failed check reads nothing, so
// the same parcel can still be read another way.
TEST(ParcelRead, InterfaceTokenCheckPassesOnlyTheExactDescriptor) {
  const std::u16string_view descriptor = u"quenda.demo.ICounterListener";
  struct Case {
    const char* what;
    void (*write)(Parcel*);
    bool passes;
  };
  const Case cases[] = {
      {"the token",
       [](Parcel* p) { p->writeInterfaceToken(String16(u"quenda.demo.ICounterListener")); }, true},
      {"one unit different",
       [](Parcel* p) { p->writeInterfaceToken(String16(u"quenda.demo.ICounterListenes")); }, false},
      {"a prefix", [](Parcel* p) { p->writeInterfaceToken(String16(u"quenda.demo.ICounter")); },
       false},
      {"longer",
       [](Parcel* p) { p->writeInterfaceToken(String16(u"quenda.demo.ICounterListener2")); },
       false},
      {"a string entry",
       [](Parcel* p) { p->writeString16(String16(u"quenda.demo.ICounterListener")); }, false},
      {"nothing", [](Parcel*) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parcel parcel;
    c.write(&parcel);
    parcel.writeInt32(9);
    // The trailing int32 entry takes 8 bytes (tag and value), so the token ends 8 bytes before the
    // end. For the empty case that is 0, the same as the failure position.
    const size_t token_end = parcel.dataSize() - 8;
    EXPECT_EQ(parcel.readInterfaceTokenFor(descriptor), c.passes);
    EXPECT_EQ(parcel.readPosition(), c.passes ? token_end : 0u);
  }
  // Cut inside the token: nothing is read past the end.
  Parcel whole;
  whole.writeInterfaceToken(String16(descriptor));
  Parcel cut;
  // Drops the token's last word, so its count promises more than the bytes hold.
  cut.setData(whole.data().first(whole.dataSize() - 4));
  EXPECT_FALSE(cut.readInterfaceTokenFor(descriptor));
  EXPECT_EQ(cut.readPosition(), 0u);
}

// On an empty parcel, the status form returns kNotEnoughData and keeps the out value. The value
// forms give 0, an empty string and null.
TEST(ParcelRead, PastTheEndGivesNotEnoughDataAndEmptyValues) {
  Parcel parcel;
  int32_t value = 3;
  EXPECT_EQ(parcel.readInt32(&value), kNotEnoughData);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(parcel.readInt32(), 0);
  EXPECT_TRUE(parcel.readString16().empty());
  EXPECT_EQ(parcel.readStrongBinder(), nullptr);

  parcel.writeInt32(1);
  EXPECT_EQ(parcel.readInt32(), 1);
  EXPECT_EQ(parcel.readInt32(&value), kNotEnoughData);
  // One int32 entry is 8 bytes, so a failed read after it stays at 8.
  EXPECT_EQ(parcel.readPosition(), 8u);
}

// readStrongBinder fails with kDeadObject and leaves the entry unread, so readObjectAddress can
// still take the raw address.
TEST(ParcelRead, ReferenceToAnUnreachableProcessIsDeadAndNotConsumed) {
  const ObjectAddress elsewhere{"@quenda.elsewhere", 1};
  Parcel parcel;
  parcel.writeObjectAddress(&elsewhere);
  sp<IBinder> object;
  EXPECT_EQ(parcel.readStrongBinder(&object), kDeadObject);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(parcel.readPosition(), 0u);
  std::optional<ObjectAddress> address;
  ASSERT_EQ(parcel.readObjectAddress(&address), kOk);
  EXPECT_EQ(address, elsewhere);
}

TEST(ParcelRead, UnknownHandleAtThisProcessIsDead) {
  // This process's own endpoint, with a handle the test never registered.
  const ObjectAddress missing{ObjectDirectory::instance().endpoint(), 0xFFFFFF};
  Parcel parcel;
  parcel.writeObjectAddress(&missing);
  sp<IBinder> object;
  EXPECT_EQ(parcel.readStrongBinder(&object), kDeadObject);
}

struct MalformedCase {
  const char* name;
  std::vector<uint8_t> bytes;
  status_t expected;
};

class ParcelMalformed : public ::testing::TestWithParam<MalformedCase> {};

// Every out value starts at a marker, so the checks after the read show that the failed read wrote
// none of them.
TEST_P(ParcelMalformed, ReadFailsAndPositionStays) {
  const Parcel parcel = parcelFrom(GetParam().bytes);
  String16 text(u"keep");
  std::optional<ObjectAddress> address = ObjectAddress{"keep", 9};
  int32_t value = 77;
  int64_t wide = 78;
  bool flag = true;
  std::vector<uint8_t> bytes = {7};
  UniqueFd fd;
  // Each case is read as the type its tag names; an unknown tag is tried as a string.
  const uint32_t tag = parcel.dataSize() >= 4 ? parcel.data()[0] : 0;
  status_t status = kOk;
  switch (static_cast<EntryTag>(tag)) {
    case EntryTag::kInt32:
      status = parcel.readInt32(&value);
      break;
    case EntryTag::kObject:
      status = parcel.readObjectAddress(&address);
      break;
    case EntryTag::kInt64:
      status = parcel.readInt64(&wide);
      break;
    case EntryTag::kBool:
      status = parcel.readBool(&flag);
      break;
    case EntryTag::kByteArray:
      status = parcel.readByteArray(&bytes);
      break;
    case EntryTag::kFileDescriptor:
      status = parcel.readFileDescriptor(&fd);
      break;
    default:
      status = parcel.readString16(&text);
      break;
  }
  EXPECT_EQ(status, GetParam().expected);
  EXPECT_EQ(parcel.readPosition(), 0u);
  EXPECT_EQ(text, String16(u"keep"));
  EXPECT_EQ(address, (ObjectAddress{"keep", 9}));
  EXPECT_EQ(value, 77);
  EXPECT_EQ(wide, 78);
  EXPECT_TRUE(flag);
  EXPECT_EQ(bytes, std::vector<uint8_t>{7});
  EXPECT_FALSE(fd.valid());
}

// Builds an object entry (tag 3, kind 1, handle 1, the given endpoint length), then bytes_present
// filler bytes, so the length and the bytes actually present can disagree.
std::vector<uint8_t> objectEntry(uint32_t length, size_t bytes_present) {
  std::vector<uint8_t> bytes = words({3, 1, 1, length});
  bytes.resize(bytes.size() + bytes_present, 'e');
  return bytes;
}

// An empty endpoint and lengths of 108 or more give kBadParcel, even the huge length with only 4
// bytes present. A length within bounds but beyond the bytes, as in EndpointLengthLies, gives
// kNotEnoughData.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ParcelMalformed,
    ::testing::Values(
        MalformedCase{"PartialTag", {2, 0, 0}, kNotEnoughData},
        MalformedCase{"TagWithoutValue", words({1}), kNotEnoughData},
        MalformedCase{"UnknownTag", words({11, 0}), kBadParcel},
        MalformedCase{"HugeTag", words({0xFFFFFFFF, 0}), kBadParcel},
        MalformedCase{"ZeroTag", words({0, 0}), kBadParcel},
        MalformedCase{"CountLongerThanData", words({2, 5, 0x00620061}), kNotEnoughData},
        MalformedCase{"CountNearMaximum", words({2, 0xFFFFFFFF, 0}), kNotEnoughData},
        MalformedCase{"OddCountMissingPadding", {2, 0, 0, 0, 1, 0, 0, 0, 'a', 0}, kNotEnoughData},
        MalformedCase{"UnknownObjectKind", words({3, 2}), kBadParcel},
        MalformedCase{"ObjectMissingHandle", words({3, 1}), kNotEnoughData},
        MalformedCase{"EmptyEndpoint", objectEntry(0, 4), kBadParcel},
        MalformedCase{"EndpointOneTooLong", objectEntry(108, 108), kBadParcel},
        MalformedCase{"EndpointLengthLies", objectEntry(8, 4), kNotEnoughData},
        MalformedCase{"EndpointLengthHuge", objectEntry(0xFFFFFFFF, 4), kBadParcel},
        MalformedCase{"Int64OneWordShort", words({6, 1}), kNotEnoughData},
        MalformedCase{"BoolNeitherZeroNorOne", words({8, 2}), kBadParcel},
        MalformedCase{"BoolWithoutValue", words({8}), kNotEnoughData},
        MalformedCase{"ByteCountLongerThanData", words({9, 5, 0}), kNotEnoughData},
        MalformedCase{"ByteCountNearMaximum", words({9, 0xFFFFFFFF, 0}), kNotEnoughData},
        MalformedCase{"ByteArrayMissingPadding", {9, 0, 0, 0, 1, 0, 0, 0, 'a'}, kNotEnoughData},
        MalformedCase{"DescriptorWithoutIndex", words({10}), kNotEnoughData},
        MalformedCase{"DescriptorNotAttached", words({10, 0}), kBadParcel}),
    [](const ::testing::TestParamInfo<MalformedCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(ParcelMalformedTail, EntriesBeforeTheDamageStillRead) {
  // An int32 of 12 is followed by a string entry whose count of 100 has no units behind it. The
  // int32 reads, the string read returns empty, and the position stays at the string's tag, byte
  // 8.
  std::vector<uint8_t> bytes = words({1, 12, 2, 100});
  const Parcel parcel = parcelFrom(bytes);
  EXPECT_EQ(parcel.readInt32(), 12);
  EXPECT_EQ(parcel.readString16(), String16());
  EXPECT_EQ(parcel.readPosition(), 8u);
}

TEST(ParcelEndpoint, LongestEndpointIsAccepted) {
  // Length 107 with 108 bytes present, the endpoint rounded up to a whole word.
  const Parcel parcel = parcelFrom(objectEntry(107, 108));
  std::optional<ObjectAddress> address;
  ASSERT_EQ(parcel.readObjectAddress(&address), kOk);
  EXPECT_EQ(address->endpoint.size(), 107u);
}

// setFailure replaces the content with tag 5 and the status word, and puts the position back at 0.
// The status is found again in the received bytes, so it travels with the reply.
TEST(ParcelFailure, SetFailureReplacesContentAndIsReported) {
  Parcel parcel;
  EXPECT_EQ(parcel.failure(), kOk);
  parcel.writeInt32(1);
  EXPECT_EQ(parcel.failure(), kOk);
  EXPECT_EQ(parcel.readInt32(), 1);

  parcel.setFailure(kDeadObject);
  EXPECT_EQ(parcel.failure(), kDeadObject);
  EXPECT_EQ(bytesOf(parcel), words({5, static_cast<uint32_t>(kDeadObject)}));
  EXPECT_EQ(parcel.readPosition(), 0u);
  int32_t value = 0;
  EXPECT_EQ(parcel.readInt32(&value), kBadType);

  Parcel received = parcelFrom(bytesOf(parcel));
  EXPECT_EQ(received.failure(), kDeadObject);
}

// rewind lets the same entry be read again; clear empties the data and resets the position.
TEST(ParcelContent, ClearAndRewind) {
  Parcel parcel;
  parcel.writeInt32(4);
  EXPECT_EQ(parcel.readInt32(), 4);
  parcel.rewind();
  EXPECT_EQ(parcel.readInt32(), 4);
  parcel.clear();
  EXPECT_EQ(parcel.dataSize(), 0u);
  EXPECT_EQ(parcel.readPosition(), 0u);
}

}  // namespace
}  // namespace quenda
