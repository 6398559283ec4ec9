// The rule-set tests' fixture: an instance context, the stage's execution
// context over it, sets made and freed by the test, and the text of a text
// rule set from its language, rules and type.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/paramc.h"
#include "support/instance_fixture.h"
#include "ttt/rettt.h"
#include "ttt/ruleset.h"

namespace nlex::test {

inline std::string textSet(const std::string &language, const std::vector<std::string> &rules,
                           const std::string &type = "") {
    std::string text = "[header]\nlanguage = " + language + "\n";
    if (!type.empty()) text += "type = " + type + "\n";
    text += "[data]\n";
    for (const std::string &r : rules) text += r + "\n";
    return text;
}

class RulesetTest : public InstanceFixture {
protected:
    void SetUp() override {
        InstanceFixture::SetUp();
        ASSERT_EQ(rettt_ExecOpen(hCtx.pObj, hCtx.tag, &exec), kOk);
        ASSERT_EQ(paramc_SetString(ctx->pParams, "langcode", "enu"), kOk);
    }
    void TearDown() override {
        for (auto &s : sets_) EXPECT_EQ(ruleset_Free(s.get()), kOk);
        sets_.clear();
        rettt_ExecClose(exec);
        InstanceFixture::TearDown();
    }

    // A set initialised for the test, freed at its end.
    Ruleset *emptySet() {
        sets_.push_back(std::make_unique<Ruleset>());
        EXPECT_EQ(ruleset_Init(sets_.back().get(), exec), kOk);
        return sets_.back().get();
    }
    // A set loaded from data; null (and a test failure) when the load fails.
    Ruleset *load(const void *pData, size_t size, const char *pType, const char *pName = "",
                  ResultCode expected = kOk) {
        Ruleset *s = emptySet();
        const ResultCode rc = ruleset_Load(s, pName, nullptr, pType, pData, static_cast<uint32_t>(size));
        EXPECT_EQ(rc, expected);
        return rc == kOk ? s : nullptr;
    }
    Ruleset *loadText(const std::string &text) { return load(text.data(), text.size(), kRetttTextType); }
    Ruleset *loadBinary(const std::vector<uint8_t> &bytes, ResultCode expected = kOk) {
        return load(bytes.data(), bytes.size(), kRetttBinaryType, "", expected);
    }
    // The set applied to the text (its code in *pRc when given, else
    // expected to succeed).
    std::string apply(Ruleset *s, const std::string &text, ResultCode *pRc = nullptr) {
        if (s == nullptr) return "<no set>";
        SubBuffer out{};
        const ResultCode rc = ruleset_Apply(s, text.data(), static_cast<uint32_t>(text.size()), &out);
        if (pRc != nullptr)
            *pRc = rc;
        else
            EXPECT_EQ(rc, kOk);
        std::string result = out.pData != nullptr ? std::string(out.pData, out.length) : "<null>";
        sub_Free(ctx->pHeap, &out);
        return result;
    }
    uint32_t firstError() const { return log.errors().empty() ? 0 : log.errors().front().id; }
    uint32_t lastError() const { return log.errors().empty() ? 0 : log.errors().back().id; }

    RetttExec *exec = nullptr;

private:
    std::vector<std::unique_ptr<Ruleset>> sets_;
};

}  // namespace nlex::test
