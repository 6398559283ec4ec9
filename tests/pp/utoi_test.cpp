// The mixed-script unit: SYMD and MERR data, the scanner's regions and the
// normaliser's text with its region tags and MARKER_INT_HEXA markers.
#include <gtest/gtest.h>

#include "pp/utoi_fixture.h"

namespace nlex::test {
namespace {

constexpr uint32_t kRegion = MARKER_SET_TYPE_OF_INPUT;

// One element through the whole unit.
struct ElementCase {
    const char *name;
    std::u16string text;
    std::vector<PpMarker> markers;  // besides m0, positions relative to it
    std::string source;             // added to the test symbols (MERR lines)
    std::u16string expected;        // normalised text with its tags
    std::vector<Span> regions;      // after the unit
    std::vector<std::pair<uint32_t, std::u16string>> hexa;  // position and pool string
};

PpMarker region(uint32_t pos, uint32_t len, uint32_t value) {
    PpMarker m{};
    m.type = kRegion;
    m.refPos = pos;
    m.curPos = pos;
    m.curLen = len;
    m.value.number = value;
    return m;
}

const std::string kL = "\x1e" "L\x10";   // opens Latin or digits
const std::string kLc = "\x11\x1f";      // closes them
const std::string kP = "\x1e" "P";       // opens native text

std::vector<ElementCase> elementCases() {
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

TEST_P(UtoiElementTest, GivesTheNormalisedTextRegionsAndWordMarkers) {
    const ElementCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(c.source));
    std::vector<PpMarker> markers = c.markers;
    if (std::string(c.name) == "SpellRegionUpToTheNextDomain") {
        markers = {tnMarker(0, u"spell"), tnMarker(4, u"normal")};
    }
    setElement(c.text, markers);
    ASSERT_EQ(utoi_Process(unit, tags), kOk);
    if (std::string(c.name) == "SpellRegionUpToTheNextDomain") {
        EXPECT_EQ(elementText(), bytes16(" a. b. \x1f" + kL + "cd" + kLc));
        EXPECT_EQ(spans(), (std::vector<Span>{{14, 0, 14}, {3, 22, 4}}));
        return;
    }
    EXPECT_EQ(elementText(), c.expected);
    EXPECT_EQ(spans(), c.regions);
    std::vector<std::pair<uint32_t, std::u16string>> hexa;
    const std::vector<std::u16string> strings = hexaStrings();
    const std::vector<Span> places = spans(MARKER_INT_HEXA);
    ASSERT_EQ(strings.size(), places.size());
    for (size_t i = 0; i < strings.size(); ++i) {
        EXPECT_EQ(places[i].len, 2 * strings[i].size());
        hexa.emplace_back(places[i].pos, strings[i]);
    }
    EXPECT_EQ(hexa, c.hexa);
}

INSTANTIATE_TEST_SUITE_P(Cases, UtoiElementTest, ::testing::ValuesIn(elementCases()),
                         [](const ::testing::TestParamInfo<ElementCase> &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace nlex::test
