// nlex-udict: compiles a user-dictionary source (docs/udict.md) into a
// compressed user dictionary file or, with --edct, an editable one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "udict/udict.h"

namespace {

// Reads the command line into udict::Options and two operands, has udict::compileFile do the work,
// and reports the outcome. Each argument is an operand, a switch or an option that takes the next
// argument as its value, and anything that does not fit ends in usage. The exit status is 0 for
// success or requested help, 1 for a failed compilation and 2 for wrong usage. Whether the options
// go together is judged only after the loop, so their order does not matter.
int usage(FILE *out) {
    fprintf(out,
            "usage: nlex-udict [options] SOURCE OUT\n"
            "  --edct  (an editable dictionary; takes only --no-checks)\n"
            "  --no-chains --no-small-links --no-absolute-links --no-escaped-links\n"
            "  --link-shift N (0-7)  --group-sizes 2|4  --tree-width 8|16\n"
            "  --address-width N (0-32)  --terminator-high  --no-checks  --report\n");
    return out == stdout ? 0 : 2;
}

// The whole text must be a number no greater than max: "7x" stops before the NUL, and an empty
// text has no digits. On failure *pValue keeps its value, so a default stays in place.
bool number(const char *text, uint32_t max, uint32_t *pValue) {
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    if (end == text || *end != '\0' || v > max) return false;
    *pValue = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    udict::Options options;
    bool report = false;
    bool coding = false;  // a cdct coding option or --report was given
    const char *operands[2] = {nullptr, nullptr};
    int count = 0;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // An option that needs a value but comes last matches no branch below and ends in usage.
        bool more = i + 1 < argc;
        if (a == "-h" || a == "--help") return usage(stdout);
        if (a.empty() || a[0] != '-') {
            if (count == 2) return usage(stderr);
            operands[count++] = argv[i];
            continue;
        }
        if (a == "--edct") {
            options.kind = udict::Kind::Edct;
            continue;
        }
        if (a == "--no-checks") {
            options.checks = false;
            continue;
        }
        // The two switches that also suit an editable dictionary have left the loop body by now,
        // so whatever gets here counts as a coding option.
        coding = true;
        if (a == "--no-chains")
            options.chains = false;
        else if (a == "--no-small-links")
            options.smallLinks = false;
        else if (a == "--no-absolute-links")
            options.absoluteLinks = false;
        else if (a == "--no-escaped-links")
            options.escapedLinks = false;
        else if (a == "--terminator-high")
            options.keyTerminatorHigh = true;
        else if (a == "--report")
            report = true;
        else if (a == "--link-shift" && more) {
            // The increment consumes the value, so the loop does not take it for an operand.
            if (!number(argv[++i], 7, &options.linkShift)) return usage(stderr);
        } else if (a == "--group-sizes" && more) {
            if (!number(argv[++i], 4, &options.groupSizeBytes)) return usage(stderr);
        } else if (a == "--tree-width" && more) {
            if (!number(argv[++i], 16, &options.treeWidth)) return usage(stderr);
        } else if (a == "--address-width" && more) {
            if (!number(argv[++i], 32, &options.addressWidth)) return usage(stderr);
        } else
            return usage(stderr);
    }
    // The coding options shape a cdct only.
    if (count != 2 || (coding && options.kind == udict::Kind::Edct)) return usage(stderr);
    udict::Report result;
    std::string error;
    if (!udict::compileFile(operands[0], operands[1], options, &result, &error)) {
        fprintf(stderr, "nlex-udict: %s\n", error.c_str());
        return 1;
    }
    // Printed only after success and to stdout, while error messages go to stderr.
    if (report) fputs(udict::describe(result).c_str(), stdout);
    return 0;
}
