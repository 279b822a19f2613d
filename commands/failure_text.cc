// Failure words: the platform's status texts, with a number for the statuses it does not name,
// so that a peer's odd status is still told exactly.
#include "commands/failure_text.h"

#include <cstring>

namespace mardle {

std::string failureText(quenda::status_t status) {
  const char* text = quenda::statusToString(status);
  if (std::strcmp(text, "unknown status") == 0)
    return "status " + std::to_string(status);
  return text;
}

std::string registryFailureMessage(quenda::status_t status) {
  return "The service manager failed: " + failureText(status);
}

}  // namespace mardle
