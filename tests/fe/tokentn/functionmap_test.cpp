// Function maps: functions found by node kind per slot, absent keys give no
// function, the maps go with the close.
#include "fe/tokentn/functionmap.h"

#include <gtest/gtest.h>

#include "fe/tokentn/tokentn_fixture.h"
#include "runtime/map.h"

namespace nlex::test {
namespace {

// Checks the two-step lookup from a slot to a map and from a node kind to a function. Maps are
// created and filled first and then set into their slots, after which lookups go through obj
// alone. The two functions here are told apart by address and are not called. A lookup that finds
// nothing still succeeds and gives a null function, also after the close.
ResultCode checkA(TokenTn *, uint32_t *pFlag) {
    *pFlag = 1;
    return kOk;
}
ResultCode checkB(TokenTn *, uint32_t *pFlag) {
    *pFlag = 2;
    return kOk;
}

TEST_F(TokentnDataTest, FunctionMapsFindByKind) {
    ASSERT_EQ(fe_functionmap_ObjOpen(&obj), kOk);
    EXPECT_TRUE(traced("TOKENTN: fe_functionmap : ObjOpen End (0)"));
    Map *pChecks = nullptr;
    Map *pExpansions = nullptr;
    ASSERT_EQ(fe_functionmap_CreateMap(&obj, &pChecks), kOk);
    ASSERT_EQ(fe_functionmap_CreateMap(&obj, &pExpansions), kOk);
    ASSERT_EQ(fe_functionmap_AddFunction(pChecks, kTokentnKindLessThan, checkA), kOk);
    ASSERT_EQ(fe_functionmap_AddFunction(pChecks, kTokentnKindNotNull, checkB), kOk);
    // The second add for a kind is refused and the first function stays, as the case with slot 0
    // and kind 10 confirms.
    EXPECT_EQ(fe_functionmap_AddFunction(pChecks, kTokentnKindNotNull, checkA), kMapErrDuplicate);
    ASSERT_EQ(fe_functionmap_AddFunction(pExpansions, kTokentnKindNone, checkB), kOk);
    ASSERT_EQ(fe_functionmap_SetMap(&obj, kFunctionMapChecks, pChecks), kOk);
    ASSERT_EQ(fe_functionmap_SetMap(&obj, kFunctionMapExpansions, pExpansions), kOk);
    // Slots 0 and 1 are the ones in use, so 2 is refused here, while a lookup in slot 2 just gives
    // null.
    EXPECT_EQ(fe_functionmap_SetMap(&obj, 2, pChecks), kTokentnErrInvalidArg);

    struct Case {
        uint32_t slot, kind;
        TokentnFunction expected;
    };
    const Case cases[] = {{0, 4, checkA},  {0, 10, checkB}, {0, 5, nullptr}, {1, 4, nullptr},
                          {1, 0, checkB},  {0, 0, nullptr}, {2, 4, nullptr}, {0, 0xFFFFFFFF, nullptr}};
    for (const Case &c : cases) {
        // Starts non-null, so an expected null must have been written by the lookup.
        TokentnFunction f = checkA;
        EXPECT_EQ(fe_functionmap_GetFunction(&obj, c.slot, c.kind, &f), kOk);
        EXPECT_EQ(f, c.expected) << c.slot << " " << c.kind;
    }
    ASSERT_EQ(fe_functionmap_ObjClose(&obj), kOk);
    EXPECT_EQ(obj.ppFunctionMaps, nullptr);
    EXPECT_EQ(fe_functionmap_ObjClose(&obj), kTokentnErrInvalidHandle);
    TokentnFunction f = checkA;
    EXPECT_EQ(fe_functionmap_GetFunction(&obj, 0, 4, &f), kOk);
    EXPECT_EQ(f, nullptr);
}

TEST_F(TokentnDataTest, FunctionMapOpenFailsCleanly) {
    host.failNth(1);
    EXPECT_EQ(fe_functionmap_ObjOpen(&obj), kTokentnErrNoMemory);
    host.failNth(0);
    EXPECT_TRUE(reported(kMsgTokentnNoMemory));
    EXPECT_EQ(obj.ppFunctionMaps, nullptr);
    ASSERT_EQ(fe_functionmap_ObjOpen(&obj), kOk);
    Map *pMap = nullptr;
    // The open has succeeded, so this failure hits the map's own creation. No slot has been set,
    // and the close must still work.
    host.failNth(1);
    EXPECT_TRUE(rc_Failed(fe_functionmap_CreateMap(&obj, &pMap)));
    host.failNth(0);
    EXPECT_TRUE(reported(kMsgTokentnFunctionMap));
    ASSERT_EQ(fe_functionmap_ObjClose(&obj), kOk);
}

}  // namespace
}  // namespace nlex::test
