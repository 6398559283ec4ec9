// The punctuation stage: region boundaries against the normalised tokens,
// one "disambiguate_punctuation" run per region with the normalised texts
// substituted into the working text (markers moved by the marker bytes the
// rule engine hands back), word-boundary region ends, language tags,
// separator normalisation and the new sentence text.
#include "fe/fe_puncsptn.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "fe/depes_interface.h"
#include "fe/fe_frame.h"
#include "fe/fe_sentence.h"
#include "fe/fe_words.h"
#include "fe/tokentn/langmap.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/log.h"

namespace nlex {

namespace {

constexpr char kModuleName[] = "disambiguate_punctuation";
// Used as the tag of dictionary tokens, which are not asked for LD_T_TNTAG. layMark() drops the
// outer characters, so DT is what ends up in the mark.
constexpr char kDictTag[] = "_DT_";
constexpr uint8_t kGroupOpen = 0x1E;
constexpr uint8_t kGroupClose = 0x1F;
constexpr uint8_t kFiller = '~';
// In layer 1 each laid token is one X...Y mark. The write-back looks for these in the grammar's
// output to learn where the normalised texts go.
constexpr uint8_t kMarkStart = 'X';
constexpr uint8_t kMarkEnd = 'Y';
// Together with the NUL this makes 0xFFFF bytes, the most that the 16-bit count of the final write
// can express.
constexpr size_t kMaxText = 0xFFFE;  // bytes of LD_SE_TEXT without its NUL

struct PuncObject {
    // Must stay the first member: the stage receives a FeObjectHead pointer and casts it to
    // PuncObject.
    FeObjectHead head;
    uint8_t dataVersion;
};

const FeModuleInfo &info() { return fe_ModuleInfo(FeModule::PuncSpTn); }

ResultCode readFlag(FeObjectHead *pHead) {
    uint8_t flag = 0;
    // The flag is stored only after a successful read, so a failure leaves the former value. It
    // decides in process() whether language tags are expanded.
    const ResultCode rc = fe_ReadDataVersionFlag(*fe_Shared(info(), pHead, kFeDctLkp), &flag);
    if (rc_Ok(rc)) reinterpret_cast<PuncObject *>(pHead)->dataVersion = flag;
    return rc;
}

bool isSeparator(uint8_t c) { return c == ' ' || c == '_'; }

struct Tok {
    // A copy of the record's fields at the time of collect(). Later database writes do not reach
    // it, so each pass collects anew.
    uint16_t id;
    uint32_t type;
    uint16_t from;
    uint16_t to;
};

// A normalised token of the region being processed.
struct RegionTok {
    Tok tok;
    const uint8_t *pNorm;  // LD_T_NORM in place, case-gender groups included
    uint16_t normLength;
    size_t pad0;  // '~' added to layer 0 after the token's text
};

struct Stage {
    PuncObject *pObj;
    FeObjectHead *pHead;
    FeDb db;
    HandlePair hDb;
    uint16_t sentenceId;
    const DctLkpInterface *pLkp;
    HandlePair hLkp;
    const FeSharedObject *pDepes;
    // While the regions are processed, token spans and markers not yet moved count in this text,
    // which stays as it was read; the working copy changes region by region.
    FeArray<uint8_t> orig;  // the sentence text as it came
    FeArray<uint8_t> work;  // the working copy W
    // What to add to an original position behind the finished regions to find it in the working
    // text. After one region that grew by 4 and one that shrank by 1 it is 3.
    int32_t shift;
    // Markers: their count, how many lead (sharing the element marker's
    // place), the element marker's place, and each marker's place relative
    // to it while the stage moves them.
    uint16_t markerCount;
    uint16_t lead;
    int64_t base;
    FeArray<int64_t> pos;
    // Until its flag is set a marker's place counts in the original text, afterwards in the
    // working text. The flag keeps a marker from being shifted twice or from being compared with
    // original spans by its new place.
    FeArray<uint8_t> moved;
    // The two layers have equal length after each laid token. A byte in marks says how many input
    // characters the output character at that index accounts for.
    FeArray<uint8_t> layer0, layer1, marks;
};

Logger *logger(const Stage &st) { return st.pHead->pContext->pLogger; }

__attribute__((format(printf, 2, 3))) void trace(const Stage &st, const char *pFormat, ...) {
    if (log_GetLevel(logger(st)) < kLogLevelDetail) return;
    va_list args;
    va_start(args, pFormat);
    log_DiagnosticV(logger(st), info().pLogTag, kLogLevelDetail, 0, pFormat, args);
    va_end(args);
}

ResultCode noMemory(const Stage &st) { return fe_OutOfMemory(info(), st.pHead); }

ResultCode failure(const Stage &st, uint32_t message) {
    // The log tells the cases apart by message number; the caller gets one code for all of them.
    log_Error(logger(st), info().pLogTag, message, nullptr);
    return kPuncSpTnErrFailure;
}

// The token records in chain order. Spans are checked against the working
// text when `checked`: before any change, when the regions' texts are read
// at them; later only the positions the stage reads text at are checked
// where it does (tokens it does not move may lie beyond a shorter text).
ResultCode collect(const Stage &st, FeList<Tok> &toks, bool checked) {
    // The chain is copied before a pass acts on it, so a pass can delete or add records without
    // disturbing a walk in progress.
    toks.clear();
    uint16_t id = 0;
    ResultCode rc = st.db.pOps->pfFindChild(st.db.pObj, st.db.tag, LD_TOKEN_REC, st.sentenceId, &id);
    for (; rc_Ok(rc) && id != 0; rc = st.db.pOps->pfNext(st.db.pObj, st.db.tag, id, &id)) {
        Tok t{id, 0, 0, 0};
        rc = fe_ReadU32(st.db, id, LD_T_TYPE, &t.type);
        if (rc_Ok(rc)) rc = fe_ReadU16(st.db, id, LD_T_FROMPOS, &t.from);
        if (rc_Ok(rc)) rc = fe_ReadU16(st.db, id, LD_T_TOPOS, &t.to);
        if (rc_Failed(rc)) return rc;
        if (checked && (t.from > t.to || t.to > st.work.size())) return fe_InvalidArg(info(), st.pHead, "token", id);
        rc = toks.push(t);
        if (rc_Failed(rc)) return rc;
    }
    return rc;
}

ResultCode writeSpan(const Stage &st, uint16_t id, int64_t from, int64_t to) {
    // The 64-bit values let a negative or too large position be refused before it is narrowed to
    // 16 bits. The start needs no upper test of its own because it is not above the end.
    if (from < 0 || to < from || to > static_cast<int64_t>(kMaxText))
        return fe_InvalidArg(info(), st.pHead, "token", id);
    ResultCode rc = fe_WriteU16(st.db, id, LD_T_FROMPOS, static_cast<uint16_t>(from));
    if (rc_Ok(rc)) rc = fe_WriteU16(st.db, id, LD_T_TOPOS, static_cast<uint16_t>(to));
    return rc;
}

// A user region that starts strictly inside the span of a normalised token
// before it is moved to the span's end (or deleted when it ends inside it),
// and the region before it reaches to that end.
ResultCode fitRegionsToSpans(const Stage &st) {
    // With a token at 10-20 and regions 5-15 and 15-30, the regions become 5-20 and 20-30. Were
    // the second one 15-18, it would be deleted and the first would still end at 20.
    FeList<Tok> toks(info(), st.pHead);
    ResultCode rc = collect(st, toks, true);
    bool haveSpan = false;
    uint16_t spanFrom = 0, spanTo = 0;
    size_t previous = SIZE_MAX;
    for (size_t i = 0; rc_Ok(rc) && i < toks.size(); ++i) {
        Tok &t = toks[i];
        if (t.type == TOKEN_INT_TN) {
            haveSpan = true;
            spanFrom = t.from;
            spanTo = t.to;
            continue;
        }
        if (t.type != TOKEN_USER_TN) continue;
        // A region that starts exactly at the token's start or end stays as it is. Only the latest
        // token span is remembered, so the test relies on the records coming in order of position.
        if (!haveSpan || t.from <= spanFrom || t.from >= spanTo) {
            previous = i;
            continue;
        }
        if (previous != SIZE_MAX && toks[previous].to != spanTo) {
            toks[previous].to = spanTo;
            rc = fe_WriteU16(st.db, toks[previous].id, LD_T_TOPOS, spanTo);
        }
        if (rc_Failed(rc)) return rc;
        // After a deletion previous is left alone, so a further region inside the same span still
        // finds the region that remained.
        if (t.to <= spanTo) {
            rc = st.db.pOps->pfDeleteRec(st.db.pObj, st.db.tag, t.id);
        } else {
            t.from = spanTo;
            rc = fe_WriteU16(st.db, t.id, LD_T_FROMPOS, spanTo);
            previous = i;
        }
    }
    return rc;
}

// Length of a normalised text without its case-gender groups; false for a
// group that does not end.
bool plainLength(const uint8_t *p, size_t n, size_t *pLength) {
    // Neither the bracket bytes nor what they enclose is counted: "ab", a group and "c" give 3,
    // however long the group is.
    size_t length = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != kGroupOpen) {
            ++length;
            continue;
        }
        // The search covers the n - i - 1 bytes behind the opening byte. The index then jumps to
        // the closing byte and the loop steps past it.
        const void *pClose = std::memchr(p + i + 1, kGroupClose, n - i - 1);
        if (pClose == nullptr) return false;
        i = static_cast<size_t>(static_cast<const uint8_t *>(pClose) - p);
    }
    *pLength = length;
    return true;
}

