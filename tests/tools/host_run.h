// Runs the reference host tool's command line in-process, with its standard
// input given and its output and error streams captured.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "nlex/nlex_host.h"

namespace nlex::test {

struct HostRun {
    int status;
    std::string out;
    std::string err;
};

inline std::string hostContents(std::FILE *f) {
    std::string s;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

// `nlex ARGS...` with `input` as its standard input.
inline HostRun runHost(const std::vector<std::string> &args, const std::string &input = "") {
    std::vector<const char *> argv = {"nlex"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    std::FILE *in = std::tmpfile();
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    std::fputs(input.c_str(), in);
    std::rewind(in);
    const int status = nlexhost::run(static_cast<int>(argv.size()), argv.data(), in, out, err);
    std::fclose(in);
    return HostRun{status, hostContents(out), hostContents(err)};
}

}  // namespace nlex::test
