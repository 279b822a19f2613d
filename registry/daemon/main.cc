// quenda-registryd: the registry daemon. Everything is in registrydMain.
#include "registry/daemon/registryd_main.h"

int main(int argc, char** argv) {
  return quenda::registrydMain(argc, argv);
}
