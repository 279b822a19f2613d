// answerTransaction and encodeReplyFrame: reply frames as the wire format lays them out, and
// registrations attributed to the connection given as the caller.
#include "runtime/serving/transaction_step.h"

#include <gtest/gtest.h>

#include "quenda/service_manager.h"
#include "registry/registry_object.h"

namespace quenda {
namespace {

struct Reply {
  wire::FrameHeader header;
  Parcel parcel;
};

// Rather than stopping, the checks record failures: the header must decode with kOk, and its
// length must equal exactly the bytes that follow it, so a frame with extra or missing payload
// fails the test.
Reply decodeReply(const std::vector<uint8_t>& bytes) {
  Reply reply;
  EXPECT_GE(bytes.size(), wire::kFrameHeaderSize);
  EXPECT_EQ(wire::decodeFrameHeader(std::span<const uint8_t, wire::kFrameHeaderSize>(
                                        bytes.data(), wire::kFrameHeaderSize),
                                    &reply.header),
            kOk);
  EXPECT_EQ(bytes.size(), wire::kFrameHeaderSize + reply.header.length);
  // The parcel reads only the bytes after the fixed-size header.
  reply.parcel.setData(std::span(bytes).subspan(wire::kFrameHeaderSize));
  return reply;
}

class TransactionStepTest : public ::testing::Test {
 protected:
  // Builds a request frame whose length matches the parcel, answers it for a fixed caller identity
  // on the given connection, and decodes the reply. Only target 0 resolves to the registry; any
  // other target passes a null object.
  Reply send(uint32_t code, const Parcel& data, uint64_t connection, uint32_t target = 0) {
    wire::FrameHeader header;
    header.code = code;
    header.target = target;
    header.length = static_cast<uint32_t>(data.dataSize());
    ReplyFrame out;
    sp<IBinder> object = isRegistryHandle(target) ? sp<IBinder>(registry_) : nullptr;
    Frame request{header, std::vector<uint8_t>(data.data().begin(), data.data().end()), {}};
    answerTransaction(object.get(), CallerIdentity{1000, 42, connection}, std::move(request), &out);
    return decodeReply(out.bytes);
  }

  static bool isRegistryHandle(uint32_t target) { return target == 0; }

  // Always starts with the service manager's token; a name adds the name and an object address, as
  // an add-service request carries; without one the parcel holds the token only.
  Parcel request(const char* name = nullptr) {
    Parcel data;
    data.writeInterfaceToken(String16(kServiceManagerDescriptor));
    if (name != nullptr) {
      data.writeString16(String16(name));
      const ObjectAddress address{"@quenda.1.a", 3};
      data.writeObjectAddress(&address);
    }
    return data;
  }

  // Each test gets a fresh registry, so registrations never carry from one test to another.
  sp<RegistryObject> registry_ = sp<RegistryObject>::make();
};

TEST_F(TransactionStepTest, ASuccessfulReplyCarriesStatusZeroAndTheParcel) {
  const Reply reply = send(kAddServiceTransaction, request("svc"), 7);
  EXPECT_EQ(reply.header.kind, wire::FrameKind::kReply);
  // The header code carries the status, and success answers zero.
  EXPECT_EQ(reply.header.code, 0u);
  EXPECT_EQ(reply.header.target, 0u);
  EXPECT_EQ(reply.parcel.readInt32(), kOk);
}

TEST_F(TransactionStepTest, AnUnknownHandleAnswersNameNotFoundWithNoPayload) {
  // Target 3 is not the registry handle, so send passes a null object.
  const Reply reply = send(kListServiceNamesTransaction, request(), 7, 3);
  EXPECT_EQ(static_cast<status_t>(reply.header.code), kNameNotFound);
  EXPECT_EQ(reply.header.length, 0u);
}

TEST_F(TransactionStepTest, AFailedTransactionAnswersItsStatusWithNoPayload) {
  // An empty parcel lacks even the interface token.
  const Reply reply = send(kListServiceNamesTransaction, Parcel(), 7);
  EXPECT_EQ(static_cast<status_t>(reply.header.code), kBadParcel);
  EXPECT_EQ(reply.header.length, 0u);
}

TEST_F(TransactionStepTest, RegistrationsBelongToTheCallingConnection) {
  ASSERT_EQ(send(kAddServiceTransaction, request("of.seven"), 7).parcel.readInt32(), kOk);
  ASSERT_EQ(send(kAddServiceTransaction, request("of.eight"), 8).parcel.readInt32(), kOk);
  // Only "of.seven" belongs to connection 7, so "of.eight" stays registered.
  registry_->dropConnection(7);
  EXPECT_EQ(registry_->nameCount(), 1u);
  EXPECT_EQ(callingIdentity().connection, 0u) << "the caller's identity ends with the call";
}

TEST(ReplyFrame, AFailureCarriesNoPayloadAndAnOversizedParcelAnswersTooLarge) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> payload(8, 0xAB);
  // A failure status drops the payload even when one is given.
  encodeReplyFrame(kBadValue, payload, &out);
  Reply reply = decodeReply(out);
  EXPECT_EQ(static_cast<status_t>(reply.header.code), kBadValue);
  EXPECT_EQ(reply.header.length, 0u);

  // out is reused: decodeReply demands exactly one frame, so each encode must leave only its own
  // frame there. kMaxParcelBytes passes whole, while one byte more becomes kTooLarge with no
  // payload.
  const std::vector<uint8_t> largest(wire::kMaxParcelBytes, 1);
  encodeReplyFrame(kOk, largest, &out);
  EXPECT_EQ(decodeReply(out).header.length, wire::kMaxParcelBytes);
  const std::vector<uint8_t> over(wire::kMaxParcelBytes + 1, 1);
  encodeReplyFrame(kOk, over, &out);
  reply = decodeReply(out);
  EXPECT_EQ(static_cast<status_t>(reply.header.code), kTooLarge);
  EXPECT_EQ(reply.header.length, 0u);
}

}  // namespace
}  // namespace quenda
