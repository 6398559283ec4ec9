// Preprocessor markers: type table, string ownership and the string pool.
#include "pp/marker.h"

#include <cstring>
#include <set>

#include "pp/pp_fixture.h"

namespace nlex {
namespace {

using test::units;
using test::wide;

TEST(PpMarkerTypes, StringTypesAreExactlyTheTwelveStringValuedOnes) {
    // 38: the K&V+ marker owns its text.
    const std::set<uint32_t> expected = {6, 12, 21, 22, 26, 29, 34, 36, 37, 38, 39, 40};
    // The range runs past 16384, the value of MARKER_SYNC, so the small type numbers and the lone
    // high one are checked in one pass, gaps included. Adding a string type means adding its
    // number to the set above.
    for (uint32_t type = 0; type <= 16400; ++type)
        EXPECT_EQ(ppmarker_IsStringType(type), expected.count(type) == 1) << type;
    // The largest 32-bit value must be answered with false as well, so the lookup may not use a
    // type as an unchecked table index.
    EXPECT_FALSE(ppmarker_IsStringType(0xFFFFFFFFu));
}

TEST(PpMarkerTypes, NamesForTraces) {
    int named = 0;
    // A type without a name yields the same text as MARKER_UNDEF itself, so this loop cannot tell
    // the two apart and counts one fewer than the table has pairs.
    for (uint32_t type = 0; type <= 16400; ++type)
        if (std::strcmp(ppmarker_TypeName(type), "MARKER_UNDEF") != 0) ++named;
    EXPECT_EQ(named, 35);  // 36 pairs, one of them MARKER_UNDEF itself
    EXPECT_STREQ(ppmarker_TypeName(16384), "MARKER_SYNC");
    EXPECT_STREQ(ppmarker_TypeName(36), "MARKER_SET_LANG");
    EXPECT_STREQ(ppmarker_TypeName(40), "MARKER_INSERT_PROMPT");
    // These are gaps inside the table and the numbers just after its last entries: 41 follows 40,
    // and 16385 follows 16384.
    for (uint32_t unnamed : {15u, 17u, 23u, 27u, 28u, 30u, 41u, 16385u})
        EXPECT_STREQ(ppmarker_TypeName(unnamed), "MARKER_UNDEF") << unnamed;
}

// Gives each test an open container with an empty string pool, on top of the context, heap and
// counting host of the base fixture.
class PpMarkerTest : public test::PpContextTest {
protected:
    void SetUp() override {
        // The base goes first because it sets up hContext, which the container is opened on.
        test::PpContextTest::SetUp();
        ASSERT_EQ(pptag_ObjOpen(hContext, &container), kOk);
        // Pool elements are 2 bytes wide and the pool starts with room for 16, a capacity the
        // growth test relies on.
        ASSERT_EQ(pptag_AddTag(container, kPpTagStringPool, 2, 16), kOk);
    }
    void TearDown() override {
        // The container is closed while its context still exists, so this must stay ahead of the
        // base teardown.
        EXPECT_EQ(pptag_ObjClose(container), kOk);
        test::PpContextTest::TearDown();
    }
    // Fetches the array anew on each call, so counts and data are read after any growth. It uses
    // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    TagArray *pool() {
        TagArray *view = nullptr;
        EXPECT_EQ(pptag_GetArray(container, kPpTagStringPool, 1, &view), kOk);
        return view;
    }

