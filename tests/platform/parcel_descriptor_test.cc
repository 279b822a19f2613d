// Descriptors in parcels: a write keeps a close-on-exec duplicate, a read hands out another
// (a take the parcel's own, when unshared), copies and hand-overs each own theirs, a shared
// set goes to whoever holds it last, limits refuse without writing, and nothing leaks.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "base/wire_format.h"
#include "quenda/parcel.h"

namespace quenda {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Pipe makePipe() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

int openDescriptorCount() {
  int count = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr)
    return -1;
  while (::readdir(folder) != nullptr)
    ++count;
  ::closedir(folder);
  return count;
}

bool closeOnExec(int fd) {
  return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// What one end of a pipe reads after "x" went into the other: proof both name one pipe.
char passOneByte(int write_end, int read_end) {
  char byte = 0;
  EXPECT_EQ(::write(write_end, "x", 1), 1);
  EXPECT_EQ(::read(read_end, &byte, 1), 1);
  return byte;
}

TEST(ParcelDescriptor, WriteKeepsADuplicateAndReadHandsOutAnother) {
  Pipe pipe = makePipe();
  Parcel parcel;
  ASSERT_EQ(parcel.writeFileDescriptor(pipe.read_end.get()), kOk);
  // The tag, then the index among the attached descriptors.
  EXPECT_EQ(std::vector<uint8_t>(parcel.data().begin(), parcel.data().end()),
            (std::vector<uint8_t>{10, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(parcel.fileDescriptors().size(), 1u);
  const int held = parcel.fileDescriptors()[0].get();
  EXPECT_NE(held, pipe.read_end.get());
  EXPECT_TRUE(closeOnExec(held));

  pipe.read_end.reset();  // the caller's copy is its own to close
  UniqueFd received;
  ASSERT_EQ(parcel.readFileDescriptor(&received), kOk);
  EXPECT_NE(received.get(), held);
  EXPECT_TRUE(closeOnExec(received.get()));
  EXPECT_EQ(passOneByte(pipe.write_end.get(), received.get()), 'x');
  // The parcel still holds its own, so reading the entry again works.
  parcel.rewind();
  UniqueFd again;
  EXPECT_EQ(parcel.readFileDescriptor(&again), kOk);
}

TEST(ParcelDescriptor, RefusalsWriteNothing) {
  Pipe pipe = makePipe();
  Parcel parcel;
  EXPECT_EQ(parcel.writeFileDescriptor(-1), kBadValue);
  const int closed = ::dup(pipe.write_end.get());
  ::close(closed);
  EXPECT_EQ(parcel.writeFileDescriptor(closed), kBadValue);
  for (size_t i = 0; i < wire::kMaxParcelDescriptors; ++i)
    ASSERT_EQ(parcel.writeFileDescriptor(pipe.read_end.get()), kOk) << i;
  const size_t full = parcel.dataSize();
  EXPECT_EQ(parcel.writeFileDescriptor(pipe.read_end.get()), kTooLarge);
  EXPECT_EQ(parcel.dataSize(), full);
  EXPECT_EQ(parcel.fileDescriptors().size(), wire::kMaxParcelDescriptors);
}

TEST(ParcelDescriptor, CopiesOwnDuplicatesOfTheirOwn) {
  Pipe pipe = makePipe();
  auto original = std::make_unique<Parcel>();
  ASSERT_EQ(original->writeFileDescriptor(pipe.read_end.get()), kOk);
  const Parcel copy(*original);
  Parcel assigned;
  assigned = copy;
  EXPECT_NE(copy.fileDescriptors()[0].get(), original->fileDescriptors()[0].get());
  EXPECT_NE(assigned.fileDescriptors()[0].get(), copy.fileDescriptors()[0].get());
  original.reset();
  pipe.read_end.reset();
  UniqueFd received;
  ASSERT_EQ(assigned.readFileDescriptor(&received), kOk);
  EXPECT_EQ(passOneByte(pipe.write_end.get(), received.get()), 'x');
}

// Taking an entry hands over the parcel's own descriptor, unless another parcel shares it:
// then the sharer keeps its own and the taker gets a duplicate.
TEST(ParcelDescriptor, TakeHandsOverTheParcelsOwnUnlessShared) {
  Pipe pipe = makePipe();
  Parcel request;
  ASSERT_EQ(request.writeFileDescriptor(pipe.read_end.get()), kOk);
  const int held = request.fileDescriptors()[0].get();

  Parcel sharer;
  sharer.setData(request.data());
  sharer.shareFileDescriptors(request);
  UniqueFd duplicate;
  ASSERT_EQ(request.takeFileDescriptor(&duplicate), kOk);
  EXPECT_NE(duplicate.get(), held);
  EXPECT_EQ(passOneByte(pipe.write_end.get(), duplicate.get()), 'x');
  UniqueFd from_sharer;
  ASSERT_EQ(sharer.readFileDescriptor(&from_sharer), kOk);

  sharer.clear();
  request.rewind();
  UniqueFd own;
  ASSERT_EQ(request.takeFileDescriptor(&own), kOk);
  EXPECT_EQ(own.get(), held);
  request.rewind();
  UniqueFd again;
  EXPECT_EQ(request.takeFileDescriptor(&again), kBadParcel);  // the slot is empty now
  EXPECT_EQ(request.readPosition(), 0u);
  EXPECT_FALSE(again.valid());
}

// What a transport does: the sender's descriptors go out beside its bytes, and the receiver
// attaches what arrived to the bytes it read.
TEST(ParcelDescriptor, HandOverMovesDescriptorsFromSenderToReceiver) {
  Pipe pipe = makePipe();
  Parcel sent;
  sent.writeInt32(3);
  ASSERT_EQ(sent.writeFileDescriptor(pipe.read_end.get()), kOk);
  EXPECT_TRUE(sent.hasFileDescriptors());

  Parcel received;
  received.setData(sent.data());
  UniqueFd fd;
  EXPECT_EQ(received.readInt32(), 3);
  EXPECT_EQ(received.readFileDescriptor(&fd), kBadParcel);  // bytes alone index nothing
  received.setFileDescriptors(sent.takeFileDescriptors());
  EXPECT_FALSE(sent.hasFileDescriptors());
  ASSERT_EQ(received.readFileDescriptor(&fd), kOk);
  EXPECT_EQ(passOneByte(pipe.write_end.get(), fd.get()), 'x');

  received.setData(sent.data());
  EXPECT_FALSE(received.hasFileDescriptors());
}

// A reply sharing its request's descriptors: what each way of going on gives the reply, and
// that the request keeps what it had.
TEST(ParcelDescriptor, SharedDescriptorsGoToTheLastHolderAsTheyAre) {
  struct Case {
    const char* name;
    bool drop_request;  // before the reply's descriptors are taken
    bool write_to_reply;
    bool taken_as_they_are;  // the taken descriptors are the request's very ones
  };
  const Case cases[] = {
      {"request dropped first", true, false, true},
      {"request still held", false, false, false},
      {"a descriptor written to the reply", false, true, false},
      {"a descriptor written to the reply, request dropped", true, true, false},
  };
  const Pipe pipe = makePipe();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto request = std::make_unique<Parcel>();
    ASSERT_EQ(request->writeFileDescriptor(pipe.read_end.get()), kOk);
    const int original = request->fileDescriptors()[0].get();
    Parcel reply;
    reply.shareFileDescriptors(*request);
    ASSERT_EQ(reply.fileDescriptors().size(), 1u);
    EXPECT_EQ(reply.fileDescriptors()[0].get(), original);
    if (test.write_to_reply) {
      ASSERT_EQ(reply.writeFileDescriptor(pipe.read_end.get()), kOk);
    }
    if (test.drop_request) {
      request.reset();
    } else {
      EXPECT_EQ(request->fileDescriptors().size(), 1u);
      EXPECT_EQ(request->fileDescriptors()[0].get(), original);
    }
    const std::vector<UniqueFd> taken = reply.takeFileDescriptors();
    EXPECT_FALSE(reply.hasFileDescriptors());
    ASSERT_EQ(taken.size(), test.write_to_reply ? 2u : 1u);
    EXPECT_EQ(taken[0].get() == original, test.taken_as_they_are);
    EXPECT_EQ(passOneByte(pipe.write_end.get(), taken[0].get()), 'x');
    if (request != nullptr) {
      UniqueFd read;
      EXPECT_EQ(request->readFileDescriptor(&read), kOk);
    }
  }
}

TEST(ParcelDescriptor, EveryWayOfLettingGoClosesWhatTheParcelHeld) {
  Pipe pipe = makePipe();
  const int before = openDescriptorCount();
  {
    Parcel parcel;
    for (int i = 0; i < 8; ++i)
      ASSERT_EQ(parcel.writeFileDescriptor(pipe.read_end.get()), kOk);
    Parcel copy = parcel;
    Parcel cleared = parcel;
    cleared.clear();
    Parcel failed = parcel;
    failed.setFailure(kDeadObject);
    Parcel replaced = parcel;
    replaced.setData(parcel.data());
    Parcel adopted = parcel;
    adopted.setData(std::vector<uint8_t>(parcel.data().begin(), parcel.data().end()));
    Parcel attached;
    attached.setFileDescriptors(copy.takeFileDescriptors());
    Parcel moved = std::move(attached);
    Parcel shared;
    shared.shareFileDescriptors(parcel);
    Parcel shared_and_written;
    shared_and_written.shareFileDescriptors(parcel);
    ASSERT_EQ(shared_and_written.writeFileDescriptor(pipe.read_end.get()), kOk);
    UniqueFd read;
    ASSERT_EQ(parcel.readFileDescriptor(&read), kOk);
    EXPECT_GT(openDescriptorCount(), before);
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace quenda
