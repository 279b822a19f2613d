// The registry daemon's entry: parse the options, claim the socket, serve until SIGTERM or
// SIGINT, remove the socket. Returns the exit status: 0 after a clean stop, 1 when it cannot
// start or serve, 2 for a bad command line.
#pragma once

namespace quenda {

int registrydMain(int argc, char** argv);

}  // namespace quenda
