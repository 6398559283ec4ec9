// For fake first stages that stand in for the database's first stage
// before the text-normalisation stages: the basic tokens of the sentence
// record, made by the request's lexicon object, and the user
// text-normalisation records placed among them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/lingdb.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/context.h"
#include "runtime/objc.h"
#include "support/request_fixture.h"

namespace nlex::test {

struct TnUser {
    uint16_t from, to;
    std::string tag;
};

// The basic tokens of sentence record 1, by the lexicon object of the
// request's context.
inline ResultCode tn_WriteBasicTokens(const StageCall &c) {
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(c.hContext.pObj, c.hContext.tag, &pCtx);
    ObjcRecord *pLkp = nullptr;
    if (rc == kOk) rc = objc_GetObject(pCtx->pObjects, "FE_DCTLKP", &pLkp);
    if (rc != kOk) return rc;
    rc = fe_dctlkp_Tokenize(pLkp->hObject.pObj, pLkp->hObject.tag, c.hDatabase.pObj, c.hDatabase.tag, nullptr, 0);
    objc_ReleaseObject(pCtx->pObjects, "FE_DCTLKP");
    return rc;
}

// One user record per entry, each after the first token at or after its
// start that is neither a blank nor a user record, from that token's start
// to the entry's end with the entry's tag. An entry with no such token
// ends the writing with *pAllPlaced false.
inline ResultCode tn_WriteUserRecords(void *pDb, uint32_t tag, const std::vector<TnUser> &users, bool *pAllPlaced) {
    *pAllPlaced = false;
    for (const TnUser &u : users) {
        uint16_t id = 0;
        ResultCode rc = LD_findChild(pDb, tag, LD_TOKEN_REC, 1, &id);
        while (rc == kOk && id != 0) {
            uint16_t from = 0, read = 0;
            uint32_t type = 0;
            LD_readField(pDb, tag, id, LD_T_FROMPOS, 1, &from, &read);
            LD_readField(pDb, tag, id, LD_T_TYPE, 1, &type, &read);
            if (from >= u.from && type != TOKEN_WSPACE && type != TOKEN_USER_TN) break;
            rc = LD_next(pDb, tag, id, &id);
        }
        if (rc != kOk || id == 0) return rc;
        uint16_t from = 0, read = 0, created = 0, written = 0;
        LD_readField(pDb, tag, id, LD_T_FROMPOS, 1, &from, &read);
        const uint32_t type = TOKEN_USER_TN;
        rc = LD_createNext(pDb, tag, id, &created);
        if (rc == kOk) rc = LD_writeField(pDb, tag, created, LD_T_TYPE, 1, &type, &written);
        if (rc == kOk) rc = LD_writeField(pDb, tag, created, LD_T_FROMPOS, 1, &from, &written);
        if (rc == kOk) rc = LD_writeField(pDb, tag, created, LD_T_TOPOS, 1, &u.to, &written);
        if (rc == kOk)
            rc = LD_writeField(pDb, tag, created, LD_T_TNTAG, static_cast<uint16_t>(u.tag.size() + 1), u.tag.c_str(),
                               &written);
        if (rc != kOk) return rc;
    }
    *pAllPlaced = true;
    return kOk;
}

}  // namespace nlex::test
