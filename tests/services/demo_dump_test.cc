// What each demo service's dump shows after a few calls: its state and the calls it served,
// with text that clients stored shown escaped.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenda/local_object.h"
#include "quenda/parcel.h"
#include "quenda/unique_fd.h"
#include "services/checksum_service.h"
#include "services/counter_service.h"
#include "services/echo_service.h"
#include "services/intent_receiver.h"
#include "services/key_value_service.h"
#include "services/types_service.h"

namespace quenda::demo {
namespace {

// The text object's dump writes, given args; "status N" when the dump fails.
std::string dumpOf(const sp<IBinder>& object, std::vector<const char*> args = {}) {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);
  Parcel data;
  EXPECT_EQ(data.writeFileDescriptor(writer.get()), kOk);
  for (const char* arg : args)
    data.writeString16(String16(arg));
  Parcel reply;
  const status_t status = object->sendTransaction(kDumpTransaction, data, &reply, 0);
  if (status != kOk)
    return "status " + std::to_string(status);
  writer.reset();
  data.clear();  // its duplicate of the write end, so the reader sees the end
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(reader.get(), buffer, sizeof(buffer))) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  return text;
}

status_t call(const sp<IBinder>& object, const char* descriptor, uint32_t code,
              std::vector<const char*> texts = {}) {
  Parcel data;
  data.writeInterfaceToken(String16(descriptor));
  for (const char* text : texts)
    data.writeString16(String16(text));
  Parcel reply;
  return object->sendTransaction(code, data, &reply, 0);
}

TEST(DemoDumpTest, CounterShowsItsValueAndCalls) {
  const sp<IBinder> counter = makeCounterService();
  EXPECT_EQ(dumpOf(counter), "value: 0\ncalls served: 0\nlisteners: 0\ndropped: 0\n");
  ASSERT_EQ(call(counter, kCounterDescriptor, kCounterIncrement), kOk);
  ASSERT_EQ(call(counter, kCounterDescriptor, kCounterIncrement), kOk);
  ASSERT_EQ(call(counter, kCounterDescriptor, kCounterGet), kOk);
  // A dump is not a call served.
  EXPECT_EQ(dumpOf(counter), "value: 2\ncalls served: 3\nlisteners: 0\ndropped: 0\n");
}

TEST(DemoDumpTest, StoreShowsItsEntriesEscapedOrThoseAsked) {
  const sp<IBinder> store = makeKeyValueService();
  ASSERT_EQ(call(store, kKeyValueDescriptor, kKeyValuePut, {"colour", "blue"}), kOk);
  ASSERT_EQ(call(store, kKeyValueDescriptor, kKeyValuePut, {"bell\x07", "say \"hi\"\x1b[2J"}), kOk);
  EXPECT_EQ(dumpOf(store),
            "entries: 2\n"
            "\"bell\\x07\" = \"say \\\"hi\\\"\\x1b[2J\"\n"
            "\"colour\" = \"blue\"\n"
            "calls served: 2\n");
  EXPECT_EQ(dumpOf(store, {"colour", "size"}),
            "\"colour\" = \"blue\"\n"
            "\"size\" is absent\n"
            "calls served: 2\n");
}

TEST(DemoDumpTest, StatelessServicesShowTheCallsTheyServed) {
  const sp<IBinder> echo = sp<EchoObject>::make();
  const sp<IBinder> types = makeTypesService();
  const sp<IBinder> intent = makeIntentReceiver();
  const sp<IBinder> checksum = makeChecksumService();
  ASSERT_EQ(call(echo, kEchoDescriptor, 9), kOk);
  ASSERT_EQ(call(echo, "other.IToken", 9), kBadParcel);
  // A call whose values do not fit its method is refused before any handler: not served.
  ASSERT_EQ(call(types, kTypesDescriptor, kTypesEchoInt64), kBadValue);
  Parcel data;
  data.writeInterfaceToken(String16(kTypesDescriptor));
  data.writeInt64(7);
  Parcel reply;
  ASSERT_EQ(types->sendTransaction(kTypesEchoInt64, data, &reply, 0), kOk);
  EXPECT_EQ(dumpOf(echo), "calls served: 2\n");
  EXPECT_EQ(dumpOf(types), "calls served: 1\n");
  EXPECT_EQ(dumpOf(intent), "calls served: 0\n");
  EXPECT_EQ(dumpOf(checksum), "calls served: 0\nbytes read: 0\n");
}

}  // namespace
}  // namespace quenda::demo
