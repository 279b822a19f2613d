// The checksum service's reading: known CRC-32 values, the size limit probed at its edge,
// and sources that never end or cannot be read. Its answer through a real process is in
// tests/e2e/dump_e2e_test.cc.
#include "services/checksum_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "quenda/unique_fd.h"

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

// A descriptor it cannot read fails at once, whatever the deadline.
TEST(ChecksumServiceTest, AnUnreadableDescriptorIsABadValue) {
  const UniqueFd write_only(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  Checksum checksum;
  EXPECT_EQ(
      checksumOf(write_only.get(), steady_clock::now() + std::chrono::hours(1), 100, &checksum),
      kBadValue);
}

}  // namespace
}  // namespace quenda::demo
