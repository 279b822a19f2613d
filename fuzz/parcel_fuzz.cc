// Fuzzes parcel decoding: raw bytes as a received reply, read entry by entry as every type,
// then rendered as mardle renders a reply. A rejection is a fine answer; a crash is not.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "quenda/parcel.h"
#include "quenda/text_output.h"

namespace {

// Renders into nothing: only the decoding and escaping paths matter here.
class DiscardingOutput final : public quenda::TextOutput {
 public:
  void print(const char*, size_t length) override { total_ += length; }
  size_t total_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quenda::Parcel parcel;
  parcel.setData(std::span<const uint8_t>(data, size));
  DiscardingOutput out;
  parcel.print(out, 0);
  (void)parcel.failure();

  // Walk the entries with every reader; each failed read must leave the position alone.
  for (int step = 0; step < 64 && parcel.readPosition() < parcel.dataSize(); ++step) {
    const size_t before = parcel.readPosition();
    int32_t number = 0;
    quenda::String16 text;
    std::optional<quenda::ObjectAddress> address;
    if (parcel.readInt32(&number) == quenda::kOk)
      continue;
    if (parcel.readString16(&text) == quenda::kOk)
      continue;
    if (parcel.readInterfaceToken(&text) == quenda::kOk)
      continue;
    if (parcel.readObjectAddress(&address) == quenda::kOk)
      continue;
    if (parcel.readPosition() != before)
      __builtin_trap();
    break;
  }
  return 0;
}
