// The word stage's shared helpers: reports, work buffers, look-ups, value
// fields, layers and database writes.
#include <cstdio>
#include <cstring>

#include "fe/depes_grammar.h"
#include "fe/oneword/oneword_impl.h"
#include "runtime/log.h"

namespace nlex::oneword {

namespace {

// Slots of the shared objects, in fetch order.
constexpr size_t kSlotLingDb = 0;
constexpr size_t kSlotDctLkp = 1;
constexpr size_t kSlotDepes = 2;
constexpr size_t kSlotPhonMap = 3;

// Reads the logger through the stage's context on every call, so the stage must already have its
// head filled in before any helper here reports.
Logger *loggerOf(const OneWord *pStage) { return pStage->head.pContext->pLogger; }

}  // namespace

const FeModuleInfo &info() { return fe_ModuleInfo(FeModule::OneWord); }

// Logs and hands back the code in one step, so a failing helper can simply return this call.
ResultCode noMemory(const OneWord *pStage) {
    log_Error(loggerOf(pStage), kLogTag, kMsgOwNoMemory, nullptr);
    return kOwNoMemory;
}

ResultCode invalidArg(const OneWord *pStage) {
    log_Error(loggerOf(pStage), kLogTag, kMsgOwInvalidArg, nullptr);
    return kOwInvalidArg;
}

// The log gets one fixed message; the engine's own error survives only in the returned code, which
// is built under Module::AbbrTn.
ResultCode treeError(const OneWord *pStage, EngineError e) {
    log_Error(loggerOf(pStage), kLogTag, kMsgOwTreeError, nullptr);
    return err_ToResult(Module::AbbrTn, e);
}

void detail(const OneWord *pStage, const char *pFormat, ...) {
    Logger *pLogger = loggerOf(pStage);
    // Leaves before any formatting when the level is too low. The caller's arguments are evaluated
    // all the same, so costly expressions do not belong in them.
    if (log_GetLevel(pLogger) < kLogLevelDetail) return;
    va_list args;
    va_start(args, pFormat);
    log_DiagnosticV(pLogger, kLogTag, kLogLevelDetail, 0, pFormat, args);
    va_end(args);
}

// --- Work buffers ----------------------------------------------------------

ResultCode reserve(OneWord *pStage, uint32_t index, uint64_t size) {
    // The size asked for must include the terminator. Growth may move the text, so pointers into a
    // buffer have to be fetched again after anything that can enlarge it; the reference to the
    // OwBuffer itself stays good.
    OwBuffer &b = pStage->buffers[index];
    // The null test matters for a size of 0, which would otherwise pass with no block allocated.
    if (size <= b.capacity && b.pText != nullptr) return kOk;
    // Refusing oversize requests first bounds the doubling below and guarantees that the later
    // clamp to the limit still leaves at least the size asked for.
    if (size > kOwBufferLimit) return noMemory(pStage);
    // Double up to the limit, at least to the size asked for.
    uint64_t capacity = b.capacity < kOwBufferInitial ? kOwBufferInitial : b.capacity;
    while (capacity < size) capacity *= 2;
    // A capacity c asked for 3c goes to 2c, then 4c; if 4c passes the limit it is pulled back to
    // the limit, which is still no less than 3c.
    if (capacity > kOwBufferLimit) capacity = kOwBufferLimit;
    // The result goes into its own variable so that a failure leaves the buffer's pointer, length
    // and capacity as they were.
    auto *pNew = static_cast<char *>(heap_Realloc(pStage->head.pContext->pHeap, b.pText, capacity));
    if (pNew == nullptr) return noMemory(pStage);
    // A new block has no defined content, so it starts as an empty terminated string; a grown one
    // keeps its text and length.
    if (b.pText == nullptr) {
        pNew[0] = '\0';
        b.length = 0;
    }
    b.pText = pNew;
    b.capacity = static_cast<uint32_t>(capacity);
    return kOk;
}

// Empties the text but keeps the block and its capacity for the next use. A buffer that was never
// reserved stays null, which is why callers that read it directly reserve 1 byte afterwards.
void clear(OneWord *pStage, uint32_t index) {
    OwBuffer &b = pStage->buffers[index];
    b.length = 0;
    if (b.pText != nullptr) b.pText[0] = '\0';
}

// Keeps the buffer's invariant: length leaves out the terminator and capacity covers length + 1.
// The source must not lie in the same buffer, because the reserve can move that text before it is
// copied.
ResultCode append(OneWord *pStage, uint32_t index, const char *pBytes, uint64_t length) {
    OwBuffer &b = pStage->buffers[index];
    const ResultCode rc = reserve(pStage, index, uint64_t{b.length} + length + 1);
    if (rc_Failed(rc)) return rc;
    // With a length of 0 the source is not touched and may be null; the buffer still ends up
    // allocated and terminated.
    if (length != 0) std::memcpy(b.pText + b.length, pBytes, length);
    b.length += static_cast<uint32_t>(length);
    b.pText[b.length] = '\0';
    return kOk;
}

ResultCode appendText(OneWord *pStage, uint32_t index, const char *pText) {
    return append(pStage, index, pText, std::strlen(pText));
}

ResultCode appendRepeat(OneWord *pStage, uint32_t index, char c, uint64_t count) {
    OwBuffer &b = pStage->buffers[index];
    const ResultCode rc = reserve(pStage, index, uint64_t{b.length} + count + 1);
    if (rc_Failed(rc)) return rc;
    std::memset(b.pText + b.length, static_cast<unsigned char>(c), count);
    b.length += static_cast<uint32_t>(count);
    b.pText[b.length] = '\0';
    return kOk;
}

// Only shortens: a length at or beyond the present one changes nothing. Cutting "abc" to 1 leaves
// "a".
void cut(OneWord *pStage, uint32_t index, uint32_t length) {
    OwBuffer &b = pStage->buffers[index];
    if (length >= b.length || b.pText == nullptr) return;
    b.length = length;
    b.pText[length] = '\0';
}

// --- Shared objects ----------------------------------------------------------

const LingDbInterface *lingdb(const OneWord *pStage) { return lingdb_Ops(pStage->head.shared[kSlotLingDb].pIface); }
const FeSharedObject &dctlkp(const OneWord *pStage) { return pStage->head.shared[kSlotDctLkp]; }
const FeSharedObject &depes(const OneWord *pStage) { return pStage->head.shared[kSlotDepes]; }
const FeSharedObject &phonmap(const OneWord *pStage) { return pStage->head.shared[kSlotPhonMap]; }

// The count field works in both directions: it carries the mode into the look-up and the number of
// values out of it.
ResultCode lookup(const OneWord *pStage, const char *pDict, const char *pKey, uint16_t mode, Values *pOut) {
    const FeSharedObject &s = dctlkp(pStage);
    *pOut = Values{nullptr, mode, 0};
    const ResultCode rc = fe_dctlkp_AsInterface(s.pIface)->pfLookup(s.hObject.pObj, s.hObject.tag, pDict, pKey,
                                                                    &pOut->ppValues, &pOut->count, &pOut->separator);
    // Without this reset a failed look-up could leave the mode standing in count, and a caller
    // looping over the values would follow a null array. A successful result with count 0
    // therefore means nothing to read.
    if (rc_Failed(rc) || pOut->ppValues == nullptr) pOut->count = 0;
    return rc;
}

// Same contract as lookup, with the mode fixed to all values and the stage's nrPartG2P passed on
// to the series look-up.
ResultCode lookupSeries(const OneWord *pStage, const char *pBase, const char *pKey, Values *pOut) {
    const FeSharedObject &s = dctlkp(pStage);
    *pOut = Values{nullptr, kDctLkpAllValues, 0};
    const ResultCode rc = fe_dctlkp_AsInterface(s.pIface)->pfLookupInDictSeries(
        s.hObject.pObj, s.hObject.tag, pBase, pKey, &pOut->ppValues, &pOut->count, &pOut->separator,
        pStage->nrPartG2P);
    if (rc_Failed(rc) || pOut->ppValues == nullptr) pOut->count = 0;
    return rc;
}

// Gives the caller its own writable copy, which splitFields may cut up without touching the
// look-up's values. The copy stays empty when there are no values or memory runs out.
ResultCode copyValues(OneWord *pStage, const Values &values, ValueCopy *pCopy) {
    *pCopy = ValueCopy{nullptr, 0, values.separator};
    if (values.count == 0) return kOk;
    // One block holds the pointer array and then the texts. With 8-byte pointers, the values "ab"
    // and null need 16 + 3 = 19 bytes.
    uint64_t size = uint64_t{values.count} * sizeof(char *);
    for (uint16_t i = 0; i < values.count; ++i)
        if (values.ppValues[i] != nullptr) size += std::strlen(values.ppValues[i]) + 1;
    auto *pBlock = static_cast<char **>(heap_Malloc(pStage->head.pContext->pHeap, size));
    if (pBlock == nullptr) return noMemory(pStage);
    // The texts start right behind the last pointer; the array comes first so that the pointers
    // sit at the aligned start of the block.
    char *pText = reinterpret_cast<char *>(pBlock + values.count);
    for (uint16_t i = 0; i < values.count; ++i) {
        const char *pValue = values.ppValues[i];
        // A null value keeps its place, so indexes in the copy match those of the source.
        if (pValue == nullptr) {
            pBlock[i] = nullptr;
            continue;
        }
        const size_t length = std::strlen(pValue) + 1;
        std::memcpy(pText, pValue, length);
        pBlock[i] = pText;
        pText += length;
    }
    pCopy->ppValues = pBlock;
    pCopy->count = values.count;
    return kOk;
}

// One free releases pointers and texts together, so no single value may be freed or used
// afterwards. Resetting the copy makes a second call pass null rather than the old block.
void freeValues(OneWord *pStage, ValueCopy *pCopy) {
    heap_Free(pStage->head.pContext->pHeap, pCopy->ppValues);
    *pCopy = ValueCopy{};
}

// Cuts the value in place and stores pointers into it, so the fields live only as long as the
// value. With '|' as separator, "a||b" gives "a", "" and "b", then nulls: an empty field differs
// from a missing one. A ninth field and what follows it are dropped.
void splitFields(char *pValue, uint8_t separator, Fields *pFields) {
    for (const char *&p : pFields->p) p = nullptr;
    char *pAt = pValue;
    for (size_t i = 0; i < 8 && pAt != nullptr; ++i) {
        pFields->p[i] = pAt;
        // Separator 0 means the value has no fields, and the whole of it becomes field 0.
        char *pEnd = separator != 0 ? std::strchr(pAt, separator) : nullptr;
        if (pEnd != nullptr) *pEnd++ = '\0';
        pAt = pEnd;
    }
}

// Ends the first value at its separator in place, without a copy, so later reads of that value see
// only its first field. Null means there was no value; an empty first field comes back as "".
const char *firstField(const Values &values) {
    if (values.count == 0 || values.ppValues == nullptr || values.ppValues[0] == nullptr) return nullptr;
    char *pValue = values.ppValues[0];
    if (values.separator != 0) {
        char *pEnd = std::strchr(pValue, values.separator);
        if (pEnd != nullptr) *pEnd = '\0';
    }
    return pValue;
}

// A missing or empty list accepts every domain; otherwise the domain need only occur somewhere in
// the list as a substring.
bool domainAccepts(const char *pList, const char *pDomain) {
    return pList == nullptr || pList[0] == '\0' || std::strstr(pList, pDomain) != nullptr;
}

// The value must not be null, since its first field is logged. It stays split whether accepted or
// not, and the fields are filled in both cases.
bool acceptedValue(const OneWord *pStage, char *pValue, uint8_t separator, const char *pDomain, Fields *pFields) {
    *pFields = Fields{};
    splitFields(pValue, separator, pFields);
    detail(pStage, "G2P Validating %s", pFields->p[0]);
    // Field 2 is the domain list; a value with fewer than three fields has a null there and so
    // fits every domain.
    if (domainAccepts(pFields->p[2], pDomain)) return true;
    detail(pStage, "G2P Domain validation not OK");
    return false;
}

bool mdeApplies(const MdeConfig &config, size_t length, uint8_t first) {
    static constexpr uint8_t kCapitals[] = {0x80, 0x8E, 0x8F, 0x90, 0x92, 0x99, 0x9A, 0xA5};
    // Both length limits are inclusive.
    if (length < config.minLength || length > config.maxLength) return false;
    if (config.capitalRequired == 0 || (first >= 'A' && first <= 'Z')) return true;
    for (uint8_t capital : kCapitals)
        if (first == capital) return true;
    return false;
}

// Clamps instead of wrapping: -5 becomes 0 and 70000 becomes 65535.
uint16_t saturatedU16(int64_t value) {
    if (value < 0) return 0;
    return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value);
}

