// Language maps and language-tag tokens.
//
// A TOKEN_INT_TN record may carry, in LD_T_LANGMAP, a language map as long
// as its normalised text: ' ' no change, 'N' the native reading and 'L' the
// latin reading from that character (the first of a word) on. Once the
// sentence text holds the normalised texts, "fe/fe_puncsptn" turns the maps
// into language-tag tokens: TOKEN_USER_TN records whose tag names a
// language and a reading, each reaching to the next such tag (or the end
// of the sentence).
//
// A tag names the sentence's default language ("fecfg" key "normal", else
// "normal") by its name (native) or "latin"; any other language by its name
// (native) or its name and "_latin". Read back, "latin" is (default, latin),
// a tag with '_' is the part before it, latin when what follows is exactly
// "latin" and native otherwise, and any other tag (a domain tag such as
// "spell" too) is that language, native. Names compare without regard to
// case.
//
// The expansion works on an edit table of the sentence's token records in
// chain order (record id, from, to, type, action, language, reading), inserts
// the tags each map asks for, deletes the tags inside a mapped token,
// stretches every tag to the next, and only then applies the table to the
// database. It reports under "FE_PUNCSPTN": 33000 out of memory
// (0x89C0200A), 33004 an inserted tag with no record to stand beside
// (0x89C02000); database failures are returned as they came, and what was
// applied before one stays.
#pragma once

#include <cstdint>

#include "runtime/context.h"

namespace nlex {

inline constexpr uint32_t kMsgLangMapNoMemory = 33000;
inline constexpr uint32_t kMsgLangMapInsertion = 33004;
inline constexpr ResultCode kLangMapErrNoMemory = rc_Make(Module::PuncSpTn, kCondOutOfMemory);  // 0x89C0200A
inline constexpr ResultCode kLangMapErrInsertion = rc_Make(Module::PuncSpTn, kCondFailure);     // 0x89C02000

// A tag read back: the language (a part of the tag, not terminated) and the
// reading, 'N' or 'L'. An empty language stands for the default one.
struct LangTag {
    const char *pLanguage;
    uint32_t languageLength;
    char reading;
};
LangTag langmap_ParseTag(const char *pTag, uint32_t length);

// Runs the language-tag expansion over the sentence of `hDatabase`, whose
// text is `pText` (`length` bytes). `hDctLkp` gives the default language.
ResultCode langmap_ExpandLanguageTags(const ServiceContext *pContext, HandlePair hDatabase, HandlePair hDctLkp,
                                      const char *pText, uint32_t length);

}  // namespace nlex
