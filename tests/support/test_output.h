// Test helpers: a TextOutput that collects what is printed, a parcel's rendering as a string,
// and raw parcel bytes assembled from little-endian words.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "quenda/parcel.h"
#include "quenda/text_output.h"

namespace quenda::test_support {

class StringOutput final : public TextOutput {
 public:
  void print(const char* text, size_t length) override { text_.append(text, length); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

inline std::string render(const Parcel& parcel) {
  StringOutput out;
  parcel.print(out);
  return out.text();
}

inline std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> bytes;
  for (const uint32_t value : values) {
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
  return bytes;
}

}  // namespace quenda::test_support
