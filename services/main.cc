// quenda-demo: the process entry; everything else is in demo_program.cc.
#include "services/demo_program.h"

int main(int argc, char** argv) {
  return quenda::demo::runDemo(argc, argv);
}
