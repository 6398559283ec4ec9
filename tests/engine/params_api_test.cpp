// The parameter list loops over the instance's parameter container, with
// their reports reaching the host through the instance's logger.
#include "engine/params_api.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/instance.h"
#include "support/test_host.h"

namespace nlex {
namespace {

// The record starts zeroed and each copy stops at the field size, so a shorter string keeps its
// NUL while one of the full field size leaves no room for it. The terminator test depends on that.
ParamRecord record(const std::string &name, const std::string &value = "") {
    ParamRecord r{};
    std::memcpy(r.name, name.data(), std::min(name.size(), sizeof(r.name)));
    std::memcpy(r.value, value.data(), std::min(value.size(), sizeof(r.value)));
    return r;
}

// The verdict is written only for "readmode". For other names *pAccept keeps what the container
// put there, so a test can have one record of a list refused and its neighbours accepted.
ResultCode vetoReadmode(void *, const char *pName, const char *, int *pAccept) {
    if (std::strcmp(pName, "readmode") == 0) *pAccept = 0;
    return kOk;
}
ResultCode ignore(void *, const char *, const char *) { return kOk; }

class ParamsApiTest : public test::HostTest {
protected:
    void SetUp() override {
        InstallInfo info = install();
        ASSERT_EQ(nlex_Initialize(&info, &hInstance), kOk);
        // The host gets a bare handle pair. Resolving it gives the Instance, whose context holds
        // the container and logger that the tests pass on directly.
        ASSERT_EQ(instance_Resolve(hInstance.pObj, hInstance.tag, &instance), kOk);
        params = instance->pContext->pParams;
        logger = instance->pContext->pLogger;
        ASSERT_NE(params, nullptr);
    }
    void TearDown() override {
        // Goes through the same pair that nlex_Initialize filled, and before the base fixture is
        // torn down, because the instance was set up from that fixture's install info.
        EXPECT_EQ(nlex_UnInitialize(hInstance.pObj, hInstance.tag), kOk);
        HostTest::TearDown();
    }

    HandlePair hInstance{};
    Instance *instance = nullptr;
    ParamContainer *params = nullptr;
    Logger *logger = nullptr;
};

TEST_F(ParamsApiTest, SetThenGetReadsBack) {
    const ParamRecord in[] = {record("langcode", "enu"), record("readmode", "2"), record("empty", "")};
    ASSERT_EQ(params_SetList(params, logger, in, 3), kOk);
    // The records are asked for in another order than they were set and start with stale values.
    // This shows that each is looked up by name and that its value is overwritten, even by an
    // empty one.
    ParamRecord out[] = {record("readmode", "stale"), record("langcode", "stale"), record("empty", "stale")};
    ASSERT_EQ(params_GetList(params, logger, out, 3), kOk);
    EXPECT_STREQ(out[0].value, "2");
    EXPECT_STREQ(out[1].value, "enu");
    EXPECT_STREQ(out[2].value, "");
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(ParamsApiTest, ValuesOf127BytesFitAnd128DoNot) {
    const std::string fits(127, 'f');
    const std::string tooLong(128, 'l');
    ASSERT_EQ(paramc_SetString(params, "fits", fits.c_str()), kOk);
    ASSERT_EQ(paramc_SetString(params, "toolong", tooLong.c_str()), kOk);
    // The third record repeats a name that would succeed. Its empty value therefore shows that the
    // loop stopped at "toolong" and did not skip over it.
    ParamRecord out[] = {record("fits", "x"), record("toolong", "x"), record("fits", "x")};
    EXPECT_EQ(params_GetList(params, logger, out, 3), 0x8C102009u);
    EXPECT_EQ(std::string(out[0].value), fits);
    EXPECT_STREQ(out[1].value, "");
    EXPECT_STREQ(out[2].value, "");  // after the failure: the empty value written first
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].id, 51021u);
    EXPECT_EQ(errors[0].text, "Could not get a parameter, the output buffer is too small");
    // The report carries the whole 128 bytes, although the record could not take them.
    EXPECT_EQ(errors[0].pairs,
              (std::vector<std::pair<std::string, std::string>>{{"parameter", "toolong"}, {"value", tooLong}}));
}

TEST_F(ParamsApiTest, AMissingParameterEndsTheGet) {
    ASSERT_EQ(paramc_SetString(params, "a", "1"), kOk);
    // "a" stands on both sides of the missing name: the first is read as "1", and the second stays
    // blank because the loop never gets to it.
    ParamRecord out[] = {record("a", "x"), record("missing", "x"), record("a", "x")};
    EXPECT_EQ(params_GetList(params, logger, out, 3), 0x8B702014u);
    EXPECT_STREQ(out[0].value, "1");
    EXPECT_STREQ(out[2].value, "");
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].id, 51022u);
    EXPECT_EQ(errors[0].pairs,
              (std::vector<std::pair<std::string, std::string>>{{"parameter", "missing"}, {"kverror", "8b702014"}}));
}

