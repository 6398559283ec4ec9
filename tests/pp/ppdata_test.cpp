// Preprocessing data loader: entry names, handlers, both entries, and
// damaged BRKD and ESCD chunks refused without reading outside them.
#include "pp/ppdata.h"

#include "pp/ppdata_fixture.h"
#include "riffw/riffw.h"
#include "runtime/riff.h"

namespace nlex {
namespace {

using test::PpDataTest;

// Drives the registry's load, unload and close calls over packages built in memory, and checks
// what reaches the BRKD and ESCD handlers. Sound files come from source text through the compiler,
// such as the two lines made here; damaged ones come from hand-made BRKD bytes or from compiled
// chunks patched before the file is written. A test fills the package with usePackage, loads, then
// reads brkd, esc->pData and the recorded errors. Loaded data is kept by later loads, so tests
// that loop over cases call ppdata_UnloadAll at the start of each round.
std::string withBrkd(const std::string &mode, const std::string &name) {
    return "mode " + mode + "\nwparser " + name + "\n";
}

TEST_F(PpDataTest, LanguageEntryNameFromLangcodeAndPrefix) {
    struct Case {
        const char *langcode;
        const char *prefix;  // null: not set
        const char *stored;  // the entry as the package stores it
    };
    // The name looked up is prefix + "pp/" + langcode, and the package stores it in lower case
    // with '_' for '/'. "Data/" and "SmP" thus lead to "data_pp_smp", while an empty prefix acts
    // like an unset one.
    const Case cases[] = {
        {"smp", nullptr, "pp_smp"},
        {"SMP", nullptr, "pp_smp"},
        {"smp", "", "pp_smp"},
        {"SmP", "Data/", "data_pp_smp"},
    };
    // Static, because a lambda passed as a plain function pointer cannot capture a local variable.
    static int notified;
    notified = 0;
    const ParamNotifyFn onChange = [](void *, const char *, const char *) -> ResultCode {
        ++notified;
        return kOk;
    };
    ASSERT_EQ(paramc_AddListener(context->pParams, "langcode", nullptr, nullptr, onChange), kOk);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.langcode) + " / " + (c.prefix ? c.prefix : "(none)"));
        ASSERT_EQ(ppdata_UnloadAll(ppRegistry), kOk);
        ASSERT_EQ(paramc_SetString(context->pParams, "langcode", c.langcode), kOk);
        // Setting langcode above may itself have called the listener; from here on only changes
        // made by the load are counted.
        notified = 0;
        if (c.prefix != nullptr) {
            ASSERT_EQ(paramc_SetString(context->pParams, "fedataprefix", c.prefix), kOk);
        }
        // Both entries carry a BRKD, so a language entry missed under its stored name would show
        // as "pp/common" below.
        usePackage({{c.stored, compiled(withBrkd("plain", "pp/lang"))}, {"pp", compiled(withBrkd("plain", "pp/common"))}});
        ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
        ASSERT_NE(brkd.pWparserName, nullptr);
        EXPECT_STREQ(brkd.pWparserName, "pp/lang");
        const char *lang = nullptr;
        ASSERT_EQ(paramc_GetString(context->pParams, "langcode", &lang), kOk);
        EXPECT_STREQ(lang, "smp");  // later readers see it lower-cased
        // The load writes the lower-cased code back to the parameters: "SMP" becomes "smp" and
        // notifies once, while "smp" is already right and notifies nobody.
        EXPECT_EQ(notified, std::strcmp(c.langcode, "smp") != 0 ? 1 : 0);  // set through the container
        notified = 0;
        // Removed so that the next case starts without a prefix; for cases that set none the
        // answer does not matter.
        paramc_DeleteParam(context->pParams, "fedataprefix");
    }
    ASSERT_EQ(paramc_RemoveListener(context->pParams, "langcode", nullptr, nullptr, onChange), kOk);
}

