// nlex: the library's reference host on the command line (nlex_host.h).
#include <cstdio>

#include "nlex/nlex_host.h"

int main(int argc, char **argv) { return nlexhost::run(argc, argv, stdin, stdout, stderr); }