// --- Database reads ------------------------------------------------------------

ResultCode readText(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, Text *pOut) {
    *pOut = Text{"", 0, false};
    const FeDb db = feDb(pStage, hDb);
    bool set = false;
    ResultCode rc = fe_IsSet(db, id, field, &set);
    // An unset field is no error: the caller gets a success code with an empty, non-null text and
    // set left false.
    if (rc_Failed(rc) || !set) return rc;
    uint8_t *pText = nullptr;
    uint16_t length = 0;
    rc = fe_ReadText(db, id, field, &pText, &length);
    if (rc_Ok(rc)) *pOut = Text{reinterpret_cast<const char *>(pText), length, true};
    return rc;
}

// Reads before clearing, so a failed read leaves both the buffer and the flag untouched. An unset
// field gives an empty terminated buffer, and the flag pointer may be null when the caller does
// not care.
ResultCode copyText(OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, uint32_t index, bool *pSet) {
    Text t{};
    const ResultCode rc = readText(pStage, hDb, id, field, &t);
    if (rc_Failed(rc)) return rc;
    clear(pStage, index);
    if (pSet != nullptr) *pSet = t.set;
    return append(pStage, index, t.p, t.length);
}

// --- Rule engine -------------------------------------------------------------

ResultCode setLayer(const OneWord *pStage, const char *pModule, int32_t layer, const char *pText, uint64_t length) {
    // The engine takes 16-bit lengths; a longer text is refused, because the cast below would
    // silently cut it.
    if (length > 0xFFFF) return invalidArg(pStage);
    const auto *pBytes = reinterpret_cast<const uint8_t *>(pText);
    const auto n = static_cast<uint16_t>(length);
    // Dumps count layers from 1 while the engine counts from 0, hence the + 1.
    fe_DumpLayer(info(), &pStage->head, pModule, 'L', static_cast<uint32_t>(layer) + 1, pBytes, n);
    const FeSharedObject &s = depes(pStage);
    return fe_depes_AsInterface(s.pIface)->pfSetLayer(s.hObject.pObj, s.hObject.tag, layer, pBytes, n);
}

