// What the files of the word stage share: its reports, the work buffers,
// the shared objects' operations, the fields of dictionary values and the
// database writes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "engine/lingdb.h"
#include "fe/depes_interface.h"
#include "fe/fe_words.h"
#include "fe/oneword/fe_oneword.h"
#include "lexicon/fe_dctlkp.h"
#include "phonmap/phonmap.h"

namespace nlex::oneword {

inline constexpr char kLogTag[] = "FE_ONEWORD";

const FeModuleInfo &info();

// Reports 34000 and answers 0x89B0200A.
ResultCode noMemory(const OneWord *pStage);
// Reports 34001 and answers 0x89B02007.
ResultCode invalidArg(const OneWord *pStage);
// Reports 34004 and answers 0x89B03EA0 + e.
ResultCode treeError(const OneWord *pStage, EngineError e);
// A level-5 trace under the stage's tag.
void detail(const OneWord *pStage, const char *pFormat, ...) __attribute__((format(printf, 2, 3)));

// --- Work buffers ----------------------------------------------------------
// Grows buffer `index` to hold `size` bytes (its NUL included); a size past
// the limit or a failed growth is out of memory (34000).
ResultCode reserve(OneWord *pStage, uint32_t index, uint64_t size);
void clear(OneWord *pStage, uint32_t index);
// Appends `length` bytes, or `count` copies of one byte.
ResultCode append(OneWord *pStage, uint32_t index, const char *pBytes, uint64_t length);
ResultCode appendText(OneWord *pStage, uint32_t index, const char *pText);
ResultCode appendRepeat(OneWord *pStage, uint32_t index, char c, uint64_t count);
// Cuts the buffer back to `length` (no longer than it is).
void cut(OneWord *pStage, uint32_t index, uint32_t length);
inline OwBuffer &buffer(OneWord *pStage, uint32_t index) { return pStage->buffers[index]; }

// --- Shared objects ----------------------------------------------------------
const LingDbInterface *lingdb(const OneWord *pStage);
// The database as the frame's field reads take it.
inline FeDb feDb(const OneWord *pStage, HandlePair hDb) { return FeDb{lingdb(pStage), hDb.pObj, hDb.tag}; }
const FeSharedObject &dctlkp(const OneWord *pStage);
const FeSharedObject &depes(const OneWord *pStage);
const FeSharedObject &phonmap(const OneWord *pStage);

// A value list of the lexicon, valid until its next look-up.
struct Values {
    char **ppValues;
    uint16_t count;
    uint8_t separator;
};
// `count` on entry selects the mode (0 all values, 0xFFFF the first).
ResultCode lookup(const OneWord *pStage, const char *pDict, const char *pKey, uint16_t mode, Values *pOut);
ResultCode lookupSeries(const OneWord *pStage, const char *pBase, const char *pKey, Values *pOut);

// True for the bytes that end a word: blank, tab, line feed, carriage
// return and '_'.
inline bool isWordSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '_'; }
// The word kinds the tokenizer makes: alphabetic, digit, punctuation and
// blank words.
inline bool isBasicWord(uint32_t type) { return type <= WORD_WSPACE; }
// The word kinds whose positions are those of the working text once made,
// and so move with later edits of it.
inline bool isShiftedWord(uint32_t type) {
    return type == WORD_DCT || type == WORD_USER_TN || type == WORD_INT_TN || type == WORD_CASEGENDER ||
           type == WORD_CROSSTOKEN || type == WORD_USER;
}
// The lexicon's answer for one byte.
bool isPunctuation(const OneWord *pStage, uint8_t c);

// A copy of a value list in one heap block of its own, valid across later
// look-ups; null value entries stay null.
struct ValueCopy {
    char **ppValues;
    uint16_t count;
    uint8_t separator;
};
ResultCode copyValues(OneWord *pStage, const Values &values, ValueCopy *pCopy);
void freeValues(OneWord *pStage, ValueCopy *pCopy);

// The dictionary look-ups one decomposition search may make: at most
// kOwMdeLookupCap, after which the search is capped and makes no more.
struct LookupBudget {
    uint32_t used;
    bool capped;

