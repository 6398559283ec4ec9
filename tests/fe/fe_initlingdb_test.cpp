// The stage "fe/fe_initlingdb" in a real engine over the real lexicon: a
// feeding stage ahead of it writes depes text and markers, a reading stage
// after it takes the sentence and token records out of the database.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dictc/dictc.h"
#include "engine/lingdb.h"
#include "engine/synthstream.h"
#include "fe/fe_initlingdb.h"
#include "pp/marker.h"
#include "pkgbuild/pkgbuild.h"
#include "runtime/context.h"
#include "runtime/paramc.h"
#include "support/request_fixture.h"

namespace nlex::test {
namespace {

// Kept away from zero so that raw marker positions and text offsets differ: a marker written at 3
// in the first element goes out as 103.
constexpr uint32_t kBase = 100;  // where the feeding stage's elements start

// A marker as a case writes it: curPos relative to kBase unless `absolute`.
struct M {
    uint32_t type;
    // Signed and 64 bits wide; the sum with the base is cut to 32 bits when the marker is written.
    // An absolute 3 lies before the base of 100, which is how a case places a marker ahead of the
    // text.
    int64_t pos;
    // Used only for marker types that carry a string; other types are written with the number 1 as
    // their value.
    std::u16string str;
    bool absolute = false;
    uint32_t len = 0;
};

// What the feeding stage writes in one call. Empty text with markers, and neither of the two, are
// both valid elements and take different paths through the stage.
struct Element {
    std::string text;  // written as it is: a case adds the NUL
    std::vector<M> markers;
    bool withElementMarker = true;  // a MARKER_SYNC at the base first
};

std::string bytesOf(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// Keeps the low byte of each unit, which is enough for the ASCII strings used here. A null pointer
// gives an empty string.
std::string narrow(const WChar *p) {
    std::string s;
    for (; p != nullptr && *p != 0; ++p) s += static_cast<char>(*p & 0xFF);
    return s;
}

// An unexpected type becomes "other" and so shows up as a readable mismatch in the token list.
const char *shortName(uint32_t type) {
    switch (type) {
        case TOKEN_ALPHA: return "alpha";
        case TOKEN_DIGIT: return "digit";
        case TOKEN_PUNCT: return "punct";
        case TOKEN_WSPACE: return "wspace";
        case TOKEN_USER_TN: return "user";
        default: return "other";
    }
}

// What the reading stage found in the database.
struct Records {
    // Set apart from the text itself so that a test can tell a field that was never written from
    // one that is empty.
    bool textSet = false;
    std::string text;
    bool markersSet = false;
    std::vector<std::string> markers;  // "TYPE curPos curLen [string]"
    // Stays -1 when the field cannot be read, which no expected value of 0 or 1 can match.
    int eos = -1;
    std::vector<std::string> tokens;  // "alpha 0-2", "user 0-5 normal", "user 3-5 phon [a#b]"
};

// Reads a string field whose length may or may not count a closing NUL: strnlen stops at the NUL
// if there is one and never goes beyond the n bytes of the field. A failed read gives "", which
// then appears as an empty tag in the token line.
std::string textField(void *db, uint32_t tag, uint16_t id, uint8_t field) {
    void *p = nullptr;
    uint16_t n = 0;
    if (LD_readDirectField(db, tag, id, field, &p, &n) != kOk || p == nullptr) return "";
    return std::string(static_cast<const char *>(p), strnlen(static_cast<const char *>(p), n));
}

// Turns the sentence record, which has id 1, and its tokens into plain strings. The copies matter:
// direct reads hand out pointers into the database, while the test compares the result only after
// the request has ended.
Records readRecords(void *db, uint32_t tag) {
    Records r;
    uint16_t set = 0;
    void *p = nullptr;
    uint16_t n = 0;
    EXPECT_EQ(LD_enquireField(db, tag, 1, LD_SE_TEXT, &set), kOk);
    // The field is asked for first, so an unset field leaves textSet false without counting as a
    // failure.
    if (set != 0 && LD_readDirectField(db, tag, 1, LD_SE_TEXT, &p, &n) == kOk) {
        r.textSet = true;
        // Takes the full length, closing NUL included, which is why the expected texts are built
        // with z().
        r.text.assign(static_cast<const char *>(p), n);
    }
    EXPECT_EQ(LD_enquireField(db, tag, 1, LD_SE_MARKERS, &set), kOk);
    if (set != 0 && LD_readDirectField(db, tag, 1, LD_SE_MARKERS, &p, &n) == kOk) {
        r.markersSet = true;
        // For this field n counts markers, not bytes, hence the stride of one PpMarker.
        for (uint16_t i = 0; i < n; ++i) {
            PpMarker m;
            // Copied out instead of cast in place, so nothing depends on how the field is aligned
            // in the database.
            std::memcpy(&m, static_cast<const char *>(p) + i * sizeof(PpMarker), sizeof(PpMarker));
            std::string s = std::to_string(m.type) + " " + std::to_string(m.curPos) + " " + std::to_string(m.curLen);
            // Only string types hold a pointer in the value; following it for a number would read
            // from a meaningless address.
            if (ppmarker_IsStringType(m.type)) s += " " + narrow(m.value.pString);
            r.markers.push_back(s);
        }
    }
    uint32_t eos = 0;
    uint16_t got = 0;
    if (LD_readField(db, tag, 1, LD_SE_EOS, 1, &eos, &got) == kOk) r.eos = static_cast<int>(eos);
    // Starts at 0, the value that ends the loop below, so a failed lookup yields no tokens.
    uint16_t id = 0;
    EXPECT_EQ(LD_enquireChild(db, tag, LD_TOKEN_REC, 1, &id), kOk);
    for (; id != 0;) {
        uint32_t type = 0;
        uint16_t from = 0, to = 0;
        EXPECT_EQ(LD_readField(db, tag, id, LD_T_TYPE, 1, &type, &got), kOk);
        EXPECT_EQ(LD_readField(db, tag, id, LD_T_FROMPOS, 1, &from, &got), kOk);
        EXPECT_EQ(LD_readField(db, tag, id, LD_T_TOPOS, 1, &to, &got), kOk);
        std::string s = std::string(shortName(type)) + " " + std::to_string(from) + "-" + std::to_string(to);
        // Tag and normalised text are appended only where they are set, so plain tokens stay
        // short, as in "alpha 0-2", and a phonetic span reads "user 3-5 phon [a#b]".
        if (LD_enquireField(db, tag, id, LD_T_TNTAG, &set) == kOk && set != 0) s += " " + textField(db, tag, id, LD_T_TNTAG);
        if (LD_enquireField(db, tag, id, LD_T_NORM, &set) == kOk && set != 0)
            s += " [" + textField(db, tag, id, LD_T_NORM) + "]";
        r.tokens.push_back(s);
        // Overwrites id with the next record in sentence order and with 0 after the last, so the
        // list shows user tokens at the place where the stage linked them in.
        EXPECT_EQ(LD_nextInSent(db, tag, id, &id), kOk);
    }
    return r;
}

using Config = std::vector<std::pair<std::string, std::string>>;

// Shared bench for the tests that feed the stage by hand. A test fills elements and the switches,
// calls open and then process; the feeding stage writes one element per call, and the reading
// stage leaves its findings in records and paramsSeen.
class InitLingDbTest : public RequestTest {
protected:
    // The engine: "st/feed", "fe/fe_initlingdb", "st/read", over a system
    // dictionary whose "fecfg" holds "punc" and `config`.
    ResultCode open(const Config &config = {}, const std::map<std::string, std::string> &params = {}) {
        // The tab separates the fields of an entry. This is what makes the value "std\tx" in one
        // of the cases count as "std".
        dictc::Options options;
        options.separator = '\t';
        dictc::Dictionary fecfg{"fecfg", {{"punc", ".,;:!?"}}, options};
        // The case's entries follow "punc", so a case lists only the keys it is about.
        for (const auto &kv : config) fecfg.entries.push_back(kv);
        dictc::Entry e;
        std::string error;
        EXPECT_TRUE(dictc::compile({fecfg}, {}, &e, &error)) << error;
        // The name holds the same "smp" and "main" that the parameters below give as "langcode"
        // and "fecfg"; change them together.
        packageEntries.emplace_back("sysdct_smp_main", bytesOf(e.bytes));
        realLexicon = true;

        FakeStage &feed = addStage("st/feed");
        feed.start = [this](StageCall &c) {
            ResultCode rc = openStream(c, kStreamTypeDepes, kStreamWrite, &hText);
            // With feedMarkers off, no marker stream exists at all, which differs from a marker
            // stream that stays empty.
            if (rc_Ok(rc) && feedMarkers) rc = openStream(c, kStreamTypeMarkers, kStreamWrite, &hMarkers);
            if (rc_Failed(rc)) {
                // A stage whose start failed gets no ProcessEnd.
                for (HandlePair h : c.pStage->open) synthstream_StreamClose(h.pObj, h.tag);
                // Emptied so that a later request on the same engine cannot close these handles a
                // second time.
                c.pStage->open.clear();
            }
            return rc;
        };
        feed.process = [this](StageCall &c) { return feedCall(c); };
        FakeStage &read = addStage("st/read");
        // Runs behind the stage under test, so it sees the database and the parameters as that
        // stage left them. Each call replaces records, hence only the last sentence read is kept.
        read.process = [this](StageCall &c) {
            records = readRecords(c.hDatabase.pObj, c.hDatabase.tag);
            const ServiceContext *pCtx = nullptr;
            EXPECT_EQ(ctx_GetFromHandle(c.hContext, &pCtx), kOk);
            for (auto &[name, value] : paramsSeen) {
                const char *pValue = nullptr;
                value = paramc_GetString(pCtx->pParams, name.c_str(), &pValue) == kOk ? pValue : "<none>";
            }
            *c.pResult = RESULTS_FULL;
            return kOk;
        };
        std::map<std::string, std::string> all{{"langcode", "smp"}, {"fecfg", "main"}};
        // A map insert keeps existing keys, so params can add settings but cannot replace
        // "langcode" or "fecfg".
        all.insert(params.begin(), params.end());
        return openEngine({"st/feed", "fe/fe_initlingdb", "st/read"}, all);
    }

    // Writes element k at call k; after the last element the streams are
    // closed when `endInput` is set (then RESULTS_FULL, before it
    // RESULTS_PARTIAL).
    ResultCode feedCall(StageCall &c) {
        // From the second call on, notes which end-of-input value the stage left in the sentence
        // record on the round before; -1 means that it could not be read.
        if (c.call > 0) {
            // Starts at a value that is neither 0 nor 1, so a read that reports success without
            // storing anything would be noticed.
            uint32_t eos = 99;
            uint16_t got = 0;
            feedSawEos.push_back(LD_readField(c.hDatabase.pObj, c.hDatabase.tag, 1, LD_SE_EOS, 1, &eos, &got) == kOk
                                     ? static_cast<int>(eos)
                                     : -1);
        }
        for (const auto &[name, value] : paramsSet) {
            const ServiceContext *pCtx = nullptr;
            EXPECT_EQ(ctx_GetFromHandle(c.hContext, &pCtx), kOk);
            EXPECT_EQ(paramc_SetString(pCtx->pParams, name.c_str(), value.c_str()), kOk);
        }
        ResultCode rc = kOk;
        // A call beyond the last element writes nothing and still counts as the last one.
        if (c.call < elements.size()) rc = writeElement(elements[c.call]);
        const bool last = c.call + 1 >= elements.size();
        // Closing the write ends is how the readers learn that no more input will come. With
        // endInput off they stay open, so the stage sees its data without the end.
        if (last && endInput) {
            for (HandlePair h : c.pStage->open) synthstream_StreamClose(h.pObj, h.tag);
            c.pStage->open.clear();
        }
        *c.pResult = last ? RESULTS_FULL : RESULTS_PARTIAL;
        return rc;
    }

    // Builds the marker list first, then writes text and markers. Positions are the bytes written
    // so far plus the base: after a first element of 3 bytes, offset 0 of the next one is 103.
    ResultCode writeElement(const Element &e) {
        std::vector<PpMarker> list;
        std::vector<std::u16string> strings;
        // The markers point into these strings. Growing the vector would move short strings, whose
        // characters lie inside the object itself, and leave earlier pointers dangling.
        strings.reserve(e.markers.size());
        if (e.withElementMarker)
            list.push_back(PpMarker{MARKER_SYNC, 0, 0, written + kBase, static_cast<uint32_t>(e.text.size()), {}});
        for (const M &m : e.markers) {
            PpMarker p{m.type, 0, 0, static_cast<uint32_t>(m.absolute ? m.pos : written + kBase + m.pos), m.len, {}};
            if (ppmarker_IsStringType(m.type)) {
                strings.push_back(m.str);
                // Valid only until this method returns, since the strings are local; the write
                // below has to take the text over before that.
                p.value.pString = reinterpret_cast<WChar *>(strings.back().data());
            } else {
                p.value.number = 1;
            }
            list.push_back(p);
        }
        // Advanced only after the positions have been computed; moving it up would shift the
        // markers of this element by its own length.
        written += static_cast<uint32_t>(e.text.size());
        ResultCode rc = kOk;
        // Empty text and an empty marker list are not written at all, and markers follow only when
        // the text went through.
        if (!e.text.empty())
            rc = synthstream_Write(hText.pObj, hText.tag, e.text.data(), static_cast<uint32_t>(e.text.size()));
        if (rc_Ok(rc) && !list.empty())
            rc = synthstream_Write(hMarkers.pObj, hMarkers.tag, list.data(),
                                   static_cast<uint32_t>(list.size() * sizeof(PpMarker)));
        return rc;
    }

    // Narrows the log to the range 30000 to 30005, keeping order and repeats, so messages of other
    // components do not disturb the comparison.
    std::vector<uint32_t> errorIds() const {
        std::vector<uint32_t> ids;
        for (const auto &e : log.errors())
            if (e.id >= 30000 && e.id <= 30005) ids.push_back(e.id);
        return ids;
    }
    std::string pairOf(uint32_t id, const std::string &key) const {
        for (const auto &e : log.errors())
            if (e.id == id)
                for (const auto &[k, v] : e.pairs)
                    if (k == key) return v;
        return "<none>";
    }

    std::vector<Element> elements;
    bool endInput = true;
    bool feedMarkers = true;  // false: no marker stream for the stage to read
    // Grows over the life of the test and is not reset between requests, so the markers of a later
    // request start higher. Results stay the same because offsets are counted from the first
    // marker.
    uint32_t written = 0;
    HandlePair hText{};
    HandlePair hMarkers{};
    Records records;
    // Has no entry for the first call, so two calls give one value.
    std::vector<int> feedSawEos;
    std::vector<std::pair<std::string, std::string>> paramsSet;   // set by the feeding stage
    std::vector<std::pair<std::string, std::string>> paramsSeen;  // read by the reading stage
};

// --- Spans and tags --------------------------------------------------------

struct SpanCase {
    const char *name;
    Config config;  // "fecfg" beside "punc"
    std::string text;
    std::vector<M> markers;
    std::vector<std::string> tokens;
    // In these cases 30004 goes with a type that is not supported and 30005 with a full type that
    // was taken back to its base type.
    std::vector<uint32_t> reports;  // messages 30000-30005 in order
};

// The stage refuses text without its closing NUL. The NUL is part of the string's size here, so it
// is written to the stream and compared like any other byte.
std::string z(const char *p) { return std::string(p) + '\0'; }

// Traced on "hi u2" with "SMS" and "EN" at 3: the first span 0-3 keeps the initial tag, and both
// markers act at 3 together, lower-cased and joined to "sms_en" for 3-5. On "ab  cd" a marker at 2
// meets blanks up to 4 and moves there, so the spans are 0-4 and 4-6. With "spell" at 3 followed
// by "sms" at 1, the second cannot go back; it acts at 3 and replaces the first. A user token is
// listed after the plain token that starts at the same position.
const std::vector<SpanCase> kSpanCases = {
    {"NoTagMarkerGivesOneNormalToken", {}, z("ab cd"), {},
     {"alpha 0-2", "user 0-5 normal", "wspace 2-3", "alpha 3-5"}, {}},
    {"FecfgValueOfNormalIsTheInitialTag", {{"normal", "std\tx"}}, z("ab"), {}, {"alpha 0-2", "user 0-2 std"}, {}},
    {"TypeAndLanguageAtOnePosition", {}, z("hi u2"),
     {{MARKER_SET_TN, 3, u"SMS"}, {MARKER_SET_LANG, 3, u"EN"}},
     {"alpha 0-2", "user 0-3 normal", "wspace 2-3", "alpha 3-4", "user 3-5 sms_en", "digit 4-5"}, {}},
    {"LanguageAloneIsTheTag", {}, z("ab cd"), {{MARKER_SET_LANG, 3, u"DE"}},
     {"alpha 0-2", "user 0-3 normal", "wspace 2-3", "alpha 3-5", "user 3-5 de"}, {}},
    {"FullTypeFallsBackToItsBaseType", {{"versioninfo", "5.2.1"}, {"spell:strict", "spell"}}, z("ab"),
     {{MARKER_SET_TN, 0, u"spell:strict"}}, {"alpha 0-2", "user 0-2 spell"}, {30005}},
    {"FullTypeWithoutDataVersionIsUnsupported", {{"spell:strict", "spell"}}, z("ab"),
     {{MARKER_SET_TN, 0, u"spell:strict"}}, {"alpha 0-2", "user 0-2 normal"}, {30004}},
    {"UnsupportedTypeFallsBackToNormal", {}, z("ab"), {{MARKER_SET_TN, 0, u"foo"}},
     {"alpha 0-2", "user 0-2 normal"}, {30004}},
    {"UnsupportedTypeWithLanguageKeepsTheLanguage", {}, z("ab"),
     {{MARKER_SET_TN, 0, u"foo"}, {MARKER_SET_LANG, 0, u"de"}}, {"alpha 0-2", "user 0-2 de"}, {30004}},
    {"EsctnMatchesWholeFieldsOnly", {{"esctn", "sms|address"}}, z("ab cd"),
     {{MARKER_SET_TN, 0, u"ms"}, {MARKER_SET_TN, 3, u"sms"}},
     {"alpha 0-2", "user 0-3 normal", "wspace 2-3", "alpha 3-5", "user 3-5 sms"}, {30004}},
    {"EsctnFieldsEndAtTheSeparatorToo", {{"esctn", "sms\taddress"}}, z("ab"), {{MARKER_SET_TN, 0, u"address"}},
     {"alpha 0-2", "user 0-2 address"}, {}},
    {"EsctnPrefixIsNoField", {{"esctn", "address"}}, z("ab"), {{MARKER_SET_TN, 0, u"addr"}},
     {"alpha 0-2", "user 0-2 normal"}, {30004}},
    {"TagTextIsMappedThroughFecfg", {{"spell", "letters"}}, z("ab"), {{MARKER_SET_SPELL_PAUSE, 0, u""}},
     {"alpha 0-2", "user 0-2 letters"}, {}},
    {"PhoneticSpanCarriesItsText", {}, z("go \x15 now"),
     {{MARKER_SET_PHON, 3, u"a _#_ b"}, {MARKER_SET_TN, 4, u"normal"}},
     {"alpha 0-2", "user 0-3 normal", "wspace 2-3", "alpha 3-4", "user 3-5 phon [a#b]", "wspace 4-5", "alpha 5-8",
      "user 5-8 normal"},
     {}},
    {"MarkerOnBlanksMovesPastThem", {}, z("ab  cd"), {{MARKER_SET_TN, 2, u"spell"}},
     {"alpha 0-2", "user 0-4 normal", "wspace 2-4", "alpha 4-6", "user 4-6 spell"}, {}},
    {"SpanOnABlankStartsAtTheNextToken", {}, z("  ab"), {}, {"wspace 0-2", "alpha 2-4", "user 2-4 normal"}, {}},
    {"BlankOnlyTextGetsOneToken", {}, z("  "), {}, {"wspace 0-2", "user 0-2 normal"}, {}},
    {"EqualNeighboursAreNotMerged", {}, z("a b"), {{MARKER_SET_TN, 0, u"spell"}, {MARKER_SET_TN, 2, u"spell"}},
     {"alpha 0-1", "user 0-2 spell", "wspace 1-2", "alpha 2-3", "user 2-3 spell"}, {}},
    {"MarkersAtOnePositionMakeNoEmptySpan", {}, z("ab"),
     {{MARKER_SET_TN, 1, u"spell"}, {MARKER_SET_TN, 1, u"sms"}},
     {"alpha 0-2", "user 0-1 normal"}, {}},
    {"MarkerBeforeTheBaseActsAtTheStart", {}, z("ab"), {{MARKER_SET_TN, 3, u"spell", true}},
     {"alpha 0-2", "user 0-2 spell"}, {}},
    {"MarkerPastTheTextActsAtItsEnd", {}, z("ab"), {{MARKER_SET_TN, 60000, u"spell"}},
     {"alpha 0-2", "user 0-2 normal"}, {}},
    {"MarkerOutOfOrderActsWhereTheSpanStarts", {}, z("ab cd"),
     {{MARKER_SET_TN, 3, u"spell"}, {MARKER_SET_TN, 1, u"sms"}},
     {"alpha 0-2", "user 0-3 normal", "wspace 2-3", "alpha 3-5", "user 3-5 sms"}, {}},
    {"BlankOnlySpanGetsNoToken", {}, z("  x"), {{MARKER_SET_TN, 1, u"spell"}},
     {"wspace 0-2", "alpha 2-3", "user 2-3 spell"}, {}},
};

class SpanTest : public InitLingDbTest, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(SpanTest, UserTokensAndTags) {
    const SpanCase &c = GetParam();
    elements = {{c.text, c.markers}};
    ASSERT_EQ(open(c.config), kOk);
    // The request text plays no part, because the feeding stage writes the case's element instead
    // of it.
    ASSERT_EQ(process("x"), kOk);
    EXPECT_EQ(records.tokens, c.tokens);
    EXPECT_EQ(errorIds(), c.reports);
    EXPECT_EQ(records.text, c.text);
    // Stays 0 although the feeding stage has closed its streams: for an element with text, the end
    // of input is not marked here.
    EXPECT_EQ(records.eos, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpanTest, ::testing::ValuesIn(kSpanCases),
                         [](const ::testing::TestParamInfo<SpanCase> &i) { return i.param.name; });

// The level-5 traces name each span; a marker out of order never makes a
// span run backwards.
TEST_F(InitLingDbTest, TracesNameEachSpanInOrder) {
    // Raised before the engine is opened, so the traces of the whole run are captured.
    log.setLevel(5);
    // The second marker lies at 1, before the first at 3. Both take effect at 3, and the traces
    // below must show 0 to 3 and then 3 to 5, with nothing for 1.
    elements = {{z("ab cd"), {{MARKER_SET_TN, 3, u"spell"}, {MARKER_SET_TN, 1, u"sms"}}}};
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(process("x"), kOk);
    std::vector<std::string> traces;
    // Keeps the lines of this stage only and cuts off their prefix, which is 15 characters long.
    for (const auto &d : log.diagnostics())
        if (d.text.rfind("FE_INITLINGDB: ", 0) == 0) traces.push_back(d.text.substr(15));
    EXPECT_EQ(traces, (std::vector<std::string>{"Initializing LINGDB with ab cd",
                                                "Creating USER TN normal token at pos  0,3 in lingdb",
                                                "Creating token 0 3 in lingdb",
                                                "Creating USER TN sms token in lingdb",
                                                "Creating token 3 5 in lingdb"}));
}

TEST_F(InitLingDbTest, WarningsNameTheTypes) {
    // Mixed case on purpose: the lookup finds the lower-case key, while the report must still show
    // the type as it was written.
    elements = {{z("ab cd"), {{MARKER_SET_TN, 0, u"Spell:Strict"}, {MARKER_SET_TN, 3, u"foo"}}}};
    ASSERT_EQ(open({{"versioninfo", "5.2.1"}, {"spell:strict", "spell"}}), kOk);
    ASSERT_EQ(process("x"), kOk);
    EXPECT_EQ(errorIds(), (std::vector<uint32_t>{30005, 30004}));
    EXPECT_EQ(pairOf(30005, "OriginalTNType"), "Spell:Strict");
    EXPECT_EQ(pairOf(30005, "BaseTNType"), "spell");
    EXPECT_EQ(pairOf(30004, "TNType"), "foo");
}

// The stored markers: word lengths cleared, a moved marker at its new
// place, strings copied into the database.
TEST_F(InitLingDbTest, StoredMarkersAreTheChangedCopy) {
    // The text is 7 bytes with its NUL, which is the length the first marker keeps. The word
    // marker's length 2 becomes 0, "spell" at 2 moves past two blanks to 104, and "sms" keeps its
    // far position of 60100 although it acts at the end of the text.
    elements = {{z("ab  cd"), {{MARKER_WORD, 0, u"", false, 2}, {MARKER_SET_TN, 2, u"spell"}, {MARKER_SET_TN, 60000, u"sms"}}}};
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(process("x"), kOk);
    EXPECT_EQ(records.markers, (std::vector<std::string>{"16384 100 7", "1 100 0", "21 104 0 spell",
                                                         "21 60100 0 sms"}));
}

TEST_F(InitLingDbTest, ElementWithoutMarkersTakesBaseZero) {
    // There is no first marker to take a base from. The text is still divided, and the marker
    // field is set but holds no entries.
    elements = {{z("ab"), {}, false}};
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(process("x"), kOk);
    EXPECT_EQ(records.tokens, (std::vector<std::string>{"alpha 0-2", "user 0-2 normal"}));
    EXPECT_TRUE(records.markersSet);
    EXPECT_TRUE(records.markers.empty());
}

// --- Elements without text -------------------------------------------------

TEST_F(InitLingDbTest, OnlyTheNulWritesNothingAndConsumesTheMarkers) {
    // One byte, the NUL, is neither text to store nor the same as no input: the markers are not
    // stored either, unlike markers that arrive with no bytes at all.
    elements = {{std::string(1, '\0'), {{MARKER_SET_TN, 0, u"spell"}}}};
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(process("x"), kOk);
    EXPECT_FALSE(records.textSet);
    EXPECT_FALSE(records.markersSet);
    EXPECT_TRUE(records.tokens.empty());
    EXPECT_EQ(records.eos, 0);
}

// Nothing before the end of input: the stage waits (the feeding stage is
// called again and sees LD_SE_EOS 0); at the end it is 1.
TEST_F(InitLingDbTest, NothingWaitsForInputThenMarksTheEnd) {
    // The first call writes nothing and leaves the streams open; the second also writes nothing
    // but closes them. Only the second may let the sentence go on to the reading stage.
    elements = {{"", {}, false}, {"", {}, false}};
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(process("x"), kOk);
    // Only the scripted stages appear in this list. The feeding stage runs twice before the
    // reading stage runs once, which shows the waiting.
    EXPECT_EQ(joined(), "start:st/feed start:st/read st/feed st/feed st/read end:st/feed end:st/read");
    EXPECT_EQ(feedSawEos, (std::vector<int>{0}));
    EXPECT_EQ(records.eos, 1);
    EXPECT_FALSE(records.textSet);
}

// Markers that come without text are stored as they came, with the end of
// input in LD_SE_EOS.
class MarkersOnlyTest : public InitLingDbTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MarkersOnlyTest, StoredAsTheyCame) {
    elements = {{"", {{MARKER_WORD, 0, u"", false, 2}, {MARKER_SET_LANG, 5, u"de"}}}};
    // The parameter decides whether the streams are closed after the only element; the stored
    // markers must be the same either way.
    endInput = GetParam();
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(process("x"), kOk);
    // The word marker keeps its length 2 here, whereas with text it would be cleared to 0. The
    // first marker has length 0 because the element has no bytes.
    EXPECT_EQ(records.markers, (std::vector<std::string>{"16384 100 0", "1 100 2", "36 105 0 de"}));
    EXPECT_EQ(records.eos, endInput ? 1 : 0);
    EXPECT_FALSE(records.textSet);
    EXPECT_TRUE(records.tokens.empty());
}

INSTANTIATE_TEST_SUITE_P(EndOfInput, MarkersOnlyTest, ::testing::Bool());

// --- Refusals --------------------------------------------------------------

TEST_F(InitLingDbTest, SecondElementOfARequestIsRefusedByTheDatabase) {
    // Both elements are valid by themselves. The second fails because the database still holds the
    // sentence of the first, and its refusal is passed on as the result of the request.
    elements = {{z("ab"), {}}, {z("cd"), {}}};
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(process("x"), kLdResetNonEmpty);
    EXPECT_TRUE(log.hasError(20003));
}

// A text without its NUL, or one whose positions would pass 16 bits.
class RefusedTextTest : public InitLingDbTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedTextTest, InvalidArgument) {
    // The second text has 65535 letters and a NUL, 65536 bytes in all, one more than a 16-bit
    // length can hold.
    const std::string texts[] = {"ab", std::string(65535, 'a') + '\0'};
    elements = {{texts[GetParam()], {}}};
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(process("x"), kInitLingDbInvalidArg);
    EXPECT_EQ(errorIds(), (std::vector<uint32_t>{30001}));
}

INSTANTIATE_TEST_SUITE_P(Texts, RefusedTextTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &i) { return i.param == 0 ? "NoNul" : "Bytes65536"; });

// More markers than a 16-bit count holds are refused, not cut.
TEST_F(InitLingDbTest, TooManyMarkersAreRefused) {
    Element e{z("ab"), {}};
    // The 65535 word markers come on top of the marker that opens the element, which makes 65536.
    // Cut to 16 bits, that count would turn into 0.
    e.markers.assign(65535, M{MARKER_WORD, 0, u""});
    elements = {e};
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(process("x"), kInitLingDbInvalidArg);
    EXPECT_EQ(errorIds(), (std::vector<uint32_t>{30001}));
    EXPECT_EQ(pairOf(30001, "markers"), "65536");
}

TEST_F(InitLingDbTest, LongestTextIsTaken) {
    // The other side of the limit: 65534 letters and the NUL make 65535 bytes. The marker at 65534
    // lies at the end of the letters, so it must not open a span of its own.
    elements = {{std::string(65534, 'a') + '\0', {{MARKER_SET_TN, 65534, u"spell"}}}};
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(process("x"), kOk);
    ASSERT_FALSE(records.tokens.empty());
    // Index 0 is the plain token that starts at the same position; the user token follows it.
    EXPECT_EQ(records.tokens[1], "user 0-65534 normal");
    EXPECT_EQ(records.text.size(), 65535u);
}

// --- Pause durations -------------------------------------------------------

TEST_F(InitLingDbTest, PauseDurationFollowsTheMappedTag) {
    // Set under the names as the markers give them, before mapping. The stage has to copy the
    // values to the names that follow the mapped tags "letters" and "std".
    paramsSet = {{"tnpausedurspell", "300"}, {"tnpausedurnormal", "50"}};
    paramsSeen = {{"tnpausedurletters", ""}, {"tnpausedurstd", ""}};
    // The marker falls inside the word, so no user token comes from it, and yet its pause duration
    // must still be copied.
    elements = {{z("ab"), {{MARKER_SET_TN, 1, u"spell"}}}};
    ASSERT_EQ(open({{"spell", "letters"}, {"normal", "std"}}), kOk);
    ASSERT_EQ(process("x"), kOk);
    EXPECT_EQ(records.tokens, (std::vector<std::string>{"alpha 0-2", "user 0-1 std"}));
    EXPECT_EQ(paramsSeen[0].second, "300");
    EXPECT_EQ(paramsSeen[1].second, "50");
}

// A name "tnpausedur" + tag of 255 bytes is copied, one of 256 skipped.
TEST_F(InitLingDbTest, PauseNamesPastTheLimitAreSkipped) {
    // "tnpausedur" has 10 characters, so 245 more make a name of 255 bytes and 246 make one of
    // 256.
    const std::string fits(245, 'f');
    const std::string over(246, 'o');
    paramsSet = {{"tnpausedur" + fits, "1"}, {"tnpausedur" + over, "2"}};
    paramsSeen = {{"tnpausedurfit", ""}, {"tnpausedurover", ""}};
    // Widening character by character is enough, since both strings hold one ASCII letter
    // repeated.
    std::u16string fits16(fits.begin(), fits.end());
    std::u16string over16(over.begin(), over.end());
    elements = {{z("ab"), {{MARKER_SET_TN, 0, fits16}, {MARKER_SET_TN, 1, over16}}}};
    // Listing both tags under "esctn" makes them supported types, so the length of the name is the
    // only thing that tells them apart. The short mapped names keep the target parameters well
    // within the limit.
    ASSERT_EQ(open({{"esctn", fits + "|" + over}, {fits, "fit"}, {over, "over"}}), kOk);
    ASSERT_EQ(process("x"), kOk);
    EXPECT_EQ(records.tokens, (std::vector<std::string>{"alpha 0-2", "user 0-1 fit"}));
    EXPECT_EQ(paramsSeen[0].second, "1");
    // The value was set by the feeding stage but never copied, so the reading stage finds nothing
    // under the mapped name.
    EXPECT_EQ(paramsSeen[1].second, "<none>");
}

// --- Interface and failures ------------------------------------------------

TEST(InitLingDbInterface, VersionsAndStageWords) {
    const ComponentInterface *pIface = nullptr;
    EXPECT_EQ(fe_initlingdb_GetInterface(2, &pIface), kInitLingDbNotSupported);
    EXPECT_EQ(pIface, nullptr);
    ASSERT_EQ(fe_initlingdb_GetInterface(1, &pIface), kOk);
    const ComponentInterface *pZero = nullptr;
    // Version 0 is accepted as well and must lead to the same table as version 1.
    ASSERT_EQ(fe_initlingdb_GetInterface(0, &pZero), kOk);
    EXPECT_EQ(pZero, pIface);
    const StageInterface *pStage = component_AsStage(pIface);
    EXPECT_NE(pStage->pfProcessStart, nullptr);
    EXPECT_NE(pStage->pfProcess, nullptr);
    EXPECT_NE(pStage->pfProcessEnd, nullptr);
    // These entries are optional and empty for this stage, so whoever calls through the table has
    // to test them first.
    EXPECT_EQ(pStage->pfResourceLoad, nullptr);
    EXPECT_EQ(pStage->pfGetMimeTypes, nullptr);
    int word = 0;
    ProcessResult result = RESULTS_PARTIAL;
    // A valid address with a tag that is off by one must be rejected by the tag alone, and the
    // caller's result must stay as it was.
    EXPECT_EQ(pStage->pfProcess(&word, kTagInitLingDb + 1, nullptr, 0, &result), kInitLingDbInvalidHandle);
    EXPECT_EQ(result, RESULTS_PARTIAL);
    // The tag is right this time, so the null pointer has to be caught by itself.
    EXPECT_EQ(pStage->pfProcessStart(nullptr, kTagInitLingDb, nullptr, 0), kInitLingDbInvalidHandle);
    EXPECT_EQ(pStage->pfProcessEnd(nullptr, kTagInitLingDb), kInitLingDbInvalidHandle);
}

// Without a marker stream the start fails and leaves no reader behind: the
// stream set closes without a stream still held.
TEST_F(InitLingDbTest, FailedStartClosesTheTextReader) {
    feedMarkers = false;
    elements = {{z("ab"), {}}};
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(process("x"), kStreamNotFound);
    // Repeated on the same engine, so anything the first failed start had left behind would be in
    // place when the second one begins.
    EXPECT_EQ(process("x"), kStreamNotFound);
    freeOutputs();
    // The check for a held stream happens during this close; message 22001 must not have been
    // logged by the end of it.
    EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
    // Cleared so that the fixture does not close the same engine again.
    hEngine = HandlePair{};
    EXPECT_FALSE(log.hasError(22001));
}

// Every allocation of a request failing in turn: the request fails or
// succeeds, never leaks or crashes, and a failure of the stage's own work
// memory is its out-of-memory report.
TEST_F(InitLingDbTest, EachFailedAllocationFailsTheRequestCleanly) {
    // Chosen to reach many allocation paths in one request: a phonetic span with its own text, a
    // type joined with a language, and a marker that has to move off a blank.
    elements = {{z("go \x15 now ab"),
                 {{MARKER_SET_PHON, 3, u"a _#_ b"}, {MARKER_SET_TN, 4, u"SMS"}, {MARKER_SET_LANG, 4, u"en"}}}};
    ASSERT_EQ(open(), kOk);
    bool sawOwn = false;
    // Fails the first allocation, then the second, and so on, until a request gets through. The
    // upper bound only keeps the loop finite.
    for (long k = 1; k < 400; ++k) {
        host.failNth(k);
        log.clear();
        const ResultCode rc = process("x");
        // Switched off before anything else is checked, so the failure cannot hit later work by
        // accident.
        host.failNth(0);
        if (rc == kOk) break;
        // Other components fail with codes of their own, which are accepted here; only this code
        // must come with the stage's report.
        if (rc == kInitLingDbNoMemory) {
            sawOwn = true;
            EXPECT_TRUE(log.hasError(30000));
        }
    }
    // Guards against a loop that ended without failing any memory of the stage itself, in which
    // case the check above would have proved nothing.
    EXPECT_TRUE(sawOwn);
    ASSERT_EQ(process("x"), kOk);
    // Seven plain tokens and three user tokens, at 0, 3 and 5, show that the engine still gives
    // the full result after the failures.
    EXPECT_EQ(records.tokens.size(), 10u);
}

// --- Behind the preprocessor -----------------------------------------------

// The sample language's sources, found from this file's place in the tree.
const std::filesystem::path kSampleManifest =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample" / "manifest";

// "xcoder", "pp/text", "xcoder/mrksync", then a stage that writes each
// UTF-16 element as depes text (each unit's low byte and a NUL, marker
// positions halved onto it), "fe/fe_initlingdb" and the reading stage, over
// the sample's preprocessing data and system dictionary.
class BehindPpTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        // The sample's preprocessing data and system dictionary.
        std::vector<pkgbuild::PackageEntry> entries;
        std::string error;
        ASSERT_TRUE(pkgbuild::buildEntries(kSampleManifest.string(), &entries, &error)) << error;
        // Only these two entries are taken from the build; the count check below stops the test
        // early if the sample no longer provides one of them.
        for (const pkgbuild::PackageEntry &e : entries)
            if (e.name == "pp_smp" || e.name == "sysdct_smp_main")
                packageEntries.emplace_back(e.name, bytesOf(e.data));
        ASSERT_EQ(packageEntries.size(), 2u);
        realLexicon = true;

