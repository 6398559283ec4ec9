// The language-tag expansion: language maps of TOKEN_INT_TN records turned
// into language-tag tokens through an edit table.
#include "fe/tokentn/langmap.h"

#include <cstdio>
#include <cstring>

#include "engine/lingdb.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/strutil.h"

namespace nlex {

namespace {

constexpr char kTag[] = "FE_PUNCSPTN";
// Bounds the walks along the token list. Record ids are 16-bit and 0 ends the list, so a sound
// list is shorter than this and only a circular one reaches the limit.
constexpr uint32_t kMaxWalk = 0x10000u;

enum class Action : uint32_t { None = 0, Modify = 1, Insert = 2, Delete = 3 };

// One row per token record or planned tag, in sentence order. A deleted row is only marked and
// stays in the table, so indices hold until a row is inserted. The database changes only when
// applyTable carries out the actions.
struct Edit {
    uint16_t id;        // 0 for an inserted entry until it is applied
    uint16_t from;
    uint16_t to;
    uint32_t type;
    Action action;
    uint16_t language;  // index in the language list
    char reading;       // 'N', 'L' or ' '
};

struct Language {
    char *pName;
    uint32_t length;
};

// What one expansion works with.
struct Work {
    const ServiceContext *pCtx;
    void *pDb;
    uint32_t dbTag;
    const char *pText;
    uint32_t n;
    bool dump;
    Edit *pEdits = nullptr;
    uint32_t editCount = 0;
    Language *pLanguages = nullptr;
    uint32_t languageCount = 0;
    uint32_t languageRoom = 0;
    // Reused from token to token through heap_Realloc; processToken blanks marks in it as it uses
    // them.
    char *pMap = nullptr;  // the map of the token being processed

