// Which registry this process reaches. A program may choose one itself (mardle's --registry,
// --system and --user); without a choice QUENDA_REGISTRY names it, else the system registry
// does. defaultServiceManager() follows the choice in effect when it is called, so a program
// makes it before it first reaches the registry.
#pragma once

#include "quenda/string8.h"

namespace quenda {

enum class RegistryChoice {
  // QUENDA_REGISTRY when set and not empty (a privileged process ignores it), else kSystem.
  kDefault,
  // The packaged registry, /run/quenda/registry, whatever the environment says.
  kSystem,
  // The user's own registry, $XDG_RUNTIME_DIR/quenda/registry. There is none when
  // XDG_RUNTIME_DIR is not set (nor in a privileged process, which ignores it).
  kUser,
  // The endpoint given with the choice: an absolute socket path, or "@NAME" for NAME in the
  // abstract namespace, as QUENDA_REGISTRY takes it.
  kEndpoint,
};

// Makes choice the one in effect; endpoint is kept for kEndpoint only. Thread-safe.
void setRegistryChoice(RegistryChoice choice, const String8& endpoint = String8());

// The endpoint the choice in effect leads to. False when there is none, with *problem in the
// form "WHERE: why" (only kUser without XDG_RUNTIME_DIR). The endpoint is not checked here:
// defaultServiceManager() refuses one that is neither absolute nor abstract.
[[nodiscard]] bool registryEndpoint(String8* endpoint, String8* problem);

}  // namespace quenda
