// The types service, on the base generated from types.qi: each handler answers its value.
#include "services/types_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "services/served_calls.h"
#include "types.h"

namespace quenda::demo {
namespace {

// The generated descriptor and codes must equal the hand-written ones in the header, so a change
// to types.qi that moves a code stops the build instead of breaking callers that write parcels by
// hand.
static_assert(std::string_view(TypesInterface::kDescriptor) == kTypesDescriptor);
static_assert(TypesInterface::kEchoInt64 == kTypesEchoInt64 &&
              TypesInterface::kEchoDouble == kTypesEchoDouble &&
              TypesInterface::kEchoBool == kTypesEchoBool &&
              TypesInterface::kEchoBytes == kTypesEchoBytes &&
              TypesInterface::kEchoFd == kTypesEchoFd && TypesInterface::kPipeOf == kTypesPipeOf &&
              TypesInterface::kCloseFd == kTypesCloseFd &&
              TypesInterface::kEchoList == kTypesEchoList &&
              TypesInterface::kEchoRecord == kTypesEchoRecord &&
              TypesInterface::kEchoEnum == kTypesEchoEnum &&
              TypesInterface::kEchoOptional == kTypesEchoOptional &&
              TypesInterface::kEchoMap == kTypesEchoMap);

// Most echoes go through answer, which counts and copies; echoFd, pipeOf and closeFd count for
// themselves because they hand on or consume a file rather than copy a value.
class TypesObject : public TypesServer {
 protected:
  status_t echoInt64(int64_t value, int64_t* same) override { return answer(value, same); }
  status_t echoDouble(double value, double* same) override { return answer(value, same); }
  status_t echoBool(bool value, bool* same) override { return answer(value, same); }
  status_t echoBytes(const std::vector<uint8_t>& value, std::vector<uint8_t>* same) override {
    return answer(value, same);
  }
  // The received descriptor is moved into the reply, not duplicated, so the client gets back the
  // very open file it sent.
  status_t echoFd(UniqueFd file, UniqueFd* same) override {
    calls_.count();
    *same = std::move(file);
    return kOk;
  }
  status_t pipeOf(const std::vector<uint8_t>& data, UniqueFd* reader) override {
    calls_.count();
    // Capping the bytes lets the single write below finish into an empty pipe with no reader, so
    // the handler never blocks; for example, 4097 bytes give kBadValue.
    if (data.size() > kPipeOfMaxBytes)
      return kBadValue;
    int ends[2] = {-1, -1};
    // O_CLOEXEC keeps both ends out of programs this process starts; any pipe2 failure is reported
    // as kNoMemory, not as its errno.
    if (::pipe2(ends, O_CLOEXEC) != 0)
      return kNoMemory;
    // Both ends are owned from here on, so every early return below closes them.
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    // Empty data skips the write, so the reader sees end of file at once; a short or failed write
    // is kNoMemory.
    if (!data.empty() &&
        ::write(write_end.get(), data.data(), data.size()) != static_cast<ssize_t>(data.size()))
      return kNoMemory;
    // The write end closes here, so the reader sees end of file after the bytes.
    *reader = std::move(read_end);
    return kOk;
  }
  status_t echoList(const std::vector<String16>& value, std::vector<String16>* same) override {
    return answer(value, same);
  }
  status_t echoRecord(const Reading& value, Reading* same) override { return answer(value, same); }
  status_t echoEnum(const Level& value, Level* same) override { return answer(value, same); }
  status_t echoOptional(const std::optional<int32_t>& value,
                        std::optional<int32_t>* same) override {
    return answer(value, same);
  }
  status_t echoMap(const std::map<String16, int64_t>& value,
                   std::map<String16, int64_t>* same) override {
    return answer(value, same);
  }
  // The file closes as this returns.
  status_t closeFd(UniqueFd /*file*/) override {
    calls_.count();
    return kOk;
  }

  // The dump arguments are ignored; only the count is written.
  status_t onDump(DumpOutput& out, const std::vector<String16>& /*args*/) override {
    out.write(calls_.line());
    return kOk;
  }

 private:
  template <typename Value>
  status_t answer(const Value& value, Value* same) {
    calls_.count();
    *same = value;
    return kOk;
  }

  // Atomic, so handlers running on several threads count without a lock.
  ServedCalls calls_;
};

}  // namespace

sp<LocalObject> makeTypesService() {
  return sp<TypesObject>::make();
}

}  // namespace quenda::demo
