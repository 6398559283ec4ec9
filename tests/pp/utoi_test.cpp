// The mixed-script unit: SYMD and MERR data, the scanner's regions and the
// normaliser's text with its region tags and MARKER_INT_HEXA markers.
#include <gtest/gtest.h>

#include "pp/utoi_fixture.h"

namespace nlex::test {
namespace {

// Runs elements through the unit and compares the text, region markers and word markers it leaves
// with expected values. Positions and lengths are bytes relative to the element's first marker,
// two to a unit, while expected text is written in units, so a region behind three opening units
// starts at 6. Tables of cases feed the two parameterised tests; the single tests cover look-up
// order, merge rules, collapsing of regions and refused input. A test calls start, then
// setElement, then the unit, and the fixture's TearDown closes the unit.
constexpr uint32_t kRegion = MARKER_SET_TYPE_OF_INPUT;

// One element through the whole unit.
struct ElementCase {
    // Names the generated test and is also compared in the test body, where
    // SpellRegionUpToTheNextDomain takes its own branch, so renaming that case means changing the
    // body too.
    const char *name;
    std::u16string text;
    std::vector<PpMarker> markers;  // besides m0, positions relative to it
    std::string source;             // added to the test symbols (MERR lines)
    std::u16string expected;        // normalised text with its tags
    // Text that no pattern matches shows up as a region of type 0 with its text removed: "##"
    // leaves {0, 0, 0}.
    std::vector<Span> regions;      // after the unit
    std::vector<std::pair<uint32_t, std::u16string>> hexa;  // position and pool string
};

// Markup markers may have length 0: the pair around "ni3 hao3" stands at bytes 0 and 16, the start
// and end of its eight units.
PpMarker region(uint32_t pos, uint32_t len, uint32_t value) { return UtoiTest::marker(kRegion, pos, len, value); }

// Three units, 6 bytes, so a leading Latin region has its text at position 6.
const std::string kL = "\x1e" "L\x10";   // opens Latin or digits
const std::string kLc = "\x11\x1f";      // closes them
// Two units, so the words of a leading native region start at byte 4.
const std::string kP = "\x1e" "P";       // opens native text

// Positions follow from the tags. In NativeBlanksGoBetweenLatin the first Latin run takes 3 + 2 +
// 2 units and the native opening 2 more, so the native region starts at unit 9, byte 18. Its
// words, of 4 and 5 units, make 18 bytes, and the second word marker stands at 18 + 8 = 26.
std::vector<ElementCase> elementCases() {
    // Literals are split after an escape where a hexadecimal digit follows: "\x10cd" in one piece
    // would be read as one long escape instead of a control unit and two letters.
    return {
        {"PhoneticPairOfType43", u"ni3 hao3", {region(0, 0, 43), region(16, 0, 43)}, "",
         bytes16("\x1e/+ni3 hao3\x1f"), {{10, 3 * 2, 16}}, {}},
        {"PhoneticPairOpenedBy62", u"ni3 hao3", {region(0, 0, 62), region(16, 0, 43)}, "",
         bytes16(kP + "ni3 hao3\x1f"), {{11, 2 * 2, 16}}, {}},
        {"UnmappableUnitDroppedAlone", u"a\u4e2d\uff42c", {region(0, 0, 43)}, "", bytes16("\x1e/+abc\x1f"),
         {{10, 3 * 2, 6}}, {}},
        {"LatinAlone", u"ab", {}, "", bytes16(kL + "ab" + kLc), {{3, 3 * 2, 4}}, {}},
        {"NoPatternMatches", u"##", {}, "", u"", {{0, 0, 0}}, {}},
        {"NativeBlanksGoBetweenLatin", u"ab \u4e2d \u6587 cd", {}, "",
         bytes16(kL + "ab" + kLc + kP + "\x10zh\x11\x10wen\x11\x1f" + kL + "cd" + kLc),
         {{3, 6, 4}, {2, 18, 18}, {3, 44, 4}}, {{18, u"4e2d"}, {26, u"6587"}}},
        {"NativeBlanksStopAtLatin", u"ab cd \u4e2d", {}, "",
         bytes16(kL + "ab\x11\x10" "cd" + kLc + kP + "\x10zh\x11\x1f"), {{3, 6, 4}, {1, 10, 4}, {3, 14, 4}, {2, 26, 8}},
         {{26, u"4e2d"}}},
        {"NativeBlankAfterUnknownText", u"## \u4e2d", {}, "", bytes16(kP + "\x10zh\x11\x1f"), {{0, 0, 0}, {2, 4, 8}},
         {{4, u"4e2d"}}},
        {"BlankBetweenLatinStays", u"ab cd", {}, "", bytes16(kL + "ab\x11\x10" "cd" + kLc),
         {{3, 6, 4}, {1, 10, 4}, {3, 14, 4}}, {}},
        {"EmailTextRemovedTagsStay", u"ab@cd.ef", {}, "", bytes16("\x1e" "ad\x1f" "ad"), {{12, 6, 0}}, {}},
        {"SpellRegionUpToTheNextDomain", u"abcd", {}, "", u"", {}, {}},  // markers set in the test
        {"PunctuationTaggedAtTheStart", u".ab", {}, "",
         bytes16(kP + "\x10.\x11\x1f" + kL + "ab" + kLc), {{8, 4, 6}, {3, 18, 4}}, {}},
        {"PunctuationAfterLatinUntagged", u"ab.", {}, "", bytes16(kL + "ab." + kLc), {{3, 6, 4}, {8, 10, 2}}, {}},
        {"FullwidthPunctuationWithoutWordGone", u"\u4e2d\u3002", {}, "", bytes16(kP + "\x10zh\x11\x1f"),
         {{2, 4, 8}}, {{4, u"4e2d"}}},
        {"MergeDigitsLatinDigits", u"12ab34", {},
         "merge UTOI_ORTH_LATIN UTOI_ORTH_NATIVE 0 UTOI_ORTH_DIGIT UTOI_ORTH_DIGIT -\n",
         bytes16(kP + "\x10" "1\x11\x10" "2\x11\x10" "a\x11\x10" "b\x11\x10" "3\x11\x10" "4\x11\x1f"), {{2, 4, 36}},
         {{4, u"0031"}, {10, u"0032"}, {16, u"0061"}, {22, u"0062"}, {28, u"0033"}, {34, u"0034"}}},
        {"MergeOnceAtTheFirstRegion", u"12ab34", {},
         "merge UTOI_ORTH_LATIN UTOI_ORTH_NATIVE 1 UTOI_ORTH_DIGIT UTOI_ORTH_DIGIT -\n",
         bytes16(kL + "12" + kLc + kL + "ab" + kLc + kL + "34" + kLc), {{4, 6, 4}, {3, 20, 4}, {4, 34, 4}}, {}},
    };
}

class UtoiElementTest : public UtoiTest, public ::testing::WithParamInterface<ElementCase> {};

// The unit is opened with the case's merge rules compiled in behind the test symbols, so a rule
// applies to its own case and to no other.
TEST_P(UtoiElementTest, GivesTheNormalisedTextRegionsAndWordMarkers) {
    const ElementCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.source));
    std::vector<PpMarker> markers = c.markers;
    // A marker with a string value needs the fixture's string pool, which does not exist yet when
    // the case table is built, so this case gets its markers here.
    if (std::string(c.name) == "SpellRegionUpToTheNextDomain") {
        // Byte 4 is unit 2: "ab" is spelled and "cd" is handled as normal text.
        markers = {tnMarker(0, u"spell"), tnMarker(4, u"normal")};
    }
    setElement(c.text, markers);
    ASSERT_EQ(utoi_Process(unit, tags), kOk);
    if (std::string(c.name) == "SpellRegionUpToTheNextDomain") {
        EXPECT_EQ(elementText(), bytes16(" a. b. \x1f" + kL + "cd" + kLc));
        // The spelled text is 7 units, 14 bytes. One closing unit and three opening units follow,
        // which puts "cd" at unit 11, byte 22.
        EXPECT_EQ(spans(), (std::vector<Span>{{14, 0, 14}, {3, 22, 4}}));
        return;
    }
    EXPECT_EQ(elementText(), c.expected);
    EXPECT_EQ(spans(), c.regions);
    std::vector<std::pair<uint32_t, std::u16string>> hexa;
    const std::vector<std::u16string> strings = hexaStrings();
    const std::vector<Span> places = spans(MARKER_INT_HEXA);
    // Both lists come from the same markers in the same order, so equal indexes belong together;
    // the loop indexes both and must not run when the sizes differ.
    ASSERT_EQ(strings.size(), places.size());
    for (size_t i = 0; i < strings.size(); ++i) {
        // The marker covers its string counted in bytes: "4e2d" gives 8.
        EXPECT_EQ(places[i].len, 2 * strings[i].size());
        hexa.emplace_back(places[i].pos, strings[i]);
    }
    EXPECT_EQ(hexa, c.hexa);
}

