// The checksum service's reading loop and its object, on the base generated from checksum.qi.
// The descriptor is the caller's open file, shared with it, so its flags stay as they are:
// each read waits for data with poll() first, and takes only what is there, which for a pipe
// or socket never blocks.
#include "services/checksum_service.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "checksum.h"
#include "quenda/transaction_limit.h"
#include "quenda/unique_fd.h"
#include "services/served_calls.h"

namespace quenda::demo {
namespace {

constexpr size_t kReadChunk = size_t{64} << 10;

}  // namespace

status_t checksumOf(int fd, std::chrono::steady_clock::time_point deadline, uint64_t max_bytes,
                    Checksum* checksum) {
  std::vector<uint8_t> buffer(kReadChunk);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  uint64_t size = 0;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return kTimedOut;
    struct pollfd wait_for_data {
      fd, POLLIN, 0
    };
    const int ready =
        ::poll(&wait_for_data, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno != EINTR)
      return kBadValue;
    if (ready <= 0)
      continue;
    if ((wait_for_data.revents & POLLNVAL) != 0)
      return kBadValue;
    // One byte more than may remain, so that a source over the bound is told from one that
    // ends exactly at it.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(buffer.size(), max_bytes - size + 1));
    const ssize_t got = ::read(fd, buffer.data(), want);
    if (got == 0)
      break;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        continue;
      return kBadValue;
    }
    size += static_cast<uint64_t>(got);
    if (size > max_bytes)
      return kTooLarge;
    crc = ::crc32(crc, buffer.data(), static_cast<uInt>(got));
  }
  checksum->size = size;
  checksum->crc32 = static_cast<uint32_t>(crc);
  return kOk;
}

namespace {

static_assert(std::string_view(ChecksumInterface::kDescriptor) == kChecksumDescriptor);
static_assert(ChecksumInterface::kChecksum == kChecksumOfDescriptor);

class ChecksumObject : public ChecksumServer {
 protected:
  status_t checksum(UniqueFd file, int64_t* size, int64_t* crc32) override {
    calls_.count();
    Checksum result;
    if (const status_t status = checksumOf(
            file.get(), std::chrono::steady_clock::now() + transactionTimeLimitInEffect(),
            kChecksumMaxBytes, &result);
        status != kOk)
      return status;
    bytes_read_.fetch_add(result.size, std::memory_order_relaxed);
    *size = static_cast<int64_t>(result.size);
    *crc32 = result.crc32;
    return kOk;
  }

  status_t onDump(DumpOutput& out, const std::vector<String16>& /*args*/) override {
    out.write(calls_.line());
    out.write("bytes read: " + std::to_string(bytes_read_.load(std::memory_order_relaxed)) + "\n");
    return kOk;
  }

 private:
  ServedCalls calls_;
  std::atomic<uint64_t> bytes_read_{0};
};

}  // namespace

sp<LocalObject> makeChecksumService() {
  return sp<ChecksumObject>::make();
}

}  // namespace quenda::demo