// The mark of a normalised token in the tag layer (and the '~' the text
// layer needs to stay aligned).
ResultCode layMark(Stage &st, RegionTok &rt, const uint8_t *pTag, size_t tagLength) {
    // The mark is X, the tag without its outer characters, fillers, Y and the inner tag again. For
    // _DT_ that takes at least 6 bytes: a token of 9 bytes gets XDT~~~YDT, one of 4 bytes gets
    // XDTYDT and 2 fillers in layer 0. Those fillers belong right behind the token's text, so the
    // caller must have appended it already.
    const uint8_t *pInner = tagLength >= 2 ? pTag + 1 : pTag;
    const size_t inner = tagLength >= 2 ? tagLength - 2 : 0;
    const size_t textLength = static_cast<size_t>(rt.tok.to - rt.tok.from);
    const size_t markLength = 2 * inner + 2;
    bool ok = st.layer1.push(kMarkStart) && st.layer1.append(pInner, inner);
    if (ok && textLength > markLength) ok = st.layer1.appendRepeat(kFiller, textLength - markLength);
    ok = ok && st.layer1.push(kMarkEnd) && st.layer1.append(pInner, inner);
    rt.pad0 = markLength > textLength ? markLength - textLength : 0;
    if (ok) ok = st.layer0.appendRepeat(kFiller, rt.pad0);
    return ok ? kOk : noMemory(st);
}

