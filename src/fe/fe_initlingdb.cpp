// The stage "fe/fe_initlingdb": the sentence record, the basic tokens and
// one user text-normalisation token per marker-delimited span of the
// element's depes text.
#include "fe/fe_initlingdb.h"

#include <cstring>
#include <initializer_list>

#include "engine/lingdb.h"
#include "engine/synthstream.h"
#include "fe/fe_frame.h"
#include "lexicon/fe_dctlkp.h"
#include "pp/marker.h"
#include "runtime/log.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"
#include "runtime/wstr.h"

namespace nlex {

namespace {

const FeModuleInfo &info() { return fe_ModuleInfo(FeModule::InitLingDb); }

struct InitLingDb {
    FeObjectHead head;  // "LINGDB", "SYNTHSTREAM", "FE_DCTLKP"
    HandlePair hText;
    HandlePair hMarkers;
    uint8_t dataVersion;
};

constexpr WChar kNormalW[] = {'n', 'o', 'r', 'm', 'a', 'l', 0};
constexpr WChar kSpellW[] = {'s', 'p', 'e', 'l', 'l', 0};
constexpr WChar kEmptyW[] = {0};
constexpr char kPauseParam[] = "tnpausedur";
// Parameter names built from "tnpausedur" and a tag are at most this long.
constexpr size_t kMaxPauseName = 255;
// The types a language without "esctn" supports.
constexpr const char *kBuiltInTypes[] = {"normal", "sms", "address", "spell", "NOR", "SMS", "ADR"};

InitLingDb *objectOf(void *pObj, uint32_t tag, ResultCode *pRc) {
    return reinterpret_cast<InitLingDb *>(fe_CheckHandle(info(), pObj, tag, pRc));
}

const SynthStreamInterface *broker(const InitLingDb *s) {
    return synthstream_AsInterface(fe_Shared(info(), &s->head, kFeSynthStream)->pIface);
}

bool isTagMarker(uint32_t type) {
    return type == MARKER_SET_TN || type == MARKER_SET_SPELL_PAUSE || type == MARKER_SET_PHON ||
           type == MARKER_SET_LANG;
}

// The bytes a tag marker standing on them is moved over.
bool isBlank(uint8_t c) { return c == ' ' || c == '_' || c == '\t' || c == '\n' || c == '\r'; }

bool isNormal(const WChar *pText) { return wcs_Cmp(pText, kNormalW) == 0; }

// A NUL-terminated 8-bit text in a heap block that grows as needed.
class Text {
public:
    explicit Text(Heap *pHeap) : pHeap_(pHeap) {}
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    ~Text() {
        if (p_ != nullptr) heap_Free(pHeap_, p_);
    }

    const char *str() const { return p_ != nullptr ? p_ : ""; }
    size_t length() const { return length_; }
    bool empty() const { return length_ == 0; }
    bool equals(const char *pOther) const { return std::strcmp(str(), pOther) == 0; }

    void clear() {
        length_ = 0;
        if (p_ != nullptr) p_[0] = 0;
    }
    bool set(const char *pText, size_t n) {
        clear();
        return append(pText, n);
    }
    bool set(const char *pText) { return set(pText, std::strlen(pText)); }
    bool append(const char *pText, size_t n) {
        if (!reserve(length_ + n)) return false;
        std::memcpy(p_ + length_, pText, n);
        length_ += n;
        p_[length_] = 0;
        return true;
    }
    bool append(char c) { return append(&c, 1); }
    // Each unit's low byte, lower-cased (Windows-1252) when asked, units
    // whose low byte is a blank left out when asked.
    bool appendNarrowed(const WChar *pText, bool lower, bool dropBlanks) {
        for (; *pText != 0; ++pText) {
            auto c = static_cast<uint8_t>(*pText & 0xFF);
            if (dropBlanks && c == ' ') continue;
            if (lower) c = chr_ToLowerLatin1(c);
            if (!append(static_cast<char>(c))) return false;
        }
        return true;
    }
    // Every "_#_" becomes "#", in place.
    void collapsePauses() {
        size_t out = 0;
        for (size_t in = 0; in < length_;) {
            if (in + 3 <= length_ && std::memcmp(p_ + in, "_#_", 3) == 0) {
                p_[out++] = '#';
                in += 3;
            } else {
                p_[out++] = p_[in++];
            }
        }
        length_ = out;
        if (p_ != nullptr) p_[length_] = 0;
    }

private:
    // Room for `n` bytes and the NUL.
    bool reserve(size_t n) {
        if (n < capacity_) return true;
        if (n >= SIZE_MAX / 2) return false;
        size_t capacity = capacity_ == 0 ? 32 : capacity_;
        while (capacity <= n) capacity *= 2;
        auto *p = static_cast<char *>(heap_Realloc(pHeap_, p_, capacity));
        if (p == nullptr) return false;
        p_ = p;
        capacity_ = capacity;
        return true;
    }