    Logger *logger() const { return pCtx->pLogger; }
    Heap *heap() const { return pCtx->pHeap; }
    // The early returns of the expansion rely on this to free everything. languageCount covers
    // only names already allocated, so a failed append leaves no unset pointer to free.
    ~Work() {
        for (uint32_t i = 0; i < languageCount; ++i) heap_Free(heap(), pLanguages[i].pName);
        heap_Free(heap(), pLanguages);
        heap_Free(heap(), pEdits);
        heap_Free(heap(), pMap);
    }
};

ResultCode noMemory(const Work &w) {
    log_Error(w.logger(), kTag, kMsgLangMapNoMemory, nullptr);
    return kLangMapErrNoMemory;
}

bool live(const Edit &e) { return e.action != Action::Delete; }
bool liveTag(const Edit &e) { return live(e) && e.type == TOKEN_USER_TN; }

// Ignores Latin-1 case, so "English" and "english" share one index, and the spelling met first is
// the one written into new tags.
bool sameName(const char *pA, uint32_t lengthA, const char *pB, uint32_t lengthB) {
    if (lengthA != lengthB) return false;
    for (uint32_t i = 0; i < lengthA; ++i)
        if (chr_ToLowerLatin1(static_cast<uint8_t>(pA[i])) != chr_ToLowerLatin1(static_cast<uint8_t>(pB[i])))
            return false;
    return true;
}

// The index of a language, appended when it is new (room grows by 5).
ResultCode languageIndex(Work &w, const char *pName, uint32_t length, uint16_t *pIndex) {
    for (uint32_t i = 0; i < w.languageCount; ++i) {
        if (sameName(w.pLanguages[i].pName, w.pLanguages[i].length, pName, length)) {
            *pIndex = static_cast<uint16_t>(i);
            return kOk;
        }
    }
    // Indices are 16 bits wide; a full list is reported as a lack of memory.
    if (w.languageCount >= 0xFFFFu) return noMemory(w);
    if (w.languageCount == w.languageRoom) {
        auto *pGrown = static_cast<Language *>(
            heap_Realloc(w.heap(), w.pLanguages, (static_cast<size_t>(w.languageRoom) + 5) * sizeof(Language)));
        if (pGrown == nullptr) return noMemory(w);
        // Stored only after the growth succeeded. On failure the old array stays with w, whose
        // destructor frees it.
        w.pLanguages = pGrown;
        w.languageRoom += 5;
    }
    auto *pCopy = static_cast<char *>(heap_Malloc(w.heap(), static_cast<size_t>(length) + 1));
    if (pCopy == nullptr) return noMemory(w);
    std::memcpy(pCopy, pName, length);
    pCopy[length] = '\0';
    w.pLanguages[w.languageCount] = Language{pCopy, length};
    *pIndex = static_cast<uint16_t>(w.languageCount++);
    return kOk;
}

const char *languageName(const Work &w, uint16_t index) {
    return index < w.languageCount ? w.pLanguages[index].pName : "";
}

// Must run before any other languageIndex call: the first name added gets index 0, and that index
// means the default language. With no usable configuration entry the name is "normal".
ResultCode defaultLanguage(Work &w, HandlePair hDctLkp) {
    char **ppValues = nullptr;
    uint16_t count = kDctLkpFirstValue;
    uint8_t separator = 0;
    const char *pName = "normal";
    size_t length = std::strlen(pName);
    if (hDctLkp.pObj != nullptr &&
        rc_Ok(fe_dctlkp_Lookup(hDctLkp.pObj, hDctLkp.tag, "fecfg", "normal", &ppValues, &count, &separator)) &&
        count != 0 && ppValues != nullptr && ppValues[0] != nullptr && ppValues[0][0] != '\0') {
        pName = ppValues[0];
        // Only the part before the separator counts: with ',' as separator, "english,x" gives a
        // length of 7. The text is not terminated there, so the length has to travel with the
        // pointer.
        const char *pCut = separator != 0 ? std::strchr(pName, separator) : nullptr;
        length = pCut != nullptr ? static_cast<size_t>(pCut - pName) : std::strlen(pName);
    }
    uint16_t index = 0;
    return languageIndex(w, pName, static_cast<uint32_t>(length), &index);
}

// A text field in place; unset gives null.
const char *textField(const Work &w, uint16_t id, uint8_t field, uint32_t *pLength) {
    *pLength = 0;
    // The pointer leads into the database record, so the text is not the caller's to free or
    // change. A failed enquiry or read counts as unset, and strnlen keeps the length within the
    // field when no terminator is stored.
    uint16_t set = 0;
    void *pData = nullptr;
    uint16_t count = 0;
    if (LD_enquireField(w.pDb, w.dbTag, id, field, &set) != kOk || set == 0 ||
        LD_readDirectField(w.pDb, w.dbTag, id, field, &pData, &count) != kOk || pData == nullptr)
        return nullptr;
    *pLength = static_cast<uint32_t>(strnlen(static_cast<const char *>(pData), count));
    return static_cast<const char *>(pData);
}

ResultCode readU16(const Work &w, uint16_t id, uint8_t field, uint16_t *pValue) {
    uint16_t read = 0;
    return LD_readField(w.pDb, w.dbTag, id, field, 1, pValue, &read);
}

ResultCode firstToken(const Work &w, uint16_t *pId) {
    uint16_t sentence = 0;
    ResultCode rc = LD_findChild(w.pDb, w.dbTag, LD_SENTENCE_REC, 0, &sentence);
    if (rc == kOk) rc = LD_enquireChild(w.pDb, w.dbTag, LD_TOKEN_REC, sentence, pId);
    return rc;
}

const char *actionText(Action a) {
    switch (a) {
    case Action::Modify: return " ** MODIFYTOPOS **";
    case Action::Insert: return " ** INSERT **";
    case Action::Delete: return " ** DELETE **";
    default: return "";
    }
}

void dumpTable(const Work &w, const char *pTitle) {
    if (!w.dump) return;
    log_Diagnostic(w.logger(), kTag, kLogLevelDetail, 0, "%s", pTitle);
    for (uint32_t i = 0; i < w.editCount; ++i) {
        const Edit &e = w.pEdits[i];
        if (e.type != TOKEN_USER_TN) {
            log_Diagnostic(w.logger(), kTag, kLogLevelDetail, 0, "%d : [%d] %d,%d %s", static_cast<int>(i), e.id, e.from,
                           e.to, actionText(e.action));
            continue;
        }
        const char *pType = "UNKNOWN";
        LD_getTokenTypeName(e.type, &pType);
        log_Diagnostic(w.logger(), kTag, kLogLevelDetail, 0, "%d : [%d] %d,%d %s %s %c %s", static_cast<int>(i), e.id,
                       e.from, e.to, pType, languageName(w, e.language), e.reading, actionText(e.action));
    }
}

void dumpTokens(const Work &w, const char *pTitle) {
    if (!w.dump) return;
    log_Diagnostic(w.logger(), kTag, kLogLevelDetail, 0, "%s", pTitle);
    uint16_t id = 0;
    if (firstToken(w, &id) != kOk) return;
    for (uint32_t steps = 0; id != 0 && steps < kMaxWalk; ++steps) {
        uint16_t from = 0;
        uint16_t to = 0;
        uint32_t type = 0;
        uint16_t read = 0;
        readU16(w, id, LD_T_FROMPOS, &from);
        readU16(w, id, LD_T_TOPOS, &to);
        LD_readField(w.pDb, w.dbTag, id, LD_T_TYPE, 1, &type, &read);
        const char *pType = "UNKNOWN";
        LD_getTokenTypeName(type, &pType);
        uint32_t tagLength = 0;
        const char *pTagText = textField(w, id, LD_T_TNTAG, &tagLength);
        log_Diagnostic(w.logger(), kTag, kLogLevelDetail, 0, "[%d] %d,%d %s %.*s", id, from, to, pType,
                       static_cast<int>(tagLength), pTagText != nullptr ? pTagText : "");
        if (LD_nextInSent(w.pDb, w.dbTag, id, &id) != kOk) return;
    }
}

// Table indices the caller holds while entries are inserted.
struct Held {
    int32_t *pIndex[6];
    uint32_t count;
};

// Adds one planned tag and keeps the table in sentence order. The growth may move the table, so
// pointers and references into it are invalid after this call; callers register indices in pHeld
// and copy out what else they need.
ResultCode insertTag(Work &w, uint16_t language, char reading, uint16_t from, uint16_t to, Held *pHeld) {
    auto *pGrown =
        static_cast<Edit *>(heap_Realloc(w.heap(), w.pEdits, (static_cast<size_t>(w.editCount) + 1) * sizeof(Edit)));
    if (pGrown == nullptr) return noMemory(w);
    w.pEdits = pGrown;
    // Before the first live entry starting later; among live entries
    // starting here, before the last of their run (at the end when the
    // first of them is the last entry).
    uint32_t at = w.editCount;
    // With rows starting at 0, 0, 5 and 9, a tag at 5 stops at index 2. The next row starts at 9,
    // so the run is that one row, and the tag goes in front of the token it introduces.
    for (uint32_t i = 0; i < w.editCount; ++i) {
        const Edit &e = w.pEdits[i];
        if (!live(e) || e.from < from) continue;
        if (e.from > from) {
            at = i;
        } else if (i + 1 < w.editCount) {
            uint32_t last = i;
            for (uint32_t j = i + 1; j < w.editCount; ++j) {
                if (!live(w.pEdits[j])) continue;
                if (w.pEdits[j].from != from) break;
                last = j;
            }
            at = last;
        }
        break;
    }
    std::memmove(w.pEdits + at + 1, w.pEdits + at, (w.editCount - at) * sizeof(Edit));
    w.pEdits[at] = Edit{0, from, to, TOKEN_USER_TN, Action::Insert, language, reading};
    ++w.editCount;
    if (at + 1 < w.editCount)
        log_Diagnostic(w.logger(), kTag, kLogLevelDetail, 0, "insert %d,%d, [%s_%c] before rec %d", from, to,
                       languageName(w, language), reading, w.pEdits[at + 1].id);
    else
        log_Diagnostic(w.logger(), kTag, kLogLevelDetail, 0, "insert %d,%d, [%s_%c] at end", from, to,
                       languageName(w, language), reading);
    // A row that stood at the insertion point or after it is now one higher. An index of -1,
    // meaning no such row, is below any insertion point and stays -1.
    for (uint32_t i = 0; pHeld != nullptr && i < pHeld->count; ++i)
        if (*pHeld->pIndex[i] >= static_cast<int32_t>(at)) ++*pHeld->pIndex[i];
    return kOk;
}

bool isMark(char c) { return c == 'N' || c == 'L'; }

// One mapped token: the tags its map asks for, the tags inside it deleted.
ResultCode processToken(Work &w, int32_t *pSelf, const char *pSourceMap, uint32_t m) {
    // In "foo bar baz", with a default tag of reading N over the whole text and a map "L  " on
    // "bar" (4 to 7), the steps below insert an L tag at 4 and an N tag at 7, then set the ends so
    // that the tags cover 0-4, 4-7 and 7-11.
    const Edit self = w.pEdits[*pSelf];
    const uint32_t F = self.from;
    uint32_t T = self.to;
    // A working copy, since marks are blanked once used and pSourceMap points into the database.
    std::memcpy(w.pMap, pSourceMap, m);
    char *M = w.pMap;
    Logger *pLogger = w.logger();

    // The tag that switches back to the old reading goes at T, so T must not lie inside a word: in
    // "abc's x" an end of 3 becomes 5.
    uint32_t end = T;
    while (end < w.n && w.pText[end] != ' ') ++end;
    if (end != T) {
        log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "adjusted tokTo %d -> %d, as not end of word",
                       static_cast<int>(T), static_cast<int>(end));
        T = end;
    }
    int32_t pre = -1, preExact = -1, postExact = -1, post = -1;
    uint32_t later = 0;
    // Finds the tags around the token, relying on the position order of the table: the last one
    // that starts before F and reaches it, those starting at F and at T, and the first one after
    // T. Tags starting from F through T are marked deleted, but their rows can still be read
    // through the indices. A second tag beyond T ends the search.
    for (uint32_t i = 0; i < w.editCount && later < 2; ++i) {
        Edit &e = w.pEdits[i];
        if (!liveTag(e)) continue;
        if (e.from < F && e.to >= F) pre = static_cast<int32_t>(i);
        if (e.from == F) preExact = static_cast<int32_t>(i);
        if (e.from >= F && e.from <= T) {
            if (e.from == T) postExact = static_cast<int32_t>(i);
            e.action = Action::Delete;
        }
        if (e.from > T && ++later == 1) post = static_cast<int32_t>(i);
    }
    log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "PREId %d, PREExactId %d, POSTExactId %d POSTId %d ", pre,
                   preExact, postExact, post);
    // insertTag corrects these five indices, so they keep naming the same rows across several
    // insertions.
    Held held{{pSelf, &pre, &preExact, &postExact, &post, nullptr}, 5};

