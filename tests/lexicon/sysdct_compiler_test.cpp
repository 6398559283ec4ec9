// The dictionary compiler refuses what the format cannot hold.
#include "dictc/dictc.h"

#include <gtest/gtest.h>

namespace dictc {
namespace {

TEST(DictCompiler, RefusesInputTheFormatCannotHold) {
    Options evenMul;
    evenMul.keyMul = 2;
    // Used with the key "ka" below, where the last byte is the one that collides, not the first.
    Options eokHit;
    eokHit.endOfKey = 'a';
    // The range takes in the letters of the value "abc" that is paired with it.
    Options refHit;
    refHit.refLow = 'a';
    refHit.refHigh = 'z';
    struct Case {
        const char *what;
        std::vector<Dictionary> dicts;
        std::vector<Block> blocks;
    };
    // The explicit length 3 keeps the zero byte inside "a\0b"; built from the literal alone, the
    // string would stop after "a" and hold no end code.
    const Case cases[] = {
        {"no keys", {{"d", {}, {}}}, {}},
        {"an empty key", {{"d", {{"", "v"}}, {}}}, {}},
        {"a duplicate key", {{"d", {{"k", "v"}, {"k", "w"}}, {}}}, {}},
        {"an empty value", {{"d", {{"k", ""}}, {}}}, {}},
        {"a value byte equal to the end code", {{"d", {{"k", std::string("a\0b", 3)}}, {}}}, {}},
        {"a value byte among the reference codes", {{"d", {{"k", "abc"}}, refHit}}, {}},
        {"a key byte mapped to the end of key", {{"d", {{"ka", "v"}}, eokHit}}, {}},
        {"an even key-map multiplier", {{"d", {{"k", "v"}}, evenMul}}, {}},
        {"two items of one name", {{"d", {{"k", "v"}}, {}}}, {{"d", "block"}}},
        {"an empty item name", {{"", {{"k", "v"}}, {}}}, {}},
    };
    for (const Case &c : cases) {
        // Declared afresh for each case, so a message left by an earlier refusal cannot satisfy
        // the check that error is filled.
        Entry e;
        std::string error;
        EXPECT_FALSE(compile(c.dicts, c.blocks, &e, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // The accepted counterpart: a block may have an empty body, though a key may not have an empty
    // value, and its name differs from the dictionary's.
    Entry e;
    std::string error;
    EXPECT_TRUE(compile({{"d", {{"k", "v"}}, {}}}, {{"b", ""}}, &e, &error)) << error;
}

}  // namespace
}  // namespace dictc