    Heap *pHeap_;
    char *p_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
};

// Everything one Process call works with; the work memory goes with it.
struct Work {
    Work(InitLingDb *pStage, HandlePair hDb)
        : s(pStage),
          pCtx(pStage->head.pContext),
          ld(lingdb_Ops(fe_Shared(info(), &pStage->head, kFeLingDb)->pIface)),
          ss(broker(pStage)),
          lkp(*fe_Shared(info(), &pStage->head, kFeDctLkp)),
          db(hDb),
          tag(pCtx->pHeap),
          tagText(pCtx->pHeap),
          given(pCtx->pHeap),
          value(pCtx->pHeap),
          phon(pCtx->pHeap),
          norm(pCtx->pHeap),
          pause(pCtx->pHeap) {}
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;
    ~Work() {
        if (pCopy != nullptr) heap_Free(pCtx->pHeap, pCopy);
    }

    InitLingDb *s;
    const ServiceContext *pCtx;
    const LingDbInterface *ld;
    const SynthStreamInterface *ss;
    FeSharedObject lkp;
    HandlePair db;

    uint16_t sentence = 0;
    const uint8_t *pText = nullptr;
    uint32_t textLength = 0;  // without the NUL
    PpMarker *pCopy = nullptr;
    uint32_t markerCount = 0;
    uint32_t base = 0;
    uint16_t cursor = 0;  // where the next user-token walk begins

