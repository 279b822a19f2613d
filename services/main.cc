// quenda-demo: the process entry; everything else is in demo_main.cc.
#include "services/demo_main.h"

int main(int argc, char** argv) {
  return quenda::demo::demoMain(argc, argv);
}