    PpTagContainer *container = nullptr;
};

TEST_F(PpMarkerTest, CopyDuplicatesTheStringsOfStringTypesOnly) {
    std::u16string text = u"fr";
    struct Case {
        uint32_t type;
        bool owns;
    };
    const Case cases[] = {{MARKER_SET_LANG, true}, {MARKER_INSERT_BOOKMARK, true}, {MARKER_SET_TYPE_OF_INPUT, false},
                          {15, false},             {MARKER_SYNC, false}};
    // Taken after setup, so later differences count only the blocks that copying a marker
    // allocates.
    const long base = host.outstanding();
    for (const Case &c : cases) {
        PpMarker src{c.type, 1, 2, 3, 4, {}};
        if (c.owns)
            src.value.pString = const_cast<WChar *>(units(text));
        else
            src.value.number = 43;
        // The plain assignment leaves both records with the same pointer. Copy then has to replace
        // it for the string types and leave the number 43 untouched for the others.
        PpMarker dst = src;
        ASSERT_EQ(ppmarker_Copy(&src, heap, &dst), 1) << c.type;
        EXPECT_EQ(dst.curPos, 3u);
        if (c.owns) {
            EXPECT_NE(dst.value.pString, src.value.pString) << c.type;
            EXPECT_EQ(wide(dst.value.pString), u"fr");
            EXPECT_EQ(host.outstanding(), base + 1);
        } else {
            EXPECT_EQ(dst.value.number, 43u) << c.type;
            EXPECT_EQ(host.outstanding(), base);
        }
        // Free releases the string and nulls the pointer for string types. For other types the
        // value is a number, and treating it as a pointer would hand 43 to the heap.
        ppmarker_Free(&dst, heap);
        EXPECT_EQ(host.outstanding(), base) << c.type;
        if (c.owns) {
            EXPECT_EQ(dst.value.pString, nullptr);
        }
        if (!c.owns) {
            EXPECT_EQ(dst.value.number, 43u);
        }
    }
}

TEST_F(PpMarkerTest, NullStringCopiesAsEmptyAndInPlaceCopyGetsItsOwn) {
    PpMarker m{MARKER_SET_LANG, 0, 0, 0, 0, {}};
    // A null string becomes an allocated empty one, so a copied string marker can be read without
    // a null check.
    ASSERT_EQ(ppmarker_Copy(&m, heap, &m), 1);
    ASSERT_NE(m.value.pString, nullptr);
    EXPECT_EQ(m.value.pString[0], 0u);
    WChar *first = m.value.pString;
    ASSERT_EQ(ppmarker_Copy(&m, heap, &m), 1);  // source and destination the same record
    EXPECT_NE(m.value.pString, first);
    // Copy does not release the string it replaces in the destination. The second copy overwrote
    // the record's only pointer to this block, so it has to be freed by hand.
    heap_Free(heap, first);
    ppmarker_Free(&m, heap);
}

TEST_F(PpMarkerTest, FailedCopyLeavesTheDestinationAlone) {
    std::u16string text = u"x";
    PpMarker src{MARKER_SET_TN, 0, 0, 0, 0, {}};
    src.value.pString = const_cast<WChar *>(units(text));
    PpMarker dst = src;
    // The next allocation fails, which is the one for the string's duplicate. Since dst then still
    // points at the local text and not at a heap block, it must not be passed to ppmarker_Free.
    host.failNth(1);
    EXPECT_EQ(ppmarker_Copy(&src, heap, &dst), 0);
    EXPECT_EQ(dst.value.pString, src.value.pString);
    host.resetCounts();
}

TEST_F(PpMarkerTest, PoolSharesIdenticalStringsAndAppendsOthers) {
    uint32_t a = 0, b = 0, c = 0, d = 0;
    ASSERT_EQ(ppmarker_PoolAdd(container, units(u"abc"), &a), kOk);
    ASSERT_EQ(ppmarker_PoolAdd(container, units(u"ab"), &b), kOk);  // a prefix is not a match
    ASSERT_EQ(ppmarker_PoolAdd(container, units(u"abc"), &c), kOk);
    ASSERT_EQ(ppmarker_PoolAdd(container, units(u""), &d), kOk);
    // Indexes count 16-bit units, terminators included: "abc" fills 0 to 3, "ab" 4 to 6 and the
    // empty string 7, which makes 8. The empty string does not match the terminator at 3, because
    // only whole entries are shared.
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 4u);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(d, 7u);
    EXPECT_EQ(pool()->count, 8u);
    EXPECT_EQ(wide(ppmarker_PoolString(pool(), 4)), u"ab");
    EXPECT_EQ(ppmarker_PoolString(pool(), 8), nullptr);
}

TEST_F(PpMarkerTest, PoolAddOfAPoolSuffixSurvivesTheGrowth) {
    // The tail of a pool string is not itself a pool string: it is appended,
    // and the growth that makes room for it must not leave it reading from
    // the pool's old block.
    uint32_t a = 0, c = 0;
    ASSERT_EQ(ppmarker_PoolAdd(container, units(std::u16string(14, u'q')), &a), kOk);
    ASSERT_EQ(pool()->capacity, 16u);
    const WChar *tail = ppmarker_PoolString(pool(), 1);
    // The pool holds 14 letters and a terminator, 15 of 16 units. The tail needs 14 more, and 29
    // units force a growth while the argument still points into the pool.
    ASSERT_EQ(ppmarker_PoolAdd(container, tail, &c), kOk);
    EXPECT_EQ(pool()->capacity, 32u);  // it grew
    EXPECT_EQ(c, 15u);
    EXPECT_EQ(wide(ppmarker_PoolString(pool(), c)), std::u16string(13, u'q'));
}