        // The adapter between the preprocessor's UTF-16 output and the stage's byte text. It reads
        // and writes marker streams of the same type, so the handles for the two directions must
        // not be mixed up.
        FakeStage &lit = addStage("st/lit");
        lit.start = [this](StageCall &c) {
            ResultCode rc = openStream(c, "text/plain;charset=utf-16", kStreamRead, &inText);
            if (rc_Ok(rc)) rc = openStream(c, kStreamTypeMarkers, kStreamRead, &inMarkers);
            if (rc_Ok(rc)) rc = openStream(c, kStreamTypeDepes, kStreamWrite, &outText);
            if (rc_Ok(rc)) rc = openStream(c, kStreamTypeMarkers, kStreamWrite, &outMarkers);
            // Reset for each request, so the stored positions start at 0 every time.
            written = 0;
            return rc;
        };
        lit.process = [this](StageCall &c) { return convert(c); };
        FakeStage &read = addStage("st/read");
        read.process = [this](StageCall &c) {
            // Appends instead of replacing, so the number of entries tells how many sentences got
            // through to the database.
            records.push_back(readRecords(c.hDatabase.pObj, c.hDatabase.tag));
            *c.pResult = RESULTS_FULL;
            return kOk;
        };
        log.setLevel(100);  // the database dumps
        ASSERT_EQ(openEngine({"xcoder", "pp/text", "xcoder/mrksync", "st/lit", "fe/fe_initlingdb", "st/read"},
                             {{"langcode", "smp"}, {"fecfg", "main"}}),
                  kOk);
    }

    ResultCode convert(StageCall &c) {
        std::string bytes;
        ResultCode rc = readAll(inText, &bytes);
        const void *p = nullptr;
        uint32_t n = 0;
        // Opens a direct read that gives a pointer into the stream; it is completed by the
        // matching end call below once the markers have been copied and written.
        if (rc_Ok(rc)) rc = synthstream_ReadDirectStart(inMarkers.pObj, inMarkers.tag, &p, &n);
        if (rc_Failed(rc)) return rc;
        std::vector<PpMarker> list(n / sizeof(PpMarker));
        // The copy is needed because positions and lengths are changed next. An empty list is left
        // out, as there may be no source address to copy from.
        if (!list.empty()) std::memcpy(list.data(), p, list.size() * sizeof(PpMarker));
        std::string depes;
        // The bound i + 1 leaves out a lone byte at the end, so only whole units are converted.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) depes += bytes[i];
        // An empty element stays empty. Adding a NUL to it would turn "no input" into an element
        // of one byte, which the stage treats differently.
        if (!bytes.empty()) depes += '\0';
        const uint32_t base = list.empty() ? 0 : list[0].curPos;
        for (PpMarker &m : list) {
            // Byte offsets become character offsets: a marker 8 bytes after the first one lands at
            // 4. A marker that lies before the first one is held at the start of the element,
            // because the unsigned difference would wrap.
            m.curPos = written + (m.curPos >= base ? (m.curPos - base) / 2 : 0);
            m.curLen /= 2;
        }
        written += static_cast<uint32_t>(depes.size());
        if (!depes.empty())
            rc = synthstream_Write(outText.pObj, outText.tag, depes.data(), static_cast<uint32_t>(depes.size()));
        if (rc_Ok(rc) && !list.empty())
            rc = synthstream_Write(outMarkers.pObj, outMarkers.tag, list.data(),
                                   static_cast<uint32_t>(list.size() * sizeof(PpMarker)));
        // Consumes the full n bytes that were offered, after the copies have been passed on.
        if (rc_Ok(rc)) rc = synthstream_ReadDirectEnd(inMarkers.pObj, inMarkers.tag, n);
        uint32_t left = 0, ended = 0;
        if (rc_Ok(rc)) rc = synthstream_GetRemaining(inText.pObj, inText.tag, &left, &ended);
        // Once the input has ended, the two write ends are closed so that the next stage sees the
        // end too. They are also taken off the stage's list, or they would be closed again later;
        // the read ends stay on it.
        if (rc_Ok(rc) && ended != 0) {
            synthstream_StreamClose(outText.pObj, outText.tag);
            synthstream_StreamClose(outMarkers.pObj, outMarkers.tag);
            std::erase_if(c.pStage->open, [this](HandlePair h) { return h.pObj == outText.pObj || h.pObj == outMarkers.pObj; });
        }
        *c.pResult = RESULTS_FULL;
        return rc;
    }

    HandlePair inText{}, inMarkers{}, outText{}, outMarkers{};
    uint32_t written = 0;
    std::vector<Records> records;
};

