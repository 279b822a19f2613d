// Local objects: the interface query every object answers, ServiceObject's token check and
// handler table, failures carried in the reply, publication in the object directory, the
// calling identity seen inside a handler, and the dump transaction every object may answer.
#include "quenda/local_object.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "quenda/calling_identity.h"
#include "quenda/object_directory.h"
#include "quenda/string8.h"
#include "quenda/unique_fd.h"
#include "tests/support/test_output.h"

namespace quenda {
namespace {

using test_support::render;

// Builds an object for "demo.IEcho" with three handlers. Code 1 echoes a string, code 2 fails with
// kPermissionDenied, and code 3 replies with the caller's uid.
sp<ServiceObject> makeEcho() {
  return sp<ServiceObject>::make(
      String16("demo.IEcho"), std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{
                                  {1,
                                   [](const Parcel& data, Parcel* reply) {
                                     // The data is already past the token, which ServiceObject
                                     // checks before calling the handler, so this reads the text
                                     // itself.
                                     reply->writeString16(data.readString16());
                                     return kOk;
                                   }},
                                  {2, [](const Parcel&, Parcel*) { return kPermissionDenied; }},
                                  {3,
                                   [](const Parcel&, Parcel* reply) {
                                     // Reads the identity in force while the transaction runs, so
                                     // a ScopedCallingIdentity around the call changes it.
                                     reply->writeInt32(static_cast<int32_t>(callingIdentity().uid));
                                     return kOk;
                                   }},
                              });
}

// Token first, then one string: the shape the code-1 handler reads.
Parcel echoRequest(const char* descriptor, const char* text) {
  Parcel data;
  data.writeInterfaceToken(String16(descriptor));
  data.writeString16(String16(text));
  return data;
}

TEST(LocalObject, AnswersTheInterfaceQueryWithItsDescriptor) {
  const sp<IBinder> echo = makeEcho();
  Parcel reply;
  // The interface query needs no token; its data is an empty parcel.
  ASSERT_EQ(echo->sendTransaction(kInterfaceQueryTransaction, Parcel(), &reply, 0), kOk);
  EXPECT_EQ(render(reply), "Parcel(s16 \"demo.IEcho\")");
  // An in-process object exposes its local side.
  EXPECT_NE(echo->localObject(), nullptr);
}

// An object that answers every code it is handed with the code, with a definition or without.
class DescribedObject : public LocalObject {
 public:
  // An empty definition counts as having none, as AnswersDescribeOnlyWithADefinition checks.
  explicit DescribedObject(std::string_view definition)
      : LocalObject(String16("demo.IDescribed")), definition_(definition) {}

 protected:
  // Writes the code back, so any reply holding only a status shows this method never ran.
  status_t onTransaction(uint32_t code, const Parcel&, Parcel* reply, uint32_t) override {
    reply->writeInt32(static_cast<int32_t>(code));
    return kOk;
  }
  std::string_view interfaceDefinition() const override { return definition_; }