TEST_F(PpDataTest, EntryNameOfMoreThan63CharactersIsRefused) {
    usePackage({{"pp", compiled(withBrkd("plain", "pp/common"))}});
    const std::string prefix57(57, 'p');  // 57 + "pp/" + "smp" = 63
    ASSERT_EQ(paramc_SetString(context->pParams, "fedataprefix", prefix57.c_str()), kOk);
    // At exactly 63 characters the name is accepted. The package has no such entry, which is no
    // failure, and "pp" is loaded instead.
    EXPECT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    ASSERT_EQ(paramc_SetString(context->pParams, "fedataprefix", (prefix57 + "p").c_str()), kOk);
    // Without this unload the parser name from the first load would still be there, and the null
    // check below could not show that the refused load read nothing, not even "pp".
    ASSERT_EQ(ppdata_UnloadAll(ppRegistry), kOk);
    EXPECT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kPpErrInvalidArg);
    EXPECT_EQ(brkd.pWparserName, nullptr);
    std::string longLang(200, 'x');
    ASSERT_EQ(paramc_SetString(context->pParams, "langcode", longLang.c_str()), kOk);
    // Loading a single chunk has the same limit: 58 + 3 + 200 characters are refused too.
    EXPECT_EQ(ppdata_LoadChunk(ppRegistry, "BRKD", kPpDataLittleEndian), kPpErrInvalidArg);
}

TEST_F(PpDataTest, MissingLangcodeFailsAndMissingEntriesDoNot) {
    usePackage({{"other", std::vector<uint8_t>{1}}});
    EXPECT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    EXPECT_EQ(esc->pData->loaded, 0u);
    EXPECT_TRUE(errors.empty());  // a missing entry is no report
    ASSERT_EQ(paramc_DeleteParam(context->pParams, "langcode"), kOk);
    // A missing entry is tolerated but a missing langcode is not, since no language entry name can
    // be formed without it; the container's own code is passed through.
    EXPECT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kParamcNotFound);
    EXPECT_EQ(ppdata_LoadAll(nullptr, kPpDataLittleEndian), kPpErrInvalidArg);
}

TEST_F(PpDataTest, FirstBrkdAndFirstEscdWinLanguageEntryFirst) {
    const std::string lang = withBrkd("plain", "pp/lang") + "escape tn arg MARKER_SET_TN -\npattern esc \\x1b\\x00\n";
    const std::string common = withBrkd("mixed", "pp/common") +
                               "escape tn arg MARKER_SET_TN -\nescape lang arg MARKER_SET_LANG -\n"
                               "pattern esc \\x1b\\x00\n";
    // "pp" is listed first in the package, so it is the load's own order, not the package's, that
    // puts the language entry ahead.
    usePackage({{"pp", compiled(common)}, {"pp_smp", compiled(lang)}});
    ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    EXPECT_STREQ(brkd.pWparserName, "pp/lang");
    EXPECT_EQ(brkd.mode, 0u);
    // The language entry defines one escape and the common one two, so a count of 1 shows that the
    // two maps were neither merged nor replaced.
    EXPECT_EQ(esc->pData->mapCount, 1u);
    // Loading again keeps what is loaded.
    ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    EXPECT_EQ(esc->pData->mapCount, 1u);
}

TEST_F(PpDataTest, LoadChunkHandsOnlyThatChunkOn) {
    usePackage({{"pp_smp", compiled(withBrkd("mixed", "pp/lang") + test::kTestEscapes)}});
    ASSERT_EQ(ppdata_LoadChunk(ppRegistry, "BRKD", kPpDataLittleEndian), kOk);
    EXPECT_STREQ(brkd.pWparserName, "pp/lang");
    EXPECT_EQ(brkd.mode, 1u);
    // The same file holds an ESCD, yet it stays unloaded until it is asked for by its id.
    EXPECT_EQ(esc->pData->loaded, 0u);
    ASSERT_EQ(ppdata_LoadChunk(ppRegistry, "ESCD", kPpDataLittleEndian), kOk);
    EXPECT_EQ(esc->pData->loaded, 1u);
}

TEST_F(PpDataTest, EntryThatIsNotAPpFileFailsTheLoad) {
    riffw::RiffWriter w("XX");
    // The explicit length keeps the zero bytes, which fill the ten-byte BRKD header; a plain
    // literal would end at the first zero. The file type "XX" differs from the "PP" used
    // elsewhere.
    w.version("5.0.0").chunk("BRKD", std::string("\0\0\0\0\0\0\0\0\0\0", 10));
    usePackage({{"pp_smp", w.bytes()}});
    EXPECT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kRiffErrBadData);
    riffw::RiffWriter newer("PP");
    // Other tests load files of version 5.2.1, so 5.2.2 is just past what is accepted. Unlike a
    // damaged chunk, an unacceptable file makes the whole load fail.
    newer.version("5.2.2");
    usePackage({{"pp", newer.bytes()}});
    EXPECT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kRiffErrBadData);
}