    // The tag in force at the token's start: one that begins exactly there wins over one that
    // began earlier. Its language L0 goes on each tag inserted below, and its reading r0 is what
    // the text after the token returns to. Both are copied out before the first insertion can move
    // the table.
    const Edit *pStartTag = preExact >= 0 ? &w.pEdits[preExact] : pre >= 0 ? &w.pEdits[pre] : nullptr;
    const uint16_t L0 = pStartTag != nullptr ? pStartTag->language : (w.editCount != 0 ? w.pEdits[0].language : 0);
    const char r0 = pStartTag != nullptr ? pStartTag->reading : 'N';

    // The tag at the token's start.
    char c = m != 0 ? M[0] : ' ';
    bool needed = false;
    ResultCode rc = kOk;
    if (isMark(c)) {
        log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "initial lang mark %c", c);
        const Edit *pPre = pre >= 0 ? &w.pEdits[pre] : nullptr;
        const Edit *pExact = preExact >= 0 ? &w.pEdits[preExact] : nullptr;
        bool none = false;
        // A start mark needs no tag when it repeats what already applies. With an earlier tag of
        // reading N and no tag at F, mark N adds nothing and mark L is inserted; with no tag at
        // all, N is taken as the default.
        if (pPre == nullptr && pExact == nullptr) none = c == 'N';
        else if (pExact == nullptr) none = c == pPre->reading;
        else if (pPre == nullptr) none = pExact->language == 0 && pExact->reading == c;
        else none = pExact->language == pPre->language && c == pPre->reading;
        needed = !none;
        if (needed) {
            log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "For initial lang tag : INSERT %s_%c from pos %d",
                           languageName(w, L0), c, static_cast<int>(F));
            rc = insertTag(w, L0, c, static_cast<uint16_t>(F), static_cast<uint16_t>(F), &held);
        }
    } else if (F == 0 && preExact >= 0) {
        // An unmarked token at the start of the sentence keeps the reading of the tag that stood
        // there. That tag was marked deleted above, so a new one has to replace it.
        c = w.pEdits[preExact].reading;
        needed = true;
        rc = insertTag(w, L0, c, 0, 0, &held);
        for (uint32_t i = 0; i < m; ++i) {
            if (M[i] == c) {
                M[i] = ' ';
                break;
            }
        }
    } else {
        c = 'N';
    }
    if (rc != kOk) return rc;
    if (!needed) {
        // The sentence must begin with a tag even when the mark asked for none, so a token at 0
        // gets one here unless a live tag already starts at 0.
        bool tagAtZero = false;
        for (uint32_t i = 0; i < w.editCount; ++i)
            if (liveTag(w.pEdits[i]) && w.pEdits[i].from == 0) tagAtZero = true;
        if (F == 0 && !tagAtZero) {
            log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "Default - Insert initial lang tag : INSERT %s_%c from pos %d",
                           languageName(w, L0), c, 0);
            rc = insertTag(w, L0, c, 0, 0, &held);
            if (rc != kOk) return rc;
        } else if (F != 0) {
            log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "For initial lang tag : no action");
        }
    }
    if (m != 0) M[0] = ' ';

    // Marks inside the token: the last one (at 2 or beyond) first, then the
    // others.
    char last = c;
    bool inserted = false;
    // Counts down from m - 1 to 2, so the first mark met is the last in the map; its reading is
    // what the token ends in. For "N L N", the N at 4 is inserted first and kept in last, then the
    // inner loop adds the L at 2. That order is harmless because insertTag places tags by
    // position.
    for (uint32_t k = m; k-- > 2;) {
        if (!isMark(M[k])) continue;
        log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "For final lang tag INSERT %s_%c pos %d %d",
                       languageName(w, L0), M[k], static_cast<int>(F + k), static_cast<int>(F + k));
        rc = insertTag(w, L0, M[k], static_cast<uint16_t>(F + k), static_cast<uint16_t>(F + k), &held);
        if (rc != kOk) return rc;
        last = M[k];
        inserted = true;
        M[k] = ' ';
        for (uint32_t j = 1; j < m; ++j) {
            if (!isMark(M[j])) continue;
            log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "Mid Token lang tag INSERT %s_%c from pos %d",
                           languageName(w, L0), M[j], static_cast<int>(F + j));
            rc = insertTag(w, L0, M[j], static_cast<uint16_t>(F + j), static_cast<uint16_t>(F + j), &held);
            if (rc != kOk) return rc;
        }
        break;
    }
    if (inserted)
        log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "reset lastLangInserted to original last lang in langmap %c", last);

    // The tag after the token.
    bool after = false;
    if (postExact < 0) {
        Edit *pPost = post >= 0 ? &w.pEdits[post] : nullptr;
        // A later tag that repeats L0 and r0 would say nothing new: by then that language and
        // reading are in force again, either unbroken or through the tag inserted below.
        const bool postRepeats = pPost != nullptr && pPost->language == L0 && pPost->reading == r0;
        if (postRepeats) pPost->action = Action::Delete;
        // Only a token that ends in a different reading needs a tag to switch back, and at the end
        // of the sentence there is no text left for it.
        if (last != r0) {
            if (T >= w.n) {
                log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "For post token lang tag : no action - end of sentence");
            } else {
                log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0,
                               "For end of token lang tag (lastLangInserted = %c, initialLang = %c): INSERT %s_%c at to pos %d,%d",
                               last, r0, languageName(w, L0), r0, static_cast<int>(T), static_cast<int>(T));
                rc = insertTag(w, L0, r0, static_cast<uint16_t>(T), static_cast<uint16_t>(T), &held);
                if (rc != kOk) return rc;
                after = true;
            }
        }
    }
    if (!after) log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "For post token lang tag : no action");

    // Every tag reaches to the next.
    for (uint32_t i = 0; i < w.editCount; ++i) {
        Edit &e = w.pEdits[i];
        if (!liveTag(e)) continue;
        // Insertions and deletions left the old ends stale. With n at 20, live tags at 0, 5 and 10
        // get the ends 5, 10 and 20; the last one runs to the end of the text.
        uint32_t next = w.n;
        for (uint32_t j = i + 1; j < w.editCount; ++j) {
            if (liveTag(w.pEdits[j])) {
                next = w.pEdits[j].from;
                break;
            }
        }
        e.to = static_cast<uint16_t>(next);
        // An inserted row must stay an insertion, since it has no record to modify yet; its end is
        // written together with its other fields.
        if (e.action != Action::Insert) e.action = Action::Modify;
    }
    return kOk;
}

