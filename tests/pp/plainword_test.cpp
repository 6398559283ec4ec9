// The plain word unit and the reference mapping of element markers, on the
// element arrays as the sentence parser leaves them.
#include "pp/plainword.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pp/ppdata_fixture.h"
#include "pp/seq.h"

namespace nlex::test {
namespace {

// The position fields of a marker without its value, so that whole lists can be written as
// literals and compared. Positions and lengths are in bytes, two for each char16_t.
struct M {
    uint32_t type, refPos, refLen, curPos, curLen;
    bool operator==(const M &) const = default;
};

// Lets a failed comparison print the markers as numbers.
std::ostream &operator<<(std::ostream &os, const M &m) {
    return os << "{" << m.type << ", " << m.refPos << ", " << m.refLen << ", " << m.curPos << ", " << m.curLen
              << "}";
}

// Provides the two element arrays and an open word unit, so a test can set an element, run a step
// and compare the resulting marker list.
class PlainWordTest : public PpDataTest {
protected:
    void SetUp() override {
        PpDataTest::SetUp();
        ASSERT_EQ(pptag_AddTag(tags, kPpTagElementText, 2, 64), kOk);
        ASSERT_EQ(pptag_AddTag(tags, kPpTagElementMarkers, sizeof(PpMarker), 8), kOk);
        ASSERT_EQ(plainword_ObjOpen(hContext.pObj, hContext.tag, &unit), kOk);
    }
    void TearDown() override {
        // The unit was opened on the base fixture's context, so it is closed before that is torn
        // down.
        EXPECT_EQ(plainword_ObjClose(unit), kOk);
        PpDataTest::TearDown();
    }
    void setElement(const std::u16string &text, const std::vector<M> &markers) {
        TagArray *t = nullptr;
        // One unit more than the text is requested, so an empty text still asks for a nonzero
        // size. The count set below leaves the extra unit out.
        ASSERT_EQ(pptag_GetArray(tags, kPpTagElementText, static_cast<uint32_t>(text.size()) + 1, &t), kOk);
        std::copy(text.begin(), text.end(), pptag_Data<char16_t>(t));
        t->count = static_cast<uint16_t>(text.size());
        setList(markers);
    }
    void setList(const std::vector<M> &markers) {
        TagArray *list = nullptr;
        ASSERT_EQ(pptag_GetArray(tags, kPpTagElementMarkers, static_cast<uint32_t>(markers.size()) + 1, &list),
                  kOk);
        for (size_t i = 0; i < markers.size(); ++i) {
            // Zeroing the record first gives the value, which M does not carry, a defined content.
            PpMarker m{};
            m.type = markers[i].type;
            m.refPos = markers[i].refPos;
            m.refLen = markers[i].refLen;
            m.curPos = markers[i].curPos;
            m.curLen = markers[i].curLen;
            pptag_Data<PpMarker>(list)[i] = m;
        }
        list->count = static_cast<uint16_t>(markers.size());
    }
    // Reads the array back after a step has changed it. The marker value is dropped, so these
    // tests do not notice changes to it.
    std::vector<M> list() {
        TagArray *l = array(kPpTagElementMarkers);
        std::vector<M> out;
        for (uint16_t i = 0; i < l->count; ++i) {
            const PpMarker &m = pptag_Data<PpMarker>(l)[i];
            out.push_back(M{m.type, m.refPos, m.refLen, m.curPos, m.curLen});
        }
        return out;
    }
    PlainWord *unit = nullptr;
};

constexpr uint32_t W = MARKER_WORD;
constexpr uint32_t S = MARKER_SYNC;
constexpr uint32_t P = MARKER_INSERT_PAUSE;

TEST_F(PlainWordTest, EachRunOfNonBlanksBecomesAWordMappedToTheInput) {
    struct Case {
        const char *name;
        std::u16string text;
        std::vector<M> before;
        std::vector<M> after;
    };
    // In "blank runs" the letter a is the third character, hence byte 4 with length 2. In
    // "rebased" the second word starts at output byte 106, which is 6 past the element's start, so
    // its reference is 40 + 6 = 46. The no-break space there does not split the word, while the
    // byte order mark in "blanks only" counts as a blank.
    const Case cases[] = {
        {"blank runs", u"  a bc  d", {{S, 0, 18, 0, 18}},
         {{S, 0, 18, 0, 18}, {W, 4, 2, 4, 2}, {W, 8, 4, 8, 4}, {W, 16, 2, 16, 2}}},
        // The element stands at output byte 100 and input byte 40.
        {"rebased", u"ab\tc\u00a0d", {{S, 40, 12, 100, 12}},
         {{S, 40, 12, 100, 12}, {W, 40, 4, 100, 4}, {W, 46, 6, 106, 6}}},
        // A 14-byte escape before "cd": the word lies after it in the input
        // and goes in front of the escape's marker at its position.
        {"after an escape", u"ab cd", {{S, 0, 24, 0, 10}, {P, 6, 14, 6, 0}},
         {{S, 0, 24, 0, 10}, {W, 0, 4, 0, 4}, {W, 20, 4, 6, 4}, {P, 6, 14, 6, 0}}},
        {"blanks only", u" \r\n\ufeff", {{S, 0, 8, 0, 8}}, {{S, 0, 8, 0, 8}}},
        {"empty", u"", {{S, 0, 0, 0, 0}}, {{S, 0, 0, 0, 0}}},
    };
    // One unit handles all the elements in turn, so nothing from one call may influence the next.
    for (const Case &c : cases) {
        setElement(c.text, c.before);
        EXPECT_EQ(plainword_Process(unit, tags), kOk) << c.name;
        EXPECT_EQ(list(), c.after) << c.name;
    }
}

TEST_F(PlainWordTest, AnElementWithoutMarkersFails) {
    // An empty marker list is an error even when there is text, whereas an empty text with its
    // sync marker succeeds above.
    setElement(u"ab", {});
    EXPECT_EQ(plainword_Process(unit, tags), kPpErrFailure);
    EXPECT_EQ(plainword_Process(nullptr, tags), kPpErrInvalidArg);
}

TEST_F(PlainWordTest, AReferenceComesFromTheMarkerEndingLastInBothTexts) {
    struct Case {
        const char *name;
        std::vector<M> markers;
        uint32_t pos;
        uint32_t ref;
    };
    // The reference is pos + refEnd - curEnd of the chosen marker, or pos itself when none
    // qualifies. In "later wins" the pause ends at 20 in the input and 6 in the output, so 8
    // becomes 8 + 20 - 6 = 22. In "crossed ends" the sync marker ends later in the output but at
    // 10 instead of 30 in the input, so the pause stays chosen: 10 + 30 - 6 = 34.
    const Case cases[] = {
        {"no marker", {}, 7, 7},
        {"one before", {{S, 40, 0, 100, 0}}, 110, 50},
        {"one ending after the position", {{P, 40, 10, 100, 20}}, 110, 110},
        {"ending exactly at it", {{P, 40, 10, 100, 10}}, 110, 110 + 50 - 110},
        // The later marker ends later in both texts and wins.
        {"later wins", {{S, 0, 0, 0, 0}, {P, 6, 14, 6, 0}}, 8, 22},
        // One that ends later in the output but earlier in the input does not.
        {"crossed ends", {{P, 30, 0, 6, 0}, {S, 10, 0, 8, 0}}, 10, 34},
        {"never below 0", {{S, 0, 0, 50, 0}}, 60, 10},
    };
    for (const Case &c : cases) {
        setList(c.markers);
        EXPECT_EQ(utoi_MapToRef(array(kPpTagElementMarkers), c.pos), c.ref) << c.name;
    }
    // A null list acts like an empty one and returns the position unchanged.
    EXPECT_EQ(utoi_MapToRef(nullptr, 9), 9u);
}

TEST_F(PlainWordTest, AnInsertedMarkerGetsItsReferenceAndTheCursorMovesBehindIt) {
    setList({{S, 0, 0, 0, 0}, {P, 4, 10, 4, 0}, {P, 20, 2, 10, 0}});
    PpTagCursor *cursor = nullptr;
    ASSERT_EQ(pptag_CursorOpen(hContext, tags, kPpTagElementMarkers, &cursor), kOk);
    ASSERT_EQ(pptag_CursorSeek(cursor, 1), kOk);
    PpMarker m{};
    m.type = W;
    m.curPos = 6;
    m.curLen = 2;
    // The caller fills only type, curPos and curLen. The marker before it ends at 14 in the input
    // and 4 in the output, so the reference becomes 6 + 14 - 4 = 16.
    ASSERT_EQ(utoi_InsertMarker(cursor, m), kOk);
    uint16_t pos = 0;
    ASSERT_EQ(pptag_CursorGetPos(cursor, &pos), kOk);
    // The search moved on from slot 1 past the marker at 4 and inserted in slot 2, before the one
    // at 10. The cursor then stands at 3, so further markers can be inserted in ascending order
    // without seeking back.
    EXPECT_EQ(pos, 3);
    // A point marker at the end: its reference length is 0.
    m.curPos = 12;
    m.curLen = 0;
    // No marker lies at or after 12, so this one is appended. Its reference follows from the pause
    // at 10: 12 + 22 - 10 = 24.
    ASSERT_EQ(utoi_InsertMarker(cursor, m), kOk);
    EXPECT_TRUE(pptag_CursorAtEnd(cursor));
    EXPECT_EQ(pptag_CursorClose(cursor), kOk);
    EXPECT_EQ(list(), (std::vector<M>{{S, 0, 0, 0, 0}, {P, 4, 10, 4, 0}, {W, 16, 2, 6, 2}, {P, 20, 2, 10, 0},
                                      {W, 24, 0, 12, 0}}));
}

TEST_F(PlainWordTest, OnlyTheFirstSyncMarkerStays) {
    struct Case {
        std::vector<M> before;
        std::vector<M> after;
    };
    // What is kept depends on the slot: slot 0 stays whatever its type, and sync markers after it
    // go. In the last case this removes the only sync marker of the list. The other markers keep
    // their order and fields.
    const Case cases[] = {
        {{{S, 0, 0, 0, 0}}, {{S, 0, 0, 0, 0}}},
        {{{S, 0, 0, 0, 0}, {S, 2, 0, 2, 0}}, {{S, 0, 0, 0, 0}}},
        {{{S, 0, 0, 0, 0}, {W, 0, 2, 0, 2}, {S, 4, 0, 4, 0}, {P, 4, 0, 4, 0}, {S, 6, 0, 6, 0}, {W, 6, 2, 6, 2}},
         {{S, 0, 0, 0, 0}, {W, 0, 2, 0, 2}, {P, 4, 0, 4, 0}, {W, 6, 2, 6, 2}}},
        // A first marker that is no sync marker stays first all the same.
        {{{W, 0, 2, 0, 2}, {S, 0, 0, 0, 0}}, {{W, 0, 2, 0, 2}}},
    };
    for (const Case &c : cases) {
        setList(c.before);
        // The list is shortened in place, count included, so list() sees the result without any
        // further call.
        seq_DropExtraSyncMarkers(array(kPpTagElementMarkers));
        EXPECT_EQ(list(), c.after);
    }
}

}  // namespace
}  // namespace nlex::test