TEST_F(BehindPpTest, ASentenceWithMarkupReachesTheDatabase) {
    // The markup is gone from the stored text. The marker back to "normal" falls on the blank at 7
    // and moves to 8, so the spelled span is 4 to 8 and takes that blank in.
    ASSERT_EQ(process("Say \x1b\\tn=spell\\ABC\x1b\\tn=normal\\ now."), kOk);
    ASSERT_EQ(records.size(), 1u);
    const Records &r = records[0];
    EXPECT_EQ(r.text, z("Say ABC now."));
    EXPECT_EQ(r.tokens, (std::vector<std::string>{"alpha 0-3", "user 0-4 normal", "wspace 3-4", "alpha 4-7",
                                                  "user 4-8 spell", "wspace 7-8", "alpha 8-11", "user 8-12 normal",
                                                  "punct 11-12"}));
    // The sync marker, the word markers with their lengths cleared, the
    // normal marker moved off the blank before "now".
    EXPECT_EQ(r.markers, (std::vector<std::string>{"16384 0 12", "1 0 0", "1 4 0", "21 4 0 spell", "21 8 0 normal",
                                                   "1 8 0"}));
    EXPECT_EQ(r.eos, 0);
    // The stage's dump at level 100 shows the same tags.
    std::vector<std::string> dumped;
    // More than one stage may write a dump at this level, so lines count only between this stage's
    // heading and the end of its sentence record.
    bool inDump = false;
    for (const auto &d : log.diagnostics()) {
        if (d.level != 100) continue;
        // Cuts the message at its first line break so that whole lines can be compared; a message
        // without one is kept entire.
        const std::string line = d.text.substr(0, d.text.find('\n'));
        if (line == "LINGDB: fe/fe_initlingdb") inDump = true;
        else if (line == "LINGDB: </SentenceRecord>") inDump = false;
        else if (inDump && line.find("<LD_T_TNTAG>") != std::string::npos) dumped.push_back(line);
    }
    EXPECT_EQ(dumped, (std::vector<std::string>{"LINGDB:     <LD_T_TNTAG> normal </LD_T_TNTAG>",
                                                "LINGDB:     <LD_T_TNTAG> spell </LD_T_TNTAG>",
                                                "LINGDB:     <LD_T_TNTAG> normal </LD_T_TNTAG>"}));
}

