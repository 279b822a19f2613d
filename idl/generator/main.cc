// quenda-idl: the interface definition generator.
#include "idl/generator/idl_tool_main.h"

int main(int argc, char** argv) {
  return quenda::idl::idlToolMain(argc, argv);
}
