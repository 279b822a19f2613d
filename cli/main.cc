// The mardle binary: the entry, linked with the runtime that reaches the real registry.
#include "cli/mardle_main.h"

int main(int argc, char** argv) {
  return mardle::mardleMain(argc, argv);
}
