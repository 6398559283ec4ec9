// Tag arrays, cursors and wide-text spans.
#include "pp/tagarray.h"

#include <vector>

#include "pp/marker.h"
#include "pp/pp_fixture.h"

namespace nlex {
namespace {

using test::units;

class TagArrayTest : public test::PpContextTest {
protected:
    void SetUp() override {
        test::PpContextTest::SetUp();
        ASSERT_EQ(pptag_ObjOpen(hContext, &container), kOk);
    }
    void TearDown() override {
        if (cursor != nullptr) {
            EXPECT_EQ(pptag_CursorClose(cursor), kOk);
        }
        EXPECT_EQ(pptag_ObjClose(container), kOk);
        test::PpContextTest::TearDown();
    }

    // A u16 array of tag 1 holding `values`, and a cursor on it.
    TagArray *fill(const std::vector<uint16_t> &values, uint16_t step = 4) {
        EXPECT_EQ(pptag_AddTag(container, 1, 2, step), kOk);
        TagArray *view = nullptr;
        EXPECT_EQ(pptag_GetArray(container, 1, values.empty() ? 1 : values.size(), &view), kOk);
        for (size_t i = 0; i < values.size(); ++i) pptag_Data<uint16_t>(view)[i] = values[i];
        view->count = static_cast<uint16_t>(values.size());
        EXPECT_EQ(pptag_CursorOpen(hContext, container, 1, &cursor), kOk);
        return view;
    }
    static std::vector<uint16_t> contents(const TagArray *view) {
        const uint16_t *p = pptag_Data<const uint16_t>(view);
        return std::vector<uint16_t>(p, p + view->count);
    }

