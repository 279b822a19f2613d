// Fuzzes the interface definition parser, which also reads describe replies from other
// processes. What it accepts must print without a control byte (the canonical text is what
// `mardle describe` shows) and must read back from that text as the same definition.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "idl/definition_parser.h"
#include "idl/definition_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quenda::idl::InterfaceDefinition definition;
  std::string error;
  if (!quenda::idl::parseDefinition(text, "fuzz", &definition, &error))
    return 0;
  const std::string canonical = quenda::idl::definitionText(definition);
  for (const char c : canonical) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7f)
      __builtin_trap();
  }
  quenda::idl::InterfaceDefinition again;
  if (!quenda::idl::parseDefinition(canonical, "canonical", &again, &error) ||
      !(again == definition))
    __builtin_trap();
  return 0;
}