// Layers 0 and 1 of the region [from, to) with its normalised tokens.
ResultCode layRegion(Stage &st, const FeList<Tok> &toks, size_t first, uint16_t from, uint16_t to,
                     FeList<RegionTok> &region) {
    const uint8_t *s = st.orig.data();
    // Marks the original position up to which both layers are laid.
    size_t cur = from;
    ResultCode rc = kOk;
    // The loop ends at the first token that starts at or behind the region's end, so the list has
    // to be in order of position.
    for (size_t k = first; k < toks.size() && toks[k].from < to; ++k) {
        const Tok &t = toks[k];
        // A token that overlaps one already laid, or sticks out of the region, gets no mark, and
        // its characters pass through as plain text.
        if ((t.type != TOKEN_INT_TN && t.type != TOKEN_DCT) || t.from < cur || t.to > to) continue;
        RegionTok rt{t, nullptr, 0, 0};
        FeTextRef norm{};
        rc = fe_ReadTextOr(st.db, t.id, LD_T_NORM, &norm);
        if (rc_Failed(rc)) return rc;
        rt.pNorm = norm.pText;
        rt.normLength = norm.length;
        size_t plain = 0;
        // A group without an end is refused here, before this region has changed anything in the
        // database.
        if (!plainLength(norm.pText, norm.length, &plain)) return failure(st, kMsgPuncSpTnCaseGender);
        FeTextRef tag{reinterpret_cast<const uint8_t *>(kDictTag), sizeof(kDictTag) - 1};
        if (t.type == TOKEN_INT_TN) rc = fe_ReadTextOr(st.db, t.id, LD_T_TNTAG, &tag);
        if (rc_Failed(rc)) return rc;
        // Layer 0 takes the text up to the token's end but layer 1 gets blanks only up to its
        // start; the mark fills the difference. The text "a 12 b" with 12 tagged _x_ becomes "a
        // 12~~ b" over "  XxYx  ".
        if (!st.layer0.append(s + cur, t.to - cur) || !st.layer1.appendRepeat(' ', t.from - cur)) return noMemory(st);
        rc = layMark(st, rt, tag.pText, tag.length);
        if (rc_Ok(rc)) rc = region.push(rt);
        if (rc_Failed(rc)) return rc;
        cur = t.to;
    }
    if (!st.layer0.append(s + cur, to - cur) || !st.layer1.appendRepeat(' ', to - cur)) return noMemory(st);
    return kOk;
}

// Index of layer 0 of an original position q of the region (not inside a
// normalised token).
size_t layerIndex(const FeList<RegionTok> &region, uint16_t from, int64_t q) {
    // Fillers of tokens that end at or before q push it to the right. In "a 12~~ b", laid from 0,
    // the b stood at 5; the token ended at 4 and has 2 fillers, so the result is 7.
    size_t at = static_cast<size_t>(q - from);
    for (size_t k = 0; k < region.size(); ++k)
        if (region[k].tok.to <= q) at += region[k].pad0;
    return at;
}

// The output index where the running sum of the marker bytes first exceeds
// `index`; the end when it never does.
size_t mapIndex(const uint8_t *pMarks, size_t n, size_t index) {
    // With each byte 1 the result is the index itself. A byte of 0 adds nothing to the sum, so
    // that character is stepped over: bytes 1, 0, 1 and index 1 give the sums 1, 1, 2 and the
    // result 2.
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += pMarks[i];
        if (sum > index) return i;
    }
    return n;
}

struct Output {
    // The pointers lead into the stage's own layer buffers, which must not change until the
    // region's write-back is over.
    const uint8_t *p0;
    const uint8_t *p1;
    const uint8_t *pMarks;
    size_t length;
};

// Moves the region's markers that lie before `limit` (original positions)
// and are not moved yet: by the marker bytes into the output stretch
// [o, oEnd), which starts at `at` of the working text.
void placeMarkers(Stage &st, const FeList<RegionTok> &region, uint16_t from, int64_t limit, const Output &out,
                  size_t o, size_t oEnd, int64_t at) {
    for (uint16_t m = st.lead; m < st.markerCount; ++m) {
        // A marker inside a normalised token must have been placed by placeTokenMarkers() before a
        // later stretch is handled, because layerIndex() has no answer for such a place.
        if (st.moved[m] != 0 || st.pos[m] < from || st.pos[m] >= limit) continue;
        size_t i = mapIndex(out.pMarks, out.length, layerIndex(region, from, st.pos[m]));
        // The limits keep a marker within its stretch, out of the marks on either side. With o 4,
        // at 20 and i 6 the marker lands at 22.
        if (i < o) i = o;
        if (i > oEnd) i = oEnd;
        st.pos[m] = at + static_cast<int64_t>(i - o);
        st.moved[m] = 1;
    }
}

// Number of the blank-separated word of `p` (n bytes) that offset q lies
// in, from 0.
size_t wordIndex(const uint8_t *p, size_t q) {
    // Word starts are counted up to and including q. In "ab cd" offset 3 gives 1, while the blank
    // at 2 still belongs to word 0; blanks before the first word also give 0.
    size_t words = 0;
    for (size_t i = 0; i <= q; ++i)
        if (p[i] != ' ' && (i == 0 || p[i - 1] == ' ')) ++words;
    return words == 0 ? 0 : words - 1;
}

// Markers inside a normalised token, which now starts at `start` with
// `length` bytes.
ResultCode placeTokenMarkers(Stage &st, const RegionTok &rt, bool prompt, int64_t start, size_t length) {
    const Tok &t = rt.tok;
    const uint8_t *pMrk = nullptr;
    uint16_t mrkCount = 0;
    if (t.type == TOKEN_INT_TN) {
        bool set = false;
        // When the field is set it is read as 16-bit offsets into the normalised text, one for
        // each word of the original token. Dictionary tokens do not have it looked up.
        ResultCode rc = fe_IsSet(st.db, t.id, LD_T_MRK, &set);
        void *pData = nullptr;
        if (rc_Ok(rc) && set) rc = st.db.pOps->pfReadDirectField(st.db.pObj, st.db.tag, t.id, LD_T_MRK, &pData, &mrkCount);
        if (rc_Failed(rc)) return rc;
        pMrk = static_cast<const uint8_t *>(pData);
        if (pMrk == nullptr) mrkCount = 0;
    }
    for (uint16_t m = st.lead; m < st.markerCount; ++m) {
        if (st.moved[m] != 0 || st.pos[m] < t.from || st.pos[m] >= t.to) continue;
        const auto q = static_cast<size_t>(st.pos[m] - t.from);
        size_t offset = 0;
        if (mrkCount > 0) {
            size_t k = wordIndex(st.orig.data() + t.from, q);
            // When the token has more words than entries, the last entry serves the remaining
            // words.
            if (k >= mrkCount) k = mrkCount - 1u;
            uint16_t entry = 0;
            // Copied bytewise because a byte pointer promises no alignment for a 16-bit read.
            std::memcpy(&entry, pMrk + k * sizeof(uint16_t), sizeof(uint16_t));
            offset = entry;
        } else if (prompt) {
            // Without entries a prompt keeps the marker's distance from the token's start; in
            // other regions the offset stays 0 and the marker goes to the start.
            offset = q;
        }
        // The normalised text can be shorter than the original or than an entry says, so the
        // marker is held at its end at the latest.
        if (offset > length) offset = length;
        st.pos[m] = start + static_cast<int64_t>(offset);
        st.moved[m] = 1;
    }
    return kOk;
}