ResultCode readLayer0(OneWord *pStage, const char *pModule, uint32_t index) {
    const FeSharedObject &s = depes(pStage);
    uint8_t *pText = nullptr;
    uint16_t length = 0;
    ResultCode rc = fe_depes_AsInterface(s.pIface)->pfGetLayer(s.hObject.pObj, s.hObject.tag, 0, &pText, &length);
    if (rc_Failed(rc)) return rc;
    // A null layer is treated as an empty one, so the search for a NUL is skipped and the append
    // copies nothing.
    if (pText == nullptr) length = 0;
    fe_DumpLayer(info(), &pStage->head, pModule, 'O', 1, pText, length);
    clear(pStage, index);
    // The layer carries no terminator; a NUL inside ends the text.
    const void *pNul = length != 0 ? std::memchr(pText, 0, length) : nullptr;
    // A layer of 5 bytes holding "ab", a NUL and "cd" gives length 2.
    if (pNul != nullptr) length = static_cast<uint16_t>(static_cast<const uint8_t *>(pNul) - pText);
    rc = append(pStage, index, reinterpret_cast<const char *>(pText), length);
    return rc;
}

// Unlike readLayer0 this hands out the engine's own text without a copy or an added terminator, so
// callers must go by the length. On failure or a null layer they get "" and 0.
ResultCode readLayer(const OneWord *pStage, const char *pModule, int32_t layer, const char **ppText,
                     uint32_t *pLength) {
    const FeSharedObject &s = depes(pStage);
    uint8_t *pText = nullptr;
    uint16_t length = 0;
    *ppText = "";
    *pLength = 0;
    const ResultCode rc =
        fe_depes_AsInterface(s.pIface)->pfGetLayer(s.hObject.pObj, s.hObject.tag, layer, &pText, &length);
    if (rc_Failed(rc)) return rc;
    if (pText == nullptr) return kOk;
    fe_DumpLayer(info(), &pStage->head, pModule, 'O', static_cast<uint32_t>(layer) + 1, pText, length);
    const void *pNul = length != 0 ? std::memchr(pText, 0, length) : nullptr;
    if (pNul != nullptr) length = static_cast<uint16_t>(static_cast<const uint8_t *>(pNul) - pText);
    *ppText = reinterpret_cast<const char *>(pText);
    *pLength = length;
    return kOk;
}