// Builds the table in two passes over the sentence, first counting the tokens and then reading
// them, so that one allocation holds them all.
ResultCode fillTable(Work &w) {
    uint16_t id = 0;
    ResultCode rc = firstToken(w, &id);
    uint32_t count = 0;
    for (uint16_t at = id; rc == kOk && at != 0 && count < kMaxWalk; ++count)
        rc = LD_nextInSent(w.pDb, w.dbTag, at, &at);
    if (rc != kOk) return rc;
    w.pEdits = static_cast<Edit *>(heap_Calloc(w.heap(), static_cast<size_t>(count) + 1, sizeof(Edit)));
    if (w.pEdits == nullptr) return noMemory(w);
    for (uint32_t i = 0; rc == kOk && id != 0 && i < count; ++i) {
        Edit e{id, 0, 0, 0, Action::None, 0, ' '};
        uint16_t read = 0;
        rc = readU16(w, id, LD_T_FROMPOS, &e.from);
        if (rc == kOk) rc = readU16(w, id, LD_T_TOPOS, &e.to);
        if (rc == kOk) rc = LD_readField(w.pDb, w.dbTag, id, LD_T_TYPE, 1, &e.type, &read);
        if (rc == kOk && e.type == TOKEN_USER_TN) {
            uint32_t length = 0;
            const char *pTagText = textField(w, id, LD_T_TNTAG, &length);
            const LangTag tag = langmap_ParseTag(pTagText != nullptr ? pTagText : "", length);
            e.reading = tag.reading;
            // A bare "latin" names no language; the row then keeps language 0, the default.
            if (tag.pLanguage != nullptr) rc = languageIndex(w, tag.pLanguage, tag.languageLength, &e.language);
        }
        if (rc == kOk) {
            w.pEdits[w.editCount++] = e;
            rc = LD_nextInSent(w.pDb, w.dbTag, id, &id);
        }
    }
    return rc;
}

