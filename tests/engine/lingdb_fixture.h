// The service fixture's context with a logger that records every report, a parameter
// container and an open linguistic database, for the database and dump
// tests. The database is reached through its operation table, as the stages
// reach it.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/lingdb.h"
#include "runtime/log.h"
#include "runtime/paramc.h"
#include "runtime/service_fixture.h"
#include "support/log_recorder.h"

namespace nlex::test {

using LdReport = LogRecorder::Error;
using LdTrace = LogRecorder::Diagnostic;

// Gives the database tests a context whose logger and parameters work, and short calls that run
// one database operation and check its code. SetUp leaves the database closed; a test or derived
// class opens it with openDb or reopenWith, and TearDown closes it. The handle in hDb is shared by
// the shorthands, so they need an open database. Record 1, the sentence, is the default parent,
// and what the database logs can be read from reports and traces.
class LingDbTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        LogConfig config{};
        config.hContext = hContext;
        // The logger has to exist before the recorder can attach to it, and both come before the
        // database so that its opening is recorded too.
        ASSERT_EQ(log_Create(&config, heap, &context->pLogger), kOk);
        ASSERT_EQ(recorder.attach(context->pLogger), kOk);
        ASSERT_EQ(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pParams), kOk);
        const ComponentInterface *pIface = nullptr;
        ASSERT_EQ(lingdb_GetInterface(1, &pIface), kOk);
        ld = lingdb_Ops(pIface);
    }

    void TearDown() override {
        // Taken down in the reverse order: the database was opened on the context that holds the
        // parameters and the logger, so it goes first.
        closeDb();
        EXPECT_EQ(paramc_ObjClose(context->pParams), kOk);
        EXPECT_EQ(log_Destroy(context->pLogger), kOk);
        ServiceTest::TearDown();
    }

    // Not asserted here, because the allocation tests need the code of an open that fails.
    ResultCode openDb() { return ld->common.pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hDb); }
    void closeDb() {
        // Makes a second close, or one after a failed open, do nothing.
        if (hDb.pObj != nullptr) {
            EXPECT_EQ(ld->common.pfObjClose(hDb.pObj, hDb.tag), kOk);
        }
        hDb = HandlePair{};
    }
    void setParam(const char *pName, uint32_t value) {
        ASSERT_EQ(paramc_SetString(context->pParams, pName, std::to_string(value).c_str()), kOk);
    }
    // Closes the database, sets the parameters and opens it again.
    void reopenWith(std::initializer_list<std::pair<const char *, uint32_t>> params) {
        // The parameters are read when a database is opened, so the old one is closed first. Its
        // records are lost and ids start again.
        closeDb();
        for (const auto &[pName, value] : params) setParam(pName, value);
        ASSERT_EQ(openDb(), kOk);
    }

    // --- Shorthands over the operation table; each expects success. ----------
    uint16_t child(uint16_t type, uint16_t parent = 1) {
        uint16_t id = 0;
        // EXPECT, not ASSERT, since ASSERT cannot be used in a function that returns a value.
        // After a failure the caller gets 0, which is no record.
        EXPECT_EQ(ld->pfCreateChild(hDb.pObj, hDb.tag, type, parent, &id), kOk);
        return id;
    }
    uint16_t next(uint16_t at) {
        uint16_t id = 0;
        EXPECT_EQ(ld->pfCreateNext(hDb.pObj, hDb.tag, at, &id), kOk);
        return id;
    }
    uint16_t prev(uint16_t at) {
        uint16_t id = 0;
        EXPECT_EQ(ld->pfCreatePrev(hDb.pObj, hDb.tag, at, &id), kOk);
        return id;
    }
    ResultCode write(uint16_t id, uint8_t field, const void *pData, uint16_t count, uint16_t *pWritten = nullptr) {
        // An unlikely start value, so that a call which forgets to set the count is noticed.
        uint16_t written = 0xFFFF;
        ResultCode rc = ld->pfWriteField(hDb.pObj, hDb.tag, id, field, count, pData, &written);
        if (pWritten != nullptr) *pWritten = written;
        return rc;
    }
    ResultCode writeText(uint16_t id, uint8_t field, const std::string &text) {
        // The closing zero is not included, and a text must stay below 65536 bytes or the count
        // wraps.
        return write(id, field, text.data(), static_cast<uint16_t>(text.size()));
    }
    // T has to be as wide as the field, because one element of the field's own size is copied from
    // it.
    template <typename T>
    ResultCode writeValue(uint16_t id, uint8_t field, T value) {
        return write(id, field, &value, 1);
    }
    std::string readText(uint16_t id, uint8_t field) {
        char buffer[4096];
        uint16_t n = 0;
        EXPECT_EQ(ld->pfReadField(hDb.pObj, hDb.tag, id, field, sizeof(buffer), buffer, &n), kOk);
        // Built from the count, as stored texts need no closing zero. Values over 4096 bytes would
        // come back cut.
        return std::string(buffer, n);
    }
    bool isChanged() {
        uint32_t flag = 0xFF;
        EXPECT_EQ(ld->pfIsChanged(hDb.pObj, hDb.tag, &flag), kOk);
        return flag != 0;
    }

    // The chain of `type` under the sentence from its head; the previous
    // links walked back from the tail must give the same records.
    std::vector<uint16_t> chain(uint16_t type) {
        std::vector<uint16_t> forward;
        uint16_t id = 0;
        // Enquire gives 0 without a report when there is no chain, so checking for an empty chain
        // leaves the reports alone.
        EXPECT_EQ(ld->pfEnquireChild(hDb.pObj, hDb.tag, type, 1, &id), kOk);
        // More steps than there can be 16-bit ids, so a chain linked into a ring still ends.
        for (; id != 0 && forward.size() < 70000;) {
            forward.push_back(id);
            uint16_t parent = 0;
            EXPECT_EQ(ld->pfFindParent(hDb.pObj, hDb.tag, id, &parent), kOk);
            EXPECT_EQ(parent, 1) << id;
            EXPECT_EQ(ld->pfNext(hDb.pObj, hDb.tag, id, &id), kOk);
        }
        std::vector<uint16_t> backward;
        // May take one record more than the forward walk, enough to make a surplus or a ring show
        // up as a difference.
        for (id = forward.empty() ? 0 : forward.back(); id != 0 && backward.size() <= forward.size();) {
            backward.insert(backward.begin(), id);
            EXPECT_EQ(ld->pfPrev(hDb.pObj, hDb.tag, id, &id), kOk);
        }
        EXPECT_EQ(forward, backward);
        return forward;
    }

    bool reported(uint32_t id) const { return recorder.count(id) != 0; }
    // Points into the vector, so it holds only until the next report or clear.
    const LdReport *lastReport() const { return reports.empty() ? nullptr : &reports.back(); }
    std::vector<std::string> tracesAt(int32_t wanted) const {
        std::vector<std::string> out;
        for (const LdTrace &t : traces)
            if (t.level == wanted) out.push_back(t.text);
        return out;
    }

    const LingDbInterface *ld = nullptr;
    HandlePair hDb{};
    // Recording at level 100 lets the dump's lines through. It must stay declared above the three
    // references, which bind to its members in declaration order.
    LogRecorder recorder{100};
    int32_t &level = recorder.level;  // what the recorder asks for
    std::vector<LdReport> &reports = recorder.errors;
    std::vector<LdTrace> &traces = recorder.diagnostics;
};

}  // namespace nlex::test
