// quenda-idl's entry: reads one interface definition file and writes the C++ header for it.
#pragma once

namespace quenda::idl {

// quenda-idl [-o HEADER] FILE: writes the header to HEADER (replaced only once whole), or to
// standard output. Returns 0, 1 when the file cannot be read, does not parse or cannot be
// generated (one line "FILE:LINE: reason" or "quenda-idl: ..." on standard error), 2 for a
// wrong command line.
int idlToolMain(int argc, char** argv);

}  // namespace quenda::idl