// The sample's "fecfg" takes the full type back to its base type (with a
// warning) and maps the tag text of spelling in a Latin region.
TEST_F(BehindPpTest, TheSamplesTagMapping) {
    // The type starts at 0 and the language is added at 3, which gives two spans, "Ab " and "cd.".
    // They stay separate tokens even though both tags end up as "spell".
    ASSERT_EQ(process("\x1b\\tn=spell:strict\\Ab \x1b\\lang=latin\\cd."), kOk);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].tokens, (std::vector<std::string>{"alpha 0-2", "user 0-3 spell", "wspace 2-3", "alpha 3-5",
                                                          "user 3-6 spell", "punct 5-6"}));
    EXPECT_TRUE(log.hasError(30005));
    EXPECT_FALSE(log.hasError(30004));
}

TEST_F(BehindPpTest, ASecondSentenceFailsTheRequest) {
    EXPECT_EQ(process("One. Two."), kLdResetNonEmpty);
    // The first sentence had already reached the reading stage before the second was refused.
    EXPECT_EQ(records.size(), 1u);
    EXPECT_TRUE(log.hasError(20003));
    // The engine takes the next request.
    records.clear();
    // Emptied because the reading stage appends; otherwise the sentence of the failed request
    // would still be counted.
    ASSERT_EQ(process("Two."), kOk);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, z("Two."));
}

}  // namespace
}  // namespace nlex::test
