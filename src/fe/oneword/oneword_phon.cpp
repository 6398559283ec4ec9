// Phonetic input: a span whose text the host gave with its pronunciation.
// Its basic words become one WORD_USER word per orthographic word, each with
// the matching word of the phonetic text (K&V+ notation) mapped to the
// engine's symbols.
//
// The phonetic text: leading blanks; an optional language prefix '\' 'T'
// letter and one more character (only in a text longer than 4); an optional
// run of '#' (a pause before the span); the words, separated by '_', ' ' or
// '#' ('#' a pause after its word); optionally 0x12 and the alternatives of
// the whole span.
#include <cstring>

#include "fe/oneword/oneword_impl.h"
#include "pp/marker.h"

namespace nlex {

using namespace oneword;

namespace {

constexpr uint16_t kPause = 200;
constexpr uint32_t kText = 3;  // the phonetic text, copied out of the database

bool endsPhoneticWord(char c) { return c == '\0' || c == '_' || c == ' ' || c == '#'; }

// Mapped texts that stand for a pause or a mark only: no transcription.
bool isMarkOnly(const char *p) {
    return std::strcmp(p, "*,") == 0 || std::strcmp(p, "*;") == 0 || std::strcmp(p, "*:") == 0 ||
           std::strcmp(p, "'") == 0 || std::strcmp(p, "`") == 0 || std::strcmp(p, "\"") == 0;
}

// A mapped text that ends in a pause mark asks for a pause.
bool asksPause(const char *p) {
    const size_t n = std::strlen(p);
    return n > 1 && p[n - 2] == '*' && (p[n - 1] == ',' || p[n - 1] == ';' || p[n - 1] == ':');
}

// The span's basic words are deleted; *pSpanWord is its user span word.
ResultCode dropSpanWords(OneWord *s, HandlePair hDb, uint16_t word, uint16_t spanEnd, uint16_t *pSpanWord) {
    const LingDbInterface *pLd = lingdb(s);
    *pSpanWord = 0;
    uint16_t lastEnd = 0;
    ResultCode rc = kOk;
    while (word != 0 && (*pSpanWord == 0 || lastEnd < spanEnd)) {
        uint32_t type = 0;
        uint16_t next = 0;
        rc = readU32(s, hDb, word, LD_W_TYPE, &type);
        if (rc_Ok(rc)) rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, word, &next);
        if (rc_Failed(rc)) return rc;
        if (isBasicWord(type)) {
            rc = readU16(s, hDb, word, LD_W_TOPOS, &lastEnd);
            if (rc_Failed(rc)) return rc;
            if (word == s->resumeWord) s->resumeWord = next;
            rc = pLd->pfDeleteRec(hDb.pObj, hDb.tag, word);
            if (rc_Failed(rc)) return rc;
        } else if (type == WORD_USER_TN && *pSpanWord == 0) {
            *pSpanWord = word;
        }
        word = next;
    }
    return rc;
}

// The language code of the prefix's letter: the first value of "lngphon_"
// and the letter, at most 3 characters; empty when there is none.
ResultCode languageCode(const OneWord *s, char letter, char code[4]) {
    code[0] = '\0';
    const char key[] = {'l', 'n', 'g', 'p', 'h', 'o', 'n', '_', letter, '\0'};
    Values values{};
    const ResultCode rc = lookup(s, "fecfg", key, kDctLkpFirstValue, &values);
    if (rc_Failed(rc)) return rc;
    const char *pValue = firstField(values);
    if (pValue != nullptr) {
        const size_t n = strnlen(pValue, 3);
        std::memcpy(code, pValue, n);
        code[n] = '\0';
    }
    return kOk;
}

// The nearest transcribed word before `word` gets a pause.
ResultCode pauseBefore(const OneWord *s, HandlePair hDb, uint16_t word) {
    const LingDbInterface *pLd = lingdb(s);
    ResultCode rc = pLd->pfPrevInSent(hDb.pObj, hDb.tag, word, &word);
    while (rc_Ok(rc) && word != 0) {
        uint32_t type = 0;
        rc = readU32(s, hDb, word, LD_W_TYPE, &type);
        if (rc_Failed(rc)) return rc;
        if (type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER)
            return writeU16(s, hDb, word, LD_W_SILDUR, kPause);
        rc = pLd->pfPrevInSent(hDb.pObj, hDb.tag, word, &word);
    }
    return rc;
}

}  // namespace