// Copies the normalised text into `text` without its case-gender groups;
// each group becomes a TOKEN_CASEGENDER record after the token's record.
ResultCode substitute(Stage &st, const RegionTok &rt, int64_t regionAt, FeArray<uint8_t> &text) {
    const uint8_t *p = rt.pNorm;
    const size_t n = rt.normLength;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != kGroupOpen) {
            if (!text.push(p[i])) return noMemory(st);
            continue;
        }
        const auto *pClose = static_cast<const uint8_t *>(std::memchr(p + i + 1, kGroupClose, n - i - 1));
        if (pClose == nullptr) return failure(st, kMsgPuncSpTnCaseGender);
        // Taken before the text behind the group is copied, so it is the place in the working text
        // where the group stood.
        const int64_t at = regionAt + static_cast<int64_t>(text.size());
        // After records with the token's from-position and case-gender
        // records already there.
        uint16_t after = rt.tok.id;
        ResultCode rc = kOk;
        for (;;) {
            uint16_t next = 0;
            rc = st.db.pOps->pfNext(st.db.pObj, st.db.tag, after, &next);
            if (rc_Failed(rc) || next == 0) break;
            uint32_t type = 0;
            uint16_t from = 0;
            rc = fe_ReadU32(st.db, next, LD_T_TYPE, &type);
            if (rc_Ok(rc)) rc = fe_ReadU16(st.db, next, LD_T_FROMPOS, &from);
            if (rc_Failed(rc) || (type != TOKEN_CASEGENDER && from != rt.tok.from)) break;
            after = next;
        }
        uint16_t created = 0;
        const uint32_t type = TOKEN_CASEGENDER;
        uint16_t written = 0;
        // With several groups in one token each new record lands behind the earlier ones, because
        // the walk above passes over case-gender records. The groups thus keep their order.
        if (rc_Ok(rc)) rc = st.db.pOps->pfCreateNext(st.db.pObj, st.db.tag, after, &created);
        if (rc_Ok(rc)) rc = st.db.pOps->pfWriteField(st.db.pObj, st.db.tag, created, LD_T_TYPE, 1, &type, &written);
        // The span is empty because the group leaves no characters in the text; it only names a
        // place between two of them.
        if (rc_Ok(rc)) rc = writeSpan(st, created, at, at);
        const size_t groupLength = static_cast<size_t>(pClose - (p + i + 1));
        if (rc_Ok(rc)) rc = fe_WriteText(info(), st.pHead, st.db, created, LD_T_TNTAG, p + i + 1, groupLength);
        if (rc_Failed(rc)) return rc;
        i = static_cast<size_t>(pClose - p);
    }
    return kOk;
}

bool isTag(const FeTextRef &tag, const char *pName) {
    const size_t n = std::strlen(pName);
    // Comparing the lengths first means that a tag which merely begins with the name does not
    // pass.
    return tag.length == n && std::memcmp(tag.pText, pName, n) == 0;
}

size_t countMarks(const uint8_t *p, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += p[i] == kMarkStart ? 1 : 0;
    return count;
}