namespace {

// The module name for a domain ("<module>_<domain>"), false when it does
// not fit.
bool domainName(const char *pModule, const char *pDomain, char (&name)[320]) {
    // snprintf returns the length the full name would have, so 319 characters still fit with the
    // terminator and 320 do not.
    const int n = std::snprintf(name, sizeof(name), "%s_%s", pModule, pDomain);
    return n > 0 && static_cast<size_t>(n) < sizeof(name);
}

ResultCode exec(const OneWord *pStage, const char *pName) {
    const FeSharedObject &d = depes(pStage);
    return fe_depes_AsInterface(d.pIface)->pfExecModule(d.hObject.pObj, d.hObject.tag, pName);
}

// No domain counts as "normal", which has no suffixed module name of its own.
bool isNormal(const char *pDomain) { return pDomain == nullptr || std::strcmp(pDomain, "normal") == 0; }

}  // namespace

// Tries the domain's module, then the plain one. The flag tells whether the first choice was used:
// it stays true for a normal domain and turns false on the fallback, even if the fallback then
// fails.
ResultCode execByDomain(const OneWord *pStage, const char *pModule, const char *pDomain, bool *pFirst) {
    *pFirst = true;
    if (!isNormal(pDomain)) {
        char name[320];
        // Any failure of the domain's module leads to the fallback, not just a missing module, and
        // its code is dropped. "spell_acronym" with domain "name" tries "spell_acronym_name", then
        // "spell_acronym".
        if (domainName(pModule, pDomain, name) && rc_Ok(exec(pStage, name))) return kOk;
        *pFirst = false;
    }
    return exec(pStage, pModule);
}

