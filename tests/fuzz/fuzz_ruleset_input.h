// The body of the rule-set fuzz target: one input loaded as a rule set,
// text or binary, and applied when it loads. Shared by the libFuzzer entry
// (fuzz_ruleset.cpp) and the unit test that runs it over mutated seeds.
//
// Input: byte 0 picks the form (even: text, odd: binary) and bit 1 of it
// the langcode ("enu" or "deu"); the rest is the rule-set data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/context.h"
#include "runtime/paramc.h"
#include "ttt/rettt.h"
#include "ttt/ruleset.h"

namespace nlex::fuzz {

// The most data one input may hold: enough for every structure the readers
// know, small enough to keep each run fast.
inline constexpr size_t kRulesetInputMax = 1 << 16;

// Loads and applies one input with the execution context `pExec` (its
// context supplies heap, parameters and log). Everything the run makes is
// freed again. Answers the load's code.
inline ResultCode fuzz_RulesetInput(RetttExec *pExec, const uint8_t *pData, size_t size) {
    if (size < 1 || size > kRulesetInputMax) return kOk;
    const ServiceContext *pCtx = pExec->pContext;
    paramc_SetString(pCtx->pParams, "langcode", (pData[0] & 2) != 0 ? "deu" : "enu");
    const char *pType = (pData[0] & 1) != 0 ? kRetttBinaryType : kRetttTextType;
    Ruleset set{};
    ResultCode rc = ruleset_Init(&set, pExec);
    if (rc_Failed(rc)) return rc;
    rc = ruleset_Load(&set, "", nullptr, pType, size > 1 ? pData + 1 : nullptr, static_cast<uint32_t>(size - 1));
    if (rc_Ok(rc)) {
        static constexpr const char *kTexts[] = {
            "", "banana & 12/05", "\x1B\\tn=date\\12/05 x \x1B\\tn=normal\\ y \xC3\xA9", "\x1B\\tn=", "$1\\",
        };
        for (const char *pText : kTexts) {
            SubBuffer out{};
            uint32_t length = 0;
            while (pText[length] != '\0') ++length;
            ruleset_Apply(&set, pText, length, &out);
            sub_Free(pCtx->pHeap, &out);
        }
    }
    ruleset_Free(&set);
    return rc;
}

}  // namespace nlex::fuzz