ResultCode fe_oneword_PhoneticInput(OneWord *s, const char *pText, uint32_t textLength, uint16_t spanStart,
                                    uint16_t spanEnd, HandlePair hDb, uint16_t *pWord, OwMarkers *pMarkers) {
    const LingDbInterface *pLd = lingdb(s);
    // The markers of the span move with the text before it.
    while (pMarkers->cursor < pMarkers->count &&
           int64_t{pMarkers->pArray[pMarkers->cursor].curPos} - pMarkers->base < spanEnd) {
        PpMarker &m = pMarkers->pArray[pMarkers->cursor++];
        m.curPos = static_cast<uint32_t>(int64_t{m.curPos} + s->shift);
    }

    uint16_t spanWord = 0;
    ResultCode rc = dropSpanWords(s, hDb, *pWord, spanEnd, &spanWord);
    if (rc_Failed(rc) || spanWord == 0) return rc;
    *pWord = spanWord;

    // The phonetic text, copied: the words made here write to the database.
    // An unset field fails as the database does.
    uint8_t *pStored = nullptr;
    uint16_t storedLength = 0;
    rc = fe_ReadText(feDb(s, hDb), spanWord, LD_W_PHON, &pStored, &storedLength);
    if (rc_Failed(rc)) return rc;
    clear(s, kText);
    rc = append(s, kText, reinterpret_cast<const char *>(pStored), storedLength);
    if (rc_Failed(rc)) return rc;
    char *p = buffer(s, kText).pText;
    while (*p == ' ') ++p;
    const char *pAlternatives = nullptr;
    char *pCut = std::strchr(p, static_cast<char>(kLdMultiPhonSeparator));
    if (pCut != nullptr) {
        *pCut = '\0';
        pAlternatives = pCut + 1;
    }

    uint8_t letter = 0;
    char code[4] = {};
    if (std::strlen(p) > 4 && p[0] == '\\' && p[1] == 'T') {
        letter = static_cast<uint8_t>(p[2]);
        rc = languageCode(s, p[2], code);
        if (rc_Failed(rc)) return rc;
        p += 4;
    }
    if (*p == '#') {
        rc = pauseBefore(s, hDb, spanWord);
        if (rc_Failed(rc)) return rc;
        while (*p == '#') ++p;
    }

    // The orthographic words of the span, within the text.
    const uint32_t end = spanEnd < textLength ? spanEnd : textLength;
    uint32_t pos = spanStart;
    while (pos < end && isWordSeparator(pText[pos])) ++pos;
    Heap *pHeap = s->head.pContext->pHeap;
    char *pMapped = nullptr;
    uint32_t mappedSize = 0;
    uint16_t first = 0;
    uint16_t last = 0;
    uint32_t words = 0;
    while (rc_Ok(rc) && pos < end) {
        uint32_t wordEnd = pos;
        while (wordEnd < end && !isWordSeparator(pText[wordEnd])) ++wordEnd;
        uint16_t id = 0;
        rc = last == 0 ? pLd->pfCreatePrev(hDb.pObj, hDb.tag, spanWord, &id)
                       : pLd->pfCreateNext(hDb.pObj, hDb.tag, last, &id);
        if (rc_Failed(rc)) break;
        if (last == 0) first = id;
        last = id;
        ++words;
        rc = writeU32(s, hDb, id, LD_W_TYPE, WORD_USER);
        if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_FROMPOS, static_cast<uint16_t>(pos));
        if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_TOPOS, static_cast<uint16_t>(wordEnd));

        // The phonetic word and its mapping.
        size_t length = 0;
        while (!endsPhoneticWord(p[length])) ++length;
        const char ending = p[length];
        p[length] = '\0';
        const char *pPhon = "";
        bool pause = ending == '#';
        if (rc_Ok(rc) && length != 0) {
            // The map may write twice the word and its NUL; its capacity is
            // 16-bit, the buffer sized in 32 bits.
            const uint64_t want = uint64_t{length} * 2 + 1;
            const uint32_t size = want > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(want);
            if (size > mappedSize) {
                auto *pNew = static_cast<char *>(heap_Realloc(pHeap, pMapped, size));
                if (pNew == nullptr) {
                    rc = noMemory(s);
                    break;
                }
                pMapped = pNew;
                mappedSize = size;
            }
            pMapped[0] = '\0';
            const FeSharedObject &map = phonmap(s);
            rc = phonmap_AsInterface(map.pIface)->pfKvPToKvTtsSequenceLang(
                map.hObject.pObj, map.hObject.tag, kPhonMapLanguage, p, static_cast<uint16_t>(size), pMapped,
                code[0] != '\0' ? code : nullptr);
            pMapped[size - 1] = '\0';
            if (rc_Ok(rc)) {
                pPhon = isMarkOnly(pMapped) ? "" : pMapped;
                pause = pause || asksPause(pMapped);
            }
        }
        if (rc_Ok(rc)) rc = writeText(s, hDb, id, LD_W_PHON, pPhon);
        if (rc_Ok(rc) && id == first && pAlternatives != nullptr)
            rc = writeText(s, hDb, id, LD_W_MULTIPHON, pAlternatives);
        if (rc_Ok(rc)) rc = writeText(s, hDb, id, LD_W_POS, "*");
        if (rc_Ok(rc)) rc = writeText(s, hDb, id, LD_W_CGN, "*");
        if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_PRIORITY, 1);
        if (rc_Ok(rc)) rc = writeU8(s, hDb, id, LD_W_LNG, letter);
        if (rc_Ok(rc) && pause) rc = writeU16(s, hDb, id, LD_W_SILDUR, kPause);

        // On to the next words: past the separator and any '_' and '#'.
        p += length;
        if (ending != '\0') {
            ++p;
            while (*p == '_' || *p == '#') ++p;
        }
        pos = wordEnd;
        while (pos < end && isWordSeparator(pText[pos])) ++pos;
    }
    heap_Free(pHeap, pMapped);
    if (rc_Failed(rc)) return rc;

    if (last != 0) rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, last, pWord);
    // An alternative of the whole span stands for all its words.
    if (rc_Ok(rc) && first != 0 && pAlternatives != nullptr && words > 1)
        rc = writeU16(s, hDb, first, LD_W_PRIORITY, saturatedU16(words));
    return rc;
}

}  // namespace nlex