    // Counts one look-up; false once the budget is spent.
    bool take() {
        if (capped) return false;
        if (++used > kOwMdeLookupCap) {
            capped = true;
            return false;
        }
        return true;
    }
};

// Whether the decomposition settings take a token of `length` bytes whose
// first byte is `first`: its length within their bounds and, where they ask
// for a capital, a capital first ('A' to 'Z' and those of code page 437).
bool mdeApplies(const MdeConfig &config, size_t length, uint8_t first);

// The fields of a value, split in place at the separator: fields 0 to 7;
// what follows field 7 is ignored. An absent field is null.
struct Fields {
    const char *p[8];
};
void splitFields(char *pValue, uint8_t separator, Fields *pFields);
// The first value of a configuration look-up, cut at the separator; null
// when there is none.
const char *firstField(const Values &values);
// True when a domain list (field 2) admits the domain: absent, empty, or
// holding the domain's name.
bool domainAccepts(const char *pList, const char *pDomain);
// A "g2p" value split into *pFields and judged for the domain, traced as
// the dictionary steps trace it ("G2P Validating", "G2P Domain validation
// not OK"); false when its domain list leaves the domain out.
bool acceptedValue(const OneWord *pStage, char *pValue, uint8_t separator, const char *pDomain, Fields *pFields);
// Decimal texts kept in 16 bits: negative values give 0, larger ones 65535.
uint16_t saturatedU16(int64_t value);

// --- Database reads ------------------------------------------------------------
// A text field in place: its bytes up to the first NUL or the field's end;
// an unset field gives the empty text with `set` false.
struct Text {
    const char *p;
    uint32_t length;
    bool set;
};
ResultCode readText(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, Text *pOut);
// The same copied into work buffer `index`, NUL-terminated; *pSet (when
// given) tells whether the field was set.
ResultCode copyText(OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, uint32_t index, bool *pSet);

// --- Rule engine -------------------------------------------------------------
// Sets layer `layer` (dumped as "<module> L<layer+1>").
ResultCode setLayer(const OneWord *pStage, const char *pModule, int32_t layer, const char *pText, uint64_t length);
// Layer 0 after a run, into work buffer `index` (dumped as "<module> O1").
ResultCode readLayer0(OneWord *pStage, const char *pModule, uint32_t index);
// Layer `layer` after a run in place: its bytes up to its length or a NUL
// (dumped as "<module> O<layer+1>").
ResultCode readLayer(const OneWord *pStage, const char *pModule, int32_t layer, const char **ppText,
                     uint32_t *pLength);
// Runs a module by the domain rule: for a domain other than "normal" the
// name with '_' and the domain first, the plain name when that fails.
// *pFirst tells whether the first name tried succeeded. A name that cannot
// be built (a domain beyond 255 characters) counts as missing.
ResultCode execByDomain(const OneWord *pStage, const char *pModule, const char *pDomain, bool *pFirst);
// Runs only the first name of the domain rule.
ResultCode execFirstName(const OneWord *pStage, const char *pModule, const char *pDomain);
// The language letter of a domain: with the data version the character
// after its first '_', 'l' for "latin", else 'n'; without it a blank.
uint8_t domainLetter(const OneWord *pStage, const char *pDomain);
// What a rule or tree run for the domain gives as language character: the
// domain letter with the data version, the domain's first character
// without.
uint8_t domainCharacter(const OneWord *pStage, const char *pDomain);

// --- Database ----------------------------------------------------------------
ResultCode writeText(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, const char *pText);
ResultCode writeBytes(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, const char *pText,
                      uint64_t length);
ResultCode writeU32(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, uint32_t value);
ResultCode writeU16(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, uint16_t value);
ResultCode writeU8(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, uint8_t value);
ResultCode readU32(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, uint32_t *pValue);
ResultCode readU16(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, uint16_t *pValue);

// Trees (oneword_trees.cpp): the tree table created, loaded and freed.
ResultCode createTreeTable(OneWord *pStage);
ResultCode loadTrees(OneWord *pStage);
void freeTrees(OneWord *pStage);

}  // namespace nlex::oneword
