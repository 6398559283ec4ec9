// One small SYS_DCT entry written out byte by byte, so that the reader is
// held to the stored layout itself and not only to what the compiler writes.
//
// Keys and symbols ('a' = 1, 'b' = 2, 'c' = 3, end of key = 0), by rank:
//   0 "a"   -> "dogs"      3 "ac" -> "cat\x81"
//   1 "ab"  -> "dogz"      4 "bc" -> "dogma"
//   2 "abc" -> "dogmx"
// Trie (bit positions in the index section):
//   A @2  root of 'a': branch of 3: end of key; 2 (inline -> B, 2 keys); 3 (raw -> E)
//   B @20 branch of 2: end of key; 3 (coded pointer -> C)
//   C @27 branch of 1: end of key
//   E @29 branch of 1: end of key
//   D @31 root of 'b' (through the fallback start): chain of 2: 3, end of key
#include "lexicon/sysdct_test_util.h"

namespace nlex::test {
namespace {

// clang-format off
const std::vector<uint8_t> kTinyEntry = {
    // ---- entry header (40 bytes)
    0xFF, 0xFE, 0x00, 0x00,                          //   0 byte-order mark 0x0000FEFF
    'T', 'a', 'L', 'v', 'O', 'r', 'I', 'n',          //   4 vendor tag, any case
    'S', 'Y', 'S', '_', 'D', 'C', 'T', 0,            //  12 type
    60, 0, 0, 0,                                     //  20 end of the directory
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //  24 not read
    // ---- directory (40..59)
    'T', 'i', 'n', 'y', 0, 0, 0, 0,                  //  40 "Tiny", NUL, padding to 48
    60, 0, 0, 0,                                     //  48 its offset: 60
    'b', 'l', 'k', 0,                                //  52 "blk", NUL (ends at 56)
    60, 1, 0, 0,                                     //  56 its offset: 316
    // ---- sub-dictionary "Tiny" at 60: header (region offsets below)
    224, 0, 0, 0,        //   0 L: header region of 224 bytes
    'a', 'c',            //   4 lowest, highest key byte
    0x80, 0x81,          //   6 lowest, highest pair code
    0x00,                //   8 value end code
    ',',                 //   9 value separator
    0x90, 0x92,          //  10 lowest, highest reference code
    8,                   //  12 pointer width
    2,                   //  13 count width (<= 16: a u16 per leaf)
    0,                   //  14 pointer shift
    0,                   //  15 alignment mask of inline nodes
    0,                   //  16 end-of-key symbol
    7,                   //  17 bit of the fallback start
    1,                   //  18 pointer threshold
    4,                   //  19 value-offset width
    0, 0,                //  20 not read
    3, 0,                //  22 maximum key length
    3, 0,                //  24 largest branch child count
    6, 0,                //  26 root of tree 1 (child counts)
    2, 0,                //  28 root of tree 2 (symbols)
    4, 0,                //  30 root of tree 3 (symbol steps)
    0, 0,                //  32 root of tree 4 (key counts): a leaf
    4, 0,                //  34 root of tree 5 (pointers)
    7, 0,                //  36 entries of symbol table 1
    3, 0,                //  38 entries of symbol table 2
    5, 0,                //  40 entries of symbol table 3
    1, 0,                //  42 words of symbol table 4
    0, 0,                //  44 not read
    2, 0,                //  46 number of first symbols
    5, 0,                //  48 maximum value length
    3, 0,                //  50 node window
    12, 0,               //  52 value window
    1, 0,                //  54 offset window
    3, 0, 0, 0,          //  56 byte of the fallback start (3 * 8 + 7 = bit 31)
    5, 0, 0, 0,          //  60 index section size
    17, 0, 0, 0,         //  64 value section size
    3, 0, 0, 0,          //  68 offset section size
    // tables
    1, 2, 3, 0,                          //  72 key map 'a'..'c' -> 1, 2, 3; padding
    'o', 'g', 0, 0,                      //  76 pairs: 0x80 = "og", 0x81 literal
    1, 2, 0, 0,                          //  80 first symbols; padding
    2, 0, 0, 0,  0, 0, 0, 0,             //  84 starts: 'a' at bit 2; 'b' 0 = fallback
    4, 0, 0, 0,  1, 0, 0, 0,             //  92 keys per first symbol
    // tree 1: leaves 0-3 (n = 1, 2, 3, 5); 4 = {2, 3}; 5 = {1, 4}; 6 = {0, 5}
    // codes: n=1 "1", n=2 "01", n=3 "001", n=5 "000"
    0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  // 100
    2, 0, 3, 0,  1, 0, 4, 0,  0, 0, 5, 0,
    // tree 2: leaves 0, 1 (symbols 0, 3); 2 = {0, 1}: symbol 0 "1", 3 "0"
    0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  0, 0, 1, 0,                            // 128
    // tree 3: leaves 0-2 (steps 1, 2, 3); 3 = {1, 2}; 4 = {0, 3}: 1 "1", 2 "01", 3 "00"
    0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  1, 0, 2, 0,  0, 0, 3, 0,  // 140
    // tree 4: a single leaf, no bits
    0xFF, 0xFF, 0, 0,                                                            // 160
    // tree 5: leaves 0-2 (raw, inline, 27); 3 = {1, 2}; 4 = {0, 3}: raw "1", inline "01", 27 "00"
    0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  1, 0, 2, 0,  0, 0, 3, 0,  // 164
    1, 0, 2, 0, 3, 0, 5, 0, 0, 0, 0, 0, 0, 0,  0, 0,  // 184 symbol table 1 (u16 child counts); padding
    0, 3, 0, 0,                                       // 200 symbol table 2; padding
    1, 2, 3, 0, 0, 0, 0, 0,                           // 204 symbol table 3; padding
    2, 0, 0, 0,                                       // 212 symbol table 4: count 2; padding
    0, 1, 27, 0, 0, 0, 0, 0,                          // 216 symbol table 5: 8-bit fields 0, 1, 27
    // ---- index section at 60 + 224 = 284 (bits from each byte's lowest up)
    //  bit  0-1  unused
    //  A    2-4 n=3 "001" | 5 end of key "1" | 6-7 step 2 "01" | 8-9 inline "01" |
    //       10 step 1 "1" | 11 raw "1" | 12-19 position 29, lowest bit first
    //  B   20-21 n=2 "01" | 22 end of key "1" | 23-24 step 3 "00" | 25-26 coded "00" (27)
    //  C   27 n=1 "1" | 28 end of key "1"
    //  E   29 n=1 "1" | 30 end of key "1"
    //  D   31-33 n=5 "000" (chain of 5 - 3 = 2) | 34 symbol 3 "0" | 35 end of key "1"
    0xB0, 0xDE, 0x61, 0x78, 0x08,
    0, 0, 0,                                          // padding to a multiple of 4
    // ---- value section at 292
    0x91, 'z',             //  0 "dogz": borrows 3 (0x91 <= 0x92, 0x91: skipped to the end code)
    0x92, 'x',             //  2 "dogmx": borrows 4 from the next value
    0x91, 'm', 'a',        //  4 "dogma": borrows 3 after the end code
    0x00,                  //  7 end code
    'd', 0x80, 's', 0x00,  //  8 "dogs"
    'c', 'a', 't', 0x81, 0x00,  // 12 "cat\x81": 0x81 is a literal pair code
    0, 0, 0,               // padding
    // ---- offset section at 312: 4-bit fields, most significant bit first, by rank
    0x80, 0x2C, 0x40,      // 8, 0, 2, 12, 4
    0,                     // padding
    // ---- block "blk" at 316
    3, 0, 0, 0, 'x', 'y', 'z',
};
// clang-format on

TEST(SysDctLayout, HandAssembledEntryReadsAsWritten) {
    MemoryEntry m(kTinyEntry);
    SubDict d{};
    ASSERT_EQ(openCore(m, "TINY", &d), kOk);
    EXPECT_EQ(d.indexStart, 284u);
    EXPECT_EQ(d.valueStart, 292u);
    EXPECT_EQ(d.offsetStart, 312u);
    struct Case {
        const char *key;
        const char *value;  // null: not found
    };
    const Case cases[] = {
        {"a", "dogs"}, {"ab", "dogz"}, {"abc", "dogmx"}, {"ac", "cat\x81"}, {"bc", "dogma"},
        {"b", nullptr},    // the chain needs both of its symbols
        {"abcc", nullptr}, // longer than the maximum key length
        {"acc", nullptr},  {"ba", nullptr}, {"bcc", nullptr}, {"c", nullptr}, {"ad", nullptr},
    };
    for (const Case &c : cases) {
        Found f = lookupCore(m, d, c.key);
        EXPECT_EQ(f.found, c.value != nullptr) << c.key;
        if (c.value != nullptr) {
            EXPECT_EQ(f.value, c.value) << c.key;
        }
    }
    uint32_t blk = 0;
    ByteWindow dir = m.window(40, 20);
    EXPECT_EQ(sysdct_FindInDirectory(dir, "BLK", &blk), kOk);
    EXPECT_EQ(blk, 316u);
    m.mapper().unmap(&m, dir);
    closeCore(m, &d);
}

// A second entry for the pointer shift, the inline alignment, a chain that
// ends with a pointer and key counts wider than 16 bits (packed).
//   keys by rank: 0 "abc" -> "one", 1 "abd" -> "two", 2 "b" -> "three"
//   symbols: 'a' = 10, 'b' = 20, 'c' = 30, 'd' = 40, end of key = 0
//   R  @7  root of 'a': chain of 1 (20), inline pointer -> X at the next even bit
//   X  @14 branch of 2: 30 (raw pointer 14 << 1 -> Y, count 1); step 10 = 40 (coded 15 << 1 -> Z)
//   Y  @28, Z @30, B @32 (root of 'b'): branch of 1: end of key
// clang-format off
const std::vector<uint8_t> kWideEntry = {
    0xFF, 0xFE, 0, 0,  'T', 'A', 'L', 'V', 'O', 'R', 'I', 'N',  'S', 'Y', 'S', '_', 'D', 'C', 'T', 0,
    52, 0, 0, 0,                                     //  20 end of the directory
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //  24 not read
    'W', 'i', 'd', 'e', 0, 0, 0, 0,  52, 0, 0, 0,    //  40 "Wide" at 52
    // ---- sub-dictionary at 52
    200, 0, 0, 0,      //   0 L
    'a', 'd',          //   4 key bytes
    0x80, 0x80,        //   6 one pair code, a literal
    0, '|',            //   8 end code, separator
    1, 0,              //  10 no reference codes (lowest above highest)
    6,                 //  12 pointer width
    17,                //  13 count width: packed fields
    1,                 //  14 pointer shift
    1,                 //  15 inline nodes start at even bit numbers
    0, 0,              //  16 end of key, fallback bit
    2,                 //  18 pointer threshold
    4,                 //  19 value-offset width
    0, 0,  3, 0,  2, 0,                   //  20 -, maximum key length, largest branch
    4, 0,  4, 0,  0, 0,  0, 0,  4, 0,     //  26 roots of trees 1-5
    5, 0,  5, 0,  1, 0,  2, 0,  0, 0,     //  36 entries of symbol tables 1-3, words of 4, -
    2, 0,  5, 0,  3, 0,  6, 0,  1, 0,     //  46 first symbols, maximum value length, windows
    0, 0, 0, 0,                           //  56 fallback byte
    5, 0, 0, 0,  14, 0, 0, 0,  2, 0, 0, 0,  //  60 section sizes
    10, 20, 30, 40,                       //  72 key map
    0, 0, 0, 0,                           //  76 pair table; padding
    10, 20, 0, 0,                         //  80 first symbols; padding
    7, 0, 0, 0,  32, 0, 0, 0,             //  84 starts (no shift: bit positions)
    2, 0, 0, 0,  1, 0, 0, 0,              //  92 keys per first symbol
    // tree 1: leaves n = 1, 2, 3; 3 = {1, 2}; 4 = {0, 3}: n=1 "1", n=2 "01", n=3 "00"
    0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  1, 0, 2, 0,  0, 0, 3, 0,  // 100
    // tree 2: leaves 0, 20, 30, same shape: 0 "1", 20 "01", 30 "00"
    0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  1, 0, 2, 0,  0, 0, 3, 0,  // 120
    0xFF, 0xFF, 0, 0,                     // 140 tree 3: one leaf (step 10)
    0xFF, 0xFF, 0, 0,                     // 144 tree 4: one leaf (count 1)
    // tree 5: leaves raw, inline (2), 15, same shape: raw "1", inline "01", 15 "00"
    0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  0xFF, 0xFF, 0, 0,  1, 0, 2, 0,  0, 0, 3, 0,  // 148
    1, 0, 2, 0, 3, 0, 0, 0, 0, 0,  0, 0,  // 168 symbol table 1; padding
    0, 20, 30, 0, 0,  0, 0, 0,            // 180 symbol table 2; padding
    10, 0, 0, 0,                          // 188 symbol table 3; padding
    1, 0, 0, 0,                           // 192 symbol table 4: one 17-bit field, 1
    0x80, 0xF0, 0, 0,                     // 196 symbol table 5: 6-bit fields 0, 2, 15
    // ---- index section (bits from each byte's lowest up)
    //  R  7-8 n=3 "00" | 9-10 symbol 20 "01" | 11-12 inline "01" | 13 skipped to an even bit
    //  X  14-15 n=2 "01" | 16-17 symbol 30 "00" | 18 raw "1" | 19-24 14, lowest bit first |
    //     (count: one leaf, no bits) | (step: one leaf, no bits) | 25-26 coded "00" | 27 unused
    //  Y  28-29 "1" "1" | Z 30-31 "1" "1" | B 32-33 "1" "1"
    0x00, 0x94, 0x74, 0xF0, 0x03,  0, 0, 0,
    // ---- values
    'o', 'n', 'e', 0,  't', 'w', 'o', 0,  't', 'h', 'r', 'e', 'e', 0,  0, 0,
    // ---- offsets: 0, 4, 8 in 4-bit fields, most significant bit first
    0x04, 0x80,
};
// clang-format on

TEST(SysDctLayout, ShiftedPointersAlignmentAndWideCounts) {
    MemoryEntry m(kWideEntry);
    SubDict d{};
    ASSERT_EQ(openCore(m, "wide", &d), kOk);
    struct Case {
        const char *key;
        const char *value;
    };
    const Case cases[] = {{"abc", "one"}, {"abd", "two"}, {"b", "three"}, {"a", nullptr},   {"ab", nullptr},
                          {"abb", nullptr}, {"bb", nullptr},  {"ba", nullptr}, {"abcd", nullptr}};
    for (const Case &c : cases) {
        Found f = lookupCore(m, d, c.key);
        EXPECT_EQ(f.found, c.value != nullptr) << c.key;
        if (c.value != nullptr) {
            EXPECT_EQ(f.value, c.value) << c.key;
        }
    }
    closeCore(m, &d);
}

// The compiler, given the same dictionary, writes an entry the reader
// answers in the same way.
TEST(SysDctLayout, CompilerAgreesWithTheHandAssembledEntry) {
    dictc::Options o;
    o.pairLow = 0x80;
    o.pairHigh = 0x81;
    o.refLow = 0x90;
    o.refHigh = 0x92;
    o.fallbackStart = true;
    dictc::Entry e = compileOrFail(
        {{"Tiny", {{"a", "dogs"}, {"ab", "dogz"}, {"abc", "dogmx"}, {"ac", "cat\x81"}, {"bc", "dogma"}}, o}});
    MemoryEntry tiny(kTinyEntry), compiled(e.bytes);
    SubDict dt{}, dc{};
    ASSERT_EQ(openCore(tiny, "tiny", &dt), kOk);
    ASSERT_EQ(openCore(compiled, "tiny", &dc), kOk);
    for (const char *key : {"a", "ab", "abc", "ac", "bc", "b", "acc", "c"}) {
        Found ft = lookupCore(tiny, dt, key), fc = lookupCore(compiled, dc, key);
        EXPECT_EQ(ft.found, fc.found) << key;
        EXPECT_EQ(ft.value, fc.value) << key;
    }
    closeCore(tiny, &dt);
    closeCore(compiled, &dc);
}

}  // namespace
}  // namespace nlex::test