INSTANTIATE_TEST_SUITE_P(Cases, UtoiElementTest, ::testing::ValuesIn(elementCases()),
                         [](const ::testing::TestParamInfo<ElementCase> &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace nlex::test

namespace nlex::test {
namespace {

// User-dictionary words: each kind of result and "langcode" "jpj".
struct WordCase {
    const char *name;
    const char *langcode;
    std::u16string key;
    // Kind 1 values come out between the tags of a type 10 region. Kind 4 values either become a
    // type 11 region or are put in as native text, depending on their form and the language.
    uint32_t kind;
    std::u16string value;
    std::u16string text;
    std::u16string expected;
    std::vector<Span> regions;
};

// In the first case "x" and its tags take 6 units and the next opening 3, so "a_b" starts at byte
// 18. One closing and three opening units after it put "y" at unit 16, byte 32.
std::vector<WordCase> wordCases() {
    const std::u16string wrapped = bytes16("\x11/>zhong1\x11/>");
    return {
        {"TranscriptionSplitsTheLatinRegion", "smp", u"ab", 1, u"a_b", u"xaby",
         bytes16(kL + "x\x11\x1f\x1e/+a_b\x1f" + kL + "y" + kLc), {{3, 6, 2}, {10, 18, 6}, {3, 32, 2}}},
        {"WrappedReplacementBecomesPinyin", "smp", u"\u4e2d\u6587", 4, wrapped, u"\u4e2d\u6587",
         bytes16(kP + "\x10zhong1\x11\x1f"), {{11, 4, 16}}},
        {"PinyinNotAppliedForJpj", "jpj", u"\u4e2d\u6587", 4, wrapped, u"\u4e2d\u6587",
         bytes16(kP + "\x10zh\x11\x10wen\x11\x1f"), {{2, 4, 18}}},
        {"NativeReplacementAppliedForJpj", "jpj", u"ab", 4, u"\u4e2d", u"ab", bytes16(kP + "\x10zh\x11\x1f"),
         {{2, 4, 8}}},
        {"NativeReplacementNotAppliedOtherwise", "smp", u"ab", 4, u"\u4e2d", u"ab", bytes16(kL + "ab" + kLc),
         {{3, 6, 4}}},
        {"DigitRegionLookedUpWhole", "smp", u"12", 1, u"yi1", u"12", bytes16("\x1e/+yi1\x1f"), {{10, 6, 6}}},
    };
}

class UtoiWordTest : public UtoiTest, public ::testing::WithParamInterface<WordCase> {};

TEST_P(UtoiWordTest, UserDictionaryWordsReplaceTextByTheirKind) {
    const WordCase &c = GetParam();
    udwl.entries[c.key] = {c.kind, c.value};
    // The package is named after the language code, so the same symbols load for "jpj" as for
    // "smp".
    ASSERT_NO_FATAL_FAILURE(start("", c.langcode));
    setElement(c.text);
    ASSERT_EQ(utoi_Process(unit, tags), kOk);
    EXPECT_EQ(elementText(), c.expected);
    EXPECT_EQ(spans(), c.regions);
}

INSTANTIATE_TEST_SUITE_P(Cases, UtoiWordTest, ::testing::ValuesIn(wordCases()),
                         [](const ::testing::TestParamInfo<WordCase> &param) { return std::string(param.param.name); });

TEST_F(UtoiTest, PrefixesAreTriedLongestFirstAndAtMost32Units) {
    // This key does not occur in the text, so the first look-up misses and a shorter prefix is
    // tried.
    udwl.entries[u"zz"] = {1, u"q"};
    ASSERT_NO_FATAL_FAILURE(start());
    setElement(std::u16string(40, u'a'));
    ASSERT_EQ(utoi_Process(unit, tags), kOk);
    ASSERT_FALSE(udwl.asked.empty());
    EXPECT_EQ(udwl.asked[0].size(), 32u);
    EXPECT_EQ(udwl.asked[1].size(), 31u);
}

// The second right list extends a rule only by a region right after the
// anchor.
TEST_F(UtoiTest, SecondRightListTakesOnlyAnAdjacentRegion) {
    // The two dashes are empty lists; the digit type stands in the second right list, and Latin is
    // the anchor that turns native.
    const std::string rule = "merge UTOI_ORTH_LATIN UTOI_ORTH_NATIVE 0 - - UTOI_ORTH_DIGIT\n";
    ASSERT_NO_FATAL_FAILURE(start(rule));
    setElement(u"ab12");
    ASSERT_EQ(utoi_Process(unit, tags), kOk);
    EXPECT_EQ(spans(), (std::vector<Span>{{2, 4, 24}}));  // one native region of four words
    // start overwrites the unit pointer, so the first unit has to be closed before another is
    // opened.
    closeUnit();
    ASSERT_NO_FATAL_FAILURE(start(rule));
    // A marker whose value looks like a listed type is still no region.
    setElement(u"ab12", {marker(MARKER_WORD, 2, 2, UTOI_ORTH_DIGIT)});
    ASSERT_EQ(utoi_Process(unit, tags), kOk);
    // The word marker stands between the two regions in the list, so the rule does not reach the
    // digits and both regions keep their own tags.
    EXPECT_EQ(elementText(), bytes16(kL + "ab" + kLc + kL + "12" + kLc));
}

// Calls the normaliser's collapsing step directly, without a scan: two type 3 regions of 4 bytes
// become one of 8, and the word marker between them keeps its place.
TEST_F(UtoiTest, RegionsSeparatedOnlyByAWordMarkerCollapse) {
    ASSERT_NO_FATAL_FAILURE(start());
    setElement(u"abcd", {region(0, 4, 3), marker(MARKER_WORD, 4, 4, 0), region(4, 4, 3)});
    ASSERT_EQ(utoin_CollapseIdenticalRegions(unit->pNorm, tags), kOk);
    EXPECT_EQ(spans(), (std::vector<Span>{{3, 0, 8}}));
    EXPECT_EQ(spans(MARKER_WORD), (std::vector<Span>{{MARKER_WORD, 4, 4}}));
}

TEST_F(UtoiTest, AnEmptySymbolMatchMovesOnByOneUnit) {
    // The star lets the pattern match nothing. The doubled backslash passes the escape on as text
    // instead of putting a zero byte into the source.
    ASSERT_NO_FATAL_FAILURE(start("symbol UTOI_ORTH_LATIN (?s)(?:x\\x00)*\n", "smp", false));
    setElement(u"xxab");
    ASSERT_EQ(utoi_Process(unit, tags), kOk);
    // "xx" is Latin at byte 6. At "a" the match is empty, so the rest becomes a type 0 region
    // without text, placed after the 7 units written so far.
    EXPECT_EQ(spans(), (std::vector<Span>{{3, 6, 4}, {0, 14, 0}}));
    EXPECT_EQ(elementText(), bytes16(kL + "xx" + kLc));
}

// Region positions come from the input's markup: any that leaves the text
// is refused before text moves.
TEST_F(UtoiTest, RegionsOutsideTheTextAreRefused) {
    struct Case {
        const char *name;
        std::vector<PpMarker> markers;
    };
    // The text "ab" ends at byte 4, so 40 and 40000 lie beyond it, and the odd positions fall
    // inside a unit.
    const Case cases[] = {
        {"PairPastTheEnd", {region(0, 0, 43), region(40, 0, 43)}},
        {"PairFarPastTheEnd", {region(0, 0, 43), region(40000, 0, 43)}},
        {"OddPosition", {region(1, 0, 43), region(3, 0, 43)}},
        {"BeforeTheElement", {marker(kRegion, 0, 2, 3)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh unit; on the first round nothing is open and the call does
        // nothing.
        closeUnit();
        ASSERT_NO_FATAL_FAILURE(start());
        setElement(u"ab", c.markers);
        if (std::string(c.name) == "BeforeTheElement") {
            TagArray *l = array(kPpTagElementMarkers);
            // setElement adds the base to unsigned offsets, so a place before the element is
            // written straight into the array: 100 - 2 = 98.
            pptag_Data<PpMarker>(l)[1].curPos = kBase - 2;
        }
        EXPECT_EQ(utoi_Process(unit, tags), kPpErrInvalidArg);
        EXPECT_EQ(elementText(), u"ab");
    }
}

TEST_F(UtoiTest, AListWithoutLeadingSyncIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    setElement(u"ab");
    // Overwrites the first marker's type after setElement has put the sync marker there. The error
    // differs from the one for bad positions.
    pptag_Data<PpMarker>(array(kPpTagElementMarkers))[0].type = MARKER_WORD;
    EXPECT_EQ(utoi_Process(unit, tags), kPpErrFailure);
}

}  // namespace
}  // namespace nlex::test