TEST_F(PpMarkerTest, WorkingValuesAndTheirPointers) {
    // Two markers with one string share one pool entry; a language marker
    // without a string gets no index; a type-7 marker keeps its number.
    PpMarker list[4] = {{MARKER_SYNC, 0, 0, 0, 0, {}},
                        {MARKER_SET_LANG, 0, 0, 2, 0, {}},
                        {MARKER_SET_LANG, 0, 0, 4, 0, {}},
                        {MARKER_SET_TYPE_OF_INPUT, 0, 0, 6, 0, {}}};
    list[3].value.number = 43;
    PpMarker nolang{MARKER_SET_LANG, 0, 0, 8, 0, {}};
    ASSERT_EQ(ppmarker_PoolSetValue(container, &list[1], units(u"latin")), kOk);
    ASSERT_EQ(ppmarker_PoolSetValue(container, &list[2], units(u"latin")), kOk);
    ASSERT_EQ(ppmarker_PoolSetValue(container, &list[3], units(u"ignored")), kOk);
    // A null string is stored as the kPpMarkerNoString index, which keeps it distinct from index
    // 0, a valid entry.
    ASSERT_EQ(ppmarker_PoolSetValue(container, &nolang, nullptr), kOk);
    EXPECT_EQ(list[1].value.number, 0u);
    EXPECT_EQ(list[2].value.number, 0u);
    EXPECT_EQ(list[3].value.number, 43u);
    EXPECT_EQ(nolang.value.number, kPpMarkerNoString);
    // Five letters and a terminator: the second "latin" was shared, and "ignored" never entered
    // the pool because its marker is not of a string type.
    EXPECT_EQ(pool()->count, 6u);

    // Indexes become pointers only after the last string is added, since a later growth could move
    // the pool's block and leave them dangling.
    ASSERT_EQ(ppmarker_PoolToPointers(list, 4, pool()), kOk);
    ASSERT_EQ(ppmarker_PoolToPointers(&nolang, 1, pool()), kOk);
    EXPECT_EQ(list[1].value.pString, pptag_Data<WChar>(pool()));
    EXPECT_EQ(list[2].value.pString, list[1].value.pString);
    EXPECT_EQ(list[3].value.number, 43u);
    EXPECT_EQ(nolang.value.pString, nullptr);

    // Written out, each record gets a separately owned copy.
    PpMarker out[2] = {list[1], list[2]};
    ASSERT_EQ(ppmarker_Copy(&list[1], heap, &out[0]), 1);
    ASSERT_EQ(ppmarker_Copy(&list[2], heap, &out[1]), 1);
    EXPECT_NE(out[0].value.pString, out[1].value.pString);
    EXPECT_EQ(wide(out[1].value.pString), u"latin");
    ppmarker_Free(&out[0], heap);
    ppmarker_Free(&out[1], heap);
}

TEST_F(PpMarkerTest, IndexOutsideThePoolBecomesNull) {
    uint32_t index = 0;
    ASSERT_EQ(ppmarker_PoolAdd(container, units(u"ab"), &index), kOk);
    PpMarker list[3] = {{MARKER_SET_TN, 0, 0, 0, 0, {}}, {MARKER_SET_TN, 0, 0, 0, 0, {}},
                        {MARKER_SET_TN, 0, 0, 0, 0, {}}};
    // "ab" and its terminator take indexes 0 to 2, so 3 is the first one outside.
    list[0].value.number = 3;  // at the pool's end
    // Cut to 16 bits this would be 0, a valid index, so the range check has to use the full value.
    list[1].value.number = 0x10000;
    list[2].value.number = 1;  // inside "ab": still a terminated string
    // A bad index does not stop the conversion: the error is returned, but the third marker still
    // gets its pointer.
    EXPECT_EQ(ppmarker_PoolToPointers(list, 3, pool()), kPpTagInvalidArg);
    EXPECT_EQ(list[0].value.pString, nullptr);
    EXPECT_EQ(list[1].value.pString, nullptr);
    EXPECT_EQ(wide(list[2].value.pString), u"b");
}

TEST_F(PpMarkerTest, PoolAllocationFailureKeepsThePool) {
    uint32_t index = 0;
    ASSERT_EQ(ppmarker_PoolAdd(container, units(u"abc"), &index), kOk);
    const std::u16string longer(40, u'x');
    // The pool holds 4 units and the new string needs 41, which exceeds the capacity of 16, so the
    // add must allocate and that request fails.
    host.failNth(1);
    EXPECT_EQ(ppmarker_PoolAdd(container, units(longer), &index), kPpTagNoMemory);
    host.resetCounts();
    EXPECT_EQ(pool()->count, 4u);
    EXPECT_EQ(wide(ppmarker_PoolString(pool(), 0)), u"abc");
}

}  // namespace
}  // namespace nlex
