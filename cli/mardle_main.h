// The entry of mardle, shared by the binary's main and by the tests that run the tool in
// process.
#pragma once

namespace mardle {

// Runs one command line and returns the exit status (0, 10 or 20). aout is flushed before it
// returns. May be called more than once in a process: the option scan starts afresh each time.
int mardleMain(int argc, char** argv);

}  // namespace mardle