    PpTagContainer *container = nullptr;
    PpTagCursor *cursor = nullptr;
};

int isValue(void *user, const void *element) {
    return *static_cast<const uint16_t *>(element) == *static_cast<const uint16_t *>(user) ? 1 : 0;
}

int countCalls(void *user, const void *) {
    ++*static_cast<int *>(user);
    return 0;
}

TEST_F(TagArrayTest, GrowsBySteps) {
    struct Case {
        uint32_t minimum;
        uint16_t capacity;
    };
    // Each on a new step-64 array: the capacity always ends above the minimum.
    const Case cases[] = {{1, 64}, {63, 64}, {64, 128}, {130, 192}};
    uint16_t tag = 100;
    for (const Case &c : cases) {
        ASSERT_EQ(pptag_AddTag(container, ++tag, 2, 64), kOk);
        TagArray *view = nullptr;
        ASSERT_EQ(pptag_GetArray(container, tag, c.minimum, &view), kOk) << c.minimum;
        EXPECT_EQ(view->capacity, c.capacity) << c.minimum;
        EXPECT_EQ(view->count, 0u);
        EXPECT_EQ(view->tag, tag);
        EXPECT_EQ(view->elemSize, 2u);
    }
    // An array that already holds the minimum is left as it is.
    TagArray *view = nullptr;
    ASSERT_EQ(pptag_GetArray(container, tag, 5, &view), kOk);
    EXPECT_EQ(view->capacity, 192u);
}

TEST_F(TagArrayTest, NewElementsReadAsZero) {
    ASSERT_EQ(pptag_AddTag(container, 1021, sizeof(PpMarker), 8), kOk);
    TagArray *view = nullptr;
    ASSERT_EQ(pptag_GetArray(container, 1021, 1, &view), kOk);
    PpMarker *m = pptag_Data<PpMarker>(view);
    for (int i = 0; i < 8; ++i) m[i] = PpMarker{MARKER_SYNC, 1, 2, 3, 4, {}};
    view->count = 3;
    ASSERT_EQ(pptag_GetArray(container, 1021, 20, &view), kOk);
    ASSERT_EQ(view->capacity, 24u);
    m = pptag_Data<PpMarker>(view);
    EXPECT_EQ(m[2].type, MARKER_SYNC);  // below the count: kept
    for (int i = 3; i < 24; ++i) {      // from the count on: zeroed
        EXPECT_EQ(m[i].type, MARKER_UNDEF) << i;
        EXPECT_EQ(m[i].curPos, 0u) << i;
        EXPECT_EQ(m[i].value.pString, nullptr) << i;
    }
}

TEST_F(TagArrayTest, TagAndArgumentErrors) {
    ASSERT_EQ(pptag_AddTag(container, 1010, 2, 64), kOk);
    EXPECT_EQ(pptag_AddTag(container, 1010, 2, 64), kPpTagPresent);
    EXPECT_EQ(pptag_AddTag(container, 1011, 0, 8), kPpTagInvalidArg);
    EXPECT_EQ(pptag_AddTag(container, 1011, 2, 0), kPpTagInvalidArg);

    uint16_t index = 99;
    EXPECT_EQ(pptag_FindTag(container, 1011, &index), kPpTagNotFound);
    EXPECT_EQ(pptag_FindTag(container, 1010, &index), kOk);
    EXPECT_EQ(index, 0u);

    TagArray *view = reinterpret_cast<TagArray *>(1);
    EXPECT_EQ(pptag_GetArray(container, 1010, 0, &view), kPpTagInvalidArg);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(pptag_GetArray(container, 1010, 65535 - 63, &view), kPpTagInvalidArg);
    EXPECT_EQ(pptag_GetArray(container, 1010, 65535 - 64, &view), kOk);
    EXPECT_EQ(view->capacity, 65472u);  // (65471 / 64 + 1) * 64
    EXPECT_EQ(pptag_GetArray(container, 999, 1, &view), kPpTagNotFound);

    PpTagCursor *c = nullptr;
    EXPECT_EQ(pptag_CursorOpen(hContext, container, 999, &c), kPpTagNotFound);
    EXPECT_EQ(c, nullptr);
}

TEST_F(TagArrayTest, ViewsStayValidWhenTagsAreAdded) {
    ASSERT_EQ(pptag_AddTag(container, 1000, 2, 64), kOk);
    TagArray *first = nullptr;
    ASSERT_EQ(pptag_GetArray(container, 1000, 1, &first), kOk);
    first->count = 7;
    for (uint16_t tag : {1010, 1011, 1012, 1020, 1021, 1029}) ASSERT_EQ(pptag_AddTag(container, tag, 2, 8), kOk);
    TagArray *again = nullptr;
    ASSERT_EQ(pptag_GetArray(container, 1000, 1, &again), kOk);
    EXPECT_EQ(again, first);
    EXPECT_EQ(first->count, 7u);
}

TEST_F(TagArrayTest, SeekCountsFromEitherEnd) {
    struct Case {
        std::vector<uint16_t> values;
        int32_t seek;
        ResultCode rc;
        uint16_t pos;
    };
    const Case cases[] = {
        {{}, -1, kPpTagOutOfRange, 0}, {{}, 0, kOk, 0},      {{1, 2, 3}, -1, kOk, 2},
        {{1, 2, 3}, -3, kOk, 0},       {{1, 2, 3}, -4, kPpTagOutOfRange, 0},
        {{1, 2, 3}, 3, kOk, 3},        {{1, 2, 3}, 4, kPpTagOutOfRange, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(pptag_ObjClose(container), kOk);
        ASSERT_EQ(pptag_ObjOpen(hContext, &container), kOk);
        if (cursor != nullptr) pptag_CursorClose(cursor);
        fill(c.values);
        EXPECT_EQ(pptag_CursorSeek(cursor, c.seek), c.rc) << c.seek;
        EXPECT_EQ(cursor->pos, c.pos) << c.seek;
    }
}

TEST_F(TagArrayTest, PositionAndElementAccess) {
    fill({10, 20, 30});
    uint16_t pos = 0;
    void *element = nullptr;
    ASSERT_EQ(pptag_CursorSeek(cursor, 1), kOk);
    EXPECT_EQ(pptag_CursorGetPos(cursor, &pos), kOk);
    EXPECT_EQ(pos, 1u);
    ASSERT_EQ(pptag_CursorGetElement(cursor, kPpTagCursorPos, &element), kOk);
    EXPECT_EQ(*static_cast<uint16_t *>(element), 20u);
    ASSERT_EQ(pptag_CursorGetElement(cursor, 2, &element), kOk);
    EXPECT_EQ(*static_cast<uint16_t *>(element), 30u);
    EXPECT_EQ(pptag_CursorGetElement(cursor, 3, &element), kPpTagOutOfRange);
    EXPECT_EQ(element, nullptr);

    ASSERT_EQ(pptag_CursorSeek(cursor, 3), kOk);
    EXPECT_EQ(pptag_CursorAtEnd(cursor), 1);
    EXPECT_EQ(pptag_CursorGetPos(cursor, &pos), kPpTagOutOfRange);
    EXPECT_EQ(pptag_CursorGetElement(cursor, kPpTagCursorPos, &element), kPpTagOutOfRange);
    EXPECT_EQ(pptag_CursorGetCount(cursor), 3u);
}

TEST_F(TagArrayTest, RemoveCutsTheRangeAndMovesTheCursor) {
    struct Case {
        uint16_t index;
        uint32_t n;
        uint16_t cursorBefore;
        std::vector<uint16_t> after;
        uint16_t cursorAfter;
    };
    const Case cases[] = {
        {8, 5, 9, {0, 1, 2, 3, 4, 5, 6, 7}, 8},       // n cut to 2; cursor inside moves to index
        {2, 3, 1, {0, 1, 5, 6, 7, 8, 9}, 1},          // cursor before the range stays
        {2, 3, 7, {0, 1, 5, 6, 7, 8, 9}, 4},          // cursor after it moves back by n
        {2, 3, 5, {0, 1, 5, 6, 7, 8, 9}, 2},          // cursor right after it
        {0, 0, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4}, // n = 0 does nothing
        {9, 1, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 9},   // cursor at the end stays at the end
    };
    for (const Case &c : cases) {
        ASSERT_EQ(pptag_ObjClose(container), kOk);
        ASSERT_EQ(pptag_ObjOpen(hContext, &container), kOk);
        pptag_CursorClose(cursor);
        TagArray *view = fill({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        ASSERT_EQ(pptag_CursorSeek(cursor, c.cursorBefore), kOk);
        ASSERT_EQ(pptag_CursorRemove(cursor, c.index, c.n), kOk);
        EXPECT_EQ(contents(view), c.after) << c.index << "+" << c.n;
        EXPECT_EQ(cursor->pos, c.cursorAfter) << c.index << "+" << c.n;
    }
    EXPECT_EQ(pptag_CursorRemove(cursor, 9, 1), kPpTagOutOfRange);
}

TEST_F(TagArrayTest, InsertMovesTheTailAndStandsAfterTheNewElements) {
    TagArray *view = fill({1, 2, 3}, 4);
    ASSERT_EQ(pptag_CursorSeek(cursor, 1), kOk);
    const uint16_t more[] = {7, 8, 9};
    ASSERT_EQ(pptag_CursorInsert(cursor, more, 3), kOk);
    EXPECT_EQ(contents(view), (std::vector<uint16_t>{1, 7, 8, 9, 2, 3}));
    EXPECT_EQ(cursor->pos, 4u);
    EXPECT_EQ(view->capacity, 8u);
    ASSERT_EQ(pptag_CursorInsert(cursor, more, 0), kOk);
    ASSERT_EQ(pptag_CursorSeek(cursor, 0), kOk);
    ASSERT_EQ(pptag_CursorSeek(cursor, -0), kOk);
    ASSERT_EQ(pptag_CursorSeek(cursor, 6), kOk);
    ASSERT_EQ(pptag_CursorInsert(cursor, more, 1), kOk);  // append at the end
    EXPECT_EQ(contents(view), (std::vector<uint16_t>{1, 7, 8, 9, 2, 3, 7}));
}

TEST_F(TagArrayTest, InsertBeyondTheLargestCapacityIsRefused) {
    // The count would wrap its 16 bits if the insert grew the array by
    // itself; the array's growth check refuses it and nothing changes.
    TagArray *view = fill({}, 64);
    std::vector<uint16_t> block(65400, 5);
    ASSERT_EQ(pptag_CursorInsert(cursor, block.data(), block.size()), kOk);
    EXPECT_EQ(view->count, 65400u);
    EXPECT_EQ(pptag_CursorInsert(cursor, block.data(), 200), kPpTagInvalidArg);
    EXPECT_EQ(view->count, 65400u);
    EXPECT_EQ(cursor->pos, 65400u);
    EXPECT_EQ(pptag_CursorInsert(cursor, block.data(), 0x10001u), kPpTagInvalidArg);
    EXPECT_EQ(view->count, 65400u);
}

TEST_F(TagArrayTest, InsertCountThatWrapsThirtyTwoBitsIsRefused) {
    // count + n wraps to count - 1 here, which the array already holds: the
    // insert must still see that n elements cannot fit.
    TagArray *view = fill({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4);
    const uint16_t more[1] = {7};
    EXPECT_EQ(pptag_CursorInsert(cursor, more, 0xFFFFFFFFu), kPpTagInvalidArg);
    EXPECT_EQ(pptag_CursorInsert(cursor, more, 0xFFFFFFF7u), kPpTagInvalidArg);
    EXPECT_EQ(contents(view), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(cursor->pos, 0u);
}

TEST_F(TagArrayTest, FindNextAndPrev) {
    fill({5, 6, 7, 6, 5});
    uint16_t six = 6, nine = 9, index = 0;
    ASSERT_EQ(pptag_CursorSeek(cursor, 2), kOk);
    EXPECT_EQ(pptag_FindNextFrom(cursor, isValue, &six, &index), kOk);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(pptag_FindPrevFrom(cursor, isValue, &six, &index), kOk);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(cursor->pos, 2u);  // the From forms leave the cursor alone

    EXPECT_EQ(pptag_CursorFindNext(cursor, isValue, &six), kOk);
    EXPECT_EQ(cursor->pos, 3u);
    EXPECT_EQ(pptag_CursorFindNext(cursor, isValue, &six), kOk);  // the position itself counts
    EXPECT_EQ(cursor->pos, 3u);
    EXPECT_EQ(pptag_CursorFindNext(cursor, isValue, &nine), kPpTagNotFound);
    EXPECT_EQ(cursor->pos, 5u);  // at the end
    // From the end, the backward search starts at the last element.
    uint16_t five = 5;
    EXPECT_EQ(pptag_CursorFindPrev(cursor, isValue, &five), kOk);
    EXPECT_EQ(cursor->pos, 4u);
    ASSERT_EQ(pptag_CursorSeek(cursor, 3), kOk);
    EXPECT_EQ(pptag_CursorFindPrev(cursor, isValue, &five), kOk);  // element 0 included
    EXPECT_EQ(cursor->pos, 0u);
    EXPECT_EQ(pptag_CursorFindPrev(cursor, isValue, &nine), kPpTagNotFound);
    EXPECT_EQ(cursor->pos, 0u);
}

TEST_F(TagArrayTest, BackwardSearchOnAnEmptyArrayCallsNothing) {
    fill({});
    int calls = 0;
    EXPECT_EQ(pptag_CursorFindPrev(cursor, countCalls, &calls), kPpTagNotFound);
    EXPECT_EQ(pptag_CursorFindNext(cursor, countCalls, &calls), kPpTagNotFound);
    EXPECT_EQ(calls, 0);
}

TEST_F(TagArrayTest, AllocationFailuresLeaveNothingBehind) {
    ASSERT_EQ(pptag_ObjClose(container), kOk);
    container = nullptr;
    const long baseline = host.outstanding();
    for (long k = 1;; ++k) {
        host.failNth(k);
        PpTagContainer *c = nullptr;
        PpTagCursor *cur = nullptr;
        ResultCode rc = pptag_ObjOpen(hContext, &c);
        for (uint16_t tag : {1000, 1010, 1011}) {
            if (rc_Ok(rc)) rc = pptag_AddTag(c, tag, 2, 8);
        }
        TagArray *view = nullptr;
        if (rc_Ok(rc)) rc = pptag_GetArray(c, 1010, 20, &view);
        if (rc_Ok(rc)) rc = pptag_CursorOpen(hContext, c, 1010, &cur);
        const uint16_t more[40] = {};
        if (rc_Ok(rc)) rc = pptag_CursorInsert(cur, more, 40);
        const bool failed = host.requests() >= k;
        if (failed) {
            EXPECT_EQ(rc, kPpTagNoMemory) << k;
        }
        if (view != nullptr && rc == kPpTagNoMemory) {
            EXPECT_EQ(view->count, 0u) << k;
        }
        pptag_CursorClose(cur);
        pptag_ObjClose(c);
        EXPECT_EQ(host.outstanding(), baseline) << k;
        if (!failed) {
            EXPECT_EQ(rc, kOk);
            break;
        }
    }
    host.resetCounts();
}

// ---------------------------------------------------------------------------
// Wide-text spans

class WTextTest : public TagArrayTest {
protected:
    TagArray *text(const std::u16string &s) {
        ensureTag();
        TagArray *view = nullptr;
        EXPECT_EQ(pptag_GetArray(container, 7, s.size() + 1, &view), kOk);
        for (size_t i = 0; i < s.size(); ++i) pptag_Data<uint16_t>(view)[i] = s[i];
        view->count = static_cast<uint16_t>(s.size());
        return view;
    }
    void ensureTag() {
        uint16_t index = 0;
        if (pptag_FindTag(container, 7, &index) != kOk) {
            EXPECT_EQ(pptag_AddTag(container, 7, 2, 64), kOk);
        }
    }
};

TEST_F(WTextTest, SkipLeadingBlanks) {
    uint32_t count = 99;
    ASSERT_EQ(wtext_SkipLeadingBlanks(text(u"  ab"), &count, nullptr, nullptr), kOk);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(wtext_SkipLeadingBlanks(text(u" \t\r\n\xFEFF"), &count, nullptr, nullptr), kOk);
    EXPECT_EQ(count, 5u);
    ASSERT_EQ(wtext_SkipLeadingBlanks(text(u"x "), &count, nullptr, nullptr), kOk);
    EXPECT_EQ(count, 0u);

    // Markers at 100 (the base), 102 and 106: after three blanks (106) the
    // first marker at or after the first non-blank unit is the third.
    ASSERT_EQ(pptag_AddTag(container, 1021, sizeof(PpMarker), 8), kOk);
    TagArray *markers = nullptr;
    ASSERT_EQ(pptag_GetArray(container, 1021, 3, &markers), kOk);
    PpMarker *m = pptag_Data<PpMarker>(markers);
    m[0].curPos = 100;
    m[1].curPos = 102;
    m[2].curPos = 106;
    markers->count = 3;
    uint32_t index = 99;
    ASSERT_EQ(wtext_SkipLeadingBlanks(text(u"   ab"), &count, markers, &index), kOk);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(index, 2u);
    ASSERT_EQ(wtext_SkipLeadingBlanks(text(u"     "), &count, markers, &index), kOk);
    EXPECT_EQ(index, 3u);  // none: the marker count
    EXPECT_EQ(wtext_SkipLeadingBlanks(text(u"a"), &count, markers, nullptr), kPpTagInvalidArg);
}

TEST_F(WTextTest, SkipForwardAndBack) {
    TagArray *t = text(u"ab  cd ");
    uint32_t pos = 2;
    ASSERT_EQ(wtext_SkipBlanks(t, &pos, 7), kOk);
    EXPECT_EQ(pos, 4u);
    pos = 2;
    ASSERT_EQ(wtext_SkipBlanks(t, &pos, 3), kOk);  // not beyond the end given
    EXPECT_EQ(pos, 3u);
    ASSERT_EQ(wtext_SkipNonBlanks(t, &(pos = 4), 99), kOk);
    EXPECT_EQ(pos, 6u);
    ASSERT_EQ(wtext_SkipNonBlanks(t, &(pos = 0), 1), kOk);
    EXPECT_EQ(pos, 1u);
    ASSERT_EQ(wtext_SkipBlanksBack(t, &(pos = 3)), kOk);
    EXPECT_EQ(pos, 1u);
    ASSERT_EQ(wtext_SkipBlanksBack(t, &(pos = 6)), kOk);
    EXPECT_EQ(pos, 5u);
    ASSERT_EQ(wtext_SkipBlanksBack(text(u"   "), &(pos = 2)), kOk);
    EXPECT_EQ(pos, 0u);
}

struct ScanCase {
    const char16_t *text;
    uint32_t start;
    bool withStops;
    uint32_t result;
};

using ScanFn = ResultCode (*)(const TagArray *, uint32_t *, const uint16_t *, uint32_t);

TEST_F(WTextTest, ScanBackToStop) {
    const uint16_t dotAndBang[] = {u'.', u'!'}, dotAndComma[] = {u'.', u','};
    struct Table {
        ScanFn scan;
        const uint16_t *stops;
        std::vector<ScanCase> cases;
    };
    const Table tables[] = {
        {wtext_ScanBackToStop,
         dotAndBang,
         {
             {u"ab. cd", 5, true, 3},    // after the stop
             {u"ab. cd.", 6, true, 3},   // a '.' at the start does not stop
             {u"ab! cd!", 6, true, 6},   // another stop at the start is the result itself
             {u"abc def", 6, true, 1},   // none met: 1
             {u".bc def", 6, true, 1},   // unit 0 is not looked at
             {u"abc def", 0, true, 0},   // started at 0
             {u"abc def", 6, false, 3},  // without stops: the nearest blank
             {u"abcdef", 4, false, 0},   // no blank: 0
             {u"abc def", 99, true, 1},  // beyond the text: from its last unit
         }},
        {wtext_ScanBackToStopCjk,
         dotAndComma,
         {
             {u"ab,cd", 4, true, 2},            // the stop itself
             {u"ab,cd.", 5, true, 2},           // '.' at the start does not stop
             {u"ab\x4E2D" u"cd", 4, true, 2},  // an ideograph stops
             {u"a\x9FFF" u"c d", 4, false, 3}, // without stops: a blank
             {u"a\x9FFF" u"cd", 3, false, 1},  // or an ideograph
             {u",bcd", 3, true, 0},             // unit 0 is not looked at
         }},
    };
    for (const Table &t : tables) {
        for (const ScanCase &c : t.cases) {
            uint32_t pos = c.start;
            ASSERT_EQ(t.scan(text(c.text), &pos, c.withStops ? t.stops : nullptr, c.withStops ? 2 : 0), kOk);
            EXPECT_EQ(pos, c.result) << (t.scan == wtext_ScanBackToStop ? "plain" : "cjk") << " from " << c.start;
        }
    }
}

TEST_F(WTextTest, BackToBreakAndCutAtBreak) {
    const uint16_t commas[] = {u',', 0};
    //                         0123456789012345678901
    TagArray *t = text(u"Hello world, foo bar baz");
    uint32_t pos = 18;  // inside "bar"
    ASSERT_EQ(wtext_BackToBreak(commas, t, &pos), kOk);
    EXPECT_EQ(pos, 11u);  // the comma
    ASSERT_EQ(wtext_BackToBreak(nullptr, t, &(pos = 18)), kOk);
    EXPECT_EQ(pos, 16u);  // no break character: the blank before the word

    // A span from byte 1000 to the unit 18 ends after the comma, or without
    // break characters after "foo".
    uint32_t end = 1000 + 2 * 18;
    ASSERT_EQ(wtext_CutAtBreak(commas, t, 1000, &end), kOk);
    EXPECT_EQ(end, 1000u + 2 * 12);
    end = 1000 + 2 * 18;
    ASSERT_EQ(wtext_CutAtBreak(nullptr, t, 1000, &end), kOk);
    EXPECT_EQ(end, 1000u + 2 * 16);
    end = 1000;  // an end not after the start is left alone
    ASSERT_EQ(wtext_CutAtBreak(commas, t, 1000, &end), kOk);
    EXPECT_EQ(end, 1000u);
    end = 1000 + 2 * 3;  // inside the first word: nothing to cut back to
    ASSERT_EQ(wtext_CutAtBreak(commas, t, 1000, &end), kOk);
    EXPECT_EQ(end, 1000u + 2 * 3);
    EXPECT_EQ(wtext_CutAtBreak(commas, nullptr, 0, &end), kPpTagInvalidArg);
}

}  // namespace
}  // namespace nlex