// Runs the grammar over the laid-out region; the outputs stay in the rule
// engine (or, for "phon", are the layers themselves).
ResultCode runGrammar(Stage &st, const FeTextRef &tag, bool spell, Output *pOut) {
    // The rule engine takes 16-bit lengths, and the fillers can make the layers longer than the
    // region itself.
    if (st.layer0.size() > 0xFFFF) return fe_InvalidArg(info(), st.pHead, "region", static_cast<uint32_t>(st.layer0.size()));
    const auto length = static_cast<uint16_t>(st.layer0.size());
    fe_DumpLayer(info(), st.pHead, kModuleName, 'L', 1, st.layer0.data(), length);
    fe_DumpLayer(info(), st.pHead, kModuleName, 'L', 2, st.layer1.data(), length);
    // Before the run each character accounts for exactly itself.
    if (!st.marks.appendRepeat(1, length)) return noMemory(st);
    // For this tag the grammar is not run: the layers go out as laid, and the bytes of 1 map each
    // marker to its own index.
    if (isTag(tag, "phon")) {
        *pOut = Output{st.layer0.data(), st.layer1.data(), st.marks.data(), length};
        return kOk;
    }
    const DepesInterface *pDepes = fe_depes_AsInterface(st.pDepes->pIface);
    void *pObj = st.pDepes->hObject.pObj;
    const uint32_t depesTag = st.pDepes->hObject.tag;
    ResultCode rc = pDepes->pfSetLayer(pObj, depesTag, 0, st.layer0.data(), length);
    if (rc_Ok(rc)) rc = pDepes->pfSetLayer(pObj, depesTag, 1, st.layer1.data(), length);
    if (rc_Ok(rc)) rc = pDepes->pfSetMarker(pObj, depesTag, st.marks.data(), length);
    FeText domain(info(), st.pHead);
    if (rc_Ok(rc)) rc = domain.assign(tag.pText, tag.length);
    if (rc_Ok(rc)) rc = fe_ExecDepesModule(info(), st.pHead, *st.pDepes, kModuleName, domain.chars());
    uint8_t *p0 = nullptr, *p1 = nullptr, *pMarks = nullptr;
    uint16_t n0 = 0, n1 = 0, nMarks = 0;
    if (rc_Ok(rc)) rc = pDepes->pfGetLayer(pObj, depesTag, 0, &p0, &n0);
    if (rc_Ok(rc)) rc = pDepes->pfGetLayer(pObj, depesTag, 1, &p1, &n1);
    if (rc_Ok(rc)) rc = pDepes->pfGetMarker(pObj, depesTag, &pMarks, &nMarks);
    if (rc_Failed(rc)) return rc;
    // The outputs are copied: a "spell" region gets a blank (marker byte 0)
    // at their end.
    st.layer0.clear();
    st.layer1.clear();
    st.marks.clear();
    const size_t n = n0;
    // The write-back reads all three arrays with one index up to n0. Layers of different length or
    // too few marker bytes are therefore refused, while surplus marker bytes are not read.
    if (n1 != n0 || nMarks < n0 || (n > 0 && (p0 == nullptr || p1 == nullptr || pMarks == nullptr)))
        return failure(st, kMsgPuncSpTnDepes);
    if (!st.layer0.append(p0, n) || !st.layer1.append(p1, n) || !st.marks.append(pMarks, n)) return noMemory(st);
    // The marker byte 0 leaves the sum in mapIndex() as it was, so the added blank attracts no
    // marker.
    if (spell && (!st.layer0.push(' ') || !st.layer1.push(' ') || !st.marks.push(0))) return noMemory(st);
    const auto outLength = static_cast<uint16_t>(st.layer0.size() > 0xFFFF ? 0xFFFF : st.layer0.size());
    fe_DumpLayer(info(), st.pHead, kModuleName, 'O', 1, st.layer0.data(), outLength);
    fe_DumpLayer(info(), st.pHead, kModuleName, 'O', 2, st.layer1.data(), outLength);
    *pOut = Output{st.layer0.data(), st.layer1.data(), st.marks.data(), st.layer0.size()};
    return kOk;
}

// One region [from, to) whose user record is toks[head]; its tokens begin
// at the first record that reaches its start, which may stand before the
// user record.
ResultCode processRegion(Stage &st, FeList<Tok> &toks, size_t head) {
    const uint16_t from = toks[head].from;
    const uint16_t to = toks[head].to;
    FeTextRef tagRef{};
    ResultCode rc = fe_ReadTextOr(st.db, toks[head].id, LD_T_TNTAG, &tagRef);
    FeArray<uint8_t> tagCopy(st.pHead->pContext->pHeap);
    if (rc_Ok(rc) && !tagCopy.append(tagRef.pText, tagRef.length)) rc = noMemory(st);
    if (rc_Failed(rc)) return rc;
    const FeTextRef tag{tagCopy.data(), tagRef.length};
    const bool spell = isTag(tag, "spell");
    // The region's start in the working text: a region at 10 behind regions that grew by 4 in
    // total starts at 14.
    const int64_t regionAt = static_cast<int64_t>(from) + st.shift;

    // Markers between the regions so far move with the text before them.
    for (uint16_t m = st.lead; m < st.markerCount; ++m) {
        // This needs the shift as it stands before the present region is added. Afterwards the
        // markers still unmoved lie at or behind the region's start.
        if (st.moved[m] == 0 && st.pos[m] < from) {
            st.pos[m] += st.shift;
            st.moved[m] = 1;
        }
    }

    size_t first = 0;
    while (first < toks.size() && toks[first].from < from) ++first;
    st.layer0.clear();
    st.layer1.clear();
    st.marks.clear();
    const size_t reserve = static_cast<size_t>(to - from) + 129;
    if (!st.layer0.reserve(reserve) || !st.layer1.reserve(reserve) || !st.marks.reserve(reserve))
        return noMemory(st);
    FeList<RegionTok> region(info(), st.pHead);
    rc = layRegion(st, toks, first, from, to, region);
    if (rc_Failed(rc)) return rc;
    // The blanks are cut from both layers at the same length to keep them aligned; runGrammar()
    // puts a single one back behind the output.
    if (spell) {
        size_t n = st.layer0.size();
        while (n > 0 && st.layer0[n - 1] == ' ') --n;
        st.layer0.truncate(n);
        st.layer1.truncate(n);
    }
    const size_t marksIn = countMarks(st.layer1.data(), st.layer1.size());
    Output out{};
    rc = runGrammar(st, tag, spell, &out);
    if (rc_Failed(rc)) return rc;
    // The write-back assigns the X marks in order to the region's tokens, so with a different
    // count the normalised texts would land in the wrong places.
    if (countMarks(out.p1, out.length) != marksIn) return failure(st, kMsgPuncSpTnDepes);

    // Write-back: the output text between the marks, each mark replaced by
    // its token's normalised text.
    FeArray<uint8_t> text(st.pHead->pContext->pHeap);
    // With "a 12~~ b" over "  XxYx  " and the normalised text "twelve", the loop copies "a ", adds
    // "twelve" and steps over XxYx to index 6. The copy after the loop adds " b", which gives "a
    // twelve b".
    size_t o = 0;
    const bool prompt = isTag(tag, "prompt");
    for (size_t k = 0; k < region.size(); ++k) {
        const RegionTok &rt = region[k];
        size_t x = o;
        while (x < out.length && out.p1[x] != kMarkStart) ++x;
        // Done before the append, while the size of text is still the place where this stretch
        // begins.
        placeMarkers(st, region, from, rt.tok.from, out, o, x, regionAt + static_cast<int64_t>(text.size()));
        if (!text.append(out.p0 + o, x - o)) return noMemory(st);
        const size_t start = text.size();
        rc = substitute(st, rt, regionAt, text);
        if (rc_Ok(rc))
            rc = placeTokenMarkers(st, rt, prompt, regionAt + static_cast<int64_t>(start), text.size() - start);
        // Dictionary tokens get no new span, as deleteDictTokens() removes their records at the
        // end.
        if (rc_Ok(rc) && rt.tok.type == TOKEN_INT_TN)
            rc = writeSpan(st, rt.tok.id, regionAt + static_cast<int64_t>(start),
                           regionAt + static_cast<int64_t>(text.size()));
        if (rc_Failed(rc)) return rc;
        o = x;
        while (o < out.length && out.p1[o] != kMarkEnd) ++o;
        // Behind the Y comes the second copy of the inner tag, taken to end at a blank, a filler
        // or the next X. It is dropped along with the mark.
        if (o < out.length) ++o;
        while (o < out.length && out.p1[o] != ' ' && out.p1[o] != kFiller && out.p1[o] != kMarkStart) ++o;
    }
    placeMarkers(st, region, from, to, out, o, out.length, regionAt + static_cast<int64_t>(text.size()));
    if (!text.append(out.p0 + o, out.length - o)) return noMemory(st);
    if (log_GetLevel(logger(st)) >= kLogLevelDetail) {
        FeText shown(info(), st.pHead);
        rc = shown.assign(text.data(), text.size());
        if (rc_Failed(rc)) return rc;
        trace(st, "Normalizing to: %s", shown.chars());
    }

    // Turning "a 12 b" into "a twelve b" makes this 4; a region that shrinks gives a negative
    // value.
    const int64_t change = static_cast<int64_t>(text.size()) - (to - from);
    // In the working text the region still has its original length, so that many bytes are
    // replaced.
    if (!st.work.replace(static_cast<size_t>(regionAt), static_cast<size_t>(to - from), text.data(), text.size()))
        return noMemory(st);
    if (st.work.size() > kMaxText) return fe_InvalidArg(info(), st.pHead, "text", static_cast<uint32_t>(st.work.size()));
    // Besides the region's own record this covers user regions that start inside it, which
    // punctuationPass() does not process separately. Starts move by the old shift and ends by this
    // region's change as well, so the loop has to come before the shift is updated.
    for (size_t k = first; k < toks.size() && toks[k].from < to; ++k) {
        if (toks[k].type != TOKEN_USER_TN || toks[k].from < from) continue;
        rc = writeSpan(st, toks[k].id, toks[k].from + st.shift, toks[k].to + change + st.shift);
        if (rc_Failed(rc)) return rc;
    }
    st.shift = static_cast<int32_t>(st.shift + change);
    return kOk;
}

