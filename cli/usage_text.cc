// Printing the usage text: one write of the whole text, with no newline added.
#include "cli/usage_text.h"

namespace mardle {

void printUsage(quenda::TextOutput& out) {
  out << kUsageText;
}

}  // namespace mardle
