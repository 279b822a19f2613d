// quenda-session: runs one command with a private registry. Everything is in sessionMain.
#include "session/session_main.h"

int main(int argc, char** argv) {
  return quenda::sessionMain(argc, argv);
}