ResultCode punctuationPass(Stage &st) {
    FeList<Tok> toks(info(), st.pHead);
    ResultCode rc = collect(st, toks, true);
    size_t i = 0;
    while (rc_Ok(rc) && i < toks.size()) {
        if (toks[i].type != TOKEN_USER_TN) {
            ++i;
            continue;
        }
        // Both this end and the positions in toks are original ones, so they can still be compared
        // after the region's text has changed length.
        const uint16_t to = toks[i].to;
        rc = processRegion(st, toks, i);
        ++i;
        while (i < toks.size() && toks[i].from < to) ++i;
    }
    // Markers that no region has moved, such as those behind the last one, move by the total
    // change.
    for (uint16_t m = st.lead; m < st.markerCount; ++m) {
        if (st.moved[m] == 0) st.pos[m] += st.shift;
        st.moved[m] = 1;
    }
    return rc;
}

// Region boundaries move to word boundaries; punctuation right at a
// region's end changes place with the blanks before it.
ResultCode boundaryPass(Stage &st) {
    FeList<Tok> toks(info(), st.pHead);
    ResultCode rc = collect(st, toks, false);
    // The pointer can be kept for the whole pass because bytes only change places and the size
    // stays the same.
    uint8_t *w = st.work.data();
    const size_t n = st.work.size();
    for (size_t i = 0; rc_Ok(rc) && i < toks.size(); ++i) {
        const Tok &t = toks[i];
        if (t.type != TOKEN_USER_TN) continue;
        if (t.from > t.to || t.to > n) return fe_InvalidArg(info(), st.pHead, "token", t.id);
        size_t f = t.from;
        size_t e = t.to;
        // A start moves forward until a separator stands right before it: in "ab cd" a start of 1
        // becomes 3. With no separator ahead it runs to the text's end, and 0 counts as a boundary
        // already.
        if (f != 0)
            while (f < n && !isSeparator(w[f - 1])) ++f;
        if (e != 0 && e != n)
            while (e < n && !isSeparator(w[e - 1])) ++e;
        // The test against n guarantees that w[e] exists. In "ab .cd" with the end at 3 the bytes
        // become "ab. cd", so the full stop now belongs to the region although its end stays at 3.
        if (e != 0 && e != n && st.pLkp->pfIsPunctuation(st.hLkp.pObj, st.hLkp.tag, w[e]) != 0) {
            size_t j = e;
            while (j > 0 && w[j - 1] == ' ') --j;
            if (j < e) {
                w[j] = w[e];
                w[e] = ' ';
            }
        }
        // An unchanged region costs no write, but an empty one is deleted even if neither end
        // moved.
        if (f == t.from && e == t.to && f != e) continue;
        rc = f >= e ? st.db.pOps->pfDeleteRec(st.db.pObj, st.db.tag, t.id) : writeSpan(st, t.id, f, e);
    }
    return rc;
}

// Sorts the markers after the leading ones by place, then by reference
// place (a stable insertion sort of the records in place).
void sortMarkers(PpMarker *pMarkers, uint16_t lead, uint16_t count) {
    for (uint16_t i = static_cast<uint16_t>(lead + 1); i < count; ++i) {
        PpMarker m = pMarkers[i];
        uint16_t j = i;
        // Strict comparisons leave records that agree in both places in their former order, and
        // the leading markers are not touched.
        while (j > lead && (pMarkers[j - 1].curPos > m.curPos ||
                            (pMarkers[j - 1].curPos == m.curPos && pMarkers[j - 1].refPos > m.refPos))) {
            pMarkers[j] = pMarkers[j - 1];
            --j;
        }
        pMarkers[j] = m;
    }
}