    const WChar *pType = kNormalW;
    const WChar *pLanguage = kNormalW;
    Text tag;       // the current span's tag
    Text tagText;   // the tag text being built
    Text given;     // a type as the marker gave it
    Text value;     // a "fecfg" value
    Text phon;      // the phonetic text of a phonetic span
    bool hasPhon = false;
    Text norm;   // the phonetic text as LD_T_NORM holds it
    Text pause;  // a pause duration being copied
};

Logger *logger(const Work &w) { return w.pCtx->pLogger; }

ResultCode noMemory(const Work &w) {
    log_Error(logger(w), info().pLogTag, kMsgInitLingDbNoMemory, nullptr);
    return kInitLingDbNoMemory;
}

ResultCode reported(const Work &w, uint32_t message, ResultCode rc) {
    if (rc_Failed(rc)) log_Error(logger(w), info().pLogTag, message, nullptr);
    return rc;
}

ResultCode writeField(const Work &w, uint16_t id, uint8_t field, uint16_t count, const void *pData) {
    uint16_t written = 0;
    return reported(w, kMsgInitLingDbWrite, w.ld->pfWriteField(w.db.pObj, w.db.tag, id, field, count, pData, &written));
}

// A text field with its NUL; a text too long for a 16-bit count is refused.
ResultCode writeText(const Work &w, uint16_t id, uint8_t field, const Text &text) {
    if (text.length() >= 0xFFFF) {
        log_Error(logger(w), info().pLogTag, kMsgInitLingDbInvalidArg, "%s%zu", "length", text.length());
        return kInitLingDbInvalidArg;
    }
    return writeField(w, id, field, static_cast<uint16_t>(text.length() + 1), text.str());
}

ResultCode writeEos(const Work &w, uint32_t eos) { return writeField(w, w.sentence, LD_SE_EOS, 1, &eos); }

// The first value of `pKey` in "fecfg" into `pOut`, cut at the separator
// when asked; *pFound 0 when the key is absent.
ResultCode lookupFecfg(const Work &w, const char *pKey, bool cut, Text *pOut, bool *pFound, uint8_t *pSeparator) {
    *pFound = false;
    const DctLkpInterface *pLkp = fe_dctlkp_AsInterface(w.lkp.pIface);
    char **ppValues = nullptr;
    uint16_t count = kDctLkpFirstValue;
    uint8_t separator = 0;
    const ResultCode rc =
        pLkp->pfLookup(w.lkp.hObject.pObj, w.lkp.hObject.tag, "fecfg", pKey, &ppValues, &count, &separator);
    if (rc_Failed(rc)) return rc;
    if (count == 0 || ppValues == nullptr || ppValues[0] == nullptr) return kOk;
    const char *pValue = ppValues[0];
    size_t n = std::strlen(pValue);
    if (cut && separator != 0) {
        const char *pSep = std::strchr(pValue, static_cast<char>(separator));
        if (pSep != nullptr) n = static_cast<size_t>(pSep - pValue);
    }
    if (!pOut->set(pValue, n)) return noMemory(w);
    *pFound = true;
    if (pSeparator != nullptr) *pSeparator = separator;
    return kOk;
}

// "tnpausedur" + from is copied to "tnpausedur" + to when it is set; a name
// that would pass 255 bytes is skipped.
ResultCode copyPause(Work &w, const char *pFrom, const char *pTo) {
    const size_t prefix = sizeof(kPauseParam) - 1;
    const size_t fromLength = std::strlen(pFrom);
    const size_t toLength = std::strlen(pTo);
    if (prefix + fromLength > kMaxPauseName || prefix + toLength > kMaxPauseName) return kOk;
    char fromName[kMaxPauseName + 1];
    char toName[kMaxPauseName + 1];
    std::memcpy(fromName, kPauseParam, prefix);
    std::memcpy(fromName + prefix, pFrom, fromLength + 1);
    std::memcpy(toName, kPauseParam, prefix);
    std::memcpy(toName + prefix, pTo, toLength + 1);
    const char *pValue = nullptr;
    if (rc_Failed(paramc_GetString(w.pCtx->pParams, fromName, &pValue)) || pValue == nullptr) return kOk;
    // The value lies in the container: a copy is stored.
    if (!w.pause.set(pValue)) return noMemory(w);
    return paramc_SetString(w.pCtx->pParams, toName, w.pause.str());
}

// The tag of a tag text: its "fecfg" value when it is a key (with the pause
// copied along), else the text itself.
ResultCode mapTag(Work &w, const Text &tagText) {
    bool found = false;
    ResultCode rc = lookupFecfg(w, tagText.str(), true, &w.value, &found, nullptr);
    if (rc_Failed(rc)) return rc;
    if (!found) return w.tag.set(tagText.str(), tagText.length()) ? kOk : noMemory(w);
    rc = copyPause(w, tagText.str(), w.value.str());
    if (rc_Failed(rc)) return rc;
    return w.tag.set(w.value.str(), w.value.length()) ? kOk : noMemory(w);
}

// Whether the type is one the language supports: a whole field of the
// first "esctn" value (fields end at '|' or the dictionary's separator), or
// without that key one of the built-in types.
ResultCode isSupported(Work &w, const Text &type, bool *pSupported) {
    *pSupported = false;
    bool found = false;
    uint8_t separator = 0;
    const ResultCode rc = lookupFecfg(w, "esctn", false, &w.value, &found, &separator);
    if (rc_Failed(rc)) return rc;
    if (!found) {
        for (const char *pBuiltIn : kBuiltInTypes)
            if (type.equals(pBuiltIn)) *pSupported = true;
        return kOk;
    }
    const char *pField = w.value.str();
    for (;;) {
        size_t n = 0;
        while (pField[n] != 0 && pField[n] != '|' && (separator == 0 || pField[n] != static_cast<char>(separator)))
            ++n;
        if (n == type.length() && std::memcmp(pField, type.str(), n) == 0) {
            *pSupported = true;
            return kOk;
        }
        if (pField[n] == 0) return kOk;
        pField += n + 1;
    }
}

// The tag text of the current type and language into w.tagText.
ResultCode buildTagText(Work &w) {
    Text &text = w.tagText;
    const bool normalLanguage = isNormal(w.pLanguage);
    if (isNormal(w.pType) && normalLanguage) return text.set("normal") ? kOk : noMemory(w);
    text.clear();
    if (!isNormal(w.pType)) {
        if (!text.appendNarrowed(w.pType, true, false)) return noMemory(w);
        if (w.s->dataVersion != 0 && !text.empty() && !text.equals("normal")) {
            bool found = false;
            ResultCode rc = lookupFecfg(w, text.str(), true, &w.value, &found, nullptr);
            if (rc_Failed(rc)) return rc;
            if (found) {
                if (wcs_Chr(w.pType, ':') != nullptr) {
                    w.given.clear();
                    if (!w.given.appendNarrowed(w.pType, false, false)) return noMemory(w);
                    log_Error(logger(w), info().pLogTag, kMsgInitLingDbBaseType, "%s%s%s%s", "OriginalTNType",
                              w.given.str(), "BaseTNType", w.value.str());
                }
                if (!text.set(w.value.str(), w.value.length())) return noMemory(w);
            }
        }
        bool supported = false;
        ResultCode rc = isSupported(w, text, &supported);
        if (rc_Failed(rc)) return rc;
        if (!supported) {
            log_Error(logger(w), info().pLogTag, kMsgInitLingDbTypeUnsupported, "%s%s", "TNType", text.str());
            if (!(normalLanguage ? text.set("normal") : text.set("", 0))) return noMemory(w);
        }
        if (!normalLanguage && !text.empty() && !text.equals("normal") && !text.append('_')) return noMemory(w);
    }
    if (!normalLanguage && !text.equals("normal") && !text.appendNarrowed(w.pLanguage, true, false))
        return noMemory(w);
    return kOk;
}

ResultCode readTokenField(const Work &w, uint16_t id, uint8_t field, void *pOut) {
    uint16_t n = 0;
    return reported(w, kMsgInitLingDbRead, w.ld->pfReadField(w.db.pObj, w.db.tag, id, field, 1, pOut, &n));
}

// Writes the fields of a new user token.
ResultCode fillUserToken(Work &w, uint16_t id, uint16_t from, uint16_t to, bool withNorm) {
    const uint32_t type = TOKEN_USER_TN;
    ResultCode rc = writeField(w, id, LD_T_TYPE, 1, &type);
    if (rc_Ok(rc)) rc = writeField(w, id, LD_T_FROMPOS, 1, &from);
    if (rc_Ok(rc)) rc = writeField(w, id, LD_T_TOPOS, 1, &to);
    if (rc_Ok(rc)) rc = writeText(w, id, LD_T_TNTAG, w.tag);
    if (rc_Ok(rc) && withNorm && w.hasPhon) {
        if (!w.norm.set(w.phon.str(), w.phon.length())) return noMemory(w);
        w.norm.collapsePauses();
        rc = writeText(w, id, LD_T_NORM, w.norm);
    }
    if (rc_Ok(rc))
        log_Diagnostic(logger(w), info().pLogTag, kLogLevelDetail, 0, "Creating token %u %u in lingdb",
                       unsigned{from}, unsigned{to});
    return rc;
}

// The user token of the span [from, to) with the current tag and phonetic
// text, placed right after the span's first token that is not a blank run.
// A span that holds nothing but blanks gets none.
ResultCode userToken(Work &w, uint32_t from, uint32_t to) {
    const uint16_t start = w.cursor;
    uint16_t last = 0;
    uint16_t lastFrom = 0;
    for (uint16_t id = start; id != 0;) {
        uint16_t tokenFrom = 0;
        ResultCode rc = readTokenField(w, id, LD_T_FROMPOS, &tokenFrom);
        if (rc_Failed(rc)) return rc;
        bool passed = tokenFrom < from;
        if (!passed) {
            uint32_t type = 0;
            rc = readTokenField(w, id, LD_T_TYPE, &type);
            if (rc_Failed(rc)) return rc;
            passed = type == TOKEN_WSPACE;
        }
        if (!passed) {
            if (tokenFrom >= to) return kOk;
            uint16_t created = 0;
            rc = reported(w, kMsgInitLingDbWrite, w.ld->pfCreateNext(w.db.pObj, w.db.tag, id, &created));
            if (rc_Ok(rc)) rc = fillUserToken(w, created, tokenFrom, static_cast<uint16_t>(to), true);
            if (rc_Ok(rc)) rc = w.ld->pfNextInSent(w.db.pObj, w.db.tag, created, &w.cursor);
            return rc;
        }
        last = id;
        lastFrom = tokenFrom;
        rc = w.ld->pfNextInSent(w.db.pObj, w.db.tag, id, &id);
        if (rc_Failed(rc)) return rc;
    }
    // The chain ended inside a blank run that starts the span.
    if (last == 0 || lastFrom != from || from >= to) return kOk;
    uint16_t created = 0;
    ResultCode rc = reported(w, kMsgInitLingDbWrite, w.ld->pfCreateNext(w.db.pObj, w.db.tag, start, &created));
    if (rc_Ok(rc)) rc = fillUserToken(w, created, lastFrom, static_cast<uint16_t>(to), false);
    return rc;
}

// A marker's position relative to the base, within the text.
uint32_t relativePos(const Work &w, const PpMarker &m) {
    const int64_t relative = int64_t{m.curPos} - int64_t{w.base};
    if (relative <= 0) return 0;
    return relative >= int64_t{w.textLength} ? w.textLength : static_cast<uint32_t>(relative);
}

// The initial tag: the "fecfg" value of "normal" when there is one.
ResultCode initialTag(Work &w) {
    bool found = false;
    ResultCode rc = lookupFecfg(w, "normal", true, &w.value, &found, nullptr);
    if (rc_Failed(rc)) return rc;
    if (!found) return w.tag.set("normal") ? kOk : noMemory(w);
    rc = copyPause(w, "normal", w.value.str());
    if (rc_Failed(rc)) return rc;
    return w.tag.set(w.value.str(), w.value.length()) ? kOk : noMemory(w);
}

// Sets the type, language, phonetic text and tag from marker `i` and the
// language markers that stand with it at `at` (its position as it came,
// before any move); *pNext is the next marker to take up.
ResultCode takeMarker(Work &w, uint32_t i, uint32_t at, uint32_t *pNext) {
    const PpMarker &m = w.pCopy[i];
    const WChar *pLookAheadLanguage = nullptr;
    uint32_t j = i + 1;
    for (; j < w.markerCount; ++j) {
        const PpMarker &n = w.pCopy[j];
        if (relativePos(w, n) != at) break;
        if (n.type == MARKER_SET_LANG && m.type != MARKER_SET_LANG) {
            pLookAheadLanguage = n.value.pString != nullptr ? n.value.pString : kEmptyW;
            continue;
        }
        if (isTagMarker(n.type)) break;
    }
    *pNext = j;

    const WChar *pString = m.value.pString != nullptr ? m.value.pString : kEmptyW;
    if (m.type == MARKER_SET_TN) w.pType = pString;
    if (m.type == MARKER_SET_LANG) w.pLanguage = pString;
    if (m.type == MARKER_SET_SPELL_PAUSE) w.pType = kSpellW;
    if (pLookAheadLanguage != nullptr) w.pLanguage = pLookAheadLanguage;

    if (m.type == MARKER_SET_PHON) {
        w.phon.clear();
        if (!w.phon.appendNarrowed(pString, false, true)) return noMemory(w);
        w.hasPhon = true;
        return w.tag.set("phon") ? kOk : noMemory(w);
    }
    w.hasPhon = false;
    ResultCode rc = buildTagText(w);
    if (rc_Ok(rc)) rc = mapTag(w, w.tagText);
    return rc;
}

// The user tokens of every span between the tag markers.
ResultCode userTokens(Work &w) {
    ResultCode rc = initialTag(w);
    if (rc_Failed(rc)) return rc;
    uint32_t spanStart = 0;
    for (uint32_t i = 0; i < w.markerCount;) {
        PpMarker &m = w.pCopy[i];
        if (!isTagMarker(m.type)) {
            ++i;
            continue;
        }
        const uint32_t original = relativePos(w, m);
        uint32_t at = original;
        if (at != 0) {
            uint32_t moved = at;
            while (moved < w.textLength && isBlank(w.pText[moved])) ++moved;
            const uint64_t absolute = uint64_t{w.base} + moved;
            if (moved != at && absolute <= UINT32_MAX) m.curPos = static_cast<uint32_t>(absolute);
            at = moved;
        }
        // A marker out of order acts where the current span starts.
        if (at < spanStart) at = spanStart;
        if (at != spanStart) {
            log_Diagnostic(logger(w), info().pLogTag, kLogLevelDetail, 0,
                           "Creating USER TN %s token at pos  %u,%u in lingdb", w.tag.str(), spanStart, at);
            rc = userToken(w, spanStart, at);
            if (rc_Failed(rc)) return rc;
        }
        rc = takeMarker(w, i, original, &i);
        if (rc_Failed(rc)) return rc;
        spanStart = at;
    }
    log_Diagnostic(logger(w), info().pLogTag, kLogLevelDetail, 0, "Creating USER TN %s token in lingdb",
                   w.tag.str());
    return userToken(w, spanStart, w.textLength);
}

// The markers of the stream in place and their count; more than a 16-bit
// count can hold is refused.
ResultCode markersInPlace(const Work &w, const PpMarker **ppMarkers, uint32_t *pCount, uint32_t *pBytes) {
    const void *pData = nullptr;
    uint32_t bytes = 0;
    const ResultCode rc = w.ss->pfReadDirectStart(w.s->hMarkers.pObj, w.s->hMarkers.tag, &pData, &bytes);
    if (rc_Failed(rc)) return rc;
    const uint32_t count = bytes / static_cast<uint32_t>(sizeof(PpMarker));
    if (count > 0xFFFF) {
        log_Error(logger(w), info().pLogTag, kMsgInitLingDbInvalidArg, "%s%u", "markers", count);
        return kInitLingDbInvalidArg;
    }
    *ppMarkers = count != 0 ? static_cast<const PpMarker *>(pData) : nullptr;
    *pCount = count;
    *pBytes = bytes;
    return kOk;
}

// An element with text: the sentence, its tokens and user tokens.
ResultCode sentenceOf(Work &w) {
    InitLingDb *s = w.s;
    ResultCode rc = writeEos(w, 0);
    const void *pData = nullptr;
    uint32_t textBytes = 0;
    if (rc_Ok(rc)) rc = w.ss->pfReadDirectStart(s->hText.pObj, s->hText.tag, &pData, &textBytes);
    if (rc_Failed(rc)) return rc;
    const PpMarker *pMarkers = nullptr;
    uint32_t markerBytes = 0;
    rc = markersInPlace(w, &pMarkers, &w.markerCount, &markerBytes);
    if (rc_Failed(rc)) return rc;
    w.pText = static_cast<const uint8_t *>(pData);
    if (textBytes <= 1) {
        rc = w.ss->pfReadDirectEnd(s->hText.pObj, s->hText.tag, textBytes);
        if (rc_Ok(rc)) rc = w.ss->pfReadDirectEnd(s->hMarkers.pObj, s->hMarkers.tag, markerBytes);
        return rc;
    }
    // The text ends with its NUL, and every position in it fits 16 bits.
    if (textBytes > 0xFFFF || w.pText[textBytes - 1] != 0) {
        log_Error(logger(w), info().pLogTag, kMsgInitLingDbInvalidArg, "%s%u", "length", textBytes);
        return kInitLingDbInvalidArg;
    }
    w.textLength = textBytes - 1;
    rc = writeField(w, w.sentence, LD_SE_TEXT, static_cast<uint16_t>(textBytes), w.pText);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(logger(w), info().pLogTag, kLogLevelDetail, 0, "Initializing LINGDB with %.*s",
                   static_cast<int>(w.textLength), reinterpret_cast<const char *>(w.pText));

    if (w.markerCount != 0) {
        w.pCopy = static_cast<PpMarker *>(heap_Malloc(w.pCtx->pHeap, size_t{w.markerCount} * sizeof(PpMarker)));
        if (w.pCopy == nullptr) return noMemory(w);
        std::memcpy(w.pCopy, pMarkers, size_t{w.markerCount} * sizeof(PpMarker));
        for (uint32_t i = 0; i < w.markerCount; ++i)
            if (w.pCopy[i].type == MARKER_WORD) w.pCopy[i].curLen = 0;
        w.base = w.pCopy[0].curPos;
    }
    const auto count16 = static_cast<uint16_t>(w.markerCount);
    const DctLkpInterface *pLkp = fe_dctlkp_AsInterface(w.lkp.pIface);
    rc = pLkp->pfTokenize(w.lkp.hObject.pObj, w.lkp.hObject.tag, w.db.pObj, w.db.tag, w.pCopy, count16);
    if (rc_Ok(rc)) rc = w.ld->pfEnquireChild(w.db.pObj, w.db.tag, LD_TOKEN_REC, w.sentence, &w.cursor);
    if (rc_Ok(rc)) rc = userTokens(w);
    if (rc_Ok(rc)) rc = writeField(w, w.sentence, LD_SE_MARKERS, count16, w.pCopy);
    if (rc_Ok(rc)) rc = w.ss->pfReadDirectEnd(s->hText.pObj, s->hText.tag, textBytes);
    if (rc_Ok(rc)) rc = w.ss->pfReadDirectEnd(s->hMarkers.pObj, s->hMarkers.tag, markerBytes);
    return rc;
}

ResultCode process(Work &w, ProcessResult *pResult) {
    InitLingDb *s = w.s;
    uint32_t textBytes = 0;
    uint32_t markerBytes = 0;
    uint32_t ended = 0;
    ResultCode rc = w.ss->pfGetRemaining(s->hText.pObj, s->hText.tag, &textBytes, &ended);
    if (rc_Ok(rc)) rc = w.ss->pfGetRemaining(s->hMarkers.pObj, s->hMarkers.tag, &markerBytes, &ended);
    if (rc_Ok(rc)) rc = w.ld->pfReset(w.db.pObj, w.db.tag);
    if (rc_Ok(rc)) rc = w.ld->pfFindChild(w.db.pObj, w.db.tag, LD_SENTENCE_REC, 0, &w.sentence);
    if (rc_Failed(rc)) return rc;

    if (textBytes == 0 && markerBytes == 0) {
        if (ended == 0) *pResult = RESULTS_NONE_NEED_MORE_INPUT;
        return writeEos(w, ended != 0 ? 1 : 0);
    }
    if (textBytes == 0) {
        const PpMarker *pMarkers = nullptr;
        uint32_t count = 0;
        uint32_t bytes = 0;
        rc = markersInPlace(w, &pMarkers, &count, &bytes);
        if (rc_Ok(rc)) rc = writeField(w, w.sentence, LD_SE_MARKERS, static_cast<uint16_t>(count), pMarkers);
        if (rc_Ok(rc)) rc = w.ss->pfReadDirectEnd(s->hMarkers.pObj, s->hMarkers.tag, bytes);
        if (rc_Ok(rc)) rc = writeEos(w, ended != 0 ? 1 : 0);
        return rc;
    }
    return sentenceOf(w);
}

// --- Stage operations -------------------------------------------------------

ResultCode configure(FeObjectHead *pHead) {
    auto *s = reinterpret_cast<InitLingDb *>(pHead);
    return fe_ReadDataVersionFlag(*fe_Shared(info(), pHead, kFeDctLkp), &s->dataVersion);
}

constexpr FeModuleSteps kSteps = {configure, nullptr, configure};

ResultCode initlingdb_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    return fe_ObjOpen(info(), kSteps, sizeof(InitLingDb), pContext, contextTag, phObject);
}

ResultCode initlingdb_ObjClose(void *pObj, uint32_t tag) { return fe_ObjClose(info(), kSteps, pObj, tag); }

ResultCode initlingdb_ObjReopen(void *pObj, uint32_t tag) { return fe_ObjReopen(info(), kSteps, pObj, tag); }

// Closes each open stream and forgets it; the last close's answer.
ResultCode closeStreams(InitLingDb *s) {
    const SynthStreamInterface *ss = broker(s);
    ResultCode rc = kOk;
    for (HandlePair *ph : {&s->hText, &s->hMarkers}) {
        if (ph->pObj == nullptr) continue;
        rc = ss->pfStreamClose(ph->pObj, ph->tag);
        *ph = handle_SetNull();
    }
    return rc;
}

ResultCode initlingdb_ProcessStart(void *pObj, uint32_t tag, void *pStreams, uint32_t streamsTag) {
    ResultCode rc = kOk;
    InitLingDb *s = objectOf(pObj, tag, &rc);
    if (s == nullptr) return rc;
    closeStreams(s);
    const SynthStreamInterface *ss = broker(s);
    rc = ss->pfStreamOpen(pStreams, streamsTag, kInitLingDbStreamModule, kStreamTypeDepes, nullptr, kStreamRead,
                          &s->hText);
    if (rc_Failed(rc)) {
        s->hText = handle_SetNull();
        return rc;
    }
    rc = ss->pfStreamOpen(pStreams, streamsTag, kInitLingDbStreamModule, kStreamTypeMarkers, nullptr, kStreamRead,
                          &s->hMarkers);
    if (rc_Failed(rc)) {
        s->hMarkers = handle_SetNull();
        closeStreams(s);
    }
    return rc;
}

ResultCode initlingdb_ProcessEnd(void *pObj, uint32_t tag) {
    ResultCode rc = kOk;
    InitLingDb *s = objectOf(pObj, tag, &rc);
    if (s == nullptr) return rc;
    return closeStreams(s);
}

ResultCode initlingdb_Process(void *pObj, uint32_t tag, void *pDatabase, uint32_t databaseTag,
                              ProcessResult *pResult) {
    ResultCode rc = kOk;
    InitLingDb *s = objectOf(pObj, tag, &rc);
    if (s == nullptr) return rc;
    if (pResult == nullptr) return kInitLingDbInvalidArg;
    *pResult = RESULTS_FULL;
    Work w(s, HandlePair{pDatabase, databaseTag});
    return process(w, pResult);
}

constexpr StageInterface kInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, initlingdb_ObjOpen, initlingdb_ObjClose, initlingdb_ObjReopen},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    initlingdb_ProcessStart,
    initlingdb_Process,
    initlingdb_ProcessEnd,
};

}  // namespace

ResultCode fe_initlingdb_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return fe_GetInterface(info(), &kInterface.common, version, ppIface);
}

}  // namespace nlex
