// quenda-demo: one process hosting the demo services (see README.md). It registers them
// with the registry of its environment, prints "ready" on standard output, and serves
// until SIGTERM or SIGINT. Exit status: 0 after a signal or --help, 1 when the registry
// cannot be reached or a name is refused, 2 for a bad command line.
#pragma once

namespace quenda::demo {

int demoMain(int argc, char** argv);

}  // namespace quenda::demo