ResultCode readMarkers(const Stage &st, PpMarker **ppMarkers, uint16_t *pCount) {
    *ppMarkers = nullptr;
    *pCount = 0;
    bool set = false;
    // An unset field is no failure: the caller gets a count of 0 and a null pointer.
    ResultCode rc = fe_IsSet(st.db, st.sentenceId, LD_SE_MARKERS, &set);
    if (rc_Failed(rc) || !set) return rc;
    void *pData = nullptr;
    uint16_t count = 0;
    rc = st.db.pOps->pfReadDirectField(st.db.pObj, st.db.tag, st.sentenceId, LD_SE_MARKERS, &pData, &count);
    if (rc_Failed(rc) || pData == nullptr) return rc;
    *ppMarkers = static_cast<PpMarker *>(pData);
    *pCount = count;
    return kOk;
}

uint32_t markerPlace(const Stage &st, int64_t rel) {
    // The sum can leave the 32-bit range of curPos, so it is limited at both ends before the
    // conversion.
    int64_t at = st.base + rel;
    if (at < 0) at = 0;
    if (at > 0xFFFFFFFF) at = 0xFFFFFFFF;
    return static_cast<uint32_t>(at);
}

// Separators at either end go and every run of separators becomes one:
// '_' when the run was all '_', else a blank. Returns the removals.
ResultCode normaliseSeparators(Stage &st, int64_t *pRemoved) {
    *pRemoved = 0;
    FeList<Tok> toks(info(), st.pHead);
    // Kept for comparison at the end, because the spans in toks are edited as separators are
    // removed.
    FeList<Tok> before(info(), st.pHead);
    ResultCode rc = collect(st, toks, false);
    for (size_t k = 0; rc_Ok(rc) && k < toks.size(); ++k) rc = before.push(toks[k]);
    if (rc_Failed(rc)) return rc;
    PpMarker *pMarkers = nullptr;
    uint16_t markerCount = 0;
    if (st.markerCount > 0) {
        rc = readMarkers(st, &pMarkers, &markerCount);
        if (rc_Failed(rc)) return rc;
        // The stage's marker arrays were filled for the count found at the start, and the loops
        // below index them with this one.
        if (markerCount != st.markerCount) return fe_InvalidArg(info(), st.pHead, "markers", markerCount);
        // The new places go into the records first so that they can be sorted by them. The
        // ascending order is what lets the walk below serve all markers in one pass.
        for (uint16_t m = st.lead; m < markerCount; ++m) pMarkers[m].curPos = markerPlace(st, st.pos[m]);
        sortMarkers(pMarkers, st.lead, markerCount);
        for (uint16_t m = st.lead; m < markerCount; ++m)
            st.pos[m] = static_cast<int64_t>(pMarkers[m].curPos) - st.base;
    }
    FeArray<uint8_t> &w = st.work;
    int64_t removed = 0;
    uint16_t nextMarker = st.lead;
    // Positions count from 1 here: the character examined is w[p - 1], and p is the place right
    // behind it.
    size_t p = 1;
    while (p <= w.size()) {
        // The sum rises by one per round whether the character is kept or removed, so no original
        // place from 1 onwards is skipped. A marker there loses the removals made so far: in "
        // ab" a marker at 3 is met after 2 removals and becomes 1.
        const int64_t original = static_cast<int64_t>(p) + removed;
        for (; nextMarker < markerCount && st.pos[nextMarker] <= original; ++nextMarker)
            if (st.pos[nextMarker] == original) st.pos[nextMarker] -= removed;
        const size_t n = w.size();
        const uint8_t c = w[p - 1];
        const uint8_t d = p < n ? w[p] : 0;
        if (!isSeparator(c) || !(p == 1 || p == n || isSeparator(d))) {
            ++p;
            continue;
        }
        // Handing the blank on lets it win over underscores: between words "_ _" ends as one blank
        // and "__" as one underscore.
        if (c == ' ' && d == '_') w[p] = ' ';
        // After a removal p stays where it is, since the next character has moved into this place.
        w.replace(p - 1, 1, nullptr, 0);
        ++removed;
        const bool atEnd = p == 1 || p == n;
        for (size_t k = 0; k < toks.size(); ++k) {
            Tok &t = toks[k];
            // Within a run a boundary right at p stays and so ends up behind the one separator
            // that is kept. At either end of the text no separator is kept, so a boundary at p
            // moves back too.
            if (t.from > p || (t.from == p && atEnd)) --t.from;
            if (t.to > p || (t.to == p && atEnd)) --t.to;
        }
    }
    // Markers beyond the end of the text lose the full count of removals and are then held within
    // the new text.
    for (; nextMarker < markerCount; ++nextMarker) st.pos[nextMarker] -= removed;
    const auto n = static_cast<int64_t>(w.size());
    for (uint16_t m = st.lead; m < markerCount; ++m) {
        if (st.pos[m] > n) st.pos[m] = n;
        if (st.pos[m] < 0) st.pos[m] = 0;
        pMarkers[m].curPos = markerPlace(st, st.pos[m]);
    }
    // The first record is the element marker; its length becomes that of the new text.
    if (markerCount > 0) pMarkers[0].curLen = static_cast<uint32_t>(w.size());
    // Only changed records are written.
    for (size_t k = 0; rc_Ok(rc) && k < toks.size(); ++k) {
        const Tok &t = toks[k];
        // Removing separators can leave a region with no characters, and such a region is deleted
        // instead of written.
        if (t.type == TOKEN_USER_TN && t.from == t.to)
            rc = st.db.pOps->pfDeleteRec(st.db.pObj, st.db.tag, t.id);
        else if (t.from != before[k].from || t.to != before[k].to)
            rc = writeSpan(st, t.id, t.from, t.to);
    }
    *pRemoved = removed;
    return rc;
}