// The tag text of (language, reading).
ResultCode tagText(Work &w, const Edit &e, char **ppText) {
    // The inverse of langmap_ParseTag. Language 0 with reading L gives "latin", another language
    // such as "english" with L gives "english_latin", and any other reading gives the bare name.
    const Language &lang = w.pLanguages[e.language < w.languageCount ? e.language : 0];
    const bool latin = e.reading == 'L';
    const char *pBase = e.language == 0 && latin ? "latin" : lang.pName;
    const size_t baseLength = e.language == 0 && latin ? 5 : lang.length;
    const size_t length = baseLength + (e.language != 0 && latin ? 6 : 0);
    auto *pText = static_cast<char *>(heap_Malloc(w.heap(), length + 1));
    if (pText == nullptr) return noMemory(w);
    std::memcpy(pText, pBase, baseLength);
    if (e.language != 0 && latin) std::memcpy(pText + baseLength, "_latin", 6);
    pText[length] = '\0';
    *ppText = pText;
    return kOk;
}

// Gives a planned tag its database record, created next to the nearest live row that has one,
// looking backward first. applyTable works upward and the new id is stored in the row, so of two
// neighbouring insertions the second is placed after the first.
ResultCode applyInsert(Work &w, uint32_t i) {
    Edit &e = w.pEdits[i];
    uint16_t newId = 0;
    ResultCode rc = kOk;
    int32_t before = -1;
    for (int32_t j = static_cast<int32_t>(i) - 1; j >= 0; --j)
        if (live(w.pEdits[j]) && w.pEdits[j].id != 0) {
            before = j;
            break;
        }
    if (before >= 0) {
        rc = LD_createNext(w.pDb, w.dbTag, w.pEdits[before].id, &newId);
    } else {
        int32_t afterIndex = -1;
        for (uint32_t j = i + 1; j < w.editCount; ++j)
            if (live(w.pEdits[j]) && w.pEdits[j].id != 0) {
                afterIndex = static_cast<int32_t>(j);
                break;
            }
        // With no live record on either side there is nothing to attach the new one to.
        if (afterIndex < 0) {
            log_Error(w.logger(), kTag, kMsgLangMapInsertion, nullptr);
            return kLangMapErrInsertion;
        }
        rc = LD_createPrev(w.pDb, w.dbTag, w.pEdits[afterIndex].id, &newId);
    }
    if (rc != kOk) return rc;
    e.id = newId;
    char *pTagText = nullptr;
    rc = tagText(w, e, &pTagText);
    uint16_t written = 0;
    if (rc == kOk) rc = LD_writeField(w.pDb, w.dbTag, newId, LD_T_TYPE, 1, &e.type, &written);
    if (rc == kOk) rc = LD_writeField(w.pDb, w.dbTag, newId, LD_T_FROMPOS, 1, &e.from, &written);
    if (rc == kOk) rc = LD_writeField(w.pDb, w.dbTag, newId, LD_T_TOPOS, 1, &e.to, &written);
    if (rc == kOk)
        rc = LD_writeField(w.pDb, w.dbTag, newId, LD_T_TNTAG, static_cast<uint16_t>(std::strlen(pTagText) + 1),
                           pTagText, &written);
    heap_Free(w.heap(), pTagText);
    return rc;
}