 private:
  std::string_view definition_;
};

TEST(LocalObject, AnswersDescribeOnlyWithADefinition) {
  const sp<IBinder> described = sp<DescribedObject>::make("interface demo.IDescribed\n");
  Parcel reply;
  ASSERT_EQ(described->sendTransaction(kDescribeTransaction, Parcel(), &reply, 0), kOk);
  // The definition comes back as one string, and its newline renders as \x0a.
  EXPECT_EQ(render(reply), "Parcel(s16 \"interface demo.IDescribed\\x0a\")");

  // Without one the code is still the runtime's: unknown, and the handlers never see it.
  const sp<IBinder> plain = sp<DescribedObject>::make("");
  Parcel plain_reply;
  EXPECT_EQ(plain->sendTransaction(kDescribeTransaction, Parcel(), &plain_reply, 0),
            kUnknownTransaction);
  // The reply holds only the failure status and no code written by onTransaction.
  EXPECT_EQ(render(plain_reply), "Parcel(status -56 \"unknown transaction\")");
}

TEST(ServiceObject, RunsTheHandlerForTheCode) {
  const sp<IBinder> echo = makeEcho();
  const Parcel data = echoRequest("demo.IEcho", "hello");
  Parcel reply;
  ASSERT_EQ(echo->sendTransaction(1, data, &reply, 0), kOk);
  EXPECT_EQ(reply.readString16(), String16("hello"));

  // The same data parcel can be sent again: the receiver reads it from the start.
  Parcel again;
  ASSERT_EQ(echo->sendTransaction(1, data, &again, 0), kOk);
  EXPECT_EQ(again.readString16(), String16("hello"));
}

TEST(ServiceObject, RefusesAMissingOrForeignInterfaceToken) {
  const sp<IBinder> echo = makeEcho();
  Parcel reply;
  // A token for another interface is refused with kBadParcel, and the reply carries that failure
  // too.
  EXPECT_EQ(echo->sendTransaction(1, echoRequest("demo.IOther", "x"), &reply, 0), kBadParcel);
  EXPECT_EQ(reply.failure(), kBadParcel);

  // With no token at all, the leading string is not taken as one, and the call is refused the same
  // way.
  Parcel untokened;
  untokened.writeString16(String16("x"));
  Parcel second;
  EXPECT_EQ(echo->sendTransaction(1, untokened, &second, 0), kBadParcel);
}

TEST(ServiceObject, UnknownCodeAndHandlerFailuresReplaceTheReply) {
  const sp<IBinder> echo = makeEcho();
  Parcel reply;
  // Filled in first, to show a failure replaces any earlier content rather than appending to it.
  reply.writeInt32(99);
  EXPECT_EQ(echo->sendTransaction(77, echoRequest("demo.IEcho", ""), &reply, 0),
            kUnknownTransaction);
  EXPECT_EQ(render(reply), "Parcel(status -56 \"unknown transaction\")");

  Parcel denied;
  EXPECT_EQ(echo->sendTransaction(2, echoRequest("demo.IEcho", ""), &denied, 0), kPermissionDenied);
  // A handler's own failure status is likewise recorded in the reply.
  EXPECT_EQ(denied.failure(), kPermissionDenied);
}

TEST(ServiceObject, HandlerSeesTheCallingIdentity) {
  const sp<IBinder> echo = makeEcho();
  Parcel own;
  // With no scope in force the handler sees this process's uid.
  ASSERT_EQ(echo->sendTransaction(3, echoRequest("demo.IEcho", ""), &own, 0), kOk);
  EXPECT_EQ(own.readInt32(), static_cast<int32_t>(::getuid()));

  // The fields are uid, pid and connection, as the nesting test below shows.
  ScopedCallingIdentity caller({4321, 99, 7});
  Parcel remote;
  ASSERT_EQ(echo->sendTransaction(3, echoRequest("demo.IEcho", ""), &remote, 0), kOk);
  EXPECT_EQ(remote.readInt32(), 4321);
}

// Defaults are this process's uid and pid with connection 0. Leaving a scope restores the identity
// of the scope around it.
TEST(CallingIdentity, DefaultsToThisProcessAndScopesNest) {
  EXPECT_EQ(callingIdentity().uid, ::getuid());
  EXPECT_EQ(callingIdentity().pid, ::getpid());
  EXPECT_EQ(callingIdentity().connection, 0u);
  {
    ScopedCallingIdentity outer({10, 11, 12});
    {
      ScopedCallingIdentity inner({20, 21, 22});
      EXPECT_EQ(callingIdentity().connection, 22u);
    }
    EXPECT_EQ(callingIdentity().uid, 10u);
    EXPECT_EQ(callingIdentity().connection, 12u);
  }
  EXPECT_EQ(callingIdentity().pid, ::getpid());
  EXPECT_EQ(callingIdentity().connection, 0u);
}

TEST(ObjectDirectory, PublishingGivesOneStableAddressAndKeepsTheObject) {
  sp<IBinder> echo = makeEcho();
  // Repeated address() calls give the same value.
  const ObjectAddress first = echo->address();
  EXPECT_EQ(echo->address(), first);
  EXPECT_EQ(first.endpoint, ObjectDirectory::instance().endpoint());
  EXPECT_FALSE(first.endpoint.empty());
  // Handle 0 is never handed out; findLocal(0) below returns null.
  EXPECT_NE(first.handle, 0u);

  IBinder* raw = echo.get();
  // Drops the test's only reference. The directory's own reference is what keeps the object
  // reachable.
  echo = nullptr;
  // The directory still holds it, so the address keeps naming a live object.
  const sp<IBinder> found = ObjectDirectory::instance().resolve(first);
  EXPECT_EQ(found.get(), raw);
  EXPECT_EQ(ObjectDirectory::instance().findLocal(first.handle), found);
}

TEST(ObjectDirectory, DistinctObjectsGetDistinctHandles) {
  const sp<IBinder> one = makeEcho();
  const sp<IBinder> two = makeEcho();
  EXPECT_NE(one->address().handle, two->address().handle);
  EXPECT_EQ(ObjectDirectory::instance().findLocal(0), nullptr);
  // An address on another endpoint does not resolve here, even with handle 1.
  EXPECT_EQ(ObjectDirectory::instance().resolve({"/run/quenda/elsewhere", 1}), nullptr);
}

}  // namespace
}  // namespace quenda