// Has no fallback, so the caller can put other steps between the domain's module and the plain
// one, as the rule parts do with the "normal" tree.
ResultCode execFirstName(const OneWord *pStage, const char *pModule, const char *pDomain) {
    if (isNormal(pDomain)) return exec(pStage, pModule);
    char name[320];
    // A name too long for the buffer is reported like a module the engine does not have.
    if (!domainName(pModule, pDomain, name)) return kRcDepesNotFound;
    return exec(pStage, name);
}

// For data version 1, "latin" gives 'l', "x_fr" gives 'f' from the character behind the first
// underscore, and "normal" or a name ending in its only underscore gives 'n'. Other versions get a
// blank.
uint8_t domainLetter(const OneWord *pStage, const char *pDomain) {
    if (pStage->dataVersion != 1) return ' ';
    if (std::strcmp(pDomain, "latin") == 0) return 'l';
    const char *pUnder = std::strchr(pDomain, '_');
    if (pUnder != nullptr && pUnder[1] != '\0') return static_cast<uint8_t>(pUnder[1]);
    return 'n';
}

uint8_t domainCharacter(const OneWord *pStage, const char *pDomain) {
    if (pStage->dataVersion == 1) return domainLetter(pStage, pDomain);
    // Outside version 1 the domain's first byte is the answer, which is 0 for an empty name.
    return static_cast<uint8_t>(pDomain[0]);
}

bool isPunctuation(const OneWord *pStage, uint8_t c) {
    const FeSharedObject &d = dctlkp(pStage);
    return fe_dctlkp_AsInterface(d.pIface)->pfIsPunctuation(d.hObject.pObj, d.hObject.tag, c) != 0;
}

// --- Database ----------------------------------------------------------------

ResultCode writeBytes(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, const char *pText,
                      uint64_t length) {
    // The field length is 16 bits wide, so 65535 bytes is the most one write can take.
    if (length > 0xFFFF) return invalidArg(pStage);
    uint16_t written = 0;
    return lingdb(pStage)->pfWriteField(hDb.pObj, hDb.tag, id, field, static_cast<uint16_t>(length), pText,
                                        &written);
}

// The terminator is stored too: "abc" writes 4 bytes, and the longest text that fits has 65534
// characters.
ResultCode writeText(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, const char *pText) {
    return writeBytes(pStage, hDb, id, field, pText, uint64_t{std::strlen(pText)} + 1);
}

// The 1 passed as length counts values, not bytes, as it does for the 16-bit and 8-bit writers.
// The written count is not looked at; the result code alone tells success.
ResultCode writeU32(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, uint32_t value) {
    uint16_t written = 0;
    return lingdb(pStage)->pfWriteField(hDb.pObj, hDb.tag, id, field, 1, &value, &written);
}

ResultCode writeU16(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, uint16_t value) {
    uint16_t written = 0;
    return lingdb(pStage)->pfWriteField(hDb.pObj, hDb.tag, id, field, 1, &value, &written);
}

ResultCode writeU8(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, uint8_t value) {
    uint16_t written = 0;
    return lingdb(pStage)->pfWriteField(hDb.pObj, hDb.tag, id, field, 1, &value, &written);
}

// The output is zeroed first, so a read that delivers nothing leaves 0. The number of values read
// is not passed on, so a caller that must tell an unset field from a stored 0 needs another way to
// ask.
ResultCode readU32(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, uint32_t *pValue) {
    uint16_t read = 0;
    *pValue = 0;
    return lingdb(pStage)->pfReadField(hDb.pObj, hDb.tag, id, field, 1, pValue, &read);
}

ResultCode readU16(const OneWord *pStage, HandlePair hDb, uint16_t id, uint8_t field, uint16_t *pValue) {
    uint16_t read = 0;
    *pValue = 0;
    return lingdb(pStage)->pfReadField(hDb.pObj, hDb.tag, id, field, 1, pValue, &read);
}

}  // namespace nlex::oneword
