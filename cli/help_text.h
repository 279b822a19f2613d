// The texts of --help and --version. Unlike the usage text they need no registry, and they
// may grow: scripts rely on the usage text, people read these.
#pragma once

#include "quenda/text_output.h"

namespace mardle {

// Every command, option and argument keyword on one screen, ending with a pointer to the
// manual page.
extern const char kHelpText[];

// "mardle VERSION\n".
void printVersion(quenda::TextOutput& out);

}  // namespace mardle
