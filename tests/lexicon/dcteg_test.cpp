// The user-dictionary manager: the priority list under loads, enables and
// disables, the look-up in list order with its fallback, the joined
// transcriptions and the replacement, and its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexicon/dcteg.h"
#include "lexicon/fake_dct.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"
#include "support/instance_fixture.h"
#include "udict/udict.h"

namespace nlex::test {
namespace {

// Each byte becomes one UTF-16 unit with no UTF-8 decoding, so the words passed to the look-up
// helpers have to be plain ASCII.
std::u16string u16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// Each test gets one open manager in h, reached through t, with the language parameter set to
// "smp". Entries a test leaves loaded are still in the manager when TearDown closes it.
class DctegTest : public InstanceFixture {
protected:
    void SetUp() override {
        InstanceFixture::SetUp();
        ASSERT_EQ(dcteg_GetInterface(1, &pCommon), kOk);
        t = dcteg_AsInterface(pCommon);
        ASSERT_EQ(t->common.pfObjOpen(nullptr, 0, hCtx.pObj, hCtx.tag, &h), kOk);
        // The look-up passes over dictionaries of another language, so this has to match the "smp"
        // that the test dictionaries declare.
        ASSERT_EQ(paramc_SetString(ctx->pParams, "langcode", "smp"), kOk);
    }
    void TearDown() override {
        // The manager was opened on the base fixture's context, so it is closed before the base
        // fixture is torn down.
        EXPECT_EQ(t->common.pfObjClose(h.pObj, h.tag), kOk);
        InstanceFixture::TearDown();
    }
    // Loads a fake dictionary by handing over its interface pointer in the place where compiled
    // bytes would go; the size given is that of a pointer. The new entry is enabled at once,
    // without a priority.
    HandlePair loadPointer(const FakeDct &d) {
        DctegLoadDesc desc{nullptr, d.iface(), sizeof(void *), kDctTypePointer, {}};
        HandlePair e{};
        EXPECT_EQ(t->pfLoadDictionary(h.pObj, h.tag, &desc, &e), kOk);
        EXPECT_EQ(e.tag, kTagDctegEntry);
        return e;
    }
    // The look-up's result code and, on success, the value.
    ResultCode lookup(const std::string &word, std::string *pValue, uint16_t capacity = 64, uint32_t *pType = nullptr) {
        std::u16string w = u16(word);
        // The filler is not zero, so the terminator check below passes only if the manager wrote
        // one. The extra unit keeps out[length] inside the vector even if length came back equal
        // to the capacity.
        std::vector<WChar> out(capacity + 1, 0xAAAA);
        // Goes in as the capacity in units, terminator included, and comes back as the length of
        // the value without it.
        uint16_t length = capacity;
        uint32_t type = 0;
        ResultCode rc = t->pfLookup(h.pObj, h.tag, reinterpret_cast<const WChar *>(w.c_str()), &length, out.data(),
                                    &type);
        if (rc_Ok(rc) && pValue != nullptr) {
            // Narrows each unit to one byte, so U+00E9 reads back as the single byte E9 and not as
            // UTF-8.
            pValue->assign(out.begin(), out.begin() + length);
            EXPECT_EQ(out[length], 0);
        }
        if (pType != nullptr) *pType = type;
        return rc;
    }
    std::string value(const std::string &word) {
        std::string v;
        ResultCode rc = lookup(word, &v);
        // No dictionary here holds "ERR" as a value, so a failed look-up shows up as a mismatch in
        // the caller's comparison.
        return rc_Ok(rc) ? v : "ERR";
    }

