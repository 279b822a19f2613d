// Bytes as lower-case hex digits, two a byte: how byte arrays read on a terminal, in JSON and
// in trace lines alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quenda {

std::string hexText(std::span<const uint8_t> bytes);

}  // namespace quenda
