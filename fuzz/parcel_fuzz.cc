// Fuzzes parcel decoding: raw bytes as a received reply, with up to three descriptors
// attached as a transport would, read entry by entry as every type, walked, then rendered as
// mardle renders a reply. A rejection is a fine answer; a crash or a leaked descriptor is not.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/unique_fd.h"
#include "quenda/parcel.h"
#include "quenda/parcel_walk.h"
#include "quenda/text_output.h"

namespace {

// Renders into nothing: only the decoding and escaping paths matter here.
class DiscardingOutput final : public quenda::TextOutput {
 public:
  void print(const char*, size_t length) override { total_ += length; }
  size_t total_ = 0;
};

void check(bool condition) {
  if (!condition)
    __builtin_trap();
}

// The lowest free descriptor number: it rises when an input leaks a descriptor.
int lowestFreeDescriptor(int fd) {
  const int probe = ::fcntl(fd, F_DUPFD, 0);
  ::close(probe);
  return probe;
}

// Tries each typed read at the read position; true when one of them took the entry.
bool readAnyEntry(const quenda::Parcel& parcel) {
  int32_t number = 0;
  int64_t wide = 0;
  double real = 0;
  bool flag = false;
  std::vector<uint8_t> bytes;
  quenda::String16 text;
  std::optional<quenda::ObjectAddress> address;
  quenda::UniqueFd fd;
  if (parcel.readInt32(&number) == quenda::kOk || parcel.readString16(&text) == quenda::kOk ||
      parcel.readInterfaceToken(&text) == quenda::kOk ||
      parcel.readObjectAddress(&address) == quenda::kOk || parcel.readInt64(&wide) == quenda::kOk ||
      parcel.readDouble(&real) == quenda::kOk || parcel.readBool(&flag) == quenda::kOk ||
      parcel.readByteArray(&bytes) == quenda::kOk)
    return true;
  if (parcel.readFileDescriptor(&fd) == quenda::kOk) {
    check(fd.valid());
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int null_device = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Taken on every input: libFuzzer opens and closes files of its own between inputs.
  const int lowest_free = lowestFreeDescriptor(null_device);
  {
    // The first byte says how many descriptors arrived with the bytes that follow.
    const size_t attached = size > 0 ? data[0] % 4 : 0;
    const std::span<const uint8_t> bytes =
        size > 0 ? std::span<const uint8_t>(data + 1, size - 1) : std::span<const uint8_t>();
    std::vector<quenda::UniqueFd> descriptors;
    for (size_t i = 0; i < attached; ++i)
      descriptors.emplace_back(::fcntl(null_device, F_DUPFD_CLOEXEC, 0));

    quenda::Parcel parcel;
    parcel.setData(bytes);
    parcel.setFileDescriptors(std::move(descriptors));
    DiscardingOutput out;
    parcel.print(out, 0);
    (void)parcel.failure();
    std::vector<quenda::ParcelValue> values;
    (void)quenda::walkParcel(parcel, &values);

    // Walk the entries with every reader; each failed read must leave the position alone.
    for (int step = 0; step < 64 && parcel.readPosition() < parcel.dataSize(); ++step) {
      const size_t before = parcel.readPosition();
      if (readAnyEntry(parcel))
        continue;
      check(parcel.readPosition() == before);
      break;
    }
    const quenda::Parcel copy = parcel;
    check(copy.fileDescriptors().size() == parcel.fileDescriptors().size());
  }
  check(lowestFreeDescriptor(null_device) == lowest_free);
  return 0;
}
