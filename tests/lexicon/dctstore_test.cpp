// The dictionary store in both modes: adding, removing, looking up and
// enumerating a read-write store, and the same answers from its image read
// in place (read-only) and loaded again (read-write).
#include "lexicon/dctstore.h"

#include <cstring>

#include "lexicon/dctstore_test.h"
#include "lexicon/edct_img.h"
#include "support/allocator_fixture.h"

namespace nlex {
namespace {

using test::enumerateTexts;
using test::lookupTexts;
using test::storeEntry;

// Fixture that owns the stores a test makes: newStore records each one in stores and TearDown
// destroys them all. A typical test fills a read-write store with add, takes its bytes with image,
// and hands those bytes back to newStore to compare the answers of either mode.
class DctStoreTest : public test::AllocatorTest {
protected:
    // The stores go first, because they were created with the alloc of the base class that is torn
    // down after them.
    void TearDown() override {
        for (DctStore *p : stores) EXPECT_EQ(dctstore_Destroy(p), kErrNone);
        test::AllocatorTest::TearDown();
    }
    // Without an image the store starts empty; with one, readOnly 1 reads the bytes in place and 0
    // loads them into a store that can change. A vector read in place has to stay alive and
    // unchanged while the store is in use. Null comes back when creation fails, and the test is
    // then already marked as failed.
    DctStore *newStore(std::vector<uint8_t> *pImage = nullptr, uint32_t readOnly = 0) {
        DctStore *p = nullptr;
        EngineError e = dctstore_Create(&alloc, pImage != nullptr ? pImage->data() : nullptr,
                                        pImage != nullptr ? static_cast<uint32_t>(pImage->size()) : 0, readOnly, &p);
        EXPECT_EQ(e, kErrNone);
        if (p != nullptr) stores.push_back(p);
        return p;
    }
    // Callers often pass an entry pointing at a temporary string that dies with the statement, so
    // a value found later has to come from the store's own copy.
    EngineError add(DctStore *p, const char *pKey, const StoreEntry &entry) {
        return dctstore_AddEntries(p, pKey, &entry, 1);
    }
    // The first call, with a null buffer, only asks for the size; the second fills a buffer of
    // exactly that size and must report the same number.
    std::vector<uint8_t> image(DctStore *p) {
        uint32_t size = 0;
        EXPECT_EQ(dctstore_WriteImage(p, nullptr, &size), kErrNone);
        std::vector<uint8_t> out(size);
        EXPECT_EQ(dctstore_WriteImage(p, out.data(), &size), kErrNone);
        EXPECT_EQ(size, out.size());
        return out;
    }
    // The copy outlives the release of the summary it was taken from, so callers read nothing but
    // its counts.
    DctStoreSummary summary(DctStore *p) {
        DctStoreSummary s{};
        EXPECT_EQ(dctstore_GetSummaryData(p, &s), kErrNone);
        DctStoreSummary copy = s;
        dctstore_ReleaseSummaryData(p, &s);
        return copy;
    }
    std::vector<DctStore *> stores;
};

TEST_F(DctStoreTest, KeysEnumerateInByteOrderAndValuesInInsertionOrder) {
    DctStore *p = newStore();
    // The insertion order b, a, c differs from the byte order, so an enumeration in insertion
    // order would be noticed.
    for (const char *k : {"b", "a", "c"}) ASSERT_EQ(add(p, k, storeEntry(0, std::string("v") + k)), kErrNone);
    ASSERT_EQ(add(p, "b", storeEntry(0, "second")), kErrNone);
    // Each text is key|first|values, and a value reads
    // kind/encoding:language:acmod:engineVersion=text with a dash for a null field. The flag is 1
    // on "a" alone, the first key of the only sub-dictionary.
    EXPECT_EQ(enumerateTexts(&alloc, p), (std::vector<std::string>{"a|1|0/0:-:-:-=va;", "b|0|0/0:-:-:-=vb;0/0:-:-:-=second;",
                                                                 "c|0|0/0:-:-:-=vc;"}));
    EXPECT_EQ(lookupTexts(p, "b"), (std::vector<std::string>{"0/0:-:-:-=vb", "0/0:-:-:-=second"}));
    EXPECT_EQ(summary(p).keyCount, 3u);
    EXPECT_EQ(summary(p).entryCount, 4u);
    // An absent key is a success with no values; a failing look-up would give one "ERR" text here
    // instead.
    EXPECT_TRUE(lookupTexts(p, "zz").empty());
}

TEST_F(DctStoreTest, RefusalsChangeNothing) {
    DctStore *p = newStore();
    ASSERT_EQ(add(p, "k", storeEntry(0, "x")), kErrNone);
    // 70000 passes 65535, the largest 16-bit length. In the image each value of a run carries such
    // a length, while a single value has none, so the same text is refused beside "x" but accepted
    // alone under "long".
    std::string longValue(70000, 'L');
    struct Case {
        const char *key;
        StoreEntry entry;
        EngineError expected;
    } cases[] = {
        {"k", storeEntry(0, ""), kErrInvalidData},                      // kind 0 needs a text
        {"k", StoreEntry{0, 0, kStoreAny, nullptr, nullptr, nullptr, reinterpret_cast<const uint8_t *>("\0x"), 2},
         kErrInvalidData},                                               // kind 0 text starting with NUL
        {"", storeEntry(2, "x"), kErrInvalidData},                      // empty key
        {"k", storeEntry(0, longValue), kErrInvalidArg},  // too long beside another value
    };
    // The counts are taken after each refusal, so a key or value left half added shows at the case
    // that caused it. The empty key comes with a valid kind 2 text, which leaves the key as the
    // only reason to refuse.
    for (const Case &c : cases) {
        EXPECT_EQ(add(p, c.key, c.entry), c.expected) << c.key;
        EXPECT_EQ(summary(p).keyCount, 1u);
        EXPECT_EQ(summary(p).entryCount, 1u);
    }
    EXPECT_EQ(dctstore_Remove(p, "absent"), kErrInvalidArg);
    EXPECT_EQ(summary(p).keyCount, 1u);
    EXPECT_EQ(summary(p).entryCount, 1u);
    // A long value alone under its key is fine, but then nothing more joins it.
    ASSERT_EQ(add(p, "long", storeEntry(2, longValue)), kErrNone);
    EXPECT_EQ(add(p, "long", storeEntry(2, "y")), kErrInvalidArg);
    std::vector<uint8_t> img = image(p);
    // Reading back through the image shows that the full length survives; cut to 16 bits it would
    // be 70000 - 65536 = 4464.
    DctStore *ro = newStore(&img, 1);
    ASSERT_EQ(lookupTexts(ro, "long").size(), 1u);
    EXPECT_EQ(lookupTexts(ro, "long")[0], "2/2:-:-:-=" + longValue);
}

TEST_F(DctStoreTest, AKeyInTwoSubDictionariesCountsOnceAndEnumeratesTwice) {
    DctStore *p = newStore();
    ASSERT_EQ(add(p, "k", storeEntry(0, "tr", "en")), kErrNone);
    ASSERT_EQ(add(p, "k", storeEntry(2, "text", "en")), kErrNone);
    ASSERT_EQ(add(p, "j", storeEntry(2, "other", "en")), kErrNone);
    EXPECT_EQ(summary(p).keyCount, 2u);
    // Kind 0 and kind 2 form separate sub-dictionaries, walked one after the other, with byte
    // order holding only inside each. The flag therefore turns 1 again at "j", where the second
    // one starts, and is 0 at the second "k".
    EXPECT_EQ(enumerateTexts(&alloc, p),
              (std::vector<std::string>{"k|1|0/0:en:-:-=tr;", "j|1|2/2:en:-:-=other;", "k|0|2/2:en:-:-=text;"}));
    SearchSpec onlyText{2, kStoreAny, "en", nullptr, nullptr};
    EXPECT_EQ(lookupTexts(p, "k", &onlyText), (std::vector<std::string>{"2/2:en:-:-=text"}));
    EXPECT_EQ(lookupTexts(p, "k").size(), 2u);
    // One removal takes the key out of both sub-dictionaries: of three entries only the one of "j"
    // is left.
    ASSERT_EQ(dctstore_Remove(p, "k"), kErrNone);
    EXPECT_EQ(summary(p).keyCount, 1u);
    EXPECT_EQ(summary(p).entryCount, 1u);
    EXPECT_TRUE(lookupTexts(p, "k").empty());
}

// A store of several sub-dictionaries gives the same look-ups and
// enumeration read-write, from its image in place and loaded again; the
// reloaded store writes the same image.
TEST_F(DctStoreTest, ImageAnswersAsTheStoreInBothModes) {
    DctStore *p = newStore();
    uint8_t acmod[kAcmodBuffer] = {};
    memset(acmod, 'm', kAcmodSize);  // 128 characters: the field holds no NUL
    StoreEntry described{kStoreAny, kStoreAny, kStoreAny, "de", nullptr, nullptr, nullptr, 0};
    ASSERT_EQ(dctstore_AddSubDictionary(p, &described), kErrNone);  // stays empty
    ASSERT_EQ(add(p, "haus", storeEntry(0, "h aU s", "en")), kErrNone);
    ASSERT_EQ(add(p, "haus", storeEntry(0, "h a s", "en")), kErrNone);
    ASSERT_EQ(add(p, "haus", storeEntry(2, "", "en")), kErrNone);  // an empty text value
    ASSERT_EQ(add(p, "haus", storeEntry(2, "house", "en")), kErrNone);
    ASSERT_EQ(add(p, "auto", storeEntry(0, "a U t o", "en", acmod, "9.1")), kErrNone);
    // The length 3 is given explicitly because the text starts with NUL, which would end a plain C
    // string at once. Kind 3 accepts such a value, unlike kind 0.
    ASSERT_EQ(add(p, "zebra", storeEntry(3, std::string("\x00\x01\xff", 3), "en")), kErrNone);
    std::vector<uint8_t> img = image(p);
    // The read-only store gets its own copy of the bytes, so img stays the reference that the
    // rewritten image is compared with at the end.
    std::vector<uint8_t> inPlace = img;
    DctStore *ro = newStore(&inPlace, 1);
    DctStore *rw = newStore(&img, 0);
    SearchSpec english{kStoreAny, kStoreAny, "en", nullptr, nullptr};
    SearchSpec phonetic{0, kStoreAny, nullptr, nullptr, nullptr};
    // No stored acmod consists of 'x', so this filter must drop "auto", whose acmod is all 'm'.
    std::string xs(kAcmodBuffer, 'x');
    SearchSpec otherAcmod{kStoreAny, kStoreAny, nullptr, reinterpret_cast<const uint8_t *>(xs.data()), nullptr};
    // Besides the three stored keys, "a" and "hau" are mere prefixes of stored ones and "zz" sorts
    // behind them all, which tries a search that matches too early or runs past the last key.
    for (const char *key : {"haus", "auto", "zebra", "a", "zz", "hau"}) {
        for (const SearchSpec *wanted : std::vector<const SearchSpec *>{nullptr, &english, &phonetic, &otherAcmod}) {
            std::vector<std::string> want = lookupTexts(p, key, wanted);
            EXPECT_EQ(lookupTexts(ro, key, wanted), want) << key;
            EXPECT_EQ(lookupTexts(rw, key, wanted), want) << key;
        }
    }
    // Fixed expectations beside the comparisons, since three stores that all answered nothing
    // would also agree.
    ASSERT_EQ(lookupTexts(p, "haus", &english).size(), 4u);
    EXPECT_EQ(lookupTexts(p, "auto", &otherAcmod), std::vector<std::string>{});
    EXPECT_EQ(enumerateTexts(&alloc, ro), enumerateTexts(&alloc, p));
    EXPECT_EQ(enumerateTexts(&alloc, rw), enumerateTexts(&alloc, p));
    for (DctStore *s : {ro, rw}) {
        EXPECT_EQ(summary(s).keyCount, 3u);
        // Four values of "haus" and one each of "auto" and "zebra".
        EXPECT_EQ(summary(s).entryCount, 6u);
    }
    EXPECT_EQ(image(rw), img);
    // The descriptions, the empty one first.
    StoreInfoRecord *pRecords = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(dctstore_GetInfoList(ro, &pRecords, &count), kErrNone);
    // In order of creation: the empty "de" one, then "en" with kind 0, with kind 2, with kind 0
    // plus acmod and version, and with kind 3. Index 3 is thus the one made for "auto".
    ASSERT_EQ(count, 5u);
    EXPECT_STREQ(pRecords[0].language, "de");
    EXPECT_EQ(memcmp(pRecords[3].acmod, acmod, kAcmodSize), 0);
    EXPECT_STREQ(pRecords[3].engineVersion, "9.1");
    dctstore_ReleaseInfoList(ro, pRecords, count);
}

TEST_F(DctStoreTest, ReadOnlyStoreRefusesChanges) {
    // The image holds key "a", so the refused removal below is due to the mode; removing an absent
    // key would give the same error.
    std::vector<uint8_t> img = test::oneKeyImage({"x"});
    DctStore *ro = newStore(&img, 1);
    uint32_t size = 0;
    EXPECT_EQ(add(ro, "k", storeEntry(0, "x")), kErrInvalidArg);
    EXPECT_EQ(dctstore_Remove(ro, "a"), kErrInvalidArg);
    EXPECT_EQ(dctstore_WriteImage(ro, nullptr, &size), kErrInvalidArg);
    DctStore *none = nullptr;
    // A read-only store has nothing to read without an image, so null is refused here although it
    // makes an empty read-write store.
    EXPECT_EQ(dctstore_Create(&alloc, nullptr, 0, 1, &none), kErrInvalidArg);
    EXPECT_EQ(none, nullptr);
}

// Every allocation failing in turn: building, writing and both loads either
// succeed or answer out of memory, and leave nothing behind.
TEST_F(DctStoreTest, EveryAllocationMayFail) {
    // Goes round newStore, which would report a failed creation as a test failure, and so destroys
    // what it creates itself. Each step runs only while e is still kErrNone, and the first error
    // is the one returned.
    auto run = [&]() -> EngineError {
        DctStore *p = nullptr;
        EngineError e = dctstore_Create(&alloc, nullptr, 0, 0, &p);
        if (e != kErrNone) return e;
        const char *keys[] = {"b", "a", "b", "c"};
        // Even positions get kind 0 and odd ones kind 2: "b" ends up with two values in one
        // sub-dictionary, "a" and "c" share the other. Both single values and a run are thus
        // written and loaded.
        for (int i = 0; i < 4 && e == kErrNone; i++)
            e = add(p, keys[i], storeEntry(i % 2 == 0 ? 0 : 2, std::string("val") + keys[i], "en"));
        std::vector<uint8_t> img;
        uint32_t size = 0;
        if (e == kErrNone) e = dctstore_WriteImage(p, nullptr, &size);
        if (e == kErrNone) {
            img.resize(size);
            e = dctstore_WriteImage(p, img.data(), &size);
        }
        for (uint32_t mode = 0; mode < 2 && e == kErrNone; mode++) {
            DctStore *q = nullptr;
            e = dctstore_Create(&alloc, img.data(), size, mode, &q);
            if (e == kErrNone) {
                StoreEntry *pEntries = nullptr;
                uint32_t count = 0;
                e = dctstore_Lookup(q, "b", nullptr, &pEntries, &count);
                // Runs after a failed look-up as well, which is why pEntries and count start as
                // null and 0.
                dctstore_ReleaseEntries(q, pEntries, count);
                DctStoreIter *pIter = nullptr;
                if (e == kErrNone) e = dctstore_IterCreate(&alloc, q, &pIter);
                if (e == kErrNone) {
                    const char *pKey = nullptr;
                    e = dctstore_IterGet(pIter, &pKey, &pEntries, &count, nullptr);
                    // Destroyed whether or not IterGet succeeded; the entries it handed out are
                    // not released separately.
                    dctstore_IterDestroy(pIter);
                }
                dctstore_Destroy(q);
            }
        }
        dctstore_Destroy(p);
        return e;
    };
    host.resetCounts();
    ASSERT_EQ(run(), kErrNone);
    // The undisturbed run tells how many requests there are, so the loop can make each of them the
    // failing one in turn.
    long total = host.requests();
    for (long k = 1; k <= total; k++) {
        host.failNth(k);
        EngineError e = run();
        // Failing is switched off before the result is checked, so it cannot reach into anything
        // done after the run.
        host.failNth(0);
        EXPECT_TRUE(e == kErrNone || e == kErrOutOfMemory) << k << " " << e;
    }
}

}  // namespace
}  // namespace nlex
