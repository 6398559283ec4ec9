// The abbreviation stage: dictionary candidates at every word start of a
// region, each "tn" value checked by domain, case, punctuation, context
// and priority, TOKEN_DCT records for the accepted ones, then the clean-up
// walk that leaves only user, case-gender and non-overlapping normalised
// tokens.
#include "fe/fe_abbrtn.h"

#include <cstdarg>
#include <cstring>

#include "fe/depes_interface.h"
#include "fe/fe_frame.h"
#include "fe/fe_sentence.h"
#include "fe/fe_words.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/log.h"

namespace nlex {

namespace {

// The stage copies the sentence's token records into an array, walks it for user records and
// treats the text range of each as a region whose tag names the domain. Every region token not yet
// covered by an accepted form gives lookup keys, and each key's values are checked until one
// winner is left, which becomes a new record in front of the token. New records go into the
// database only, never into the array, so the final clean-up reads the chain again to see them.
// One Stage value carries the interfaces, the text, the array and the two context layers through
// all calls. The clean-up has to come last, because the lookups use the ids of tokens that it
// deletes.
constexpr char kModuleName[] = "disambiguate_abbreviations";
constexpr char kTnDict[] = "tn";
constexpr char kMultiwordDict[] = "femwtn";
constexpr size_t kMaxWord = 128;        // a longer word offers only its token
constexpr size_t kMaxMultiword = 255;   // bytes of a multi-word candidate
constexpr size_t kMaxTokenText = 127;   // bytes of a token's own text
constexpr uint32_t kMaxCount = 64;      // word counts from 64 on are ignored
constexpr size_t kMaxCounts = 64;
constexpr int kContextWords = 4;
// Counts the '~' padding of both layers together over one context window. A window that needs more
// refuses the value without running the rules.
constexpr size_t kMaxFillers = 20;
// Stands on both sides of the expansion in both layers. The rules accept a value by leaving none
// of these marks in output layer 0.
constexpr uint8_t kContextMark = 0x15;
constexpr uint8_t kFiller = '~';
constexpr size_t kFieldCount = 6;

const FeModuleInfo &info() { return fe_ModuleInfo(FeModule::AbbrTn); }

// An underscore parts words just as a blank does, both for the word ends here and for the context
// window.
bool isSeparator(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '_'; }

bool isLower(uint8_t c) {
    return (c >= 'a' && c <= 'z') || c == 0x80 || c == 0x8E || c == 0x8F || c == 0x90 || c == 0x92 || c == 0x99 ||
           c == 0x9A || c == 0xA5;
}

// Relies on the numeric order of the token types: whatever is at or below TOKEN_WSPACE is deleted
// by cleanUp, so a new type given a value in that range would be deleted too.
bool isBasic(uint32_t type) { return type <= TOKEN_WSPACE; }

// One token record of the sentence as it stood when the stage began.
struct Tok {
    uint16_t id;
    uint32_t type;
    uint16_t from;
    uint16_t to;
};

// A slice of a value string, not closed by a NUL, so only `length` tells where it ends. It stays
// usable only as long as the string it points into.
struct Field {
    const char *p;
    size_t length;
};

// Owns nothing: the text, the token array and the layers belong to process, which sets the
// pointers before the lookups begin.
struct Stage {
    FeObjectHead *pHead;
    FeDb db;
    const uint8_t *pText;
    uint16_t length;
    const DctLkpInterface *pLkp;
    HandlePair hLkp;
    const FeSharedObject *pDepes;
    const Tok *pToks;
    size_t tokCount;
    // Scratch layers shared by all candidates; contextCheck clears both before it builds a window.
    FeText *pLayer0;
    FeText *pLayer1;
};

Logger *logger(const Stage &st) { return st.pHead->pContext->pLogger; }

// The level is tested before any formatting, so a trace costs little when detail logging is off.
// The attribute lets the compiler check the arguments against the format.
__attribute__((format(printf, 2, 3))) void trace(const Stage &st, const char *pFormat, ...) {
    if (log_GetLevel(logger(st)) < kLogLevelDetail) return;
    va_list args;
    va_start(args, pFormat);
    log_DiagnosticV(logger(st), info().pLogTag, kLogLevelDetail, 0, pFormat, args);
    va_end(args);
}

bool isPunct(const Stage &st, uint8_t c) { return st.pLkp->pfIsPunctuation(st.hLkp.pObj, st.hLkp.tag, c) != 0; }

// The written form without its leading and trailing punctuation.
void trimPunct(const Stage &st, const uint8_t *p, size_t length, size_t *pFrom, size_t *pTo) {
    // A form of nothing but punctuation gives the empty range length..length, since the first loop
    // runs to the end. Where brackets and dots are punctuation, "(Dr.)" gives 1 and 3.
    size_t a = 0;
    size_t b = length;
    while (a < b && isPunct(st, p[a])) ++a;
    while (b > a && isPunct(st, p[b - 1])) --b;
    *pFrom = a;
    *pTo = b;
}

// The fields of one "tn" value; anything after a sixth separator is ignored.
void splitFields(const char *pValue, uint8_t separator, Field *pFields) {
    // Fields that the value does not reach stay empty, which the checks read as "not given". With
    // '|' as separator, "Doctor||de" gives "Doctor", an empty field, "de" and three more empty
    // ones.
    for (size_t i = 0; i < kFieldCount; ++i) pFields[i] = Field{"", 0};
    const char *p = pValue;
    for (size_t i = 0; i < kFieldCount; ++i) {
        const char *pStart = p;
        while (*p != '\0' && static_cast<uint8_t>(*p) != separator) ++p;
        pFields[i] = Field{pStart, static_cast<size_t>(p - pStart)};
        // Stops on the NUL before the step over the separator, which would otherwise carry p past
        // the end of the string.
        if (*p == '\0') break;
        ++p;
    }
}

// An empty list admits every domain, while an empty domain passes only with an empty list. Items
// are parted by commas and compared byte for byte.
bool domainAllowed(const Field &domains, const char *pDomain) {
    if (domains.length == 0) return true;
    const size_t n = std::strlen(pDomain);
    if (n == 0 || n > domains.length) return false;
    // The first occurrence must be a whole item.
    for (size_t at = 0; at + n <= domains.length; ++at) {
        if (std::memcmp(domains.p + at, pDomain, n) != 0) continue;
        const bool startsItem = at == 0 || domains.p[at - 1] == ',';
        const bool endsItem = at + n == domains.length || domains.p[at + n] == ',';
        return startsItem && endsItem;
    }
    return false;
}

// Without a reference the written form may hold no lower-case byte. With one, both are compared
// exactly but for punctuation at their ends: reference "Dr." admits "Dr" and "Dr." but not "DR.",
// if the dot is punctuation.
bool caseValid(const Stage &st, const uint8_t *pWritten, size_t length, const Field &ref) {
    if (ref.length == 0) {
        for (size_t i = 0; i < length; ++i)
            if (isLower(pWritten[i])) return false;
        return true;
    }
    size_t a = 0, b = 0;
    trimPunct(st, pWritten, length, &a, &b);
    const auto *pRef = reinterpret_cast<const uint8_t *>(ref.p);
    size_t r = 0;
    while (r < ref.length && isPunct(st, pRef[r])) ++r;
    // The length test comes first because it keeps the comparison inside the reference. What the
    // reference has beyond the match may only be punctuation.
    if (ref.length - r < b - a || std::memcmp(pRef + r, pWritten + a, b - a) != 0) return false;
    for (r += b - a; r < ref.length; ++r)
        if (!isPunct(st, pRef[r])) return false;
    return true;
}

// Compares one byte: the first of the trailing punctuation, or the last byte when there is none.
// With an empty reference "etc.)" passes, as its run ".)" starts with the wanted dot, and "etc"
// fails, as 'c' is compared with the dot.
bool punctValid(const Stage &st, const uint8_t *pWritten, size_t length, const Field &ref) {
    if (length == 0) return false;
    size_t k = length;
    while (k > 0 && isPunct(st, pWritten[k - 1])) --k;
    if (k == length) k = length - 1;
    const uint8_t wanted = ref.length == 0 ? '.' : static_cast<uint8_t>(ref.p[ref.length - 1]);
    return pWritten[k] == wanted;
}

// Appends to both context layers, padding the shorter with '~'.
ResultCode alignLayers(const Stage &st, size_t *pFillers) {
    // Byte n of one layer must describe byte n of the other, so this has to run after each pair of
    // appends whose lengths can differ. The padding goes to the end of the shorter layer and is
    // added to the caller's total.
    FeText &l0 = *st.pLayer0;
    FeText &l1 = *st.pLayer1;
    ResultCode rc = kOk;
    if (l0.length() < l1.length()) {
        *pFillers += l1.length() - l0.length();
        rc = l0.fill(kFiller, l1.length() - l0.length());
    } else if (l1.length() < l0.length()) {
        *pFillers += l0.length() - l1.length();
        rc = l1.fill(kFiller, l0.length() - l1.length());
    }
    return rc;
}

// The window of four words on each side of the candidate at p.
void contextWindow(const Stage &st, size_t p, size_t *pStart, size_t *pEnd) {
    const uint8_t *s = st.pText;
    // Counts word starts backwards, and a start at p itself is the first of the four. In "a b c d
    // e" with p at "e" (8), the starts 8, 6, 4 and 2 are counted and the window begins at "b".
    // With fewer starts it begins at 0.
    int seen = 0;
    size_t start = 0;
    for (size_t i = p; i > 0; --i) {
        if (isSeparator(s[i - 1]) && !isSeparator(s[i]) && ++seen == kContextWords) {
            start = i;
            break;
        }
    }
    seen = 0;
    // Counts word ends forwards, the end of the word at p being the first. From p = 0 in "a b c d
    // e" the ends are 1, 3, 5 and 7, so the window stops after "d". With fewer ends it runs to the
    // end of the text.
    size_t stop = st.length;
    for (size_t j = p + 1; j < st.length; ++j) {
        if (!isSeparator(s[j - 1]) && isSeparator(s[j]) && ++seen == kContextWords) {
            stop = j;
            break;
        }
    }
    *pStart = start;
    *pEnd = stop;
}

// The depes check of a candidate's value; *pAccept true when the module
// leaves no context mark in its output layer 0.
ResultCode contextCheck(const Stage &st, const char *pDomain, size_t p, size_t length, uint16_t recId,
                        const Field &expansion, const Field &layer1, bool *pAccept) {
    *pAccept = false;
    size_t wStart = 0, wEnd = 0;
    contextWindow(st, p, &wStart, &wEnd);
    FeText &l0 = *st.pLayer0;
    FeText &l1 = *st.pLayer1;
    l0.clear();
    l1.clear();
    const uint8_t *s = st.pText;
    size_t a = 0, b = 0;
    trimPunct(st, s + p, length, &a, &b);
    // From here a and b are text positions of the trimmed form; the punctuation around it stays in
    // the window as ordinary context.
    a += p;
    b += p;
    // Everything before cur is already in the layers. Each branch below copies the text from cur
    // up to its own token and then moves cur on, so no byte of the text goes in twice.
    size_t cur = wStart;
    size_t fillers = 0;
    ResultCode rc = kOk;
    for (size_t i = 0; rc_Ok(rc) && i < st.tokCount; ++i) {
        const Tok &t = st.pToks[i];
        // The candidate is put in when the walk reaches the record it was offered for. In place of
        // the written form the layers get mark, expansion, mark and mark, second field, mark,
        // padded to one length before the closing mark so that the marks stand opposite each
        // other.
        if (t.id == recId) {
            if (cur < a) {
                rc = l0.append(s + cur, a - cur);
                if (rc_Ok(rc)) rc = l1.fill(' ', a - cur);
                cur = a;
            }
            if (rc_Ok(rc)) rc = l0.push(kContextMark);
            if (rc_Ok(rc)) rc = l0.append(reinterpret_cast<const uint8_t *>(expansion.p), expansion.length);
            if (rc_Ok(rc)) rc = l1.push(kContextMark);
            if (rc_Ok(rc)) rc = l1.append(reinterpret_cast<const uint8_t *>(layer1.p), layer1.length);
            if (rc_Ok(rc)) rc = alignLayers(st, &fillers);
            if (rc_Ok(rc)) rc = l0.push(kContextMark);
            if (rc_Ok(rc)) rc = l1.push(kContextMark);
            if (b > cur) cur = b;
        } else if (t.type == TOKEN_INT_TN && t.from >= wStart && t.from >= cur && t.to <= wEnd &&
                   (t.to <= a || t.from >= b)) {
            // A token normalised earlier keeps its text in layer 0 and shows its tag in layer 1.
            // It qualifies only if it lies wholly in the window and clear of the trimmed
            // candidate.
            FeTextRef tag{};
            rc = fe_ReadTextOr(st.db, t.id, LD_T_TNTAG, &tag);
            if (rc_Ok(rc)) rc = l0.append(s + cur, t.to - cur);
            if (rc_Ok(rc)) rc = l1.fill(' ', t.from - cur);
            // The first and last byte of the tag are left out. A tag of 6 bytes over a text of 5
            // puts 4 bytes into layer 1, and alignLayers then adds one filler.
            if (rc_Ok(rc) && tag.length > 2) rc = l1.append(tag.pText + 1, tag.length - 2u);
            if (rc_Ok(rc)) rc = alignLayers(st, &fillers);
            cur = t.to;
        }
    }
    if (rc_Ok(rc) && cur < wEnd) {
        rc = l0.append(s + cur, wEnd - cur);
        if (rc_Ok(rc)) rc = l1.fill(' ', wEnd - cur);
    }
    if (rc_Failed(rc)) return rc;
    // Returns success with *pAccept still false, so the caller goes on to the next value instead
    // of ending the stage.
    if (fillers > kMaxFillers) return kOk;

    const DepesInterface *pDepes = fe_depes_AsInterface(st.pDepes->pIface);
    void *pObj = st.pDepes->hObject.pObj;
    const uint32_t tag = st.pDepes->hObject.tag;
    fe_DumpLayer(info(), st.pHead, kModuleName, 'L', 1, l0.data(), l0.length());
    fe_DumpLayer(info(), st.pHead, kModuleName, 'L', 2, l1.data(), l1.length());
    // Both layers must be set before the module runs, and the output can be read only after it.
    rc = pDepes->pfSetLayer(pObj, tag, 0, l0.data(), l0.length());
    if (rc_Ok(rc)) rc = pDepes->pfSetLayer(pObj, tag, 1, l1.data(), l1.length());
    if (rc_Ok(rc)) rc = fe_ExecDepesModule(info(), st.pHead, *st.pDepes, kModuleName, pDomain);
    uint8_t *pOut = nullptr;
    uint16_t outLength = 0;
    // A run that yields no layer counts as acceptance, since there is no mark to find; a failed
    // call is an error and not a refusal.
    if (rc_Ok(rc)) rc = pDepes->pfGetLayer(pObj, tag, 0, &pOut, &outLength);
    if (rc_Failed(rc)) return rc;
    fe_DumpLayer(info(), st.pHead, kModuleName, 'O', 1, pOut, outLength);
    *pAccept = pOut == nullptr || std::memchr(pOut, kContextMark, outLength) == nullptr;
    return kOk;
}

// Returns false only for an empty field. Reading stops at the first byte that is no digit, so
// "12a" gives 12 and a lone sign gives 0.
bool parsePriority(const Field &f, int64_t *pValue) {
    if (f.length == 0) return false;
    size_t i = 0;
    bool negative = false;
    if (f.p[0] == '-' || f.p[0] == '+') {
        negative = f.p[0] == '-';
        ++i;
    }
    int64_t v = 0;
    for (; i < f.length && f.p[i] >= '0' && f.p[i] <= '9'; ++i) {
        v = v * 10 + (f.p[i] - '0');
        // Clamping after each digit keeps the next multiplication by ten well inside 64 bits,
        // however long the field is.
        if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
    }
    *pValue = negative ? -v : v;
    return true;
}

// Offers one candidate: key, written form at p, before the record `recId`.
// *pConsumed moves past the written form when a record was made.
ResultCode offer(const Stage &st, const char *pDomain, const char *pKey, size_t p, size_t length, uint16_t recId,
                 int64_t *pConsumed) {
    trace(st, "TN look up %s", pKey);
    char **ppValues = nullptr;
    // Goes in as the request for all values and comes back as the number found.
    uint16_t count = kDctLkpAllValues;
    uint8_t separator = 0;
    ResultCode rc = st.pLkp->pfLookup(st.hLkp.pObj, st.hLkp.tag, kTnDict, pKey, &ppValues, &count, &separator);
    if (rc_Failed(rc) || count == 0) return rc;
    if (ppValues == nullptr) return fe_InvalidArg(info(), st.pHead, "tn values", recId);

    // The context check's depes run may look words up through the same
    // lexicon and so replace the value list: every value is copied first,
    // one after the other with its NUL.
    FeText values(info(), st.pHead);
    for (uint16_t i = 0; i < count; ++i) {
        if (ppValues[i] == nullptr) return fe_InvalidArg(info(), st.pHead, "tn value", i);
        rc = values.append(reinterpret_cast<const uint8_t *>(ppValues[i]), std::strlen(ppValues[i]) + 1);
        if (rc_Failed(rc)) return rc;
    }

    const uint8_t *pWritten = st.pText + p;
    // Starting at 1 means that a value with priority 0 or below is refused even when it is the
    // only one. A value without a priority skips the comparison and leaves this unchanged.
    int64_t best = 1;
    uint32_t valid = 0;
    Field chosen{"", 0};
    bool chosenContext = false;
    size_t offset = 0;
    // The second valid value that does not outrank the first ends the loop, so values after it are
    // not looked at.
    for (uint16_t i = 0; i < count && valid < 2; ++i) {
        const char *pValue = values.chars() + offset;
        offset += std::strlen(pValue) + 1;
        Field f[kFieldCount];
        splitFields(pValue, separator, f);
        trace(st, "TN Validating %s", pValue);
        if (!domainAllowed(f[2], pDomain)) {
            trace(st, "TN Domain validation not OK");
            continue;
        }
        // The code picks the checks: 1 case, 2 context, 3 punctuation, 4 case and context, 5 case
        // and punctuation, 6 punctuation and context, 7 all three. An empty, longer or other code
        // leaves only domain and priority, and 8 is refused outright.
        const char code = f[4].length == 1 ? f[4].p[0] : '\0';
        if (code == '8') {
            trace(st, "TN expansion only valid within regexps");
            continue;
        }
        if ((code == '1' || code == '4' || code == '5' || code == '7') && !caseValid(st, pWritten, length, f[3])) {
            trace(st, "TN Case validation not OK");
            continue;
        }
        if ((code == '3' || code == '5' || code == '6' || code == '7') && !punctValid(st, pWritten, length, f[3])) {
            trace(st, f[3].length == 0 ? "TN Punctuation validation not OK" : "Punctuation validation not OK");
            continue;
        }
        const bool context = code == '2' || code == '4' || code == '6' || code == '7';
        if (context) {
            bool accept = false;
            // A refusal moves on to the next value, but a failed run ends the whole offer.
            rc = contextCheck(st, pDomain, p, length, recId, f[0], f[1], &accept);
            if (rc_Failed(rc)) return rc;
            if (!accept) {
                trace(st, "Context validation not OK");
                continue;
            }
        }
        int64_t priority = 0;
        if (parsePriority(f[5], &priority)) {
            if (priority < best) {
                trace(st, "Lower priority than previous valid normalizations");
                continue;
            }
            if (priority > best) {
                if (valid > 0) trace(st, "Higher priority than previous valid normalizations");
                best = priority;
                // A higher priority discards the values counted so far: priorities 1 and then 2
                // leave one valid value, the second, while 2 and then 2 leave two and so no
                // record.
                valid = 0;
            }
        }
        ++valid;
        chosen = f[0];
        chosenContext = context;
    }
    if (valid != 1) {
        if (valid > 1) trace(st, "Multiple valid lookups => no normalization");
        return kOk;
    }

    *pConsumed = static_cast<int64_t>(p + length);
    size_t from = p;
    size_t to = p + length;
    // The record covers the punctuation only when the key equals the written form byte for byte
    // and no context check was made. At 10, "Dr." found by its own spelling gives 10 to 13, and
    // found by another key 10 to 12, if the dot is punctuation.
    if (chosenContext || std::strlen(pKey) != length || std::memcmp(pKey, pWritten, length) != 0) {
        size_t a = 0, b = 0;
        trimPunct(st, pWritten, length, &a, &b);
        from = p + a;
        to = p + b;
    }
    // The written form lies inside the sentence without a NUL of its own; this copy serves the
    // trace.
    FeText written(info(), st.pHead);
    rc = written.assign(pWritten, length);
    if (rc_Failed(rc)) return rc;
    trace(st, "Creating TN DCT token record for %s", written.chars());
    uint16_t created = 0;
    rc = st.db.pOps->pfCreatePrev(st.db.pObj, st.db.tag, recId, &created);
    const uint32_t type = TOKEN_DCT;
    uint16_t n = 0;
    if (rc_Ok(rc)) rc = st.db.pOps->pfWriteField(st.db.pObj, st.db.tag, created, LD_T_TYPE, 1, &type, &n);
    // The narrowing loses nothing, since both positions lie within the text, whose length is
    // itself 16 bits.
    const auto from16 = static_cast<uint16_t>(from);
    const auto to16 = static_cast<uint16_t>(to);
    if (rc_Ok(rc)) rc = fe_WriteU16(st.db, created, LD_T_FROMPOS, from16);
    if (rc_Ok(rc)) rc = fe_WriteU16(st.db, created, LD_T_TOPOS, to16);
    if (rc_Ok(rc))
        rc = fe_WriteText(info(), st.pHead, st.db, created, LD_T_NORM, reinterpret_cast<const uint8_t *>(chosen.p),
                          chosen.length);
    return rc;
}

// The end of the n-th word from p, or 0 when the text has fewer words or
// they pass the multi-word limit.
size_t endOfWords(const Stage &st, size_t p, uint32_t n) {
    // Counts on to the end of the text, not just of the region. For "e. g. x" and two words it
    // returns 5. As n is at least 1, a real end is above 0, which leaves 0 free to mean "none".
    size_t at = p;
    for (uint32_t w = 0; w < n; ++w) {
        while (at < st.length && isSeparator(st.pText[at])) ++at;
        if (at >= st.length) return 0;
        while (at < st.length && !isSeparator(st.pText[at])) ++at;
    }
    return at - p > kMaxMultiword ? 0 : at;
}

// The word counts of "femwtn" for the word, longest first.
ResultCode multiwordCounts(const Stage &st, const uint8_t *pWord, size_t length, uint32_t *pCounts,
                           size_t *pCount) {
    *pCount = 0;
    // The lookup takes a writable string closed by a NUL, so the word is copied out of the
    // sentence.
    FeText key(info(), st.pHead);
    ResultCode rc = key.assign(pWord, length);
    if (rc_Failed(rc)) return rc;
    char **ppValues = nullptr;
    uint16_t count = 0;
    rc = st.pLkp->pfLookupMultiword(st.hLkp.pObj, st.hLkp.tag, reinterpret_cast<char *>(key.mutableData()),
                                    kMultiwordDict, &ppValues, &count);
    if (rc_Failed(rc) || ppValues == nullptr) return rc;
    for (uint16_t i = 0; i < count && *pCount < kMaxCounts; ++i) {
        const char *pValue = ppValues[i];
        if (pValue == nullptr) continue;
        uint32_t n = 0;
        bool digits = false;
        // Stops as soon as n reaches 64, which keeps n below 640 whatever the value holds: "6400"
        // is read as 6, then 64, and is ignored below. Text after the digits does not matter.
        for (; *pValue >= '0' && *pValue <= '9' && n < kMaxCount; ++pValue) {
            n = n * 10 + static_cast<uint32_t>(*pValue - '0');
            digits = true;
        }
        if (!digits || n == 0 || n >= kMaxCount) continue;
        // Insertion keeps the list sorted, longest first.
        size_t at = *pCount;
        // Equal counts stay side by side, as only smaller ones move. Values 2, 4 and 3 end as 4,
        // 3, 2, so the longest form is tried first.
        while (at > 0 && pCounts[at - 1] < n) {
            pCounts[at] = pCounts[at - 1];
            --at;
        }
        pCounts[at] = n;
        ++*pCount;
    }
    return kOk;
}

// Canonical form of `length` bytes in `out` by the word or token rule.
ResultCode canonical(const Stage &st, const char *pDomain, const uint8_t *p, size_t length, bool word, FeText &out) {
    // The conversion rewrites the copy in place as a plain C string, so callers take the result
    // through chars() and its NUL rather than through length().
    ResultCode rc = out.assign(p, length);
    if (rc_Failed(rc)) return rc;
    char *pBuffer = reinterpret_cast<char *>(out.mutableData());
    return word ? st.pLkp->pfConvertToCanonicalWord(st.hLkp.pObj, st.hLkp.tag, pDomain, pBuffer)
                : st.pLkp->pfConvertToCanonicalToken(st.hLkp.pObj, st.hLkp.tag, pDomain, pBuffer);
}

// Measures with strlen, because the in-place conversion may have moved the NUL.
bool sameAs(const FeText &t, const uint8_t *p, size_t length) {
    return std::strlen(t.chars()) == length && std::memcmp(t.data(), p, length) == 0;
}

// The tries of the token `k` of the region (previous and next region
// tokens given, -1 for none).
ResultCode tryToken(const Stage &st, const char *pDomain, size_t k, const Tok *pPrev, const Tok *pNext,
                    int64_t *pConsumed) {
    const Tok &t = st.pToks[k];
    const size_t p = t.from;
    // Reads *pConsumed afresh at each call. An accepted offer moves it to the end of the form, and
    // that one change stops all later tries for this token.
    const auto beyond = [&]() { return static_cast<int64_t>(p) > *pConsumed; };
    FeText text(info(), st.pHead);
    FeText canonWord(info(), st.pHead);
    bool haveCanonWord = false;
    ResultCode rc = kOk;
    // A word is tried only from its first token, so in a word of several tokens the later ones
    // reach just the token try at the end.
    const bool wordStart = t.type != TOKEN_WSPACE && (pPrev == nullptr || pPrev->type == TOKEN_WSPACE);
    if (wordStart) {
        size_t end = p;
        while (end < st.length && !isSeparator(st.pText[end])) ++end;
        const size_t wordLength = end - p;
        if (wordLength > 0 && wordLength <= kMaxWord) {
            uint32_t counts[kMaxCounts];
            size_t countN = 0;
            rc = multiwordCounts(st, st.pText + p, wordLength, counts, &countN);
            // Goes from the longest form to the shortest and stops at the first that makes a
            // record, so a form of three words wins over one of two. A count with too few words
            // left is skipped.
            for (size_t i = 0; rc_Ok(rc) && i < countN && beyond(); ++i) {
                const size_t stop = endOfWords(st, p, counts[i]);
                if (stop == 0) continue;
                rc = canonical(st, pDomain, st.pText + p, stop - p, true, text);
                if (rc_Ok(rc)) rc = offer(st, pDomain, text.chars(), p, stop - p, t.id, pConsumed);
            }
            // The word as written goes before its canonical form, so an exact entry that yields a
            // record wins.
            if (rc_Ok(rc) && beyond()) {
                rc = text.assign(st.pText + p, wordLength);
                if (rc_Ok(rc)) rc = offer(st, pDomain, text.chars(), p, wordLength, t.id, pConsumed);
            }
            if (rc_Ok(rc) && beyond()) {
                rc = canonical(st, pDomain, st.pText + p, wordLength, true, canonWord);
                haveCanonWord = rc_Ok(rc);
                // A canonical form equal to the written word would only repeat the lookup just
                // made.
                if (rc_Ok(rc) && !sameAs(canonWord, st.pText + p, wordLength))
                    rc = offer(st, pDomain, canonWord.chars(), p, wordLength, t.id, pConsumed);
            }
        }
    }
    if (rc_Failed(rc) || !beyond() || t.type != TOKEN_ALPHA) return rc;
    const bool partOfWord = (pPrev != nullptr && pPrev->type != TOKEN_WSPACE) ||
                            (pNext != nullptr && pNext->type != TOKEN_WSPACE);
    // A token that stands alone between blanks or region edges is the whole word, which the tries
    // above have dealt with.
    if (!partOfWord) return kOk;
    size_t tokenLength = static_cast<size_t>(t.to - t.from);
    // A longer token is looked up by its first 127 bytes, and a record made from it covers no more
    // than those.
    if (tokenLength > kMaxTokenText) tokenLength = kMaxTokenText;
    rc = canonical(st, pDomain, st.pText + p, tokenLength, false, text);
    if (rc_Failed(rc)) return rc;
    if (haveCanonWord && std::strcmp(text.chars(), canonWord.chars()) == 0) return kOk;
    return offer(st, pDomain, text.chars(), p, tokenLength, t.id, pConsumed);
}

// User and case-gender records lie over the text and are not pieces of it, so they are neither
// tried nor taken as neighbours.
bool isWordToken(uint32_t type) { return type != TOKEN_USER_TN && type != TOKEN_CASEGENDER; }

// Processes the region (F, T, tag) of the user record `head`; *pNext is the
// index at which the walk over the chain goes on.
ResultCode processRegion(const Stage &st, size_t head, const char *pDomain, size_t *pNext) {
    const uint16_t from = st.pToks[head].from;
    const uint16_t to = st.pToks[head].to;
    // The region's tokens begin at the first record that reaches its start,
    // which may stand before the user record.
    size_t first = 0;
    while (first < st.tokCount && st.pToks[first].from < from) ++first;
    size_t k = first;
    while (k < st.tokCount && !isWordToken(st.pToks[k].type)) ++k;
    // A chain without any word token from the region's start on is an error that ends the stage,
    // not an empty region.
    if (k == st.tokCount) {
        log_Error(logger(st), info().pLogTag, kMsgAbbrTnOnlyUserTokens, nullptr);
        return kAbbrTnErrOnlyUserTokens;
    }
    // One below the start, so that a token at the very start passes the strict comparison. It is
    // signed because a region at 0 needs -1.
    int64_t consumed = static_cast<int64_t>(from) - 1;
    const Tok *pPrev = nullptr;
    ResultCode rc = kOk;
    // Where this index stops is where the walk over the chain goes on, but at least one past the
    // user record, so the walk moves forward even for an empty region. User records passed on the
    // way open no region of their own.
    size_t stop = k;
    // Ends at the first record that starts at or after the region's end, and so depends on the
    // chain being in text order.
    for (; stop < st.tokCount && st.pToks[stop].from < to; ++stop) {
        const Tok &t = st.pToks[stop];
        if (!isWordToken(t.type)) continue;
        const Tok *pNextTok = nullptr;
        for (size_t j = stop + 1; j < st.tokCount && pNextTok == nullptr; ++j)
            if (isWordToken(st.pToks[j].type)) pNextTok = &st.pToks[j];
        // A neighbour outside the region counts as none, which makes the region's end a word edge
        // for tryToken.
        if (pNextTok != nullptr && pNextTok->from >= to) pNextTok = nullptr;
        if (static_cast<int64_t>(t.from) > consumed) rc = tryToken(st, pDomain, stop, pPrev, pNextTok, &consumed);
        if (rc_Failed(rc)) return rc;
        // Also set for tokens that an accepted form covers, so the next token still sees its true
        // neighbour.
        pPrev = &t;
    }
    *pNext = stop > head ? stop : head + 1;
    return kOk;
}

// The first three names must match in full and case, while "spell" is enough anywhere in the tag:
// "phone" is looked up, "xspell" is not.
bool regionLookedUp(const FeTextRef &tag) {
    const auto *p = reinterpret_cast<const char *>(tag.pText);
    const size_t n = tag.length;
    const auto is = [&](const char *pName) { return std::strlen(pName) == n && std::memcmp(p, pName, n) == 0; };
    if (is("phon") || is("raw") || is("RAW")) return false;
    for (size_t i = 0; i + 5 <= n; ++i)
        if (std::memcmp(p + i, "spell", 5) == 0) return false;
    return true;
}

ResultCode collect(const Stage &st, uint16_t sentenceId, FeList<Tok> &toks) {
    uint16_t id = 0;
    ResultCode rc = st.db.pOps->pfFindChild(st.db.pObj, st.db.tag, LD_TOKEN_REC, sentenceId, &id);
    for (; rc_Ok(rc) && id != 0; rc = st.db.pOps->pfNext(st.db.pObj, st.db.tag, id, &id)) {
        Tok t{id, 0, 0, 0};
        rc = fe_ReadU32(st.db, id, LD_T_TYPE, &t.type);
        if (rc_Ok(rc)) rc = fe_ReadU16(st.db, id, LD_T_FROMPOS, &t.from);
        if (rc_Ok(rc)) rc = fe_ReadU16(st.db, id, LD_T_TOPOS, &t.to);
        if (rc_Failed(rc)) return rc;
        // The later code indexes the text with these positions without checking them again, so a
        // reversed token or one past the end stops the stage here.
        if (t.from > t.to || t.to > st.length) return fe_InvalidArg(info(), st.pHead, "token", id);
        rc = toks.push(t);
        if (rc_Failed(rc)) return rc;
    }
    return rc;
}

ResultCode lookUpRegions(Stage &st) {
    size_t i = 0;
    while (i < st.tokCount) {
        const Tok &t = st.pToks[i];
        if (t.type != TOKEN_USER_TN) {
            ++i;
            continue;
        }
        FeTextRef tag{};
        ResultCode rc = fe_ReadTextOr(st.db, t.id, LD_T_TNTAG, &tag);
        if (rc_Failed(rc)) return rc;
        if (!regionLookedUp(tag)) {
            ++i;
            continue;
        }
        FeText domain(info(), st.pHead);
        // The copy closes the tag with a NUL, which the domain needs for strlen and for the
        // lexicon and depes calls.
        rc = domain.assign(tag.pText, tag.length);
        // processRegion itself moves i forward, so this path has no increment.
        if (rc_Ok(rc)) rc = processRegion(st, i, domain.chars(), &i);
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// Deletes the basic tokens and the normalised tokens that overlap one kept
// before them, unless they strictly cover it (then the earlier goes).
ResultCode cleanUp(const Stage &st, uint16_t sentenceId) {
    const FeDb &db = st.db;
    uint16_t id = 0;
    ResultCode rc = db.pOps->pfFindChild(db.pObj, db.tag, LD_TOKEN_REC, sentenceId, &id);
    // The last normalised token kept; id 0 means none yet. Each later one is compared with this
    // one alone.
    uint16_t keptId = 0, keptFrom = 0, keptTo = 0;
    while (rc_Ok(rc) && id != 0) {
        uint16_t next = 0;
        uint32_t type = 0;
        // The successor is fetched first, because the record may be deleted before the loop moves
        // on.
        rc = db.pOps->pfNext(db.pObj, db.tag, id, &next);
        if (rc_Ok(rc)) rc = fe_ReadU32(db, id, LD_T_TYPE, &type);
        if (rc_Failed(rc)) return rc;
        bool drop = isBasic(type);
        if (type == TOKEN_DCT || type == TOKEN_INT_TN) {
            uint16_t f = 0, t = 0;
            rc = fe_ReadU16(db, id, LD_T_FROMPOS, &f);
            if (rc_Ok(rc)) rc = fe_ReadU16(db, id, LD_T_TOPOS, &t);
            if (rc_Failed(rc)) return rc;
            // Ranges that only touch do not overlap. With 3 to 5 kept, 5 to 8 is kept as well, 3
            // to 8 replaces it, and 4 to 8 or a second 3 to 5 is dropped.
            if (keptId == 0 || f >= keptTo) {
                keptId = id;
            } else if (t >= keptTo && f <= keptFrom && !(f == keptFrom && t == keptTo)) {
                rc = db.pOps->pfDeleteRec(db.pObj, db.tag, keptId);
                if (rc_Failed(rc)) return rc;
                keptId = id;
            } else {
                drop = true;
            }
            // Holds when the current record was just kept in either way; a dropped one leaves the
            // range as it was.
            if (keptId == id) {
                keptFrom = f;
                keptTo = t;
            }
        }
        if (drop) rc = db.pOps->pfDeleteRec(db.pObj, db.tag, id);
        id = next;
    }
    return rc;
}

ResultCode process(FeObjectHead *pHead, void *pDb, uint32_t dbTag) {
    Stage st{};
    st.pHead = pHead;
    st.db = fe_Db(info(), pHead, pDb, dbTag);
    const FeSharedObject *pLkp = fe_Shared(info(), pHead, kFeDctLkp);
    st.pLkp = fe_dctlkp_AsInterface(pLkp->pIface);
    st.hLkp = pLkp->hObject;
    st.pDepes = fe_Shared(info(), pHead, kFeDepes);

    FeSentence sentence{};
    ResultCode rc = fe_ReadSentence(st.db, &sentence);
    // A sentence without text is no error: the stage returns with the token chain untouched.
    if (rc_Failed(rc) || sentence.pText == nullptr) return rc;
    st.pText = sentence.pText;
    // The text ends at its first NUL even when the stored length is greater; token positions are
    // checked against this shorter length.
    st.length = static_cast<uint16_t>(strnlen(reinterpret_cast<const char *>(sentence.pText), sentence.length));
    if (st.length == 0) return kOk;

    FeText layer0(info(), pHead);
    FeText layer1(info(), pHead);
    st.pLayer0 = &layer0;
    st.pLayer1 = &layer1;
    {
        // The list lives only in this block and st.pToks points into it, so cleanUp must not use
        // the array and reads the database instead.
        FeList<Tok> toks(info(), pHead);
        rc = collect(st, sentence.id, toks);
        if (rc_Failed(rc)) return rc;
        st.tokCount = toks.size();
        st.pToks = st.tokCount == 0 ? nullptr : &toks[0];
        rc = lookUpRegions(st);
        // A failure skips the clean-up, so the basic tokens and any records made so far stay in
        // the database.
        if (rc_Failed(rc)) return rc;
    }
    return cleanUp(st, sentence.id);
}

constexpr FeModuleSteps kSteps = {nullptr, nullptr, nullptr};

// The object is a bare head because nothing is kept between sentences: each call of process builds
// its own Stage on the stack.
constexpr const StageInterface &kInterface = kFeDatabaseStage<FeModule::AbbrTn, kSteps, sizeof(FeObjectHead), process>;

}  // namespace

ResultCode fe_abbrtn_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return fe_GetInterface(info(), &kInterface.common, version, ppIface);
}

}  // namespace nlex
