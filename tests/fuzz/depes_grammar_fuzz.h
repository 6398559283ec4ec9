// The body of the grammar-file fuzz target and its seeds, shared by the
// libFuzzer target (fuzz_depes_grammar.cpp) and the gtest that runs it over
// seeded mutations in every build.
//
// One input is one package entry: the header check, the load of "fe_depes"
// and, when it loads, a walk over every table the loaded grammar points at,
// so that a table the reader let through that reaches outside the entry is
// caught by AddressSanitizer. The entry is an exact-size copy.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "depesasm/depesasm.h"
#include "engine/package.h"
#include "fe/depes_grammar.h"
#include "runtime/heap.h"

namespace nlex::fuzz {

inline void *fuzzAlloc(void *, size_t size) { return std::malloc(size); }
inline void *fuzzCalloc(void *, size_t count, size_t size) { return std::calloc(count, size); }
inline void *fuzzRealloc(void *, void *p, size_t size) { return std::realloc(p, size); }
inline void fuzzFree(void *, void *p) { std::free(p); }

// Reads every byte of every table; the sum keeps the reads.
inline uint32_t walkGrammar(const DepesGrammar &g) {
    uint32_t sum = 0;
    for (uint32_t k = 1; k <= g.ruleSetCount; ++k) {
        sum += g.pRuleSetKinds[k - 1] + static_cast<uint32_t>(std::strlen(g.ppRuleSetNames[k - 1]));
        sum += depes_FirstRule(&g, k) + depes_LastRule(&g, k);
    }
    for (uint32_t r = 1; r <= g.ruleCount; ++r) {
        const uint32_t offset = depes_RuleOffset(&g, r);
        sum += g.pBytecode[offset - 1] + g.pBytecode[offset];
        sum += g.pMinLeft[r - 1] + g.pMinRight[r - 1] + g.pReplacementLength[r - 1] + g.pSkipAfter[r - 1] +
               g.pGroupExtent[r - 1] + g.pRequired1[r - 1] + g.pRequired2[r - 1];
    }
    const uint64_t rows = uint64_t{g.classCount} * 162;
    for (uint64_t i = 0; i < rows; ++i) sum += g.pClasses[i];
    for (uint64_t i = 0; i < uint64_t{g.orderedSetCount} * 162; ++i) {
        sum += g.pSetMembership[i];
        if (g.pSetMembership[i] == 1) sum += g.pSetMembers[(i / 162) * g.orderedSetWidth + g.pSetIndex[i] - 1];
    }
    for (uint32_t v = 0; v < g.variableCount; ++v) sum += g.pVariables[2 * v] + g.pVariables[2 * v + 1];
    for (uint32_t i = 0; i < g.bytecodeSize; ++i) sum += g.pBytecode[i];
    const uint8_t *pIndices = nullptr;
    uint32_t count = 0;
    if (depes_FindSequence(&g, "\x7F", &pIndices, &count) == kOk)
        for (uint32_t i = 0; i < count; ++i) sum += pIndices[i];
    return sum;
}

// 1 when the input loaded as a grammar, else 0.
inline int fuzzDepesGrammar(const uint8_t *pData, size_t size) {
    if (size == 0 || size > 0xFFFFFFFFu) return 0;
    const HostMemoryInterface memory{&fuzzAlloc, &fuzzCalloc, &fuzzRealloc, &fuzzFree};
    Heap *pHeap = nullptr;
    if (heap_Open(&memory, nullptr, &pHeap) != kOk) return 0;
    auto *pCopy = static_cast<uint8_t *>(std::malloc(size));
    std::memcpy(pCopy, pData, size);
    char name[] = "depes_enu_std";
    PackageEntry entry{name, pCopy, static_cast<uint32_t>(size)};
    ServiceContext context{kTagContext, pHeap, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    BrokerPackage package{&context, nullptr, &entry, 1};
    context.pPackage = &package;
    int loaded = 0;
    PackageEntry *pEntry = nullptr;
    uint32_t directorySize = 0;
    if (depes_CheckHeader(&package, nullptr, "depes/enu/std", &pEntry, &directorySize) == kOk) {
        DepesGrammar grammar{};
        grammar.pHeap = pHeap;
        if (depes_LoadGrammar(&grammar, &package, pEntry, directorySize, kDepesBlobName) == kOk) {
            volatile uint32_t sink = walkGrammar(grammar);
            (void)sink;
            loaded = 1;
            depes_FreeGrammar(&grammar);
        }
        brk_DataClose(&package, pEntry);
    }
    std::free(pCopy);
    heap_Close(pHeap);
    return loaded;
}

// Grammar files written by the assembler from sources that use every
// table.
inline std::vector<std::vector<uint8_t>> depesFuzzSeeds() {
    const char *const sources[] = {
        "layers 1\nruleset r 0\nrule 1 0 0 : a : : : b b\nend\nsequence m r\n",
        "layers 4\nclass V a e i\nclass D 0 1\nset O x y z\nvar A any\nvar B class D\nvar C set O\n"
        "ruleset main 0\n  rule 1 0 0 : a : x : : b\n  switch 2 2\n  rule 5 1 2 skip 1 : @V $A : opt{ x } : "
        "alt{ a | b } : call dict\nend\nruleset sub 2\n  group 9 0 0\n    rule : q ^O : : try1,3{ @D } : r\n"
        "    rule : rep0,2 !@V toend : : : keep\n  endgroup\nend\nruleset dict 3\nend\nruleset - 6\nend\n"
        "ruleset x 0\nend\nsequence global main sub\nsequence partofspeech 1 2 3 4\n",
        "layers 2\nruleset r 0\nraw 7 0 0 0 0 1 97 14 : 61 FF FF FF 62 FF\nend\nsequence abcd 1\n",
    };
    std::vector<std::vector<uint8_t>> out;
    for (const char *pSource : sources) {
        std::vector<uint8_t> file;
        std::string error;
        if (depesasm::assemble(pSource, &file, &error)) out.push_back(std::move(file));
    }
    return out;
}

}  // namespace nlex::fuzz