ResultCode deleteDictTokens(const Stage &st) {
    // These records are of no further use once their normalised texts stand in the working text.
    FeList<Tok> toks(info(), st.pHead);
    ResultCode rc = collect(st, toks, false);
    for (size_t k = 0; rc_Ok(rc) && k < toks.size(); ++k)
        if (toks[k].type == TOKEN_DCT) rc = st.db.pOps->pfDeleteRec(st.db.pObj, st.db.tag, toks[k].id);
    return rc;
}

ResultCode setUpMarkers(Stage &st) {
    PpMarker *pMarkers = nullptr;
    ResultCode rc = readMarkers(st, &pMarkers, &st.markerCount);
    if (rc_Failed(rc) || st.markerCount == 0) return rc;
    st.base = pMarkers[0].curPos;
    st.lead = 1;
    while (st.lead < st.markerCount && pMarkers[st.lead].curPos == pMarkers[0].curPos) ++st.lead;
    // The space reserved here is why the pushes below need no check. Places 100, 100 and 107 give
    // base 100, lead 2 and the relative places 0, 0 and 7.
    if (!st.pos.reserve(st.markerCount) || !st.moved.appendRepeat(0, st.markerCount)) return noMemory(st);
    for (uint16_t m = 0; m < st.markerCount; ++m)
        st.pos.push(static_cast<int64_t>(pMarkers[m].curPos) - st.base);
    return kOk;
}

ResultCode process(FeObjectHead *pHead, void *pDb, uint32_t dbTag) {
    auto *pObj = reinterpret_cast<PuncObject *>(pHead);
    Heap *pHeap = pHead->pContext->pHeap;
    Stage st{};
    st.pObj = pObj;
    st.pHead = pHead;
    st.db = fe_Db(info(), pHead, pDb, dbTag);
    st.hDb = HandlePair{pDb, dbTag};
    const FeSharedObject *pLkp = fe_Shared(info(), pHead, kFeDctLkp);
    st.pLkp = fe_dctlkp_AsInterface(pLkp->pIface);
    st.hLkp = pLkp->hObject;
    st.pDepes = fe_Shared(info(), pHead, kFeDepes);
    FeArray<uint8_t> *arrays[] = {&st.orig, &st.work, &st.moved, &st.layer0, &st.layer1, &st.marks};
    // The arrays need their heap before the first append.
    for (FeArray<uint8_t> *p : arrays) p->setHeap(pHeap);
    st.pos.setHeap(pHeap);

    FeSentence sentence{};
    ResultCode rc = fe_ReadSentence(st.db, &sentence);
    if (rc_Failed(rc) || sentence.pText == nullptr) return rc;
    st.sentenceId = sentence.id;
    // The text ends at its first NUL, even if the field's count goes further.
    const size_t length = strnlen(reinterpret_cast<const char *>(sentence.pText), sentence.length);
    if (length == 0) return kOk;
    if (!st.orig.append(sentence.pText, length) || !st.work.append(sentence.pText, length)) return noMemory(st);
    rc = setUpMarkers(st);
    if (rc_Failed(rc)) return rc;
    const DepesInterface *pDepes = fe_depes_AsInterface(st.pDepes->pIface);
    uint32_t cellB = 0;
    // Read before the passes so that the total change in length can be added to it at the end.
    rc = pDepes->pfGetValue(st.pDepes->hObject.pObj, st.pDepes->hObject.tag, &cellB, 0);
    if (rc_Ok(rc)) rc = fitRegionsToSpans(st);
    // The regions must fit the token spans before their texts are replaced, and their boundaries
    // are looked for only in the replaced text.
    if (rc_Ok(rc)) rc = punctuationPass(st);
    if (rc_Ok(rc)) rc = boundaryPass(st);
    if (rc_Ok(rc) && pObj->dataVersion == 1)
        rc = langmap_ExpandLanguageTags(pHead->pContext, st.hDb, st.hLkp, reinterpret_cast<const char *>(st.work.data()),
                                        static_cast<uint32_t>(st.work.size()));
    int64_t removed = 0;
    if (rc_Ok(rc)) rc = normaliseSeparators(st, &removed);
    if (rc_Failed(rc)) return rc;
    // The shift now covers both the substitutions and the removed separators.
    st.shift = static_cast<int32_t>(st.shift - removed);
    // The unsigned sum wraps as needed for a negative shift: 100 with a shift of -3 gives 97.
    rc = pDepes->pfSetValue(st.pDepes->hObject.pObj, st.pDepes->hObject.tag,
                            cellB + static_cast<uint32_t>(st.shift), 0);
    if (rc_Failed(rc)) return rc;
    // The NUL is added only now, so that the passes above never see it as part of the text; the
    // written count includes it.
    if (!st.work.push(0)) return noMemory(st);
    trace(st, "Space normalization: %s", reinterpret_cast<const char *>(st.work.data()));
    uint16_t written = 0;
    rc = st.db.pOps->pfWriteField(st.db.pObj, st.db.tag, st.sentenceId, LD_SE_TEXT,
                                  static_cast<uint16_t>(st.work.size()), st.work.data(), &written);
    if (rc_Ok(rc)) rc = deleteDictTokens(st);
    return rc;
}

// The same function fills two of the three steps, so the flag is read again when the later step
// runs.
constexpr FeModuleSteps kSteps = {readFlag, nullptr, readFlag};

// The size is that of PuncObject, which leaves room for the flag behind the common head.
constexpr const StageInterface &kInterface = kFeDatabaseStage<FeModule::PuncSpTn, kSteps, sizeof(PuncObject), process>;

}  // namespace

ResultCode fe_puncsptn_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return fe_GetInterface(info(), &kInterface.common, version, ppIface);
}

}  // namespace nlex