namespace quenda {
namespace {

// A dump request: fd, then the arguments.
Parcel dumpRequest(int fd, std::initializer_list<const char*> args) {
  Parcel data;
  // EXPECT rather than ASSERT, because this helper returns a value.
  EXPECT_EQ(data.writeFileDescriptor(fd), kOk);
  for (const char* arg : args)
    data.writeString16(String16(arg));
  return data;
}

// One read of at most 4096 bytes. It returns empty on end of file or error, and is enough here
// because the short dump text is already in the pipe.
std::string readAvailable(int fd) {
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof(buffer));
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

// The dump request starts with the descriptor, with no interface token. The handler gets the
// strings as a vector, and a successful dump leaves the reply empty.
TEST(LocalObject, DumpRunsTheHandlerWithTheArgumentsAndNoToken) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd reader(ends[0]);
  const UniqueFd writer(ends[1]);
  const sp<IBinder> dumped = sp<ServiceObject>::make(
      String16("demo.IDumped"),
      std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{},
      [](DumpOutput& out, const std::vector<String16>& args) {
        // The handler writes to the descriptor from the request, not to the reply.
        out.write("args:");
        for (const String16& arg : args)
          out.write(" " + std::string(printableFromUtf16(arg.view()).view()));
        out.write("\n");
        return kOk;
      });
  Parcel reply;
  ASSERT_EQ(
      dumped->sendTransaction(kDumpTransaction, dumpRequest(writer.get(), {"a", "b c"}), &reply, 0),
      kOk);
  EXPECT_EQ(readAvailable(reader.get()), "args: a b c\n");
  EXPECT_EQ(reply.dataSize(), 0u);
}

// A request with no descriptor, or a non-string argument, gives kBadType. A dump whose reader is
// gone turns the handler's kOk into kDeadObject, carried in the reply.
TEST(LocalObject, DumpFailuresReachTheCaller) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd reader(ends[0]);
  const UniqueFd writer(ends[1]);
  const auto writing = sp<ServiceObject>::make(
      String16("demo.IWriting"),
      std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{},
      [](DumpOutput& out, const std::vector<String16>&) {
        out.write("state\n");
        return kOk;
      });
  Parcel no_descriptor;
  no_descriptor.writeString16(String16("a"));
  // A descriptor followed by an int32 where a string argument must be.
  Parcel argument_not_text = dumpRequest(writer.get(), {});
  argument_not_text.writeInt32(1);

  // One reply parcel is reused for every call below; each failure replaces its content.
  Parcel reply;
  // An object without a dump handler, as one from before the dump transaction.
  EXPECT_EQ(makeEcho()->sendTransaction(kDumpTransaction, dumpRequest(writer.get(), {}), &reply, 0),
            kUnknownTransaction);
  // The leading string sits where the descriptor must be.
  EXPECT_EQ(writing->sendTransaction(kDumpTransaction, no_descriptor, &reply, 0), kBadType);
  EXPECT_EQ(writing->sendTransaction(kDumpTransaction, argument_not_text, &reply, 0), kBadType);
  // The handler said kOk, but its text found no reader.
  reader.reset();
  EXPECT_EQ(writing->sendTransaction(kDumpTransaction, dumpRequest(writer.get(), {}), &reply, 0),
            kDeadObject);
  EXPECT_EQ(render(reply), "Parcel(status -32 \"dead object\")");
}

}  // namespace
}  // namespace quenda
