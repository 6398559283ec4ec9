// The reference host of the library: the command-line tool `nlex`.
//
//   nlex PACKAGE [-s NAME=VALUE]... [-r CONTENT-TYPE FILE]... [-v LEVEL] [--] [TEXT...]
//   nlex -h | --help
//
// It opens an engine on the language data package PACKAGE, sets each
// parameter NAME to VALUE, loads each FILE as a resource of CONTENT-TYPE,
// and transcribes each TEXT argument or, without TEXT, each non-empty line
// of standard input, as one request each: a request carries one sentence
// (the engine refuses a text that yields a second one). For each text it
// prints the normalised orthography and the N-best transcriptions with
// their costs:
//
//   orthography: two words
//   1 cost 0: #tu_w3dz#
//   2 cost 1: #tu_w3ds#
//
// Every argument that starts with '-' is an option, wherever it stands,
// until "--"; the other arguments are PACKAGE and TEXT. An empty TEXT
// argument ("") is an empty request, handed to the library as it is (which
// refuses it); only a command line without TEXT reads standard input.
// -v LEVEL, a whole decimal number, prints the library's diagnostics up to
// that level (2 timing, 3 warnings, 4 traces). -h or --help prints the usage
// on standard output.
//
// Every error report the library sends to the log interface is printed
// with its message id, text, severity and key/value pairs, a failing call
// with its result code and the name of its condition, and a failed
// nlex_Open also with what the code most likely means for the package. The
// exit status is 0 when every call succeeded (and for -h), 1 when one
// failed and 2 for a wrong command line (an unknown option, a missing
// operand or option argument, a malformed -s or -v), which also prints the
// usage on the error stream.
//
// nlex_host.cpp is written to be read: it is the shortest complete example
// of embedding the library (memory, lock and log callbacks, a package
// stream, parameters, resources, requests and freeing their results).
#pragma once

#include <cstdio>

namespace nlexhost {

// The tool's main program over the given files; returns the exit status.
int run(int argc, const char *const *argv, std::FILE *in, std::FILE *out, std::FILE *err);

}  // namespace nlexhost
