// The one text that names a caller in logs.
#include "quenda/caller_text.h"

namespace quenda {

std::string describeCaller(const CallerIdentity& caller) {
  return "uid " + std::to_string(caller.uid) + " pid " + std::to_string(caller.pid);
}

}  // namespace quenda
