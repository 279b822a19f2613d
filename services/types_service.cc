// The types service's handlers: one per type, each a read and a write of that type.
#include "services/types_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "base/unique_fd.h"
#include "services/served_calls.h"

namespace quenda::demo {
namespace {

// A handler that reads one Value with read and writes it back with write.
template <typename Value, typename Read, typename Write>
TransactionHandler echoOf(Read read, Write write) {
  return [read, write](const Parcel& data, Parcel* reply) {
    Value value{};
    if (const status_t status = (data.*read)(&value); status != kOk)
      return status;
    (reply->*write)(value);
    return kOk;
  };
}

status_t echoFd(const Parcel& data, Parcel* reply) {
  UniqueFd fd;
  if (const status_t status = data.readFileDescriptor(&fd); status != kOk)
    return status;
  return reply->writeFileDescriptor(fd.get());
}

status_t pipeOf(const Parcel& data, Parcel* reply) {
  std::vector<uint8_t> bytes;
  if (const status_t status = data.readByteArray(&bytes); status != kOk)
    return status;
  if (bytes.size() > kPipeOfMaxBytes)
    return kBadValue;
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return kNoMemory;
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  if (!bytes.empty() &&
      ::write(write_end.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return kNoMemory;
  // The write end closes here, so the reader sees end of file after the bytes.
  return reply->writeFileDescriptor(read_end.get());
}

}  // namespace

sp<ServiceObject> makeTypesService() {
  auto calls = std::make_shared<ServedCalls>();
  return sp<ServiceObject>::make(
      String16(kTypesDescriptor),
      std::initializer_list<std::pair<const uint32_t, TransactionHandler>>{
          {kTypesEchoInt64,
           countedIn(calls, echoOf<int64_t>(&Parcel::readInt64, &Parcel::writeInt64))},
          {kTypesEchoDouble,
           countedIn(calls, echoOf<double>(&Parcel::readDouble, &Parcel::writeDouble))},
          {kTypesEchoBool, countedIn(calls, echoOf<bool>(&Parcel::readBool, &Parcel::writeBool))},
          {kTypesEchoBytes, countedIn(calls,
                                      [](const Parcel& data, Parcel* reply) {
                                        std::vector<uint8_t> bytes;
                                        if (const status_t status = data.readByteArray(&bytes);
                                            status != kOk)
                                          return status;
                                        reply->writeByteArray(bytes);
                                        return kOk;
                                      })},
          {kTypesEchoFd, countedIn(calls, echoFd)},
          {kTypesPipeOf, countedIn(calls, pipeOf)},
      },
      dumpOfCalls(calls));
}

}  // namespace quenda::demo
