// The memory stream of in-memory user dictionaries: reads take at most what
// is left, seeks that would leave the data are refused and move nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "lexicon/dctmem.h"

namespace nlex::test {
namespace {

TEST(DctMemTest, SeeksStayInsideTheData) {
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        uint32_t from;  // position before the seek
        int64_t offset;
        int32_t origin;
        int32_t answer;
        uint32_t after;
    };
    const Case cases[] = {
        {4, 0, 0, 0, 0},          {4, 10, 0, 0, 10},       {4, 11, 0, 1, 4},  {4, -1, 0, 1, 4},
        {4, 6, 1, 0, 10},         {4, 7, 1, 1, 4},         {4, -4, 1, 0, 0},  {4, -5, 1, 1, 4},
        {4, 0, 2, 0, 10},         {4, -10, 2, 0, 0},       {4, 1, 2, 1, 4},   {4, -11, 2, 1, 4},
        {4, INT64_MAX, 1, 1, 4},  {4, INT64_MIN, 2, 1, 4},
    };
    for (const Case &c : cases) {
        DctMemStream s;
        dctmem_Init(&s, data, sizeof(data));
        ASSERT_EQ(dctmem_Seek(&s, c.from, 0), 0);
        EXPECT_EQ(dctmem_Seek(&s, c.offset, c.origin), c.answer) << c.offset << " " << c.origin;
        EXPECT_EQ(s.position, c.after);
        EXPECT_EQ(s.pRead, data + c.after);
    }
}

TEST(DctMemTest, ReadsTakeWholeElementsOfWhatIsLeft) {
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    DctMemStream s;
    dctmem_Init(&s, data, sizeof(data));
    uint8_t buffer[16];
    memset(buffer, 0xEE, sizeof(buffer));
    EXPECT_EQ(dctmem_Read(buffer, 4, 1, &s), 1u);
    EXPECT_EQ(buffer[3], 3);
    // Eight bytes asked, six left: six copied, one whole element of four.
    EXPECT_EQ(dctmem_Read(buffer, 4, 2, &s), 1u);
    EXPECT_EQ(buffer[5], 9);
    EXPECT_EQ(buffer[6], 0xEE);
    EXPECT_EQ(s.position, 10u);
    EXPECT_EQ(dctmem_Read(buffer, 1, 16, &s), 0u);
    EXPECT_EQ(dctmem_Read(buffer, 0, 16, &s), 0u);
    // Counts whose product passes 32 bits take what is left.
    ASSERT_EQ(dctmem_Seek(&s, 8, 0), 0);
    EXPECT_EQ(dctmem_Read(buffer, 0x10000, 0x10000, &s), 0u);
    EXPECT_EQ(s.position, 10u);
    ASSERT_EQ(dctmem_Seek(&s, 8, 0), 0);
    EXPECT_EQ(dctmem_Read(buffer, 1, 0xFFFFFFFFu, &s), 2u);
    const DstreamCallbacks *cb = dctmem_Callbacks();
    EXPECT_EQ(cb->pfread, &dctmem_Read);
    EXPECT_EQ(cb->pferror(&s), 0);
    EXPECT_EQ(cb->pffinished(&s), 0);
}

}  // namespace
}  // namespace nlex::test
