// The demo services called in process (no transport): what each code answers, the
// counter under concurrent calls, the store's bounds, the intent record's decoding, and
// quenda-demo's command line. The misbehaving services are tried over a real connection
// (demo_process_test.cc), where their failures happen.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "quenda/intent_record.h"
#include "quenda/local_object.h"
#include "quenda/parcel.h"
#include "services/counter_service.h"
#include "services/demo_options.h"
#include "services/echo_service.h"
#include "services/intent_receiver.h"
#include "services/key_value_service.h"
#include "services/types_service.h"
#include "tests/support/test_output.h"

namespace quenda::demo {
namespace {

// A data parcel that opens with descriptor as interface token, as every request does.
Parcel request(const char* descriptor) {
  // Each service call in these tests starts from this parcel, so the first entry a service sees is
  // the token it checks before acting on the code.
  Parcel data;
  data.writeInterfaceToken(String16(descriptor));
  return data;
}

// Appends each text as a UTF-16 string after the token, in the order given; an empty list gives
// the bare token, the same as the one-argument form.
Parcel request(const char* descriptor, std::initializer_list<const char*> texts) {
  Parcel data = request(descriptor);
  for (const char* text : texts)
    data.writeString16(String16(text));
  return data;
}

// The reply's printed form, or the failure status.
std::string callAndPrint(const sp<IBinder>& object, uint32_t code, const Parcel& data) {
  Parcel reply;
  const status_t status = object->sendTransaction(code, data, &reply, 0);
  // A failure is rendered as "status " plus the number, so one string comparison checks both a
  // successful reply and a refused call; e.g. a refused call with status -22 reads "status -22".
  return status == kOk ? test_support::render(reply) : "status " + std::to_string(status);
}

TEST(EchoServiceTest, AnyCodeGetsTheEntriesAfterTheToken) {
  // The echo is called with an arbitrary code (3) and with the largest uint32 value, to show that
  // the code does not change the reply.
  sp<IBinder> echo = sp<EchoObject>::make();
  Parcel data = request(kEchoDescriptor);
  data.writeInt32(7);
  data.writeString16(String16("hi"));
  // Only the entries after the token are echoed: the token that request() wrote does not come back
  // in the reply.
  EXPECT_EQ(callAndPrint(echo, 3, data), "Parcel(i32 7, s16 \"hi\")");
  // With nothing after the token, the reply has no entries and prints as Parcel().
  EXPECT_EQ(callAndPrint(echo, 0xFFFFFFFF, request(kEchoDescriptor)), "Parcel()");
  // A token other than the echo's own descriptor is refused before anything is echoed, even though
  // a string follows it.
  EXPECT_EQ(callAndPrint(echo, 3, request("other.IToken", {"x"})), "status -74");
}

// In process the echo's reply carries the descriptors too, each entry still naming its own.
TEST(EchoServiceTest, DescriptorsComeBackInProcess) {
  sp<IBinder> echo = sp<EchoObject>::make();
  Parcel data = request(kEchoDescriptor);
  // The first descriptor is the test's stderr, whose printed form depends on where stderr points,
  // so only the tail of the rendered reply is checked.
  ASSERT_EQ(data.writeFileDescriptor(STDERR_FILENO), kOk);
  const UniqueFd null_device(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(data.writeFileDescriptor(null_device.get()), kOk);
  // ends_with checks only the last entry, the /dev/null descriptor, whose printed form names its
  // path.
  EXPECT_TRUE(callAndPrint(echo, 1, data).ends_with(", fd \"/dev/null\")"));
  Parcel reply;
  ASSERT_EQ(echo->sendTransaction(1, data, &reply, 0), kOk);
  // Both written descriptors come back as descriptors held by the reply, not just as printed
  // entries.
  ASSERT_EQ(reply.fileDescriptors().size(), 2u);
  UniqueFd first;
  // Reading the first descriptor back into a UniqueFd succeeds from an in-process reply.
  EXPECT_EQ(reply.readFileDescriptor(&first), kOk);
}

// One row of the table: the code called, what is written after the token, and the printed reply or
// status expected.
struct TypesCase {
  uint32_t code;
  std::function<void(Parcel*)> write;
  const char* answer;
};

TEST(TypesServiceTest, EachCodeAnswersItsOwnTypeOnly) {
  sp<IBinder> types = makeTypesService();
  // Opened before the table because the fd row's lambda captures it by reference, so it must stay
  // open through the loop.
  const UniqueFd null_device(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // The later rows send the wrong type (int32 for int64), too few or too many entries, a 4097-byte
  // array that pipeOf refuses, or a list whose count is larger than the elements that follow it.
  const TypesCase cases[] = {
      {kTypesEchoInt64, [](Parcel* p) { p->writeInt64(INT64_MIN); },
       "Parcel(i64 -9223372036854775808)"},
      {kTypesEchoDouble, [](Parcel* p) { p->writeDouble(-0.25); }, "Parcel(f64 -0.25)"},
      {kTypesEchoBool, [](Parcel* p) { p->writeBool(true); }, "Parcel(bool true)"},
      {kTypesEchoBytes,
       [](Parcel* p) {
         // The bytes 1 and 0xFE are printed as two hex digits each, which gives 01fe.
         p->writeByteArray(std::vector<uint8_t>{1, 0xFE});
       },
       "Parcel(bytes 01fe)"},
      {kTypesEchoFd,
       [&null_device](Parcel* p) { ASSERT_EQ(p->writeFileDescriptor(null_device.get()), kOk); },
       "Parcel(fd \"/dev/null\")"},
      {kTypesEchoInt64, [](Parcel* p) { p->writeInt32(1); }, "status -84"},
      // Checked against types.qi before a handler runs: a missing or extra entry is bad value.
      {kTypesEchoBool, [](Parcel*) {}, "status -22"},
      {kTypesEchoBool,
       [](Parcel* p) {
         p->writeBool(true);
         p->writeBool(false);
       },
       "status -22"},
      {kTypesPipeOf, [](Parcel* p) { p->writeByteArray(std::vector<uint8_t>(4097)); },
       "status -22"},
      {kTypesPipeOf, [](Parcel* p) { p->writeInt64(1); }, "status -84"},
      // Level names 0 to 2; any other number comes back as itself.
      {kTypesEchoEnum, [](Parcel* p) { p->writeInt32(7); }, "Parcel(i32 7)"},
      {kTypesEchoList,
       [](Parcel* p) {
         // A list travels as its count, then its elements: count 1 followed by one string is
         // echoed back unchanged, while the last row's count 2 with no elements is refused.
         p->writeInt32(1);
         p->writeString16(String16("a"));
       },
       "Parcel(i32 1, s16 \"a\")"},
      {kTypesEchoList, [](Parcel* p) { p->writeInt32(2); }, "status -22"},
  };
  // Each row gets a fresh request, so no entry carries over from the row before; the code is
  // streamed on failure to name the row.
  for (const TypesCase& entry : cases) {
    Parcel data = request(kTypesDescriptor);
    // A failing ASSERT inside the fd row's lambda returns only from the lambda, so the call still
    // goes ahead with whatever was written.
    entry.write(&data);
    EXPECT_EQ(callAndPrint(types, entry.code, data), entry.answer) << entry.code;
  }
}

TEST(TypesServiceTest, PipeOfHoldsTheBytesThenEnds) {
  sp<IBinder> types = makeTypesService();
  // The sizes cover an empty array, a small one, and the largest accepted, kPipeOfMaxBytes.
  for (const size_t size : {size_t{0}, size_t{3}, kPipeOfMaxBytes}) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<uint8_t>(i * 7);
    Parcel data = request(kTypesDescriptor);
    data.writeByteArray(bytes);
    Parcel reply;
    ASSERT_EQ(types->sendTransaction(kTypesPipeOf, data, &reply, 0), kOk);
    UniqueFd pipe;
    ASSERT_EQ(reply.readFileDescriptor(&pipe), kOk);
    reply.clear();  // the reply's own duplicate must not keep the pipe open
    // One byte larger than the largest size, so if the pipe held extra bytes, read_back would come
    // out longer than bytes instead of being cut off at the size.
    std::vector<uint8_t> read_back(kPipeOfMaxBytes + 1);
    size_t total = 0;
    ssize_t got = 0;
    // Reads until read gives 0 or an error; only a final 0 passes the next check, which shows that
    // the writing end was closed after the bytes.
    while ((got = ::read(pipe.get(), read_back.data() + total, read_back.size() - total)) > 0)
      total += static_cast<size_t>(got);
    EXPECT_EQ(got, 0) << "end of file after the bytes";
    read_back.resize(total);
    EXPECT_EQ(read_back, bytes) << size;
  }
}

TEST(CounterServiceTest, IncrementAddAndGet) {
  sp<IBinder> counter = makeCounterService();
  const Parcel none = request(kCounterDescriptor);
  // A new counter starts at 0, so the first increment answers 1, and adding -11 then gives -10.
  EXPECT_EQ(callAndPrint(counter, kCounterIncrement, none), "Parcel(i32 1)");
  Parcel amount = request(kCounterDescriptor);
  amount.writeInt32(-11);
  EXPECT_EQ(callAndPrint(counter, kCounterAdd, amount), "Parcel(i32 -10)");
  EXPECT_EQ(callAndPrint(counter, kCounterGet, none), "Parcel(i32 -10)");
  // add without its int32 amount is refused with -22.
  EXPECT_EQ(callAndPrint(counter, kCounterAdd, none), "status -22");
}

TEST(CounterServiceTest, WrapsAroundInsteadOfOverflowing) {
  sp<IBinder> counter = makeCounterService();
  Parcel amount = request(kCounterDescriptor);
  amount.writeInt32(INT32_MAX);
  // Starting from 0, adding INT32_MAX answers 2147483647; one increment then wraps to INT32_MIN,
  // -2147483648.
  EXPECT_EQ(callAndPrint(counter, kCounterAdd, amount), "Parcel(i32 2147483647)");
  EXPECT_EQ(callAndPrint(counter, kCounterIncrement, request(kCounterDescriptor)),
            "Parcel(i32 -2147483648)");
}

TEST(CounterServiceTest, ConcurrentIncrementsAreNotLost) {
  sp<IBinder> counter = makeCounterService();
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Every thread builds its own requests, while the single counter object is captured by
    // reference and called from all four threads at once.
    threads.emplace_back([&] {
      for (int n = 0; n < kEach; ++n)
        callAndPrint(counter, kCounterIncrement, request(kCounterDescriptor));
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // All threads are joined first, so the count must be exactly 4 × 500 = 2000; any lower count
  // shows increments that were lost.
  EXPECT_EQ(callAndPrint(counter, kCounterGet, request(kCounterDescriptor)),
            "Parcel(i32 " + std::to_string(kThreads * kEach) + ")");
}

// putMany's list<Entry> as it travels: the count, then each record's field count, entry
// count and fields.
Parcel entries(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  // Carries the key-value token, so this parcel is meant only for the store's putMany.
  Parcel data = request(kKeyValueDescriptor);
  data.writeInt32(static_cast<int32_t>(pairs.size()));
  for (const auto& [key, value] : pairs) {
    data.writeInt32(2);
    data.writeInt32(2);
    data.writeString16(String16(key));
    data.writeString16(String16(value));
  }
  return data;
}

// Holds the parcel by value, so the table owns each request that request() or entries() builds.
struct StoreStep {
  uint32_t code;
  Parcel data;
  const char* answer;
};

// One store, the steps in order: each reply keeps the bytes the store answered before it had
// an interface file (an absent value is i32 -1, a list its count then the keys).
TEST(KeyValueServiceTest, EachMethodAnswersInOrder) {
  sp<IBinder> store = makeKeyValueService();
  const char* d = kKeyValueDescriptor;
  // One character over kMaxKeyValueText; the putMany near the end of the table uses it to fail
  // after a valid first entry.
  const std::string too_long(kMaxKeyValueText + 1, 'v');
  // put answers 0 for a new key and 1 when it replaced one; remove answers 1 when the key was
  // there and 0 otherwise; list and keys give the keys sorted, a before b even though b was put
  // first.
  StoreStep steps[] = {
      {kKeyValuePut, request(d, {"b", "2"}), "Parcel(i32 0)"},
      {kKeyValuePut, request(d, {"a", "1"}), "Parcel(i32 0)"},
      {kKeyValuePut, request(d, {"b", "two"}), "Parcel(i32 1)"},
      {kKeyValueGet, request(d, {"b"}), "Parcel(s16 \"two\")"},
      {kKeyValueGet, request(d, {"zz"}), "Parcel(i32 -1)"},
      {kKeyValueList, request(d), "Parcel(i32 2, s16 \"a\", s16 \"b\")"},
      {kKeyValueRemove, request(d, {"a"}), "Parcel(i32 1)"},
      {kKeyValueRemove, request(d, {"a"}), "Parcel(i32 0)"},
      {kKeyValuePut, request(d, {"only-key"}), "status -22"},
      // A later entry for the same key wins; an empty list changes nothing.
      {kKeyValuePutMany, entries({{"c", "3"}, {"b", "x"}, {"c", "4"}}), "Parcel()"},
      {kKeyValuePutMany, entries({}), "Parcel()"},
      {kKeyValueKeys, request(d), "Parcel(i32 2, s16 \"b\", s16 \"c\")"},
      {kKeyValueFind, request(d, {"c"}), "Parcel(s16 \"4\")"},
      {kKeyValueFind, request(d, {"a"}), "Parcel(i32 -1)"},
      // One entry too long, and nothing of the call is kept.
      {kKeyValuePutMany, entries({{"d", "5"}, {"e", too_long.c_str()}}), "status -22"},
      {kKeyValueFind, request(d, {"d"}), "Parcel(i32 -1)"},
  };
  // The code is streamed on failure to name the row that failed.
  for (const StoreStep& step : steps)
    EXPECT_EQ(callAndPrint(store, step.code, step.data), step.answer) << step.code;
}

TEST(KeyValueServiceTest, RefusesTextAndEntriesBeyondItsBounds) {
  sp<IBinder> store = makeKeyValueService();
  const char* d = kKeyValueDescriptor;
  // Exactly kMaxKeyValueText characters is accepted and one more is refused, for a key and for a
  // value alike.
  const std::string longest(kMaxKeyValueText, 'k');
  const std::string too_long(kMaxKeyValueText + 1, 'k');
  EXPECT_EQ(callAndPrint(store, kKeyValuePut, request(d, {longest.c_str(), "v"})), "Parcel(i32 0)");
  EXPECT_EQ(callAndPrint(store, kKeyValuePut, request(d, {too_long.c_str(), "v"})), "status -22");
  EXPECT_EQ(callAndPrint(store, kKeyValuePut, request(d, {"k", too_long.c_str()})), "status -22");
  // The longest key already fills one entry, so the keys 1 to kMaxKeyValueEntries-1 bring the
  // store to exactly kMaxKeyValueEntries keys; these replies are not checked.
  for (size_t i = 1; i < kMaxKeyValueEntries; ++i)
    callAndPrint(store, kKeyValuePut, request(d, {std::to_string(i).c_str(), "v"}));
  // At the bound, a new key is refused, while replacing an existing key adds no entry and still
  // succeeds.
  EXPECT_EQ(callAndPrint(store, kKeyValuePut, request(d, {"one-more", "v"})), "status -12");
  EXPECT_EQ(callAndPrint(store, kKeyValuePut, request(d, {"1", "replaced"})), "Parcel(i32 1)");
  // putMany counts the keys it would add, the same key twice once, and adds none past the bound.
  EXPECT_EQ(
      callAndPrint(store, kKeyValuePutMany, entries({{"2", "x"}, {"new", "v"}, {"new", "w"}})),
      "status -12");
  // The refused putMany left key 2 with its old value v, so no part of that call was applied.
  EXPECT_EQ(callAndPrint(store, kKeyValueGet, request(d, {"2"})), "Parcel(s16 \"v\")");
  // Removing key 1 frees one slot, so the same putMany now adds only "new", counted once, and
  // fits.
  EXPECT_EQ(callAndPrint(store, kKeyValueRemove, request(d, {"1"})), "Parcel(i32 1)");
  EXPECT_EQ(
      callAndPrint(store, kKeyValuePutMany, entries({{"2", "x"}, {"new", "v"}, {"new", "w"}})),
      "Parcel()");
}

TEST(IntentReceiverTest, RepliesWithTheFieldsByName) {
  sp<IBinder> receiver = makeIntentReceiver();
  Parcel intent = request(kIntentReceiverDescriptor);
  IntentRecord record;
  record.action = String16("go");
  record.launch_flags = 3;
  record.categories = {String16("c")};
  // Only action, launch flags and categories are set, and the unset fields come back as i32 -1.
  writeIntentRecord(record, &intent);
  // The reply alternates a field's name with its value, in a fixed order; categories give their
  // count 1, then the string.
  EXPECT_EQ(callAndPrint(receiver, kIntentDeliver, intent),
            "Parcel(s16 \"action\", s16 \"go\", s16 \"data\", i32 -1, s16 \"type\", i32 -1, "
            "s16 \"launchFlags\", i32 3, s16 \"component\", i32 -1, s16 \"categories\", i32 1, "
            "s16 \"c\")");
  // A request with the token but no record after it is refused with -22.
  EXPECT_EQ(callAndPrint(receiver, kIntentDeliver, request(kIntentReceiverDescriptor)),
            "status -22");
}

// ok says whether parsing must succeed; the other fields are what the options must then hold, and
// they default to an empty prefix, many 0 and not broken.
struct OptionsCase {
  std::vector<const char*> argv;
  bool ok;
  std::string prefix = {};
  size_t many = 0;
  bool broken = false;
};

TEST(DemoOptionsTest, ParsesTheCommandLine) {
  // The rows cover the defaults, every option, the --many bound (20000 accepted, 20001 refused),
  // malformed or empty numbers, options without their value, unknown options, a stray argument,
  // the NAME=VALUE form, and --version.
  const std::vector<OptionsCase> cases = {
      {{"quenda-demo"}, true},
      {{"quenda-demo", "--name-prefix", "a.", "--many", "20000", "--broken"},
       true,
       "a.",
       20000,
       true},
      {{"quenda-demo", "--many", "0"}, true},
      {{"quenda-demo", "--many", "20001"}, false},
      {{"quenda-demo", "--many", "12x"}, false},
      {{"quenda-demo", "--many", "-1"}, false},
      {{"quenda-demo", "--many", ""}, false},
      {{"quenda-demo", "--many"}, false},
      {{"quenda-demo", "--name-prefix"}, false},
      {{"quenda-demo", "--bogus"}, false},
      {{"quenda-demo", "extra"}, false},
      {{"quenda-demo", "--name-prefix=b.", "--many=3"}, true, "b.", 3},
      {{"quenda-demo", "--version"}, true},
  };
  for (const OptionsCase& test : cases) {
    // Names each row in failure output by its first argument, or by (none) for the bare program
    // name.
    SCOPED_TRACE(test.argv.size() > 1 ? test.argv[1] : "(none)");
    DemoOptions options;
    // many is preset to 7: a successful parse must reset it (the first row expects 0), and a
    // refused parse must leave it at 7.
    options.many = 7;
    std::string error;
    const status_t status =
        parseDemoOptions(static_cast<int>(test.argv.size()), test.argv.data(), &options, &error);
    EXPECT_EQ(status == kOk, test.ok) << error;
    if (test.ok) {
      EXPECT_EQ(options.name_prefix, test.prefix);
      EXPECT_EQ(options.many, test.many);
      EXPECT_EQ(options.broken, test.broken);
    } else {
      // Every refusal must explain itself in error.
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(options.many, 7u);
    }
  }
}

}  // namespace
}  // namespace quenda::demo