// Carries out the plan row by row from the start. The first failure ends it, and changes made up
// to then stay in the database.
ResultCode applyTable(Work &w) {
    for (uint32_t i = 0; i < w.editCount; ++i) {
        Edit &e = w.pEdits[i];
        ResultCode rc = kOk;
        uint16_t written = 0;
        // A deleted row with id 0 was a tag planned and dropped again, so the database has no
        // record to remove. Rows without an action are left alone.
        if (e.action == Action::Insert) rc = applyInsert(w, i);
        else if (e.action == Action::Delete && e.id != 0) rc = LD_deleteRec(w.pDb, w.dbTag, e.id);
        else if (e.action == Action::Modify) rc = LD_writeField(w.pDb, w.dbTag, e.id, LD_T_TOPOS, 1, &e.to, &written);
        if (rc != kOk) return rc;
    }
    return kOk;
}

// Lets the expansion leave a sentence without maps untouched before anything is allocated. A
// failure to walk the token list counts as no map.
bool anyMap(const Work &w) {
    uint16_t id = 0;
    if (firstToken(w, &id) != kOk) return false;
    for (uint32_t steps = 0; id != 0 && steps < kMaxWalk; ++steps) {
        uint32_t type = 0;
        uint16_t read = 0;
        uint16_t set = 0;
        if (LD_readField(w.pDb, w.dbTag, id, LD_T_TYPE, 1, &type, &read) == kOk && type == TOKEN_INT_TN &&
            LD_enquireField(w.pDb, w.dbTag, id, LD_T_LANGMAP, &set) == kOk && set != 0)
            return true;
        if (LD_nextInSent(w.pDb, w.dbTag, id, &id) != kOk) return false;
    }
    return false;
}

}  // namespace

