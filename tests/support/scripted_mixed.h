// Scripted services of the mixed-script unit for tests and fuzzing: a
// lexicon that answers "fecfg" values and reports which dictionaries exist,
// a user-dictionary look-up over a table, and a word parser that turns each
// known unit into a word. The tables are the services' operation tables;
// each object pointer is the script.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lexicon/fe_dctlkp.h"
#include "lexicon/fe_udwl.h"
#include "pp/utoi_impl.h"
#include "pp/wparser.h"

namespace nlex::test {

// The scripted lexicon: "fecfg" values by key and the dictionaries that
// exist.
struct ScriptedLexicon {
    // Each key holds a list, so one look-up can return several values. A key absent from this map
    // is answered with success and a count of 0, not with an error.
    std::map<std::string, std::vector<std::string>> fecfg{{"transcoder", {"win950"}}, {"translitdef", {"xlit9"}}};
    std::set<std::string> dicts{"word"};
    // A failing code set here is returned before the dictionary name or key is examined, so it
    // hits look-ups of any dictionary.
    ResultCode lookupFailure = kOk;
    // These pointers lead into the strings of `held`, so the two must be replaced together.
    std::vector<char *> values;
    std::vector<std::string> held;
};

// The values handed out belong to the script and last until the next look-up that finds its key,
// which replaces them.
inline ResultCode scriptedLookup(void *pObj, uint32_t, const char *pDict, const char *pKey, char ***ppValues,
                                 uint16_t *pCount, uint8_t *pSeparator) {
    auto *s = static_cast<ScriptedLexicon *>(pObj);
    *pCount = 0;
    *pSeparator = '\t';
    if (rc_Failed(s->lookupFailure)) return s->lookupFailure;
    if (std::string(pDict) != "fecfg") return kOk;
    const auto it = s->fecfg.find(pKey);
    if (it == s->fecfg.end()) return kOk;
    // The entry is copied so that the caller's writable pointers reach the copy and not the
    // script. The copy must come before the pointers are taken, because assigning `held` may move
    // its strings.
    s->held = it->second;
    s->values.clear();
    for (std::string &v : s->held) s->values.push_back(v.data());
    *ppValues = s->values.data();
    *pCount = static_cast<uint16_t>(s->values.size());
    return kOk;
}

// The answer comes from `dicts` alone. By default "word" exists, while "fecfg" is reported as
// missing even though scriptedLookup answers its keys.
inline ResultCode scriptedDictExists(void *pObj, uint32_t, const char *pName, uint32_t *pExists) {
    *pExists = static_cast<ScriptedLexicon *>(pObj)->dicts.count(pName) != 0 ? 1 : 0;
    return kOk;
}

// Just these two operations are filled in. Code under test that calls another one needs it
// assigned here first.
inline const DctLkpInterface kScriptedLexicon = [] {
    DctLkpInterface t{};
    t.pfLookup = scriptedLookup;
    t.pfQueryDictExists = scriptedDictExists;
    return t;
}();

// The scripted user dictionary: key to {kind, value}.
struct ScriptedUdwl {
    std::map<std::u16string, std::pair<uint32_t, std::u16string>> entries;
    // Keys in the order they were looked up, misses and repeats included.
    std::vector<std::u16string> asked;
};

// A single entry is enough for the dictionary to count as present, so a test of the case without
// one leaves `entries` empty.
inline ResultCode scriptedHasDict(void *pObj, uint32_t, uint32_t *pPresent) {
    *pPresent = static_cast<ScriptedUdwl *>(pObj)->entries.empty() ? 0 : 1;
    return kOk;
}

// `*pLength` is the room in units on entry and the length on success, both counting the closing
// NUL. A value of 3 units needs at least 4 and returns 4.
inline ResultCode scriptedUdwlLookup(void *pObj, uint32_t, uint32_t, WChar *pWord, uint32_t *pKind, WChar *pOut,
                                     uint16_t *pLength) {
    auto *s = static_cast<ScriptedUdwl *>(pObj);
    // The key runs up to the first NUL, so the caller must terminate the word. The cast relies on
    // `WChar` being 16 bits wide.
    const std::u16string key(reinterpret_cast<const char16_t *>(pWord));
    s->asked.push_back(key);
    const auto it = s->entries.find(key);
    if (it == s->entries.end()) return kUdwlNotFound;
    const std::u16string &v = it->second.second;
    // This return, like the one for a missing key, leaves the kind, the output and the length as
    // the caller set them.
    if (v.size() + 1 > *pLength) return kUdwlBufferSmall;
    for (size_t i = 0; i < v.size(); ++i) pOut[i] = v[i];
    pOut[v.size()] = 0;
    *pLength = static_cast<uint16_t>(v.size() + 1);
    *pKind = it->second.first;
    return kOk;
}

inline const UdwlInterface kScriptedUdwl = [] {
    UdwlInterface t{};
    t.pfHasUserDictionary = scriptedHasDict;
    t.pfLookup = scriptedUdwlLookup;
    return t;
}();

// The scripted word parser: each unit with a value becomes a word (between
// 0x10 and 0x11 when tagged) and its code as 4 hexadecimal digits in the
// pool; ASCII letters and digits are their own values, other units without
// a value are dropped. Spell gives " " and then "c."
// and " " per unit.
struct ScriptedWparser {
    std::map<char16_t, std::u16string> words{{u'\u4e2d', u"zh"}, {u'\u6587', u"wen"}};
    ResultCode initResult = kOk;
    std::string translit, transcoder;
    uint16_t wordDicts = 0;
    int allocs = 0, frees = 0, releases = 0;
};

// Both names are copied into strings and must not be null. They are recorded before the result is
// returned, so a test can inspect them even when `initResult` is a failure.
inline ResultCode scriptedInit(void *pObj, uint32_t, const DctLookupRec *pLookup, const char *pTranslit,
                               const char *pTranscoder) {
    auto *s = static_cast<ScriptedWparser *>(pObj);
    s->translit = pTranslit;
    s->transcoder = pTranscoder;
    s->wordDicts = pLookup->wordDictCount;
    return s->initResult;
}

// The new text and the pool entries are built in full before the container is touched. For U+4E2D
// followed by "a" with tagging on, the text is 10 "zh" 11 10 "a" 11, which is 7 units, so
// `*pBytes` grows by 14. The pool gains "4e2d" and "0061", each with a NUL, 10 units in all.
inline ResultCode scriptedParse(void *pObj, uint32_t, WChar *pText, uint16_t units, uint16_t, PpTagCursor *,
                                PpTagCursor *pMarkers, TagArray *, PpTagContainer *pContainer, TagArray *pPool,
                                uint16_t, uint16_t *pBytes, uint32_t tagged) {
    auto *s = static_cast<ScriptedWparser *>(pObj);
    std::u16string out;
    std::u16string pool;
    for (uint16_t i = 0; i < units; ++i) {
        const auto it = s->words.find(pText[i]);
        // The bound comes first because isalnum is defined just for unsigned char values and EOF.
        const bool alnum = pText[i] < 0x80 && isalnum(pText[i]) != 0;
        if (it == s->words.end() && !alnum) continue;
        if (tagged != 0) out += u'\x10';
        // The table wins over a unit's own value, so a test can map an ASCII letter to a longer
        // word.
        out += it != s->words.end() ? it->second : std::u16string(1, static_cast<char16_t>(pText[i]));
        if (tagged != 0) out += u'\x11';
        char hex[8];
        snprintf(hex, sizeof(hex), "%04x", static_cast<unsigned>(pText[i]));
        for (int k = 0; k < 4; ++k) pool += static_cast<char16_t>(hex[k]);
        pool += u'\0';
    }
    UtoiElement e{};
    ResultCode rc = utoi_GetElement(pContainer, &e);
    uint16_t index = 0;
    if (rc_Ok(rc)) rc = pptag_CursorGetPos(pMarkers, &index);
    uint32_t start = 0, old = 0;
    // The cursor's marker selects the stretch of text to replace, given as its start and old
    // length.
    if (rc_Ok(rc)) rc = utoi_Span(e, index, &start, &old);
    if (rc_Ok(rc))
        rc = utoi_ReplaceText(&e, index, start, old, reinterpret_cast<const WChar *>(out.data()),
                              static_cast<uint32_t>(out.size()));
    if (rc_Failed(rc)) return rc;
    // Marker lengths are in bytes, two per unit: "zhwen" has 5 units and gives 10. The marker is
    // reached through `e` as the replacement left it.
    utoi_Markers(e)[index].curLen = static_cast<uint32_t>(2 * out.size());
    *pBytes = static_cast<uint16_t>(*pBytes + 2 * out.size());
    const uint32_t at = pPool->count;
    // The request may yield another array, so the old count is saved first and the writes below go
    // through the returned pointer. One unit beyond the new entries is asked for but not counted.
    rc = pptag_GetArray(pContainer, kPpTagStringPool, static_cast<uint32_t>(at + pool.size() + 1), &pPool);
    if (rc_Failed(rc)) return rc;
    memcpy(pptag_Data<WChar>(pPool) + at, pool.data(), 2 * pool.size());
    pPool->count = static_cast<uint16_t>(at + pool.size());
    return kOk;
}

// For "ab" the result is " a. b. ", 7 units or 14 bytes, appended to what the scratch array
// already holds.
inline ResultCode scriptedSpell(void *, uint32_t, WChar *pText, uint16_t units, uint16_t, TagArray *pScratch,
                                PpTagContainer *) {
    std::u16string out = u" ";
    for (uint16_t i = 0; i < units; ++i) {
        out += static_cast<char16_t>(pText[i]);
        out += u". ";
    }
    // Capacity and count are bytes here, unlike the pool count in scriptedParse, which is in
    // units. When room is lacking, nothing is written.
    if (pScratch->capacity < pScratch->count + 2 * out.size()) return kPpErrNoMemory;
    memcpy(static_cast<uint8_t *>(pScratch->pData) + pScratch->count, out.data(), 2 * out.size());
    pScratch->count = static_cast<uint16_t>(pScratch->count + 2 * out.size());
    return kOk;
}

inline const WparserInterface kScriptedWparser = [] {
    WparserInterface t{};
    t.pfInit = scriptedInit;
    t.pfParse = scriptedParse;
    t.pfSpell = scriptedSpell;
    // The three buffer operations allocate nothing. They count their calls so that a test can
    // check how they pair up.
    t.pfReleaseBuffers = [](void *pObj, uint32_t) {
        ++static_cast<ScriptedWparser *>(pObj)->releases;
        return kOk;
    };
    t.pfAllocBuffers = [](void *pObj, uint32_t, uint32_t) {
        ++static_cast<ScriptedWparser *>(pObj)->allocs;
        return kOk;
    };
    t.pfFreeBuffers = [](void *pObj, uint32_t, uint32_t) {
        ++static_cast<ScriptedWparser *>(pObj)->frees;
        return kOk;
    };
    return t;
}();

}  // namespace nlex::test