// BRKD chunks: u16 mode, u32 n, u32 k, name at 10 + k.
std::vector<uint8_t> brkdBytes(uint16_t mode, uint32_t n, uint32_t k, const std::string &tail) {
    std::vector<uint8_t> b = {static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8)};
    // n and then k, four bytes each with the low byte first: n = 5 becomes 05 00 00 00. With the
    // two bytes of mode this makes the ten-byte header.
    for (uint32_t v : {n, k})
        for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TEST_F(PpDataTest, BrkdIsReadOnlyInsideItsChunk) {
    struct Case {
        const char *label;
        std::vector<uint8_t> data;
        const char *name;  // null: refused
    };
    // Length 6 keeps the terminator in the data, while the sound cases give n = 5, which leaves it
    // out.
    const std::string name("pp/wp\0", 6);
    // The sound chunk is 16 bytes, 10 of header and 6 of name. In the wrapping case n + k is
    // 0xFFFFFFF0 + 0x20, which is 16 in 32 bits, so a sum taken that way would look small. With n
    // = 2 the five-character name does not fit its stated length.
    const Case cases[] = {
        {"sound", brkdBytes(0, 5, 0, name), "pp/wp"},
        {"gap before the name", brkdBytes(0, 5, 3, "abc" + name), "pp/wp"},
        {"k reaches past the chunk", brkdBytes(0, 5, 0x7FFFFFFF, name), nullptr},
        {"k wraps 32 bits with n", brkdBytes(0, 0xFFFFFFF0u, 0x20, name), nullptr},
        {"n reaches past the chunk", brkdBytes(0, 100, 0, name), nullptr},
        {"name longer than n", brkdBytes(0, 2, 0, name), nullptr},
        {"no terminator in the chunk", brkdBytes(0, 5, 0, "pp/wp"), nullptr},
        {"no name", brkdBytes(0, 0, 0, std::string("\0", 1)), nullptr},
        {"shorter than its header", {0, 0, 5, 0, 0}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(ppdata_UnloadAll(ppRegistry), kOk);
        // Cleared for each case, so that the counts of error 1800 below belong to this case alone.
        recorder.errors.clear();
        riffw::RiffWriter w("PP");
        w.version("5.2.1").chunk("BRKD", c.data);
        // A good ESCD after the bad BRKD: the walk goes on.
        usePackage({{"pp_smp", w.bytes()}, {"pp", compiled(test::kTestEscapes)}});
        // A refused chunk does not fail the load; it shows only in the recorded error and in the
        // missing parser name.
        ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
        EXPECT_EQ(esc->pData->loaded, 1u);
        if (c.name != nullptr) {
            ASSERT_NE(brkd.pWparserName, nullptr);
            EXPECT_STREQ(brkd.pWparserName, c.name);
            EXPECT_EQ(recorder.count(1800), 0);
        } else {
            EXPECT_EQ(brkd.pWparserName, nullptr);
            ASSERT_EQ(recorder.count(1800), 1);
            EXPECT_EQ(recorder.last(1800)->pairs.at("loading type : "), "BRKD");
        }
    }
}

// ESCD sub-chunks patched into damaged forms.
void putU16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    // Overwrites in place, low byte first, and keeps the size; the caller must make sure both
    // bytes exist. Bits above the sixteenth are dropped.
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void putU32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int s = 0; s < 4; ++s) b[at + s] = static_cast<uint8_t>(v >> (8 * s));
}
uint32_t getU32(const std::vector<uint8_t> &b, size_t at) {
    // The top byte is widened before its shift, because as a promoted int a value of 0x80 or more
    // would run into the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST_F(PpDataTest, DamagedEscdIsRefusedWhole) {
    using Patch = void (*)(ppc::Chunks &);
    struct Case {
        const char *label;
        Patch patch;
    };
    // Each patch breaks one rule of a compiled ESCD. Some go just past the limit: the test escapes
    // have three ranges and one argument pattern, so ENRG is given a count of 4 and EPAT a count
    // of 2.
    const Case cases[] = {
        {"EMAP count beyond its entries", [](ppc::Chunks &c) { putU16(*c.emap, 0, 500); }},
        {"EMAP name length beyond the chunk", [](ppc::Chunks &c) { putU16(*c.emap, 4, 0xFFFF); }},
        {"EMAP cut inside an entry", [](ppc::Chunks &c) { c.emap->resize(c.emap->size() - 3); }},
        {"ENRG count beyond its entries", [](ppc::Chunks &c) { putU16(*c.enrg, 0, 4); }},
        {"EPAT count beyond its entries", [](ppc::Chunks &c) { putU16(*c.epat, 0, 2); }},
        {"EPAT offset outside the half", [](ppc::Chunks &c) { putU32(*c.epat, 4, 0x7FFFFFF0); }},
        {"EPAT offset inside an image", [](ppc::Chunks &c) { putU32(*c.epat, 4, getU32(*c.epat, 4) + 4); }},
        {"EVDN A beyond the chunk", [](ppc::Chunks &c) { putU32(*c.evdn, 0, 0xFFFFFFF0u); }},
        {"EVDN B beyond the chunk", [](ppc::Chunks &c) { putU32(*c.evdn, 4, 0x10000000u); }},
        {"EVDN C beyond the chunk",
         [](ppc::Chunks &c) { putU32(*c.evdn, 8 + getU32(*c.evdn, 0), 0xFFFFFFF8u); }},
        {"EVDN A one short: an image reaches past the half",
         [](ppc::Chunks &c) {
             // Move the first header's end back by 4: P's fields then read
             // from the first half's last bytes, which the second header's
             // values are not.
             const uint32_t a = getU32(*c.evdn, 0);
             // With A = 100 the second header starts at 8 + 100 = 108; writing 96 makes the loader
             // look for it at 104.
             putU32(*c.evdn, 0, a - 4);
         }},
        {"EVDN odd table count",
         [](ppc::Chunks &c) {
             const uint32_t a = getU32(*c.evdn, 0);
             const uint32_t cc = getU32(*c.evdn, 8 + a);
             // The table's count follows both halves: 8 header bytes, A, 8 more, then C. With A =
             // C = 100 it is at 216. This holds because the chunks are compiled without gaps.
             putU16(*c.evdn, 8 + a + 8 + cc, 11);
         }},
        {"EVDN table count beyond the chunk",
         [](ppc::Chunks &c) {
             const uint32_t a = getU32(*c.evdn, 0);
             const uint32_t cc = getU32(*c.evdn, 8 + a);
             putU16(*c.evdn, 8 + a + 8 + cc, 200);
         }},
        {"EVDN pattern offset outside the half",
         [](ppc::Chunks &c) {
             const uint32_t a = getU32(*c.evdn, 0);
             const uint32_t cc = getU32(*c.evdn, 8 + a);
             const size_t entry = 8 + a + 8 + cc + 2;  // "esc": L, 3 bytes, field, offset
             // Skips the length (2), the name "esc" (3) and the field (2) to reach the offset.
             // Offsets in a half of A bytes end at A - 1, so A is the first one outside.
             putU32(*c.evdn, entry + 2 + 3 + 2, a);
         }},
        {"EVDN image header damaged", [](ppc::Chunks &c) { (*c.evdn)[8] ^= 0xFF; }},
        {"no EVDN", [](ppc::Chunks &c) { c.evdn.reset(); }},
        {"no EVDN nor EPAT", [](ppc::Chunks &c) {
             c.evdn.reset();
             c.epat.reset();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(ppdata_UnloadAll(ppRegistry), kOk);
        recorder.errors.clear();
        // Compiled afresh for each case, since the patch changes the chunks in place. The added
        // mode and parser lines give the file a BRKD that must survive the damaged ESCD.
        ppc::Chunks chunks = chunksOf(std::string("mode plain\nwparser pp/x\n") + test::kTestEscapes);
        c.patch(chunks);
        // The file is written after the patch, so the file around the chunk is sound and the
        // damage is met by the ESCD handler, not by the file reader.
        usePackage({{"pp_smp", ppc::writeFile(chunks)}});
        ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
        // Refused whole means that nothing parsed before the damage was found stays behind,
        // neither the map nor detached patterns.
        EXPECT_EQ(esc->pData->loaded, 0u);
        EXPECT_EQ(esc->pData->pMap, nullptr);
        EXPECT_EQ(esc->pData->pDetached, nullptr);
        ASSERT_EQ(recorder.count(1800), 1);
        EXPECT_EQ(recorder.last(1800)->pairs.at("loading type : "), "ESCD");
        EXPECT_STREQ(brkd.pWparserName, "pp/x");  // the other chunks still load
    }
}

TEST_F(PpDataTest, EveryCutOfEvdnIsRefusedOrLoadedNeverReadBeyond) {
    const ppc::Chunks sound = chunksOf(test::kTestEscapes);
    // Tries each length from 0 to one byte short of the whole. The assertions show the refusal; a
    // read past the end would itself show in a sanitizer run.
    for (size_t cut = 0; cut < sound.evdn->size(); ++cut) {
        ASSERT_EQ(ppdata_UnloadAll(ppRegistry), kOk);
        ppc::Chunks chunks = sound;
        chunks.evdn->resize(cut);
        usePackage({{"pp", ppc::writeFile(chunks)}});
        ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
        EXPECT_EQ(esc->pData->loaded, 0u) << cut;  // the table at the end is always cut
    }
}

TEST_F(PpDataTest, EitherHalfServesWithGapsBeforeTheHalves) {
    ppc::Options options;
    // Different non-zero gaps, so a loader that ignored them or mixed them up would look for a
    // half in the wrong place.
    options.gapB = 12;
    options.gapD = 20;
    for (uint32_t order : {kPpDataLittleEndian, kPpDataBigEndian}) {
        SCOPED_TRACE(order);
        ASSERT_EQ(ppdata_UnloadAll(ppRegistry), kOk);
        usePackage({{"pp", compiled(test::kTestEscapes, options)}});
        ASSERT_EQ(ppdata_LoadAll(ppRegistry, order), kOk);
        ASSERT_EQ(esc->pData->loaded, 1u);
        // The arrays live through both rounds and feed appends to the input, so leftovers of the
        // first byte order would mix with the second.
        array(kPpTagTextBlock)->count = 0;
        array(kPpTagTextMarkers)->count = 0;
        array(kPpTagInputBlock)->count = 0;
        ASSERT_EQ(processAll(u"a\x1b\\lang=fr\\b\x1b\\toi=q\\"), kOk);
        EXPECT_EQ(text(), u"ab");
        // 'a' takes bytes 0 and 1, the lang escape 20 bytes from 2, 'b' bytes 22 and 23, and the
        // toi escape 16 bytes from 24. In the output, "fr" takes effect at 2 and 'q' at 4, after
        // "ab".
        EXPECT_EQ(markers(), (std::vector<test::SeenMarker>{test::sync(0, 0, 0),
                                                             test::str(MARKER_SET_LANG, 2, 20, 2, u"fr"),
                                                             test::num(MARKER_SET_TYPE_OF_INPUT, 24, 16, 4, 'q')}));
    }
}

TEST_F(PpDataTest, DetachedPatternsOutliveTheReaderAndAreReleasedAtUnload) {
    usePackage({{"pp", compiled(test::kTestEscapes)}});
    ASSERT_EQ(processAll(u""), kOk);  // the tag arrays get their blocks first
    // Taken after the empty run, so that blocks the tag arrays allocate on first use are not
    // counted as memory of the loaded data.
    const long before = host.outstanding();
    ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    EXPECT_NE(esc->pData->pDetached, nullptr);
    EXPECT_GT(host.outstanding(), before);
    // Drops what the empty run left, so the two markers below are the sync marker and the sentence
    // boundary.
    array(kPpTagTextMarkers)->count = 0;
    ASSERT_EQ(processAll(u"\x1b\\eos\\"), kOk);  // the reader is long closed
    EXPECT_EQ(markers().size(), 2u);
    ASSERT_EQ(ppdata_UnloadAll(ppRegistry), kOk);
    EXPECT_EQ(esc->pData->pDetached, nullptr);
    EXPECT_EQ(esc->pData->loaded, 0u);
    EXPECT_EQ(host.outstanding(), before);
}

// Handlers that count their calls and may fail their unload.
struct FakePart {
    int loads = 0;
    int unloads = 0;
    // What unload returns; the call is counted even when this is a failure.
    ResultCode unloadAnswer = kOk;
    // Static to fit the handler's function pointer; the object comes in as p, the context given in
    // the handler entry.
    static ResultCode load(void *p, RiffReader *, uint32_t, const uint8_t *, uint32_t) {
        ++static_cast<FakePart *>(p)->loads;
        return kOk;
    }
    static ResultCode unload(void *p) {
        auto *self = static_cast<FakePart *>(p);
        ++self->unloads;
        return self->unloadAnswer;
    }
};

TEST_F(PpDataTest, UnloadAllUnloadsEveryHandlerAndAnswersTheFirstFailure) {
    FakePart a, b, c;
    a.unloadAnswer = 0x81102000u;
    b.unloadAnswer = 0x81102004u;
    const PpChunkHandler handlers[] = {{"ZZZA", FakePart::load, FakePart::unload, &a},
                                       {"ZZZB", FakePart::load, FakePart::unload, &b},
                                       {"ZZZB", FakePart::load, FakePart::unload, nullptr},  // no context: passed over
                                       {"ZZZC", FakePart::load, FakePart::unload, &c}};
    ASSERT_EQ(ppdata_AddHandlers(ppRegistry, handlers, 4), kOk);
    // Both a and b fail, and a's code is answered because it comes first. The counts below show
    // that a failure does not stop the walk.
    EXPECT_EQ(ppdata_UnloadAll(ppRegistry), 0x81102000u);
    EXPECT_EQ(a.unloads, 1);
    EXPECT_EQ(b.unloads, 1);
    EXPECT_EQ(c.unloads, 1);
    // Close frees the registry whatever the unloads answer.
    EXPECT_EQ(ppdata_ObjClose(ppRegistry), 0x81102000u);
    // The registry is freed by now, so the pointer must not reach TearDown, which closes
    // ppRegistry again and expects kOk for null.
    ppRegistry = nullptr;
    // Close runs the unloads once more, which makes two with the call above.
    EXPECT_EQ(a.unloads, 2);
    EXPECT_EQ(c.unloads, 2);
    // The processor's data object was freed with its own close in TearDown;
    // its handler went with the registry.
}

TEST_F(PpDataTest, FirstHandlerOfAnIdServesIt) {
    FakePart first, second;
    const PpChunkHandler handlers[] = {{"EXTR", FakePart::load, FakePart::unload, &first},
                                       {"EXTR", FakePart::load, FakePart::unload, &second}};
    ASSERT_EQ(ppdata_AddHandlers(ppRegistry, handlers, 2), kOk);
    riffw::RiffWriter w("PP");
    // Two chunks with the same id show whether the registry stops after one; "OTHR" has no handler
    // and must be passed over without failing the load.
    w.version("5.2.1").chunk("EXTR", std::string("x")).chunk("EXTR", std::string("y")).chunk("OTHR", std::string("z"));
    usePackage({{"pp_smp", w.bytes()}, {"pp", w.bytes()}});
    ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    // The registry hands on repeated chunks as well, so keeping only the first BRKD or ESCD is the
    // work of those handlers, not of the registry.
    EXPECT_EQ(first.loads, 4);  // two chunks in each entry
    EXPECT_EQ(second.loads, 0);
    EXPECT_EQ(ppdata_AddHandlers(nullptr, handlers, 1), kPpErrInvalidArg);
    EXPECT_EQ(ppdata_AddHandlers(ppRegistry, nullptr, 1), kPpErrInvalidArg);
}

TEST_F(PpDataTest, OutOfMemoryAtEveryStepLeavesNothingBehind) {
    usePackage({{"pp_smp", compiled(withBrkd("plain", "pp/wp") + test::kTestEscapes)}});
    for (long k = 1; k < 400; ++k) {
        ASSERT_EQ(ppdata_UnloadAll(ppRegistry), kOk);
        // Makes the k-th allocation from here fail, so raising k moves the failure through the
        // load step by step; 0 below turns it off again.
        host.failNth(k);
        const ResultCode rc = ppdata_LoadAll(ppRegistry, kPpDataLittleEndian);
        host.failNth(0);
        if (rc_Failed(rc)) continue;  // a reader that could not be made
        // A handler that runs out of memory need not fail the load, so success is judged by both
        // chunks being present and no error 1800. Reaching that means k has passed the last
        // allocation, and the loop can end before its bound of 400.
        if (esc->pData->loaded == 1 && brkd.pWparserName != nullptr && recorder.count(1800) == 0) break;
        recorder.errors.clear();
    }
    ASSERT_EQ(ppdata_UnloadAll(ppRegistry), kOk);
}

}  // namespace
}  // namespace nlex
