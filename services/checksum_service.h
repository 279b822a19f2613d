// The checksum service: reads a file or pipe its caller passes, to the end, and answers with
// its size and CRC-32 (the one of zlib and PNG). Its interface is checksum.qi:
//   1 checksum(fd file) -> i64 size in bytes, i64 CRC-32 (0 to 2^32-1)
// The caller's descriptor may be slow or never end, so reading waits at most the transaction
// limit in all (-110, timed out) and takes at most kChecksumMaxBytes (-27, too large); a
// descriptor that cannot be read is -22 (bad value). Its dump shows the calls served and the
// bytes read in all. Safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "quenda/local_object.h"
#include "quenda/ref_base.h"
#include "quenda/status.h"

namespace quenda::demo {

inline constexpr char kChecksumDescriptor[] = "quenda.demo.IChecksum";
inline constexpr uint32_t kChecksumOfDescriptor = 1;

// A gibibyte: a few seconds of reading at most, so one call cannot hold a worker for long.
inline constexpr uint64_t kChecksumMaxBytes = uint64_t{1} << 30;

struct Checksum {
  uint64_t size = 0;
  uint32_t crc32 = 0;
};

// Reads fd from where it stands to its end, never blocking past deadline and never taking
// more than max_bytes. The statuses as above; *checksum is written only on success.
[[nodiscard]] status_t checksumOf(int fd, std::chrono::steady_clock::time_point deadline,
                                  uint64_t max_bytes, Checksum* checksum);

sp<LocalObject> makeChecksumService();

}  // namespace quenda::demo
