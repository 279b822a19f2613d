// The checksum service's reading: known CRC-32 values, the size limit probed at its edge,
// sources that never end or cannot be read, and the service's answer in a reply.
#include "services/checksum_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "quenda/parcel.h"
#include "quenda/unique_fd.h"
#include "tests/support/test_output.h"

namespace quenda::demo {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct Pipe {
  UniqueFd reader;
  UniqueFd writer;
};

// A pipe holding text; the write end stays open when keep_open, so no end of file comes.
Pipe pipeHolding(const std::string& text, bool keep_open = false) {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Pipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
  EXPECT_EQ(::write(pipe.writer.get(), text.data(), text.size()),
            static_cast<ssize_t>(text.size()));
  if (!keep_open)
    pipe.writer.reset();
  return pipe;
}

struct ChecksumCase {
  const char* what;
  std::string text;
  uint64_t max_bytes;
  bool keep_open;
  status_t status;
  uint32_t crc32;
};

TEST(ChecksumServiceTest, ReadsToTheEndWithinItsBounds) {
  const ChecksumCase cases[] = {
      {"the standard check", "123456789", 100, false, kOk, 0xCBF43926},
      {"nothing", "", 100, false, kOk, 0},
      {"exactly the limit", "123456789", 9, false, kOk, 0xCBF43926},
      {"one byte over", "123456789", 8, false, kTooLarge, 0},
      {"a writer that never ends", "12", 100, true, kTimedOut, 0},
  };
  for (const ChecksumCase& entry : cases) {
    SCOPED_TRACE(entry.what);
    Pipe pipe = pipeHolding(entry.text, entry.keep_open);
    Checksum checksum{77, 77};
    const status_t status = checksumOf(pipe.reader.get(), steady_clock::now() + milliseconds(100),
                                       entry.max_bytes, &checksum);
    EXPECT_EQ(status, entry.status);
    if (entry.status == kOk) {
      EXPECT_EQ(checksum.size, entry.text.size());
      EXPECT_EQ(checksum.crc32, entry.crc32);
    } else {
      EXPECT_EQ(checksum.size, 77u);  // untouched on failure
    }
  }
}

TEST(ChecksumServiceTest, AnswersSizeAndChecksumOfAPassedFile) {
  const sp<IBinder> service = makeChecksumService();
  Pipe pipe = pipeHolding("123456789");
  const UniqueFd write_only(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const struct {
    int fd;
    const char* answer;
  } cases[] = {
      {pipe.reader.get(), "Parcel(i64 9, i64 3421780262)"},
      {write_only.get(), "status -22"},
  };
  for (const auto& entry : cases) {
    Parcel data;
    data.writeInterfaceToken(String16(kChecksumDescriptor));
    ASSERT_EQ(data.writeFileDescriptor(entry.fd), kOk);
    Parcel reply;
    const status_t status = service->sendTransaction(kChecksumOfDescriptor, data, &reply, 0);
    EXPECT_EQ(status == kOk ? test_support::render(reply) : "status " + std::to_string(status),
              entry.answer);
  }
}

}  // namespace
}  // namespace quenda::demo
