// The linguistic database dump: line forms against golden text, the level
// gate and the changed-flag modes.
#include <string>
#include <vector>

#include "engine/lingdb.h"
#include "engine/lingdb_fixture.h"
#include "pp/marker.h"

namespace nlex {
namespace {

using Lines = std::vector<std::string>;

// Runs the dump operation on small hand-built databases and compares the trace lines it produces
// with exact expected text. A test fills the open database through the fixture's shorthands, calls
// dump, then takes the lines with dumped, which also empties the record, so two dumps in one test
// never mix. Most tests rest on the dump's fixed frame: a title line, the sentence's opening tag,
// its set fields, tokens, words, the closing tag. Markers are built by free helpers that leave
// unnamed members zero.
class LingDbDumpTest : public test::LingDbTest {
protected:
    void SetUp() override {
        // The base must run first, since it looks up the operation table and creates the context
        // that openDb uses.
        LingDbTest::SetUp();
        ASSERT_EQ(openDb(), kOk);
        // Opening traces its own steps, so the record is emptied before the test body starts.
        traces.clear();
    }
    // Returns the code unasserted so that a test can state what it expects. The default title is
    // the "fe/fe_test" that opens most expected line lists.
    ResultCode dump(uint32_t mode, const char *pTitle = "fe/fe_test") {
        return ld->pfDump(hDb.pObj, hDb.tag, 0, pTitle, mode);
    }
    // The dump's lines since the last call.
    Lines dumped() {
        // The lines are copied out before the record is emptied. Clearing drops the traces of
        // other levels too, so a test that needs those must read them first.
        Lines lines = tracesAt(100);
        traces.clear();
        return lines;
    }
    // The count is in markers, not bytes, and record 1 is the sentence, the owner of the marker
    // field.
    ResultCode writeMarkers(const std::vector<PpMarker> &markers) {
        return write(1, LD_SE_MARKERS, markers.data(), static_cast<uint16_t>(markers.size()));
    }
};

// The arguments follow the order of the dumped line: reference position and length, then current
// position and length, with the type name between the pairs. 1, 2, 3, 4 on a language marker gives
// "1 2 SET_LANG (latin) 3 4".
PpMarker marker(uint32_t type, uint32_t refPos, uint32_t refLen, uint32_t curPos, uint32_t curLen) {
    PpMarker m{};
    m.type = type;
    m.refPos = refPos;
    m.refLen = refLen;
    m.curPos = curPos;
    m.curLen = curLen;
    return m;
}
PpMarker numberMarker(uint32_t type, uint32_t value) {
    PpMarker m = marker(type, 0, 0, 0, 0);
    m.value.number = value;
    return m;
}
// Stores only a pointer into the caller's string. The string must therefore outlive the write,
// which is why the tests keep their texts in named variables and don't pass temporaries.
PpMarker stringMarker(uint32_t type, const std::u16string &text, uint32_t refPos = 0) {
    PpMarker m = marker(type, refPos, 0, 0, 0);
    m.value.pString = reinterpret_cast<WChar *>(const_cast<char16_t *>(text.c_str()));
    return m;
}
// Adds the closing zero to the length, so "hi" is stored as three bytes. The dump ends a text at
// its first zero, so the extra byte never shows in the expected lines.
std::string text(const char *p) { return std::string(p, std::char_traits<char>::length(p) + 1); }

TEST_F(LingDbDumpTest, WholeDatabase) {
    // Words are created first: the dump still writes the tokens first.
    const uint16_t w1 = child(LD_WORD_REC);
    const uint16_t w2 = next(w1);
    const uint16_t t1 = child(LD_TOKEN_REC);
    const uint16_t t2 = next(t1);

    ASSERT_EQ(writeText(1, LD_SE_TEXT, text("Hi there")), kOk);
    // The second character of hexa, U+0100, is the first that does not fit in one byte. The dump
    // narrows marker strings, and such a character comes out as '?', giving "A?".
    const std::u16string latin = u"latin";
    const std::u16string hexa = u"A\u0100";
    const std::u16string kvp = u"a:";
    PpMarker lang = stringMarker(MARKER_SET_LANG, latin);
    lang.refPos = 1;
    lang.refLen = 2;
    lang.curPos = 3;
    lang.curLen = 4;
    PpMarker pause = marker(MARKER_INSERT_PAUSE, 5, 6, 7, 8);
    pause.value.number = 200;
    // Covers the named forms without a value, with a string and with a number, and three types the
    // dump has no name for. An unnamed string type still shows its text, "UNKNOWN(39) (A?)", while
    // an unnamed number type drops its number: the 5 given here appears nowhere in "UNKNOWN(3) 0
    // 0".
    ASSERT_EQ(writeMarkers({marker(MARKER_SYNC, 0, 0, 0, 0), lang, pause, stringMarker(MARKER_PHONEME_KVP, kvp),
                            numberMarker(MARKER_ESC_SENTENCE_BOUNDARY, 5), stringMarker(MARKER_INT_HEXA, hexa),
                            numberMarker(23, 1), marker(MARKER_WORD, 9, 1, 9, 1)}),
              kOk);
    ASSERT_EQ(writeValue<uint32_t>(1, LD_SE_EOS, 1), kOk);

    ASSERT_EQ(writeValue<uint32_t>(t1, LD_T_TYPE, TOKEN_DCT), kOk);
    ASSERT_EQ(writeValue<uint16_t>(t1, LD_T_FROMPOS, 0), kOk);
    ASSERT_EQ(writeValue<uint16_t>(t1, LD_T_TOPOS, 2), kOk);
    ASSERT_EQ(writeText(t1, LD_T_NORM, text("hi")), kOk);
    // Each mark is written with a space after it and the closing tag brings its own, so the
    // expected line has two spaces before the tag.
    const uint16_t marks[2] = {1, 2};
    ASSERT_EQ(write(t1, LD_T_MRK, marks, 2), kOk);
    // The language map is written before the type, yet the type comes first in the dump: fields
    // appear in a fixed order, not in the order of the writes.
    ASSERT_EQ(writeText(t2, LD_T_LANGMAP, text("x")), kOk);
    ASSERT_EQ(writeValue<uint32_t>(t2, LD_T_TYPE, 99), kOk);

    ASSERT_EQ(writeValue<uint32_t>(w1, LD_W_TYPE, WORD_DCT), kOk);
    ASSERT_EQ(writeValue<uint16_t>(w1, LD_W_FROMPOS, 0), kOk);
    ASSERT_EQ(writeValue<uint16_t>(w1, LD_W_TOPOS, 2), kOk);
    ASSERT_EQ(writeText(w1, LD_W_PHON, text("h aI")), kOk);
    ASSERT_EQ(writeText(w1, LD_W_POS, text("N")), kOk);
    ASSERT_EQ(writeValue<uint16_t>(w1, LD_W_PRIORITY, 3), kOk);
    // A zero must still give a line. What decides is whether the field was set, not its value.
    ASSERT_EQ(writeValue<uint16_t>(w1, LD_W_SILDUR, 0), kOk);
    // 200 checks that the byte is printed as an unsigned number; read as a signed one it would be
    // -56.
    ASSERT_EQ(writeValue<uint8_t>(w1, LD_W_LNG, 200), kOk);
    // One past the last word type that has a name, 14, so the number itself is shown.
    ASSERT_EQ(writeValue<uint32_t>(w2, LD_W_TYPE, 15), kOk);
    ASSERT_EQ(writeText(w2, LD_W_TNTAG, text("spell")), kOk);
    ASSERT_EQ(writeText(w2, LD_W_CGN, text("c")), kOk);
    ASSERT_EQ(writeText(w2, LD_W_HEXA, text("00")), kOk);
    ASSERT_EQ(writeText(w2, LD_W_MULTIPHON, text("ab")), kOk);

    ASSERT_EQ(dump(0, "fe/fe_oneword"), kOk);
    // Compared line by line, spaces included. Fields that were never written give no line, and the
    // PHONEME_KVP form has no space before its closing tag, unlike the other markers.
    const Lines golden = {
        "fe/fe_oneword\n",
        "<SentenceRecord>\n",
        "  <LD_SE_TEXT> Hi there </LD_SE_TEXT>\n",
        "  <LD_SE_MARKERS>\n",
        "    <MARKER> 0 0 SYNC 0 0 </MARKER>\n",
        "    <MARKER> 1 2 SET_LANG (latin) 3 4 </MARKER>\n",
        "    <MARKER> 5 6 INSERT_PAUSE (200) 7 8 </MARKER>\n",
        "    <MARKER> 0 0 PHONEME_KVP (a:) 0 0</MARKER>\n",
        "    <MARKER> 0 0 UNKNOWN(3) 0 0 </MARKER>\n",
        "    <MARKER> 0 0 UNKNOWN(39) (A?) 0 0 </MARKER>\n",
        "    <MARKER> 0 0 UNKNOWN(23) 0 0 </MARKER>\n",
        "    <MARKER> 9 1 WORD 9 1 </MARKER>\n",
        "  </LD_SE_MARKERS>\n",
        "  <LD_SE_EOS> true </LD_SE_EOS>\n",
        " <TokenRecord>\n",
        "    <LD_T_TYPE> TOKEN_DCT </LD_T_TYPE>\n",
        "    <LD_T_FROMPOS> 0 </LD_T_FROMPOS>\n",
        "    <LD_T_TOPOS> 2 </LD_T_TOPOS>\n",
        "    <LD_T_NORM> hi </LD_T_NORM>\n",
        "    <LD_T_MRK> 1 2  </LD_T_MRK>\n",
        " </TokenRecord>\n",
        " <TokenRecord>\n",
        "    <LD_T_TYPE> UNKNOWN(99) </LD_T_TYPE>\n",
        "    <LD_T_LANGMAP> x </LD_T_LANGMAP>\n",
        " </TokenRecord>\n",
        " <WordRecord>\n",
        "    <LD_W_TYPE> WORD_DCT </LD_W_TYPE>\n",
        "    <LD_W_FROMPOS> 0 </LD_W_FROMPOS>\n",
        "    <LD_W_TOPOS> 2 </LD_W_TOPOS>\n",
        "    <LD_W_PHON> h aI </LD_W_PHON>\n",
        "    <LD_W_POS> N </LD_W_POS>\n",
        "    <LD_W_PRIORITY> 3 </LD_W_PRIORITY>\n",
        "    <LD_W_SILDUR> 0 </LD_W_SILDUR>\n",
        "    <LD_W_LNG> 200 </LD_W_LNG>\n",
        " </WordRecord>\n",
        " <WordRecord>\n",
        "    <LD_W_TYPE> UNKNOWN(15) </LD_W_TYPE>\n",
        "    <LD_W_TNTAG> spell </LD_W_TNTAG>\n",
        "    <LD_W_CGN> c </LD_W_CGN>\n",
        "    <LD_W_HEXA> 00 </LD_W_HEXA>\n",
        "    <LD_W_MULTIPHON> ab </LD_W_MULTIPHON>\n",
        " </WordRecord>\n",
        "</SentenceRecord>\n",
    };
    EXPECT_EQ(dumped(), golden);
    EXPECT_TRUE(isChanged());  // mode 0 leaves the flag
}

TEST_F(LingDbDumpTest, BelowLevel100NothingIsWritten) {
    // Creating a record sets the changed flag, without which the last check of this test would
    // prove nothing.
    child(LD_WORD_REC);
    // Sets the recorder's level through the fixture's reference. The dump needs 100, so 99 is the
    // highest level that silences it; even in mode 1 the flag then stays set, because nothing was
    // shown.
    level = 99;
    EXPECT_EQ(dump(1), kOk);
    EXPECT_EQ(dumped(), Lines{});
    EXPECT_TRUE(isChanged());
}

TEST_F(LingDbDumpTest, ModeOneDumpsOnlyChanges) {
    const Lines unchanged = {"fe/fe_test\n", "LingDB unchanged since last call\n"};
    // A database that was only opened counts as unchanged, although it already holds its sentence.
    EXPECT_EQ(dump(1), kOk);
    EXPECT_EQ(dumped(), unchanged);

    // Writing a zero counts as a change like any other write; the field becomes set and is dumped
    // as "false".
    ASSERT_EQ(writeValue<uint32_t>(1, LD_SE_EOS, 0), kOk);
    EXPECT_EQ(dump(1), kOk);
    EXPECT_EQ(dumped(), (Lines{"fe/fe_test\n", "<SentenceRecord>\n", "  <LD_SE_EOS> false </LD_SE_EOS>\n",
                               "</SentenceRecord>\n"}));
    EXPECT_FALSE(isChanged());
    // The dump before this one cleared the flag, so the same content is now reported as unchanged.
    EXPECT_EQ(dump(1), kOk);
    EXPECT_EQ(dumped(), unchanged);
}

TEST_F(LingDbDumpTest, TokenWithOnlyItsType) {
    const uint16_t token = child(LD_TOKEN_REC);
    // The plain 4 ties the stored number to the name TOKEN_DCT, which the constant alone would not
    // check.
    ASSERT_EQ(writeValue<uint32_t>(token, LD_T_TYPE, 4), kOk);
    ASSERT_EQ(dump(0), kOk);
    EXPECT_EQ(dumped(), (Lines{"fe/fe_test\n", "<SentenceRecord>\n", " <TokenRecord>\n",
                               "    <LD_T_TYPE> TOKEN_DCT </LD_T_TYPE>\n", " </TokenRecord>\n",
                               "</SentenceRecord>\n"}));
}

TEST_F(LingDbDumpTest, LongValuesAreCut) {
    const uint16_t word = child(LD_WORD_REC);
    std::string phon(1500, 'p');
    // Lies past the 1024 characters that the dump keeps, so it must not appear. The text is also
    // stored without a closing zero, so the dump has to stop by count.
    phon[1100] = 'q';
    ASSERT_EQ(writeText(word, LD_W_PHON, phon), kOk);
    // The explicit length 5 keeps the inner zero and what follows it in the stored value. The dump
    // stops at that zero and shows "ab".
    ASSERT_EQ(writeText(word, LD_W_POS, std::string("ab\0cd", 5)), kOk);
    std::vector<uint16_t> marks(40);
    for (size_t i = 0; i < marks.size(); ++i) marks[i] = static_cast<uint16_t>(i + 100);
    const uint16_t token = child(LD_TOKEN_REC);
    ASSERT_EQ(write(token, LD_T_MRK, marks.data(), static_cast<uint16_t>(marks.size())), kOk);
    ASSERT_EQ(dump(0), kOk);
    std::string numbers;
    // Of the 40 marks 100 to 139 only the first 32 are shown, so the list ends at 131.
    for (size_t i = 0; i < 32; ++i) numbers += std::to_string(i + 100) + " ";
    EXPECT_EQ(dumped(), (Lines{"fe/fe_test\n", "<SentenceRecord>\n", " <TokenRecord>\n",
                               "    <LD_T_MRK> " + numbers + " </LD_T_MRK>\n", " </TokenRecord>\n",
                               " <WordRecord>\n", "    <LD_W_PHON> " + std::string(1024, 'p') + " </LD_W_PHON>\n",
                               "    <LD_W_POS> ab </LD_W_POS>\n", " </WordRecord>\n", "</SentenceRecord>\n"}));
}

TEST_F(LingDbDumpTest, EveryMarkerForm) {
    struct Case {
        uint32_t type;
        const char *pLine;
    };
    const std::u16string value = u"v";
    // Each marker carries the number 4 or the string "v", but some forms, such as UNDEF and SYNC,
    // show no value even so.
    const Case cases[] = {
        {MARKER_UNDEF, "    <MARKER> 0 0 UNDEF 0 0 </MARKER>\n"},
        {MARKER_SENTENCE_BOUNDARY, "    <MARKER> 0 0 SENTENCE_BOUNDARY (4) 0 0 </MARKER>\n"},
        {MARKER_SET_TYPE_OF_INPUT, "    <MARKER> 0 0 SET_TYPE_OF_INPUT 0 0 </MARKER>\n"},
        {MARKER_SET_DOMAIN, "    <MARKER> 0 0 SET_DOMAIN (v) 0 0 </MARKER>\n"},
        {MARKER_SET_PARTOFSPEECH, "    <MARKER> 0 0 SET_PARTOFSPEECH 0 0 </MARKER>\n"},
        {MARKER_SET_SPELL_PAUSE, "    <MARKER> 0 0 SET_SPELL_PAUSE (4) 0 0 </MARKER>\n"},
        {MARKER_PHONEME, "    <MARKER> 0 0 PHONEME (4) 0 0 </MARKER>\n"},
        {MARKER_SET_PHON, "    <MARKER> 0 0 SET_PHON (v) 0 0 </MARKER>\n"},
        {MARKER_SET_DOMAIN_END, "    <MARKER> 0 0 SET_DOMAIN_END 0 0 </MARKER>\n"},
        {MARKER_PHONEME_KVP, "    <MARKER> 0 0 PHONEME_KVP (v) 0 0</MARKER>\n"},
        {MARKER_INSERT_PROMPT, "    <MARKER> 0 0 INSERT_PROMPT (v) 0 0 </MARKER>\n"},
        {MARKER_SYNC, "    <MARKER> 0 0 SYNC 0 0 </MARKER>\n"},
        {16385, "    <MARKER> 0 0 UNKNOWN(16385) 0 0 </MARKER>\n"},
    };
    for (const Case &c : cases) {
        // The value must match the type, since the database copies the string of a string marker:
        // a 4 stored there would be followed as an address.
        PpMarker m = ppmarker_IsStringType(c.type) ? stringMarker(c.type, value) : numberMarker(c.type, 4);
        ASSERT_EQ(writeMarkers({m}), kOk);
        ASSERT_EQ(dump(0), kOk);
        const Lines lines = dumped();
        // Title, opening tag, marker list opened, one marker, list closed, closing tag: the marker
        // is at index 3. Each write replaces the previous list, so there is never a second marker.
        ASSERT_EQ(lines.size(), 6u) << c.type;
        EXPECT_EQ(lines[3], c.pLine);
    }
}

TEST_F(LingDbDumpTest, NarrowedStringWithoutMemoryIsEmpty) {
    const std::u16string value = u"latin";
    ASSERT_EQ(writeMarkers({stringMarker(MARKER_SET_LANG, value)}), kOk);
    // Set only after the markers are stored, so that the shortage hits the dump alone. Narrowing
    // the string then fails, but the dump goes on and leaves the brackets empty.
    host.failFrom(1);
    EXPECT_EQ(dump(0), kOk);
    // Ends the forced failures before the checks and TearDown.
    host.failNth(0);
    const Lines lines = dumped();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "    <MARKER> 0 0 SET_LANG () 0 0 </MARKER>\n");
}

TEST_F(LingDbDumpTest, EmptyValues) {
    // Null data is accepted because the count is 0. The field still becomes set, so the dump
    // prints its tags with nothing between the two spaces.
    ASSERT_EQ(write(1, LD_SE_TEXT, nullptr, 0), kOk);
    ASSERT_EQ(write(1, LD_SE_MARKERS, nullptr, 0), kOk);
    const uint16_t token = child(LD_TOKEN_REC);
    ASSERT_EQ(write(token, LD_T_NORM, nullptr, 0), kOk);
    ASSERT_EQ(write(token, LD_T_MRK, nullptr, 0), kOk);
    ASSERT_EQ(dump(0), kOk);
    EXPECT_EQ(dumped(), (Lines{"fe/fe_test\n", "<SentenceRecord>\n", "  <LD_SE_TEXT>  </LD_SE_TEXT>\n",
                               "  <LD_SE_MARKERS>\n", "  </LD_SE_MARKERS>\n", " <TokenRecord>\n",
                               "    <LD_T_NORM>  </LD_T_NORM>\n", "    <LD_T_MRK>  </LD_T_MRK>\n",
                               " </TokenRecord>\n", "</SentenceRecord>\n"}));
}

TEST_F(LingDbDumpTest, ClearedDatabaseGivesTheTitleOnly) {
    ASSERT_EQ(ld->pfClear(hDb.pObj, hDb.tag), kOk);
    // After a clear there is no sentence to dump, and a null title leaves only the line break of
    // the title line.
    EXPECT_EQ(dump(0, nullptr), kOk);
    EXPECT_EQ(dumped(), Lines{"\n"});
}

}  // namespace
}  // namespace nlex