// Splits a tag at its first '_'. "latin" alone has no language and reading L, "english" gives
// reading N, and "english_latin" is cut at 7 with 13 - 7 - 1 = 5 characters left, giving "english"
// and L. The returned pointer leads into pTag and is not terminated at languageLength.
LangTag langmap_ParseTag(const char *pTag, uint32_t length) {
    if (length == 5 && std::memcmp(pTag, "latin", 5) == 0) return LangTag{nullptr, 0, 'L'};
    const void *pCut = std::memchr(pTag, '_', length);
    if (pCut == nullptr) return LangTag{pTag, length, 'N'};
    const auto cut = static_cast<uint32_t>(static_cast<const char *>(pCut) - pTag);
    const bool latin = length - cut - 1 == 5 && std::memcmp(pTag + cut + 1, "latin", 5) == 0;
    return LangTag{pTag, cut, latin ? 'L' : 'N'};
}

// Plans in memory and writes at the end: the default language and the table are loaded, each
// mapped token edits the table, and applyTable then updates the database. A failure before
// applyTable leaves the database as it was.
ResultCode langmap_ExpandLanguageTags(const ServiceContext *pContext, HandlePair hDatabase, HandlePair hDctLkp,
                                      const char *pText, uint32_t length) {
    if (pContext == nullptr || pText == nullptr) return rc_Make(Module::PuncSpTn, kCondInvalidArg);
    Work w{pContext, hDatabase.pObj, hDatabase.tag, pText, length, log_GetLevel(pContext->pLogger) > kLogLevelTrace};
    if (!anyMap(w)) {
        log_Diagnostic(w.logger(), kTag, kLogLevelDetail, 0, "No LangMaps to process");
        return kOk;
    }
    dumpTokens(w, "lingdb at start of langmap expansion");
    ResultCode rc = defaultLanguage(w, hDctLkp);
    if (rc == kOk) rc = fillTable(w);
    if (rc != kOk) return rc;
    dumpTable(w, "DUMP before processing");
    for (int32_t i = 0; i < static_cast<int32_t>(w.editCount); ++i) {
        // Valid only until processToken runs, since an insertion may move the table; the record id
        // is therefore copied out first.
        const Edit &e = w.pEdits[i];
        if (!live(e) || e.type != TOKEN_INT_TN) continue;
        uint32_t m = 0;
        const char *pMap = textField(w, e.id, LD_T_LANGMAP, &m);
        if (pMap == nullptr) continue;
        auto *pCopy = static_cast<char *>(heap_Realloc(w.heap(), w.pMap, static_cast<size_t>(m) + 1));
        if (pCopy == nullptr) return noMemory(w);
        w.pMap = pCopy;
        const uint16_t id = e.id;
        int32_t self = i;
        rc = processToken(w, &self, pMap, m);
        if (rc != kOk) return rc;
        if (w.dump) {
            char title[48];
            std::snprintf(title, sizeof title, "DUMP after processing token %d", id);
            dumpTable(w, title);
        }
        // Insertions moved the entry: the walk goes on after it, found by
        // its record id.
        for (int32_t j = 0; j < static_cast<int32_t>(w.editCount); ++j)
            if (w.pEdits[j].id == id) i = j;
    }
    dumpTable(w, "DUMP before update lingdb");
    rc = applyTable(w);
    if (rc == kOk) dumpTokens(w, "lingdb at end of langmap expansion");
    return rc;
}

}  // namespace nlex
