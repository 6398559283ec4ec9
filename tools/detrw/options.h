// Command-line training options shared by nlex-detr and nlex-detr-eval.
#pragma once

#include <cstdlib>
#include <string>

#include "detrw/detrw.h"

namespace detrw {

// Reads a "--NAME VALUE" or "--NAME" training option at argv[*pAt]
// (advancing past it); false when argv[*pAt] is none or its value is bad.
inline bool trainOption(int argc, char **argv, int *pAt, TrainOptions *pOptions) {
    const std::string name = argv[*pAt];
    if (name == "--vowels") {
        pOptions->vowelSets = true;
        return true;
    }
    if (name == "--skip-unaligned") {
        pOptions->skipUnaligned = true;
        return true;
    }
    int *pValue = name == "--context"          ? &pOptions->contextWidth
                  : name == "--history"        ? &pOptions->historyWidth
                  : name == "--min-count"      ? &pOptions->minCount
                  : name == "--alternatives"   ? &pOptions->maxAlternatives
                  : name == "--cost-step"      ? &pOptions->costStep
                                               : nullptr;
    if (pValue == nullptr || *pAt + 1 >= argc) return false;
    char *pEnd = nullptr;
    const long v = std::strtol(argv[*pAt + 1], &pEnd, 10);
    if (pEnd == argv[*pAt + 1] || *pEnd != '\0' || v < 0 || v > 1000000) return false;
    *pValue = static_cast<int>(v);
    ++*pAt;
    return true;
}

// The options a real language is trained with.
inline TrainOptions languageOptions() {
    TrainOptions o;
    o.contextWidth = 4;
    o.historyWidth = 2;
    o.minCount = 8;
    o.costStep = 10;
    o.vowelSets = true;
    o.skipUnaligned = true;
    return o;
}

}  // namespace detrw
