// quenda-session's entry: run one command with a private registry. Returns the command's exit
// status (128+N when signal N killed it), or 127 when the command or the registry could not be
// started or the command line is wrong.
#pragma once

namespace quenda {

int sessionMain(int argc, char** argv);

}  // namespace quenda
