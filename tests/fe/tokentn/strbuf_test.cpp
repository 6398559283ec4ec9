// String buffers and scratch arrays: growth rules, the 65534-byte bound and
// the counts of what was copied.
#include "fe/tokentn/strbuf.h"

#include <gtest/gtest.h>

#include <string>

#include "fe/tokentn/tokentn_fixture.h"

namespace nlex::test {
namespace {

// These tests drive the string buffer and scratch array calls against the fixture's obj and check
// the counts and the sizes of the blocks host hands out. One buffer, opened in SetUp and freed in
// TearDown, is carried through a test, so the lengths and capacities expected late in a test
// follow from the appends before it. Failures are forced with host.failNth, which must be set back
// to 0 before later steps allocate. The clash and word array test opens its own arrays and needs
// only the base fixture.
class TokentnStrBufTest : public TokentnDataTest {
protected:
    void SetUp() override {
        TokentnDataTest::SetUp();
        ASSERT_EQ(tokentn_StrBufInit(&obj, &buf), kOk);
    }
    void TearDown() override {
        // The buffer goes back through obj, so it is freed before the base fixture takes obj down.
        tokentn_StrBufFree(&obj, &buf);
        TokentnDataTest::TearDown();
    }
    // Built from the counted length and not from a terminator, so stray or embedded zero bytes
    // would show up in a comparison.
    std::string text() const { return std::string(buf.pData, buf.length); }
    TokentnStrBuf buf{};
};

TEST_F(TokentnStrBufTest, AppendGrowsByWhatComes) {
    EXPECT_EQ(buf.capacity, 32u);
    EXPECT_EQ(host.blockSize(buf.pData), 32u);
    ASSERT_EQ(tokentn_StrBufAppend(&obj, &buf, "abc"), kOk);
    EXPECT_EQ(buf.capacity, 32u);
    EXPECT_EQ(buf.length, 3u);
    // A text that does not fit raises the capacity by its own length, not to the length needed: 32
    // + 40 = 72, though the buffer then holds only 3 + 40 = 43 bytes. A grown block has one byte
    // more than the capacity, here 73, whereas the initial block has just 32.
    const std::string forty(40, 'x');
    ASSERT_EQ(tokentn_StrBufAppend(&obj, &buf, forty.c_str()), kOk);
    EXPECT_EQ(buf.capacity, 72u);
    EXPECT_EQ(host.blockSize(buf.pData), 73u);
    EXPECT_EQ(text(), "abc" + forty);
    EXPECT_EQ(buf.pData[buf.length], '\0');
    // A null text counts as an empty one: kOk, and the length stays 43.
    ASSERT_EQ(tokentn_StrBufAppend(&obj, &buf, nullptr), kOk);
    EXPECT_EQ(buf.length, 43u);

    // Reset gives back the initial block; a buffer that never grew is only
    // emptied.
    ASSERT_EQ(tokentn_StrBufReset(&obj, &buf), kOk);
    EXPECT_EQ(buf.capacity, 32u);
    EXPECT_EQ(host.blockSize(buf.pData), 32u);
    EXPECT_EQ(buf.length, 0u);
    EXPECT_STREQ(buf.pData, "");
    ASSERT_EQ(tokentn_StrBufAppend(&obj, &buf, "abc"), kOk);
    ASSERT_EQ(tokentn_StrBufReset(&obj, &buf), kOk);
    EXPECT_EQ(buf.capacity, 32u);
    EXPECT_EQ(buf.length, 0u);
}

TEST_F(TokentnStrBufTest, AppendZKeepsTextsOneBehindTheOther) {
    ASSERT_EQ(tokentn_StrBufAppendZ(&obj, &buf, "one"), kOk);
    // Each text keeps its terminator inside the counted length, so the length before an append is
    // the offset of the next text: "one" takes 4 bytes and "two" starts at 4.
    const uint16_t second = buf.length;
    ASSERT_EQ(tokentn_StrBufAppendZ(&obj, &buf, "two"), kOk);
    EXPECT_EQ(second, 4u);
    EXPECT_EQ(buf.length, 8u);
    EXPECT_STREQ(buf.pData, "one");
    EXPECT_STREQ(buf.pData + second, "two");
    // Growth to exactly the sum.
    const std::string long30(30, 'y');
    // The 30 letters and their terminator need 8 + 31 = 39 bytes. Here the new capacity is that
    // sum, where tokentn_StrBufAppend would add to the old capacity and reach 63.
    ASSERT_EQ(tokentn_StrBufAppendZ(&obj, &buf, long30.c_str()), kOk);
    EXPECT_EQ(buf.capacity, 39u);
    EXPECT_EQ(buf.length, 39u);
    EXPECT_EQ(buf.pData[39], '\0');
}

TEST_F(TokentnStrBufTest, AppendBufAndClear) {
    TokentnStrBuf other{};
    ASSERT_EQ(tokentn_StrBufInit(&obj, &other), kOk);
    ASSERT_EQ(tokentn_StrBufAppend(&obj, &other, "0123456789012345678901234567890"), kOk);  // 31
    ASSERT_EQ(tokentn_StrBufAppend(&obj, &buf, "ab"), kOk);
    // Appending a buffer grows like appending a text: 2 + 31 does not fit in 32, so the capacity
    // becomes 32 + 31 = 63.
    ASSERT_EQ(tokentn_StrBufAppendBuf(&obj, &buf, &other), kOk);
    EXPECT_EQ(buf.capacity, 63u);
    EXPECT_EQ(text(), "ab0123456789012345678901234567890");
    tokentn_StrBufFree(&obj, &other);
    EXPECT_EQ(other.pData, nullptr);
    ASSERT_EQ(tokentn_StrBufAppendBuf(&obj, &buf, &other), kOk);  // empty source
    EXPECT_EQ(buf.length, 33u);

    // Clear empties the buffer and takes a minimum capacity: 10 and 63 are already covered by 63
    // and change nothing, while 100 grows it to just 100.
    ASSERT_EQ(tokentn_StrBufClear(&obj, &buf, 10), kOk);
    EXPECT_EQ(buf.capacity, 63u);
    EXPECT_EQ(buf.length, 0u);
    ASSERT_EQ(tokentn_StrBufClear(&obj, &buf, 63), kOk);
    EXPECT_EQ(buf.capacity, 63u);
    ASSERT_EQ(tokentn_StrBufClear(&obj, &buf, 100), kOk);
    EXPECT_EQ(buf.capacity, 100u);
}

// Ranges of the sentence text: only the bytes copied are counted.
TEST_F(TokentnStrBufTest, AppendRangeCountsWhatItCopied) {
    static const char sentence[] = "hello\0world";
    obj.pSentenceText = sentence;
    // Eleven bytes: the zero byte in the middle counts, the literal's own terminator does not.
    obj.sentenceLength = sizeof(sentence) - 1;
    struct Case {
        uint32_t from, to;
        const char *expected;
    };
    // A copy ends at a zero byte, so 3 to 9 gives only "lo", and at the end of the sentence, so 6
    // to 40 gives "world". Empty, reversed and out-of-range bounds give an empty text and still
    // kOk.
    const Case cases[] = {{0, 5, "hello"}, {1, 3, "el"}, {3, 9, "lo"}, {6, 11, "world"}, {6, 40, "world"},
                          {4, 4, ""},      {5, 2, ""},   {200, 300, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_EQ(tokentn_StrBufReset(&obj, &buf), kOk);
        ASSERT_EQ(tokentn_StrBufAppendRange(&obj, &buf, c.from, c.to), kOk);
        EXPECT_EQ(text(), c.expected);
        EXPECT_EQ(buf.pData[buf.length], '\0');
    }
}

// Growth is computed in 32 bits and refused above 65534 bytes: 24048, the
// buffer as it was.
TEST_F(TokentnStrBufTest, GrowthPastTheBoundIsRefused) {
    const std::string big(40000, 'b');
    ASSERT_EQ(tokentn_StrBufAppend(&obj, &buf, big.c_str()), kOk);
    EXPECT_EQ(buf.length, 40000u);
    // Growth would ask for 40032 + 40000 = 80032 bytes. Held in 16 bits that sum would wrap to
    // 14496 and pass the bound.
    EXPECT_EQ(tokentn_StrBufAppend(&obj, &buf, big.c_str()), kTokentnErrNoMemory);
    EXPECT_TRUE(reported(kMsgTokentnNoMemory));
    EXPECT_EQ(buf.length, 40000u);
    EXPECT_EQ(buf.capacity, 40032u);
    EXPECT_EQ(tokentn_StrBufAppendZ(&obj, &buf, big.c_str()), kTokentnErrNoMemory);
    EXPECT_EQ(tokentn_StrBufGrow(&obj, &buf, 65535), kTokentnErrNoMemory);
    EXPECT_EQ(tokentn_StrBufGrow(&obj, &buf, 65534), kOk);
    // Fills the buffer to 65533, one below its capacity, so this append needs no growth.
    const std::string rest(65534 - 40000 - 1, 'c');
    EXPECT_EQ(tokentn_StrBufAppend(&obj, &buf, rest.c_str()), kOk);
    EXPECT_EQ(buf.length, 65533u);
    // One more byte would bring the length up to the capacity; that calls for growth, and 65534 +
    // 1 is past the bound.
    EXPECT_EQ(tokentn_StrBufAppend(&obj, &buf, "d"), kTokentnErrNoMemory);
    EXPECT_EQ(buf.length, 65533u);
    EXPECT_EQ(host.blockSize(buf.pData), 65535u);

    // A failed reallocation leaves the buffer as it was too.
    ASSERT_EQ(tokentn_StrBufReset(&obj, &buf), kOk);
    // Armed after the reset so that the failure hits the append. Its growth to 40032 is within the
    // bound, so the error can only come from the allocation.
    host.failNth(1);
    EXPECT_EQ(tokentn_StrBufAppend(&obj, &buf, big.c_str()), kTokentnErrNoMemory);
    host.failNth(0);
    EXPECT_EQ(buf.capacity, 32u);
    EXPECT_EQ(buf.length, 0u);
}

TEST_F(TokentnDataTest, ClashArraysPrepareByTheirRule) {
    TokentnClashList list{};
    TokentnClashValues values{};
    ASSERT_EQ(tokentn_CreateClashList(&obj, &list), kOk);
    ASSERT_EQ(tokentn_CreateClashValues(&obj, &values), kOk);
    EXPECT_EQ(list.capacity, 3u);
    EXPECT_EQ(host.blockSize(list.ppEntries), 4 * sizeof(MatchBody *));
    EXPECT_EQ(host.blockSize(values.pEntries), 4 * sizeof(TokentnClashValue));
    struct Step {
        uint32_t n;
        uint16_t capacity;
    };
    // The steps build on each other. A count of 3 or more becomes the capacity exactly, even when
    // that shrinks the arrays, as from 5 to 3; a smaller count leaves it alone, so 2 gives 3 at
    // first and 7 after the step to 7.
    for (const Step s : {Step{5, 5}, Step{3, 3}, Step{2, 3}, Step{1, 3}, Step{7, 7}, Step{2, 7}, Step{3, 3}}) {
        SCOPED_TRACE(s.n);
        // Set to a nonzero value each time, so the zero checked below must come from the prepare
        // call.
        list.count = 2;
        ASSERT_EQ(tokentn_PrepareClashList(&obj, &list, s.n), kOk);
        ASSERT_EQ(tokentn_PrepareClashValues(&obj, &values, s.n), kOk);
        EXPECT_EQ(list.capacity, s.capacity);
        EXPECT_EQ(values.capacity, s.capacity);
        EXPECT_EQ(list.count, 0u);
        EXPECT_EQ(host.blockSize(list.ppEntries), (s.capacity + 1u) * sizeof(MatchBody *));
    }
    host.failNth(1);
    EXPECT_EQ(tokentn_PrepareClashList(&obj, &list, 9), kTokentnErrNoMemory);
    host.failNth(0);
    EXPECT_EQ(list.capacity, 3u);
    tokentn_FreeClashList(&obj, &list);
    tokentn_FreeClashValues(&obj, &values);
    EXPECT_EQ(list.ppEntries, nullptr);
    EXPECT_EQ(list.capacity, 0u);

    TokentnWordArrays words{};
    ASSERT_EQ(tokentn_CreateWordArrays(&obj, &words, 6), kOk);
    // Here the extra entry is part of the capacity, 6 + 1 = 7, and the block has just that many
    // entries; the clash arrays allocate one beyond theirs.
    EXPECT_EQ(words.capacity, 7u);
    EXPECT_EQ(host.blockSize(words.pStarts), 7 * sizeof(uint16_t));
    words.count = 3;
    tokentn_ResetMarkerCounts(&words);
    EXPECT_EQ(words.count, 0u);
    tokentn_FreeWordArrays(&obj, &words);
    // The first allocation of the call succeeds and the second fails, so this covers a half-built
    // set of arrays: pStarts must still end up null.
    host.failNth(2);
    EXPECT_EQ(tokentn_CreateWordArrays(&obj, &words, 6), kTokentnErrNoMemory);
    host.failNth(0);
    EXPECT_EQ(words.pStarts, nullptr);
}

}  // namespace
}  // namespace nlex::test