TEST_F(ParamsApiTest, AVetoEndsTheSetAndKeepsEarlierRecords) {
    ASSERT_EQ(paramc_AddListener(params, nullptr, nullptr, vetoReadmode, ignore), kOk);
    // The middle record is the vetoed one, so "voice" is stored before the veto and "fecfg" is not
    // tried after it.
    const ParamRecord in[] = {record("voice", "anna"), record("readmode", "3"), record("fecfg", "x")};
    EXPECT_EQ(params_SetList(params, logger, in, 3), 0x8B70200Fu);
    const char *pText = nullptr;
    EXPECT_EQ(paramc_GetString(params, "voice", &pText), kOk);
    EXPECT_STREQ(pText, "anna");
    // The vetoed name and the one behind it both read as absent, so the veto left no entry behind,
    // not even an empty one.
    EXPECT_EQ(paramc_GetString(params, "readmode", &pText), 0x8B702014u);
    EXPECT_EQ(paramc_GetString(params, "fecfg", &pText), 0x8B702014u);
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].id, 51020u);
    EXPECT_EQ(errors[0].text, "Could not set a parameter");
    EXPECT_EQ(errors[0].pairs, (std::vector<std::pair<std::string, std::string>>{
                                   {"parameter", "readmode"}, {"value", "3"}, {"kverror", "8b70200f"}}));
    EXPECT_EQ(paramc_RemoveListener(params, nullptr, nullptr, vetoReadmode, ignore), kOk);
}

TEST_F(ParamsApiTest, FieldsWithoutTerminatorAreRefusedNotReadPast) {
    // Each record is alone in its own block, so reading past a field that
    // lacks its NUL would leave the block.
    struct Case {
        std::string name, value;
        bool setting;
    };
    const std::string full(NLEX_PARAM_FIELD_SIZE, 'n');
    // The three cases are an unterminated name when setting, an unterminated value when setting,
    // and an unterminated name when getting.
    const Case cases[] = {{full, "v", true}, {"p", std::string(NLEX_PARAM_FIELD_SIZE, 'v'), true}, {full, "", false}};
    for (const Case &c : cases) {
        log.clear();
        auto pRecord = std::make_unique<ParamRecord>(record(c.name, c.value));
        ResultCode rc = c.setting ? params_SetList(params, logger, pRecord.get(), 1)
                                  : params_GetList(params, logger, pRecord.get(), 1);
        EXPECT_EQ(rc, 0x8C102007u) << c.name.size() << " " << c.value.size();
        auto errors = log.errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].id, c.setting ? 51020u : 51022u);
        // A name that fills its field is reported with exactly the field's bytes, while "p" is
        // reported as it is. The report is thus bounded by the field and needs no NUL.
        EXPECT_EQ(errors[0].pairs.at(0).second, c.name.substr(0, NLEX_PARAM_FIELD_SIZE));
    }
    const char *pText = nullptr;
    // The record with the unterminated value had a usable name, yet nothing was stored under it.
    EXPECT_EQ(paramc_GetString(params, "p", &pText), 0x8B702014u);
}

TEST_F(ParamsApiTest, EmptyListsAreRefused) {
    ParamRecord r = record("a", "b");
    EXPECT_EQ(params_SetList(params, logger, nullptr, 1), 0x8C102007u);
    EXPECT_EQ(params_SetList(params, logger, &r, 0), 0x8C102007u);
    EXPECT_EQ(params_GetList(params, logger, nullptr, 1), 0x8C102007u);
    EXPECT_EQ(params_GetList(params, logger, &r, 0), 0x8C102007u);
    // The value is still "b", so the refusal comes before the step that blanks the values of a
    // get.
    EXPECT_STREQ(r.value, "b");
}

TEST_F(ParamsApiTest, InstanceLoggerReachesTheHost) {
    log.setLevel(4);  // asked only when the listener was attached, at level 0
    log_Diagnostic(logger, "NLEXAPI", 1, 0, "%s %d", "count", 3);
    log_Diagnostic(logger, "NLEXAPI", 2, 0, "filtered");
    auto lines = log.diagnostics();
    // One line means that the message of level 1 passed and that of level 2 did not, although the
    // host's level was already 4 when both were sent.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "NLEXAPI: count 3");
    EXPECT_EQ(log_GetLevel(logger), 4);
}

}  // namespace
}  // namespace nlex
