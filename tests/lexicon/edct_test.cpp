// The editable user dictionary through its interfaces: dictionaries built by
// editing, saved, created again read-only and read-write from the saved
// container, and their answers compared; the refusals of editing, the
// container checks and the allocation failures.
#include "lexicon/edct.h"

#include <cstring>
#include <string>
#include <vector>

#include "lexicon/dctstore_test.h"
#include "lexicon/edct_img.h"
#include "support/allocator_fixture.h"
#include "support/mem_dstream.h"

namespace nlex {
namespace {

// Drives the dictionary through the function tables that edct_QueryInterface hands out. The
// fixture's helpers fetch a table, make one call, copy the answer into strings or numbers and free
// it, so that tests compare plain values. A saved dictionary is a byte vector: save() fills it and
// create() reads it back in either mode. Objects made by create() belong to the fixture, which
// deletes them in TearDown. Images that need particular entries or damage are built outside the
// editing interface and wrapped by container().
struct Value {
    // The tests add values of type 1, 2, 4 and 8 and expect type 3 to be refused.
    uint32_t type;
    std::string text;
};

class EdctTest : public test::AllocatorTest {
protected:
    // The objects have to go first: obj_Delete still uses the allocator that the base fixture
    // owns.
    void TearDown() override {
        for (Object *p : objects) EXPECT_EQ(obj_Delete(&alloc, p), kErrNone);
        test::AllocatorTest::TearDown();
    }
    // A dictionary from `bytes` (a container) or empty.
    EngineError create(const std::vector<uint8_t> *pBytes, uint32_t readOnly, const DctInfo *pInfo, Object **pp) {
        // The stream lives only until this call returns, so a dictionary must have read what it
        // needs by then. Without bytes the handle is null, which gives an empty read-write
        // dictionary and is refused for a read-only one.
        test::MemDstream in(pBytes != nullptr ? *pBytes : std::vector<uint8_t>{});
        EngineError e = edct_Create(&alloc, &alloc, pInfo, in.reader(), pBytes != nullptr ? in.handle() : nullptr,
                                    &checks, readOnly, pp);
        // Only a successful creation is registered. After a refusal there is nothing to delete,
        // and the tests that look expect a null pointer.
        if (e == kErrNone) objects.push_back(*pp);
        return e;
    }
    // For tests in which creation has to succeed; those that expect a refusal call create() and
    // compare its error.
    Object *made(const std::vector<uint8_t> *pBytes, uint32_t readOnly, const DctInfo *pInfo = nullptr) {
        Object *p = nullptr;
        EXPECT_EQ(create(pBytes, readOnly, pInfo, &p), kErrNone);
        return p;
    }
    // QueryInterface yields the address of a word inside the object, and that word points to the
    // function table, hence the double pointer and the one dereference. The void pointer hides the
    // type, so the caller must pair Table with its id, as in DctEdit with kIidEdit.
    template <class Table>
    static const Table *iface(Object *p, uint32_t id) {
        void *pIface = nullptr;
        EXPECT_EQ(edct_QueryInterface(p, id, &pIface), kErrNone);
        EXPECT_NE(pIface, nullptr);
        return pIface != nullptr ? *static_cast<const Table *const *>(pIface) : nullptr;
    }
    static EngineError addEntry(Object *p, const char *key, Value v, const char *lang = "en",
                                const char *acmod = nullptr, const char *version = nullptr) {
        // The result only points into v.text, which lives until AddEntry has returned. The length
        // is passed separately, so a value may contain NUL bytes.
        DctResult r{v.type, v.text.data(), static_cast<uint32_t>(v.text.size())};
        DctEntrySpec wanted{lang, acmod, version};
        return iface<DctEdit>(p, kIidEdit)->AddEntry(p, key, &r, &wanted);
    }
    // Gives one "type=text" string per result, so a type 4 value Kay reads "4=Kay". A failed
    // look-up becomes "ERR" with its code, which keeps it apart from the empty list of a key that
    // was not found.
    static std::vector<std::string> lookup(Object *p, const char *key) {
        const DctLookup *l = iface<DctLookup>(p, kIidLookup);
        DctResult *pResults = nullptr;
        uint32_t count = 0;
        EngineError e = l->Lookup(p, key, &pResults, &count);
        if (e != kErrNone) return {"ERR " + std::to_string(e)};
        std::vector<std::string> out;
        for (uint32_t i = 0; i < count; i++)
            out.push_back(std::to_string(pResults[i].type) + "=" + std::string(pResults[i].text, pResults[i].length));
        EXPECT_EQ(l->FreeResults(p, pResults), kErrNone);
        return out;
    }
    // The keys are copied into strings before FreeKeys releases the block. A key appears once per
    // entry, so "k" with three entries is listed three times.
    static std::vector<std::string> keys(Object *p) {
        const DctKeyList *k = iface<DctKeyList>(p, kIidKeyList);
        char **ppKeys = nullptr;
        uint32_t count = 0;
        EngineError e = k->GetKeys(p, &ppKeys, &count);
        if (e != kErrNone) return {"ERR " + std::to_string(e)};
        std::vector<std::string> out(ppKeys, ppKeys + count);
        k->FreeKeys(p, ppKeys);
        return out;
    }
    // Returns distinct keys first and entries second: one key with three values gives {1, 3}.
    static std::pair<uint32_t, uint32_t> counts(Object *p) {
        const DctKeyList *k = iface<DctKeyList>(p, kIidKeyList);
        DctSummary *pSummary = nullptr;
        EXPECT_EQ(k->GetSummary(p, &pSummary), kErrNone);
        if (pSummary == nullptr) return {};
        std::pair<uint32_t, uint32_t> out{pSummary->keyCount, pSummary->entryCount};
        k->FreeSummary(p, pSummary);
        return out;
    }
    // Unlike a summary, the returned description is not freed here. Callers read it while the
    // dictionary exists and fetch it again after an edit.
    static const DctInfo *info(Object *p) {
        DctInfo *pInfo = nullptr;
        EXPECT_EQ(iface<DctLookup>(p, kIidLookup)->GetInfo(p, &pInfo), kErrNone);
        return pInfo;
    }
    // The output vector is replaced even when Save fails, so compare its earlier contents before
    // calling this again with the same vector.
    EngineError save(Object *p, std::vector<uint8_t> *pOut) {
        test::MemDstream out;
        EngineError e = iface<DctPersist>(p, kIidPersist)->Save(p, out.writer(), out.handle(), &checks);
        *pOut = out.bytes();
        return e;
    }
    // A container holding one section, written by the container writer.
    std::vector<uint8_t> container(const std::vector<uint8_t> &payload, uint32_t formatId = kEdctFormatId,
                                   uint32_t version = kDctVersion, uint32_t sectionVersion = kDctVersion) {
        // The calls must keep this order: the section is ended before the writer is released, and
        // the bytes are taken only after that. The default arguments give a container that the
        // dictionary accepts, so a test can spoil a single number.
        test::MemDstream out;
        DstreamWriter *w = nullptr;
        EXPECT_EQ(dstream_WriterCreate(&alloc, &alloc, out.writer(), out.handle(), &checks, formatId, version, 4, &w),
                  kErrNone);
        BlockWriter *s = nullptr;
        EXPECT_EQ(dstream_BeginSection(w, kEdctImageSection, sectionVersion, &s), kErrNone);
        EXPECT_EQ(dstream_BlockWrite(s, payload.data(), static_cast<uint32_t>(payload.size())), kErrNone);
        EXPECT_EQ(dstream_EndSection(w, s), kErrNone);
        EXPECT_EQ(dstream_ReleaseWriter(w), kErrNone);
        return out.bytes();
    }
    // Everything a dictionary answers, for comparing two of them.
    static std::vector<std::string> answers(Object *p, std::initializer_list<const char *> probe) {
        // The order is fixed: the key list, the probed values as "key:type=text", the counts as
        // "keys/entries", then language, acmod and engine version. Two dictionaries are alike only
        // if all of these match in sequence.
        std::vector<std::string> out = keys(p);
        for (const char *k : probe)
            for (const std::string &v : lookup(p, k)) out.push_back(std::string(k) + ":" + v);
        auto c = counts(p);
        out.push_back(std::to_string(c.first) + "/" + std::to_string(c.second));
        const DctInfo *pInfo = info(p);
        // A null text is written as "-", since a std::string cannot be built from a null pointer.
        for (const char *t : {pInfo->language, pInfo->acmod, pInfo->engineVersion}) out.push_back(t ? t : "-");
        return out;
    }
    uint32_t checks = 1;
    // A test must not delete an object held here, because TearDown would delete it a second time.
    std::vector<Object *> objects;
};

TEST_F(EdctTest, InterfacesLeadBackToTheObject) {
    Object *p = made(nullptr, 0);
    for (uint32_t id : {kIidBase, kIidLookup, kIidKeyList, kIidEdit, kIidPersist, kIidImport, kIidEdct}) {
        void *pIface = nullptr;
        ASSERT_EQ(edct_QueryInterface(p, id, &pIface), kErrNone);
        ASSERT_NE(pIface, nullptr) << id;
        // The interface word lies inside the object.
        uintptr_t at = reinterpret_cast<uintptr_t>(pIface) - reinterpret_cast<uintptr_t>(p);
        // The difference is unsigned, so an address before the object wraps to a huge number and
        // fails this check as well.
        EXPECT_LT(at, sizeof(Edct));
    }
    void *pBase = nullptr;
    edct_QueryInterface(p, kIidBase, &pBase);
    // iface_Object takes the address of the interface word, so the raw pointer is kept here;
    // iface() would return the table behind it.
    EXPECT_EQ(iface_Object(static_cast<const BaseInterface *const *>(pBase)), p);
    EXPECT_EQ((*static_cast<const BaseInterface *const *>(pBase))->QueryInterface, edct_QueryInterface);
    // Starts out non-null, so the null seen afterwards must have been written by the call. An
    // unknown id is thus no error but a null interface.
    void *pNone = &pNone;
    EXPECT_EQ(edct_QueryInterface(p, 0x12345678, &pNone), kErrNone);
    EXPECT_EQ(pNone, nullptr);
    void *pEdit = nullptr, *pLookup = nullptr;
    edct_QueryInterface(p, kIidEdit, &pEdit);
    edct_QueryInterface(p, kIidLookup, &pLookup);
    EXPECT_EQ(iface_Object(static_cast<const DctEdit *const *>(pEdit)),
              iface_Object(static_cast<const DctLookup *const *>(pLookup)));
    EXPECT_EQ(iface<EdctSelf>(p, kIidEdct)->GetEdctObject(p), p);
    EXPECT_EQ(iface<DctPersist>(p, kIidPersist)->PersistQuery(p), 1u);
    EXPECT_EQ(iface<DctLookup>(p, kIidLookup)->GetBase(p), &reinterpret_cast<InterfaceObject *>(p)->pBaseIface);
    EXPECT_EQ(keys(p), std::vector<std::string>{"ERR 9"});  // an empty dictionary has no key block
    EXPECT_TRUE(lookup(p, "x").empty());
    // Freeing null is allowed, and the allocation failure test relies on it when a look-up has
    // failed.
    EXPECT_EQ(iface<DctLookup>(p, kIidLookup)->FreeResults(p, nullptr), kErrNone);
}

TEST_F(EdctTest, EditingAndItsRefusals) {
    DctInfo desc{const_cast<char *>("en"), nullptr, nullptr, 0};
    Object *p = made(nullptr, 0, &desc);
    EXPECT_STREQ(info(p)->language, "en");
    ASSERT_EQ(addEntry(p, "k", {1, "k a"}), kErrNone);
    // One character over the limit; the saving test below shows that 128 is still accepted.
    std::string acmod129(129, 'm');
    struct Case {
        const char *key;
        Value value;
        const char *lang, *acmod, *version;
        EngineError expected;
    } cases[] = {
        {"k", {1, "x"}, "de", nullptr, nullptr, kErrInvalidArg},         // another language
        {"k", {1, "x"}, nullptr, nullptr, nullptr, kErrInvalidArg},      // no language
        {"k", {3, "x"}, "en", nullptr, nullptr, kErrInvalidArg},         // no such type
        {"", {1, "x"}, "en", nullptr, nullptr, kErrInvalidData},         // empty key
        {"k", {1, ""}, "en", nullptr, nullptr, kErrInvalidData},         // empty transcription
        {"k", {1, "x"}, "en", acmod129.c_str(), nullptr, kErrInvalidArg},  // acmod longer than 128
    };
    for (const Case &c : cases) {
        EXPECT_EQ(addEntry(p, c.key, c.value, c.lang, c.acmod, c.version), c.expected) << c.key << c.value.text;
        // A refusal must leave no trace: the one key and one entry added before the loop are still
        // all there is.
        EXPECT_EQ(counts(p), (std::pair<uint32_t, uint32_t>{1, 1}));
    }
    // The dictionary had no acmod or version, so it takes those of this entry. From then on a
    // different one is refused, as the next two additions show, while an entry that names neither
    // is still accepted.
    ASSERT_EQ(addEntry(p, "k", {1, "k b"}, "en", "am", "1.0"), kErrNone);
    EXPECT_STREQ(info(p)->acmod, "am");
    EXPECT_EQ(addEntry(p, "k", {1, "x"}, "en", "other", nullptr), kErrInvalidArg);
    EXPECT_EQ(addEntry(p, "k", {1, "x"}, "en", nullptr, "2.0"), kErrInvalidArg);
    ASSERT_EQ(addEntry(p, "k", {4, "Kay"}), kErrNone);
    // Two values in insertion order, a second sub-dictionary for the text.
    EXPECT_EQ(lookup(p, "k"), (std::vector<std::string>{"1=k a", "1=k b", "4=Kay"}));
    EXPECT_EQ(keys(p), (std::vector<std::string>{"k", "k", "k"}));
    EXPECT_EQ(counts(p), (std::pair<uint32_t, uint32_t>{1, 3}));
    const DctEdit *edit = iface<DctEdit>(p, kIidEdit);
    EXPECT_EQ(edit->RemoveEntry(p, "absent"), kErrInvalidArg);
    ASSERT_EQ(addEntry(p, "j", {1, "j"}), kErrNone);
    // Removes all three entries of "k", from both sub-dictionaries. Only "j" remains, which makes
    // the counts {1, 1}.
    ASSERT_EQ(edit->RemoveEntry(p, "k"), kErrNone);
    EXPECT_EQ(counts(p), (std::pair<uint32_t, uint32_t>{1, 1}));
    EXPECT_TRUE(lookup(p, "k").empty());
}

TEST_F(EdctTest, ADictionaryWithoutLanguageTakesTheFirstEntrys) {
    Object *p = made(nullptr, 0);
    EXPECT_EQ(info(p)->language, nullptr);
    ASSERT_EQ(addEntry(p, "k", {1, "x"}, "fr"), kErrNone);
    EXPECT_STREQ(info(p)->language, "fr");
    // A language taken from the first entry binds later ones just as a language given at creation
    // does.
    EXPECT_EQ(addEntry(p, "k", {1, "y"}, "de"), kErrInvalidArg);
}

// Saved and created again, read-only and read-write, a dictionary answers
// exactly as the one that was edited; the read-write copy saves the same
// container.
TEST_F(EdctTest, SavedDictionariesAnswerAlikeInBothModes) {
    DctInfo desc{const_cast<char *>("en"), nullptr, nullptr, 0};
    Object *p = made(nullptr, 0, &desc);  // its described sub-dictionary stays empty and comes first
    std::string acmod128(128, 'a');
    ASSERT_EQ(addEntry(p, "house", {1, "h aU s"}, "en", acmod128.c_str(), "5.2"), kErrNone);
    ASSERT_EQ(addEntry(p, "house", {1, "h a s"}, "en", acmod128.c_str()), kErrNone);
    ASSERT_EQ(addEntry(p, "house", {4, "home"}), kErrNone);
    ASSERT_EQ(addEntry(p, "Dr.", {4, "Doctor"}), kErrNone);
    // The explicit length keeps all three bytes; built from the literal alone, the string would
    // stop at the NUL and hold one.
    ASSERT_EQ(addEntry(p, "x", {2, std::string("\x01\x00\x02", 3)}), kErrNone);
    ASSERT_EQ(addEntry(p, "x", {8, "eight"}), kErrNone);
    // The last two were never added, and "hous" is the start of a stored key. A prefix match in
    // just one of the dictionaries would show up as an extra line.
    auto probe = {"house", "Dr.", "x", "absent", "hous"};
    std::vector<std::string> want = answers(p, probe);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(save(p, &bytes), kErrNone);
    Object *ro = made(&bytes, 1);
    Object *rw = made(&bytes, 0);
    EXPECT_EQ(answers(ro, probe), want);
    EXPECT_EQ(answers(rw, probe), want);
    // The longest acmod has to come back whole, not cut short by a character.
    EXPECT_EQ(strlen(info(ro)->acmod), 128u);
    std::vector<uint8_t> again;
    ASSERT_EQ(save(rw, &again), kErrNone);
    EXPECT_EQ(again, bytes);
    // Read-only refuses every change.
    EXPECT_EQ(save(ro, &again), kErrInvalidArg);
    EXPECT_EQ(addEntry(ro, "n", {1, "n"}), kErrInvalidArg);
    EXPECT_EQ(iface<DctEdit>(ro, kIidEdit)->RemoveEntry(ro, "house"), kErrInvalidArg);
    // Set to a live object first, so that the null below proves that a failed creation clears the
    // pointer.
    Object *none = ro;
    EXPECT_EQ(create(nullptr, 1, nullptr, &none), kErrInvalidArg);
    EXPECT_EQ(none, nullptr);
}

TEST_F(EdctTest, NulTerminatedTextsEndAtTheirNul) {
    DctStore *s = nullptr;
    ASSERT_EQ(dctstore_Create(&alloc, nullptr, 0, 0, &s), kErrNone);
    // The stored length of 5 spans the NUL. For kind 2 with encoding 3 the look-up ends the text
    // there, giving type 4, length 2 and "ab", whereas a type 2 value keeps its NUL bytes.
    StoreEntry e{2, 3, kStoreAny, "en", nullptr, nullptr, reinterpret_cast<const uint8_t *>("ab\0cd"), 5};
    ASSERT_EQ(dctstore_AddEntries(s, "k", &e, 1), kErrNone);
    StoreEntry unknown{1, 7, kStoreAny, "en", nullptr, nullptr, reinterpret_cast<const uint8_t *>("q"), 1};
    ASSERT_EQ(dctstore_AddEntries(s, "odd", &unknown, 1), kErrNone);
    uint32_t size = 0;
    // With a null buffer the call only reports the size; the second call writes the image into a
    // buffer of that size.
    ASSERT_EQ(dctstore_WriteImage(s, nullptr, &size), kErrNone);
    std::vector<uint8_t> img(size);
    ASSERT_EQ(dctstore_WriteImage(s, img.data(), &size), kErrNone);
    dctstore_Destroy(s);
    std::vector<uint8_t> bytes = container(img);
    for (uint32_t mode = 0; mode < 2; mode++) {
        Object *p = made(&bytes, mode);
        const DctLookup *l = iface<DctLookup>(p, kIidLookup);
        DctResult *pResults = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(l->Lookup(p, "k", &pResults, &count), kErrNone);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(pResults[0].type, 4u);
        EXPECT_EQ(pResults[0].length, 2u);
        EXPECT_STREQ(pResults[0].text, "ab");
        l->FreeResults(p, pResults);
        EXPECT_EQ(lookup(p, "odd"), std::vector<std::string>{"ERR 3"});  // kind 1 encoding 7: no reader knows it
    }
}

TEST_F(EdctTest, ContainerChecks) {
    std::vector<uint8_t> empty = test::emptyImage();
    struct Case {
        uint32_t formatId, version, sectionVersion;
        EngineError expected;
    } cases[] = {
        {kEdctFormatId, kDctVersion, kDctVersion, kErrNone},
        {kCdctFormatId, kDctVersion, kDctVersion, kErrInvalidData},
        {kEdctFormatId, 0x20000, kDctVersion, kErrVersionMismatch},
        {kEdctFormatId, kDctVersion, 0x20000, kErrVersionMismatch},
    };
    // Each failing case changes one number. A foreign format id is invalid data, while a wrong
    // version of either the container or its section is a version mismatch, in both modes.
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = container(empty, c.formatId, c.version, c.sectionVersion);
        for (uint32_t mode = 0; mode < 2; mode++) {
            Object *p = nullptr;
            EXPECT_EQ(create(&bytes, mode, nullptr, &p), c.expected) << c.formatId << " " << c.version;
            if (c.expected != kErrNone) {
                EXPECT_EQ(p, nullptr);
            }
        }
    }
    // A bad image inside a good container: read-only 3, read-write 4.
    std::vector<uint8_t> bad = empty;
    // Changes the low byte of the image's format word to a format the store refuses. The container
    // itself stays valid, so the error comes from the image, and its code depends on the mode.
    bad[0] = 7;
    std::vector<uint8_t> bytes = container(bad);
    Object *p = nullptr;
    EXPECT_EQ(create(&bytes, 1, nullptr, &p), kErrInvalidArg);
    EXPECT_EQ(create(&bytes, 0, nullptr, &p), kErrInvalidData);
}

TEST_F(EdctTest, ImportAddsAnotherDictionarysEntries) {
    Object *a = made(nullptr, 0);
    ASSERT_EQ(addEntry(a, "one", {1, "w V n"}), kErrNone);
    ASSERT_EQ(addEntry(a, "two", {4, "2"}), kErrNone);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(save(a, &bytes), kErrNone);
    // Every call opens a new stream over the saved bytes, so each import starts at the first byte.
    auto import = [&](Object *p) {
        test::MemDstream in(bytes);
        return iface<DctImport>(p, kIidImport)->Import(p, in.reader(), in.handle(), &checks);
    };
    Object *b = made(nullptr, 0);
    ASSERT_EQ(addEntry(b, "one", {1, "o n e"}), kErrNone);
    ASSERT_EQ(import(b), kErrNone);
    // Imported values follow those already stored under the same key. With "one" holding two
    // values and "two" holding one, the counts are {2, 3}.
    EXPECT_EQ(lookup(b, "one"), (std::vector<std::string>{"1=o n e", "1=w V n"}));
    EXPECT_EQ(lookup(b, "two"), (std::vector<std::string>{"4=2"}));
    EXPECT_EQ(counts(b), (std::pair<uint32_t, uint32_t>{2, 3}));
    Object *empty = made(nullptr, 0);  // takes the imported language
    ASSERT_EQ(import(empty), kErrNone);
    EXPECT_STREQ(info(empty)->language, "en");
    DctInfo german{const_cast<char *>("de"), nullptr, nullptr, 0};
    Object *other = made(nullptr, 0, &german);
    EXPECT_EQ(import(other), kErrInvalidArg);
    // The refused import added nothing: error 9 is what an empty dictionary answers.
    EXPECT_EQ(keys(other), std::vector<std::string>{"ERR 9"});
}

// Every allocation failing in turn, in creation, editing, saving, loading
// both ways, look-up, key listing and import: each step answers out of
// memory or succeeds, and nothing is left behind.
TEST_F(EdctTest, EveryAllocationMayFail) {
    // Calls edct_Create directly, because made() would report the out-of-memory answers that are
    // expected here. Its objects are therefore not in the fixture's list, and it has to delete
    // them itself on every path.
    auto run = [&]() -> EngineError {
        Object *p = nullptr;
        DctInfo desc{const_cast<char *>("en"), const_cast<char *>("am"), nullptr, 0};
        test::MemDstream none;
        EngineError e = edct_Create(&alloc, &alloc, &desc, none.reader(), nullptr, &checks, 0, &p);
        if (e != kErrNone) return e;
        if (e == kErrNone) e = addEntry(p, "b", {1, "b e"}, "en", "am");
        if (e == kErrNone) e = addEntry(p, "b", {4, "bee"}, "en");
        if (e == kErrNone) e = addEntry(p, "a", {1, "a"}, "en");
        test::MemDstream out;
        if (e == kErrNone) e = iface<DctPersist>(p, kIidPersist)->Save(p, out.writer(), out.handle(), &checks);
        for (uint32_t mode = 0; mode < 2 && e == kErrNone; mode++) {
            test::MemDstream in(out.bytes());
            Object *q = nullptr;
            e = edct_Create(&alloc, &alloc, nullptr, in.reader(), in.handle(), &checks, mode, &q);
            // No second object exists at this point, but the first still does, so the loop is left
            // rather than the function.
            if (e != kErrNone) break;
            const DctLookup *l = iface<DctLookup>(q, kIidLookup);
            DctResult *pResults = nullptr;
            uint32_t count = 0;
            e = l->Lookup(q, "b", &pResults, &count);
            // Called whether or not the look-up succeeded; the pointer began as null, so a failure
            // leaves nothing to release. The keys and the summary below are handled the same way.
            l->FreeResults(q, pResults);
            char **ppKeys = nullptr;
            if (e == kErrNone) e = iface<DctKeyList>(q, kIidKeyList)->GetKeys(q, &ppKeys, &count);
            iface<DctKeyList>(q, kIidKeyList)->FreeKeys(q, ppKeys);
            DctSummary *pSummary = nullptr;
            if (e == kErrNone) e = iface<DctKeyList>(q, kIidKeyList)->GetSummary(q, &pSummary);
            iface<DctKeyList>(q, kIidKeyList)->FreeSummary(q, pSummary);
            // Import changes the dictionary, so it is tried only on the read-write copy.
            if (e == kErrNone && mode == 0) {
                test::MemDstream again(out.bytes());
                e = iface<DctImport>(q, kIidImport)->Import(q, again.reader(), again.handle(), &checks);
            }
            obj_Delete(&alloc, q);
        }
        obj_Delete(&alloc, p);
        return e;
    };
    // Requests made before this point must not count: the undisturbed run gives the number of
    // allocations, and the loop then fails each of them in turn.
    host.resetCounts();
    ASSERT_EQ(run(), kErrNone);
    long total = host.requests();
    // Guards against a count so low that the loop would test next to nothing.
    ASSERT_GT(total, 20);
    for (long k = 1; k <= total; k++) {
        host.failNth(k);
        EngineError e = run();
        // Turns the failure off again, so that it cannot reach into the next round or the
        // teardown.
        host.failNth(0);
        EXPECT_TRUE(e == kErrNone || e == kErrOutOfMemory) << k << " " << e;
    }
}

}  // namespace
}  // namespace nlex