    const ComponentInterface *pCommon = nullptr;
    const DctegInterface *t = nullptr;
    HandlePair h{};
};

TEST_F(DctegTest, InterfaceVersionsUpToTwo) {
    for (uint32_t v : {0u, 1u, 2u}) {
        const ComponentInterface *p = nullptr;
        EXPECT_EQ(dcteg_GetInterface(v, &p), kOk);
        EXPECT_EQ(p, pCommon);
    }
    const ComponentInterface *p = nullptr;
    EXPECT_EQ(dcteg_GetInterface(3, &p), 0x85002001u);
    EXPECT_EQ(p, nullptr);
}

TEST_F(DctegTest, LoadsComeFirstUntilPrioritiesAreGiven) {
    FakeDct a("smp"), b("smp"), c("smp"), d("smp");
    // The same word is in all four with a different value, so the value found names the dictionary
    // that stands first among the enabled ones.
    for (auto [dict, v] : {std::pair{&a, "A"}, {&b, "B"}, {&c, "C"}, {&d, "D"}}) dict->add("w", 4, v);
    HandlePair ea = loadPointer(a);
    loadPointer(b);
    HandlePair ec = loadPointer(c);
    EXPECT_EQ(value("w"), "C");  // C, B, A
    ASSERT_EQ(t->pfDisableAllDictionaries(h.pObj, h.tag), kOk);
    EXPECT_EQ(t->pfHasEnabledDictionary(h.pObj, h.tag), 0u);
    EXPECT_EQ(lookup("w", nullptr), kDctegNotFound);
    // With everything disabled, A becomes the only entry that can answer. An entry must be
    // disabled before it can be given a priority, because enabling an enabled one is refused.
    ASSERT_EQ(t->pfEnableDictionary(h.pObj, h.tag, ea.pObj, ea.tag, 5), kOk);
    EXPECT_EQ(value("w"), "A");
    // The lower number comes first: C at 9 stands behind A at 5, so A goes on answering.
    ASSERT_EQ(t->pfEnableDictionary(h.pObj, h.tag, ec.pObj, ec.tag, 9), kOk);
    HandlePair ed = loadPointer(d);  // behind every entry: A (5), C (9), B, D
    EXPECT_EQ(value("w"), "A");
    ASSERT_EQ(t->pfDisableDictionary(h.pObj, h.tag, ea.pObj, ea.tag), kOk);
    EXPECT_EQ(value("w"), "C");
    ASSERT_EQ(t->pfUnloadDictionary(h.pObj, h.tag, ec.pObj, ec.tag), kOk);
    // A and B are disabled already at this point and the call still succeeds, whereas disabling a
    // single entry twice is an error.
    ASSERT_EQ(t->pfDisableAllDictionaries(h.pObj, h.tag), kOk);
    ASSERT_EQ(t->pfEnableDictionary(h.pObj, h.tag, ed.pObj, ed.tag, 1), kOk);
    EXPECT_EQ(value("w"), "D");
    // An entry that is gone is refused without being read.
    EXPECT_EQ(t->pfUnloadDictionary(h.pObj, h.tag, ec.pObj, ec.tag), kDctegNotFound);
    EXPECT_EQ(t->pfEnableDictionary(h.pObj, h.tag, ec.pObj, ec.tag, 2), kDctegNotFound);
}

TEST_F(DctegTest, EnableAndDisableRefuseWhatIsAlreadySo) {
    FakeDct a("smp"), b("smp");
    a.add("w", 4, "A");
    b.add("w", 4, "B");
    HandlePair ea = loadPointer(a);
    HandlePair eb = loadPointer(b);
    // A load leaves its entry enabled, so giving it a priority takes a disable first, as the next
    // lines do.
    EXPECT_EQ(t->pfEnableDictionary(h.pObj, h.tag, ea.pObj, ea.tag, 7), kDctegAlreadyEnabled);
    ASSERT_EQ(t->pfDisableDictionary(h.pObj, h.tag, ea.pObj, ea.tag), kOk);
    EXPECT_EQ(t->pfDisableDictionary(h.pObj, h.tag, ea.pObj, ea.tag), kDctegAlreadyDisabled);
    ASSERT_EQ(t->pfEnableDictionary(h.pObj, h.tag, ea.pObj, ea.tag, 7), kOk);
    ASSERT_EQ(t->pfDisableDictionary(h.pObj, h.tag, eb.pObj, eb.tag), kOk);
    // Priority 7 is held by A, which is enabled, so B is refused with a logged error and stays out
    // of the look-up.
    EXPECT_EQ(t->pfEnableDictionary(h.pObj, h.tag, eb.pObj, eb.tag, 7), kDctegPriorityInUse);
    EXPECT_TRUE(log.hasError(4411));
    // B stayed disabled: A answers, and B only once enabled elsewhere.
    EXPECT_EQ(value("w"), "A");
    ASSERT_EQ(t->pfEnableDictionary(h.pObj, h.tag, eb.pObj, eb.tag, 6), kOk);
    // 6 is lower than 7, so B now stands ahead of A.
    EXPECT_EQ(value("w"), "B");
}

// Follows the look-up's own convention: it writes a terminated value and sets the length without
// the terminator, here 1 for "f". The context is an int that counts the calls.
ResultCode fallback(void *pContext, const WChar *, uint16_t *pLength, WChar *pOut) {
    ++*static_cast<int *>(pContext);
    pOut[0] = 'f';
    pOut[1] = 0;
    *pLength = 1;
    return kOk;
}

TEST_F(DctegTest, TheFallbackAnswersWhenNoDictionaryDoes) {
    EXPECT_EQ(t->pfHasEnabledDictionary(h.pObj, h.tag), 0u);
    EXPECT_EQ(lookup("w", nullptr), kDctegNotFound);
    int calls = 0;
    ASSERT_EQ(t->pfSetFallbackLookup(h.pObj, h.tag, fallback, &calls), kOk);
    // A fallback alone is enough for the manager to report that it can answer, even with no
    // dictionary loaded.
    EXPECT_EQ(t->pfHasEnabledDictionary(h.pObj, h.tag), 1u);
    FakeDct a("smp");
    a.add("w", 4, "A");
    loadPointer(a);
    EXPECT_EQ(value("w"), "A");
    EXPECT_EQ(value("x"), "f");
    // Only "x" got as far as the fallback; "w" was answered by A without calling it.
    EXPECT_EQ(calls, 1);
    // A null function takes the fallback away, and a miss is reported as not found again.
    ASSERT_EQ(t->pfSetFallbackLookup(h.pObj, h.tag, nullptr, nullptr), kOk);
    EXPECT_EQ(lookup("x", nullptr), kDctegNotFound);
}

TEST_F(DctegTest, OnlyDictionariesOfTheLanguageAnswerLetterCaseAside) {
    FakeDct other("xyz"), upper("SMP"), none("");
    other.add("w", 4, "other");
    upper.add("w", 4, "upper");
    none.add("w", 4, "none");
    // The latest load stands first, so both other dictionaries are ahead of this one. "upper" can
    // be the answer only if they are passed over.
    loadPointer(upper);
    loadPointer(other);
    loadPointer(none);
    EXPECT_EQ(value("w"), "upper");
    // The dictionary of the other language was never asked for the key: it is ruled out by its
    // language before any search in it.
    EXPECT_TRUE(other.keysAsked().empty());
}

TEST_F(DctegTest, TranscriptionsAreJoinedUpToTheWantedCount) {
    FakeDct a("smp");
    // Three transcriptions under one key, which the look-up joins with a 0x12 unit between them.
    for (const char *v : {"A", "B", "C"}) a.add("w", 1, v);
    // Five bytes of UTF-8 that come out as four units, so a capacity of 5 holds them with the
    // terminator and 4 does not.
    a.add("u", 4, "caf\xc3\xa9");
    loadPointer(a);
    struct Case {
        const char *wanted;  // "numberoutputtranscriptions"; null: absent
        const char *word;
        uint16_t capacity;
        ResultCode rc;
        std::string value;
        uint32_t type;
    };
    // Capacity counts units with the terminator: "A", 0x12, "B" are three units, so 4 is enough
    // and 3 is refused rather than cut short. Wanting 5 when there are 3 gives all three, and an
    // absent parameter means one.
    const Case cases[] = {
        {"2", "w", 64, kOk, "A\x12" "B", 1},
        {"2", "w", 4, kOk, "A\x12" "B", 1},  // three units and the terminator
        {"2", "w", 3, kDctegBufferSmall, "", 1},
        {"5", "w", 64, kOk, "A\x12" "B\x12" "C", 1},
        {nullptr, "w", 64, kOk, "A", 1},
        {"1", "u", 5, kOk, "caf\xe9", 4},
        {"1", "u", 4, kDctegBufferSmall, "", 4},
    };
    for (const Case &c : cases) {
        // The parameter store outlives a round, so the case for an absent parameter has to delete
        // the value set by the row before it.
        if (c.wanted != nullptr)
            ASSERT_EQ(paramc_SetString(ctx->pParams, "numberoutputtranscriptions", c.wanted), kOk);
        else
            paramc_DeleteParam(ctx->pParams, "numberoutputtranscriptions");
        std::string v;
        uint32_t type = 0;
        EXPECT_EQ(lookup(c.word, &v, c.capacity, &type), c.rc) << c.word << " " << c.capacity;
        if (rc_Ok(c.rc)) {
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(type, c.type);
        }
    }
    // The refused look-ups count here too: running out of buffer must not keep anything obtained
    // from the dictionary.
    EXPECT_EQ(a.outstanding(), 0);
}

TEST_F(DctegTest, CompiledDictionariesLoadFromMemory) {
    for (udict::Kind kind : {udict::Kind::Edct, udict::Kind::Cdct}) {
      // The first line of a source is the language; then come the key, the type number and the
      // transcription, separated by tabs. The second source has a key with a space in it.
      for (const char *source : {"smp\nhello\t4\thi there\n", "smp\nnew york\t1\tn u_j o r k\n"}) {
        udict::Options options;
        options.kind = kind;
        std::vector<uint8_t> bytes;
        udict::Report report;
        std::string error;
        ASSERT_TRUE(udict::compileText(source, options, &bytes, &report, &error)) << error;
        const char *pType = kind == udict::Kind::Edct ? "application/EDCT-bin-dictionary" : kDctTypeCdct;
        DctegLoadDesc desc{nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()), pType, {}};
        HandlePair e{};
        ASSERT_EQ(t->pfLoadDictionary(h.pObj, h.tag, &desc, &e), kOk);
        bytes.assign(bytes.size(), 0);  // the manager keeps its own copy
        uint32_t type = 0;
        std::string v;
        // Only one of the two sources is loaded in a round, so whether "hello" is found picks the
        // checks. If its dictionary failed to answer, the other branch would look for "new york",
        // get "ERR" and fail.
        if (lookup("hello", &v, 64, &type) == kOk) {
            EXPECT_EQ(v, "hi there");
            EXPECT_EQ(type, 4u);
        } else {
            EXPECT_EQ(value("new york"), "n u_j o r k");
        }
        EXPECT_EQ(lookup("absent", nullptr), kDctegNotFound);
        // Unloading keeps the next round from being answered by this round's dictionary.
        ASSERT_EQ(t->pfUnloadDictionary(h.pObj, h.tag, e.pObj, e.tag), kOk);
      }
    }
}

TEST_F(DctegTest, LoadsRefusedLeaveTheListAsItWas) {
    const uint8_t junk[64] = {1, 2, 3};
    struct Case {
        DctegLoadDesc desc;
        ResultCode rc;
        uint32_t message;  // 0: none
    };
    // A size of zero, a null pointer with a size, and a missing or unknown type each have their
    // own code and message. Junk under a supported type gets as far as the content check and comes
    // back as invalid data.
    const Case cases[] = {
        {{nullptr, junk, 0, kDctTypeEdct, {}}, kDctegNoMemory, 4400},
        {{nullptr, nullptr, 4, kDctTypeEdct, {}}, kDctegInvalidArg, 4408},
        {{nullptr, junk, sizeof(junk), "text/plain", {}}, kDctegTypeNotSupported, 4403},
        {{nullptr, junk, sizeof(junk), nullptr, {}}, kDctegTypeNotSupported, 4403},
        {{nullptr, junk, sizeof(junk), kDctTypeCdct, {}}, err_ToResult(Module::DctEg, kErrInvalidData), 0},
        {{nullptr, junk, sizeof(junk), kDctTypeOctets, {}}, err_ToResult(Module::DctEg, kErrInvalidData), 0},
        // By URI: the fetch finds no "INET" object (and the library's data
        // access would open nothing).
        {{"dict.edct", nullptr, 0, kDctTypeEdct, {}}, kObjcNotFound, 0},
    };
    for (const Case &c : cases) {
        // Without this, a message logged for an earlier row could satisfy the check for a later
        // one.
        log.clear();
        // Starts out non-null, so the check below proves that a refused load clears the caller's
        // handle.
        HandlePair e{reinterpret_cast<void *>(8), 9};
        EXPECT_EQ(t->pfLoadDictionary(h.pObj, h.tag, &c.desc, &e), c.rc);
        EXPECT_EQ(e.pObj, nullptr);
        if (c.message != 0) {
            EXPECT_TRUE(log.hasError(c.message)) << c.message;
        }
    }
    // A load enables its entry, so 0 here shows that none of the refused ones stayed in the list.
    EXPECT_EQ(t->pfHasEnabledDictionary(h.pObj, h.tag), 0u);
    EXPECT_EQ(host.sawZeroRequest(), false);
}

TEST_F(DctegTest, EveryOperationChecksItsHandle) {
    int other = 0;
    uint16_t length = 4;
    WChar out[4];
    uint32_t type = 0;
    const WChar word[] = {'w', 0};
    // The first three calls vary one part at a time: the right object with a wrong tag, a foreign
    // object with an entry's tag, and a null object with the right tag.
    EXPECT_EQ(t->pfLookup(h.pObj, 751, word, &length, out, &type), kDctegInvalidHandle);
    EXPECT_EQ(t->pfLookup(&other, kTagDctegEntry, word, &length, out, &type), kDctegInvalidHandle);
    EXPECT_EQ(t->pfLookup(nullptr, kTagDcteg, word, &length, out, &type), kDctegInvalidHandle);
    EXPECT_EQ(t->pfDisableAllDictionaries(h.pObj, 0), kDctegInvalidHandle);
    // This operation returns a flag and not a result code, so a bad handle reads as "nothing
    // enabled".
    EXPECT_EQ(t->pfHasEnabledDictionary(nullptr, kTagDcteg), 0u);
    // Here the manager's handle is good and the entry's tag is wrong, which gives an invalid
    // handle. A well-tagged entry that has been unloaded gives not found instead.
    EXPECT_EQ(t->pfUnloadDictionary(h.pObj, h.tag, &other, 1), kDctegInvalidHandle);
    // The refused close must leave the manager open, since TearDown closes it with the proper tag
    // and expects success.
    EXPECT_EQ(t->common.pfObjClose(h.pObj, kTagDctegEntry), kDctegInvalidHandle);
}

TEST_F(DctegTest, EveryFailedAllocationOfALoadIsAnsweredWithoutALeak) {
    const std::string source = "smp\nhello\t4\thi\n";
    std::vector<uint8_t> bytes;
    udict::Report report;
    std::string error;
    ASSERT_TRUE(udict::compileText(source, {}, &bytes, &report, &error)) << error;
    DctegLoadDesc desc{nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()), kDctTypeCdct, {}};
    // The first load makes the environment, which stays until the close.
    HandlePair first{};
    ASSERT_EQ(t->pfLoadDictionary(h.pObj, h.tag, &desc, &first), kOk);
    ASSERT_EQ(t->pfUnloadDictionary(h.pObj, h.tag, first.pObj, first.tag), kOk);
    // Taken after a full load and unload, so that the environment's own memory is part of the
    // baseline and does not look like a leak.
    const long before = host.outstanding();
    // Fails the k-th allocation of a load, one further each round. If a load makes five
    // allocations, rounds 1 to 5 hit one of them and round 6 succeeds and ends the loop.
    for (long k = 1;; ++k) {
        host.failNth(k);
        HandlePair e{};
        ResultCode rc = t->pfLoadDictionary(h.pObj, h.tag, &desc, &e);
        // Switched off before anything else runs, so the injected failure can only strike inside
        // the load.
        host.failNth(0);
        if (rc_Ok(rc)) {
            EXPECT_EQ(value("hello"), "hi");
            ASSERT_EQ(t->pfUnloadDictionary(h.pObj, h.tag, e.pObj, e.tag), kOk);
            EXPECT_EQ(host.outstanding(), before);
            break;
        }
        EXPECT_EQ(host.outstanding(), before) << k;
        // Bounds the loop in case a load never succeeds.
        ASSERT_LT(k, 200);
    }
}

}  // namespace
}  // namespace nlex::test
