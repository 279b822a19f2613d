// --help and --version. The version comes from the project version through quenda/version.h,
// as it does for every other program of the project.
#include "cli/help_text.h"

#include "quenda/version.h"

namespace mardle {

// Adjacent literals join into one array, which runCommandLine prints whole with status 0 when
// --help is given, before any registry is reached. Each line carries its own newline, and option
// and keyword descriptions start in column 23 so that wrapped lines stay aligned. The --timeout
// forms restate what parseDuration accepts: the units ms, s and m, a bare number as seconds, and 0
// for no limit. The exit statuses restate the 0, 10 and 20 that mardleMain returns. The text is a
// plain literal, so a change to those rules has to be made here by hand.
const char kHelpText[] =
    "Usage: mardle [OPTION]... list\n"
    "       mardle [OPTION]... check SERVICE\n"
    "       mardle [OPTION]... call SERVICE CODE [ARGUMENT]...\n"
    "       mardle [OPTION]... call SERVICE METHOD [VALUE]...\n"
    "       mardle [OPTION]... describe SERVICE\n"
    "       mardle [OPTION]... dump SERVICE [ARG]...\n"
    "       mardle [OPTION]... status SERVICE\n"
    "       mardle [OPTION]... wait SERVICE\n"
    "       mardle [OPTION]... monitor [--payload] [SERVICE]...\n"
    "Lists the services of the quenda registry, checks a name, sends one transaction\n"
    "with typed arguments to a service and prints the reply, or has a service write its\n"
    "state into standard output (dump; each ARG is passed to it as a string). A service\n"
    "built from an interface definition can be described and called by method name; each\n"
    "VALUE is read as its parameter's type (a number, true|false, hex bytes, the text\n"
    "itself, null). wait blocks until a name is registered (status 10 when --timeout\n"
    "passes first); monitor prints names as they are registered and dropped, one line\n"
    "each, until it is stopped, and every call the named services serve (root's and\n"
    "your own services only), with --payload the parcels' bytes in hex. status tells\n"
    "who owns a name: user, pid and command line of the process that registered it,\n"
    "its endpoint, when, its descriptor, and whether it has a definition and a dump\n"
    "handler (status 10 when the name is not registered or its process has exited).\n"
    "\n"
    "Options, before the command:\n"
    "  -h, -?              print the short usage text (once the registry answers)\n"
    "      --help          print this help and exit\n"
    "      --version       print the version and exit\n"
    "      --json          print the result of list, check, call, describe or status as\n"
    "                      one JSON document\n"
    "      --timeout=DURATION\n"
    "                      limit each transaction to DURATION: 500ms, 2s, 1m, or 0 for no\n"
    "                      limit; a number alone is seconds. Overrides\n"
    "                      QUENDA_TRANSACTION_TIMEOUT_MS\n"
    "\n"
    "Arguments of call, appended to the send parcel in order:\n"
    "  i32 INT             a 32-bit integer\n"
    "  s16 STR             a UTF-16 string\n"
    "  null                a null object reference\n"
    "  intent KEY=VALUE... an intent record; keys: action, data, type, component,\n"
    "                      launchFlags, categories (names separated by ','). It takes every\n"
    "                      following argument that has a key\n"
    "  i64 N               a 64-bit integer\n"
    "  f64 X               a double; '.' is the decimal point in every locale\n"
    "  bool true|false     a boolean\n"
    "  bytes HEX           a byte array, two hex digits a byte\n"
    "  fd PATH|-|+         a file descriptor: PATH opened read-only, - standard input,\n"
    "                      + standard output\n"
    "The operands of i64, f64, bool, bytes and fd are read strictly: one that does not\n"
    "parse is an error, and nothing is sent.\n"
    "\n"
    "Exit status: 0 done; 10 command-line error, service that does not exist or did not\n"
    "answer, failed transaction, a dump that failed or that the service has no handler\n"
    "for, or a status of a name with no live owner or from a registry that keeps no\n"
    "owner records; 20 registry not reached or failing.\n"
    "Environment: QUENDA_REGISTRY (the registry socket), QUENDA_TRANSACTION_TIMEOUT_MS.\n"
    "See mardle(1).\n";

// Writes "mardle ", the project's version string and a newline to out, with no registry needed.
// runCommandLine tests --version before --help and before scan.error, so this line alone is
// printed with status 0 even when --help or a bad option such as --timeout=x is also given.
// Nothing here flushes out; mardleMain flushes aout after the run returns.
void printVersion(quenda::TextOutput& out) {
  out << "mardle " << quenda::kVersionString << "\n";
}

}  // namespace mardle
