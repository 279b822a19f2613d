// The descriptor query: what it sends, and how each kind of answer comes back.
#include "quenda/descriptor_query.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quenda/parcel.h"

namespace quenda {
namespace {

// Answers whatever it is sent with a fixed status and reply, and keeps what it was sent.
class AnsweringObject : public IBinder {
 public:
  // Stores the status and reply given to every transaction it will receive.
  AnsweringObject(status_t status, Parcel reply) : status_(status), reply_(std::move(reply)) {}

  // Records the call count, code, data size and flags. It copies the stored reply into *reply
  // whatever the status.
  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags) override {
    ++sent_;
    code_ = code;
    data_size_ = data.dataSize();
    flags_ = flags;
    *reply = reply_;
    return status_;
  }
  ObjectAddress address() override { return {}; }

  int sent_ = 0;
  uint32_t code_ = 0;
  // These start at 1, so a test that reads 0 shows the query wrote them rather than seeing the
  // defaults.
  size_t data_size_ = 1;
  uint32_t flags_ = 1;

 private:
  status_t status_;
  Parcel reply_;
};

// Builds a reply parcel by running write on an empty one.
Parcel replyWith(const std::function<void(Parcel*)>& write) {
  Parcel reply;
  write(&reply);
  return reply;
}

struct QueryCase {
  const char* what;
  status_t transaction_status;
  Parcel reply;
  status_t expected;
  const char* expected_descriptor;
};

// A descriptor comes back only for a kOk reply holding a string. A transaction's failure status is
// passed on, and a non-string or empty reply gives kBadType. In every failing case the "left over"
// text is cleared to empty. Each query sends exactly one interface-query transaction with empty
// data and flags 0.
TEST(DescriptorQueryTest, EachAnswerComesBackAsItsStatusAndDescriptor) {
  const QueryCase cases[] = {
      {"a descriptor", kOk, replyWith([](Parcel* p) { p->writeString16(String16("demo.IEcho")); }),
       kOk, "demo.IEcho"},
      {"an empty descriptor", kOk, replyWith([](Parcel* p) { p->writeString16(String16("")); }),
       kOk, ""},
      {"a failed transaction", kDeadObject, Parcel(), kDeadObject, ""},
      {"a failure the object sent", kTimedOut, Parcel(), kTimedOut, ""},
      {"a reply of another type", kOk, replyWith([](Parcel* p) { p->writeInt32(7); }), kBadType,
       ""},
      {"an empty reply", kOk, Parcel(), kBadType, ""},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto object = sp<AnsweringObject>::make(c.transaction_status, c.reply);
    String16 descriptor("left over");
    EXPECT_EQ(queryDescriptor(object, &descriptor), c.expected);
    EXPECT_EQ(descriptor, String16(c.expected_descriptor));
    EXPECT_EQ(object->sent_, 1);
    EXPECT_EQ(object->code_, kInterfaceQueryTransaction);
    EXPECT_EQ(object->data_size_, 0u);
    EXPECT_EQ(object->flags_, 0u);
  }
}

// A null object gives kOk and an emptied descriptor rather than an error.
TEST(DescriptorQueryTest, NullObjectIsAnEmptyAnswer) {
  String16 descriptor("left over");
  EXPECT_EQ(queryDescriptor(nullptr, &descriptor), kOk);
  EXPECT_TRUE(descriptor.empty());
}

}  // namespace
}  // namespace quenda
