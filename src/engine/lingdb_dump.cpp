// The linguistic database dump: the whole database as indented, XML-like
// text, one level-100 diagnostic line per element under "LINGDB".
//
// The Process loop calls it after every stage that changed the database, so
// a host listening at level 100 sees how each stage changed the analysis:
//
//   <SentenceRecord>
//     <LD_SE_TEXT> ... </LD_SE_TEXT>
//    <TokenRecord>
//       <LD_T_TYPE> TOKEN_DCT </LD_T_TYPE>
//    </TokenRecord>
//    <WordRecord>
//       ...
//    </WordRecord>
//   </SentenceRecord>
//
// Only set fields are written. Tokens come before words, each chain from its
// head. The dump reads the records directly, so it reports nothing.
#include <cstdio>
#include <cstring>

#include "engine/lingdb.h"
#include "engine/lingdb_records.h"
#include "pp/marker.h"
#include "runtime/log.h"
#include "runtime/wstr.h"

namespace nlex {

namespace {

// The diagnostic tag passed with every line the dump writes.
constexpr const char *kTag = "LINGDB";
// Fields of the sentence record sit two blanks in. Token and word elements start one blank in, so
// their fields use the four-blank indent below.
constexpr const char *kFieldIndent = "  ";
constexpr const char *kRecordFieldIndent = "    ";
// Caps only fields printed as String; Text fields are written at their full count.
constexpr uint16_t kMaxStringBytes = 1024;
// Also sizes the text buffer in numberListLine, so the cap and the buffer grow together.
constexpr uint16_t kMaxListNumbers = 32;
constexpr WChar kNoString[1] = {0};

// A type outside its name table is written as "UNKNOWN(<number>)".
struct TypeLabel {
    // The longest fallback, "UNKNOWN(4294967295)", takes 20 bytes with its terminator. Names from
    // the tables are cut to 23 characters by snprintf, never overrun. The label is returned by
    // value, so no caller holds a pointer into a dead frame.
    char text[24];
};

TypeLabel unknownLabel(uint32_t type) {
    TypeLabel label{};
    std::snprintf(label.text, sizeof(label.text), "UNKNOWN(%u)", static_cast<unsigned>(type));
    return label;
}

// Serves both the token and the word name tables: the lookup is passed in, and its failure code,
// not the name pointer, decides whether the numeric fallback is written.
TypeLabel typeLabel(ResultCode (*pfName)(uint32_t, const char **), uint32_t type) {
    const char *pName = nullptr;
    if (rc_Failed(pfName(type, &pName))) return unknownLabel(type);
    TypeLabel label{};
    std::snprintf(label.text, sizeof(label.text), "%s", pName);
    return label;
}

// Marker names as the dump writes them: the marker table's names without
// their "MARKER_" prefix; types 3 and 39 have no name here.
TypeLabel markerLabel(uint32_t type) {
    // MARKER_UNDEF is also the name returned for types the table lacks, so that name counts as
    // real only when the type itself is MARKER_UNDEF.
    const char *pName = ppmarker_TypeName(type);
    const bool named = (type == MARKER_UNDEF || std::strcmp(pName, "MARKER_UNDEF") != 0) &&
                       type != MARKER_ESC_SENTENCE_BOUNDARY && type != MARKER_INT_HEXA;
    if (!named) return unknownLabel(type);
    TypeLabel label{};
    // Skips the seven prefix characters, so MARKER_TERM is written as "TERM". The unnamed types
    // have already returned above.
    std::snprintf(label.text, sizeof(label.text), "%s", pName + std::strlen("MARKER_"));
    return label;
}

// Selects the marker types whose value is written in parentheses as a number. String types are
// tested before this in markerLine; a type in neither group is written without a value, so a new
// numeric marker type must be added here to have its number shown.
bool hasNumericValue(uint32_t type) {
    switch (type) {
        case MARKER_SENTENCE_BOUNDARY:
        case MARKER_PARAGRAPH_BOUNDARY:
        case MARKER_TERM:
        case MARKER_INSERT_PAUSE:
        case MARKER_SET_PITCH_100:
        case MARKER_SET_RATE_100:
        case MARKER_SET_RATE_WPM:
        case MARKER_SET_READ_MODE:
        case MARKER_SET_VOLUME_100:
        case MARKER_SET_WAIT_FACTOR:
        case MARKER_SET_SPELL_PAUSE:
        case MARKER_MULTIWORD:
        case MARKER_PHONEME:
            return true;
        default:
            return false;
    }
}

// Declared separately because GCC does not accept an attribute after the declarator of a function
// definition. It makes the compiler check each format (argument 2) against the values from
// argument 3 on, which is why the callers cast to the exact printf types.
void line(Logger *pLogger, const char *pFormat, ...) __attribute__((format(printf, 2, 3)));
void line(Logger *pLogger, const char *pFormat, ...) {
    va_list args;
    va_start(args, pFormat);
    log_DiagnosticV(pLogger, kTag, kLogLevelDump, 0, pFormat, args);
    va_end(args);
}

// The marker's string narrowed to 8 bits (units above 0xFF become '?'); an
// empty text when the copy cannot be allocated.
void stringMarkerLine(Logger *pLogger, Heap *pHeap, const char *pIndent, const PpMarker &m, const char *pName) {
    // A marker without a string is treated as an empty one: length 0, a one-byte buffer, and
    // kNoString as the source of the copy.
    const WChar *pValue = m.value.pString;
    const size_t len = pValue != nullptr ? wcs_Len(pValue) : 0;
    // One byte per wide unit plus the terminator is enough, since narrowing writes a single
    // character for each unit. The buffer lives only until the line has been logged.
    char *pText = static_cast<char *>(heap_Malloc(pHeap, len + 1));
    if (pText != nullptr) str_CopyW(pText, pValue != nullptr ? pValue : kNoString);
    // A K&V+ marker's line has no blank before its closing tag.
    const char *pClose = m.type == MARKER_PHONEME_KVP ? "</MARKER>" : " </MARKER>";
    line(pLogger, "%s  <MARKER> %lu %lu %s (%s) %lu %lu%s\n", pIndent, static_cast<unsigned long>(m.refPos),
         static_cast<unsigned long>(m.refLen), pName, pText != nullptr ? pText : "",
         static_cast<unsigned long>(m.curPos), static_cast<unsigned long>(m.curLen), pClose);
    heap_Free(pHeap, pText);
}

void markerLine(Logger *pLogger, Heap *pHeap, const char *pIndent, const PpMarker &m) {
    const TypeLabel name = markerLabel(m.type);
    const auto refPos = static_cast<unsigned long>(m.refPos);
    const auto refLen = static_cast<unsigned long>(m.refLen);
    const auto curPos = static_cast<unsigned long>(m.curPos);
    const auto curLen = static_cast<unsigned long>(m.curLen);
    // Read before the type is known, but written only in the numeric branch.
    const auto number = static_cast<unsigned long>(m.value.number);
    if (ppmarker_IsStringType(m.type)) {
        stringMarkerLine(pLogger, pHeap, pIndent, m, name.text);
    } else if (hasNumericValue(m.type)) {
        line(pLogger, "%s  <MARKER> %lu %lu %s (%lu) %lu %lu </MARKER>\n", pIndent, refPos, refLen, name.text,
             number, curPos, curLen);
    } else {
        line(pLogger, "%s  <MARKER> %lu %lu %s %lu %lu </MARKER>\n", pIndent, refPos, refLen, name.text, curPos,
             curLen);
    }
}

void numberListLine(Logger *pLogger, const char *pIndent, const char *pName, const LdField &field) {
    // Each number needs at most six characters, "65535 ", so 32 of them plus the terminator fill
    // exactly 193 bytes and the appends cannot be truncated.
    char text[kMaxListNumbers * 6 + 1] = "";
    size_t used = 0;
    const uint16_t n = field.count < kMaxListNumbers ? field.count : kMaxListNumbers;
    for (uint16_t i = 0; i < n; ++i) {
        uint16_t number = 0;
        // Copied bytewise, so the block needs no particular alignment for 16-bit reads.
        std::memcpy(&number, static_cast<const uint8_t *>(field.value.pBlock) + i * sizeof(uint16_t), sizeof(number));
        // snprintf returns the length without the terminator, so the next number overwrites it.
        // For 7 and 300, used goes 0, 2, 6 and the text is "7 300 "; the closing tag's own blank
        // then makes two blanks before it.
        used += static_cast<size_t>(std::snprintf(text + used, sizeof(text) - used, "%u ", number));
    }
    line(pLogger, "%s<%s> %s </%s>\n", pIndent, pName, text, pName);
}

// Writes one field in the form its definition's printer selects. The switch has no default, so a
// printer without a case here writes nothing.
void fieldLines(const LingDb *pDb, const char *pIndent, const LdFieldDef &def, const LdField &field) {
    Logger *pLogger = pDb->pCtx->pLogger;
    const char *pName = def.pName;
    // An empty variable field has no block.
    const char *pBytes = field.value.pBlock != nullptr ? static_cast<const char *>(field.value.pBlock) : "";
    switch (def.printer) {
        case LdPrinter::Text:
            // The precision bounds the read, so the bytes need no terminator; a zero byte inside
            // the field would still end the text early.
            line(pLogger, "%s<%s> %.*s </%s>\n", pIndent, pName, static_cast<int>(field.count), pBytes, pName);
            break;
        case LdPrinter::String: {
            const uint16_t n = field.count < kMaxStringBytes ? field.count : kMaxStringBytes;
            line(pLogger, "%s<%s> %.*s </%s>\n", pIndent, pName, static_cast<int>(n), pBytes, pName);
            break;
        }
        case LdPrinter::TokenType:
            line(pLogger, "%s<%s> %s </%s>\n", pIndent, pName, typeLabel(&LD_getTokenTypeName, field.value.u32).text,
                 pName);
            break;
        case LdPrinter::WordType:
            line(pLogger, "%s<%s> %s </%s>\n", pIndent, pName, typeLabel(&LD_getWordTypeName, field.value.u32).text,
                 pName);
            break;
        case LdPrinter::Bool:
            line(pLogger, "%s<%s> %s </%s>\n", pIndent, pName, field.value.u32 != 0 ? "true" : "false", pName);
            break;
        case LdPrinter::U16:
            line(pLogger, "%s<%s> %u </%s>\n", pIndent, pName, static_cast<unsigned>(field.value.u16), pName);
            break;
        case LdPrinter::Byte:
            line(pLogger, "%s<%s> %d </%s>\n", pIndent, pName, static_cast<int>(field.value.u8), pName);
            break;
        case LdPrinter::U16List:
            numberListLine(pLogger, pIndent, pName, field);
            break;
        case LdPrinter::Markers: {
            // The only field written over several lines: the opening tag, one line per marker in
            // array order, then the closing tag. An empty list still gets both tags.
            line(pLogger, "%s<%s>\n", pIndent, pName);
            const auto *pMarkers = static_cast<const PpMarker *>(field.value.pBlock);
            for (uint16_t i = 0; i < field.count; ++i) markerLine(pLogger, pDb->pCtx->pHeap, pIndent, pMarkers[i]);
            line(pLogger, "%s</%s>\n", pIndent, pName);
            break;
        }
    }
}

// The slot index i ties three things together: the set flag, the field definition and the stored
// value. Fields therefore come out in the order of the record's definition table, not in the order
// they were set.
void recordFields(const LingDb *pDb, const char *pIndent, const LdRecord *pRecord) {
    const LdRecordDef *pDef = lingdb_RecordDef(pRecord->type);
    for (uint8_t i = 0; i < pDef->fieldCount; ++i)
        if (pRecord->isSet(i)) fieldLines(pDb, pIndent, pDef->pFields[i], pRecord->fields()[i]);
}

// Walks one chain of the sentence record from its head along pNext. An empty chain writes nothing,
// not even an empty element.
void chainLines(const LingDb *pDb, const LdRecord *pSentence, uint32_t type, const char *pElement) {
    Logger *pLogger = pDb->pCtx->pLogger;
    for (const LdRecord *pRecord = lingdb_ChainHead(pSentence, type); pRecord != nullptr; pRecord = pRecord->pNext) {
        line(pLogger, " <%s>\n", pElement);
        recordFields(pDb, kRecordFieldIndent, pRecord);
        line(pLogger, " </%s>\n", pElement);
    }
}

void databaseLines(const LingDb *pDb) {
    // Record 1 is taken as the sentence record, and both chains hang from it. When there is none,
    // only the title written by LD_dump appears.
    const LdRecord *pSentence = lingdb_Record(pDb, 1);
    if (pSentence == nullptr) return;
    Logger *pLogger = pDb->pCtx->pLogger;
    line(pLogger, "%s", "<SentenceRecord>\n");
    recordFields(pDb, kFieldIndent, pSentence);
    chainLines(pDb, pSentence, LD_TOKEN_REC, "TokenRecord");
    chainLines(pDb, pSentence, LD_WORD_REC, "WordRecord");
    line(pLogger, "%s", "</SentenceRecord>\n");
}

}  // namespace

// Mode 1 dumps only if the database changed since the last mode 1 dump; any other mode always
// dumps and leaves the changed flag alone.
ResultCode LD_dump(void *pDbWord, uint32_t dbTag, uint16_t, const char *pTitle, uint32_t mode) {
    LingDb *pDb = lingdb_FromHandle(pDbWord, dbTag);
    if (pDb == nullptr) return kLdInvalidHandle;
    Logger *pLogger = pDb->pCtx->pLogger;
    // Tested before the flag is touched, so a call made below the dump level does not consume a
    // pending change; the next mode 1 call at that level still writes it.
    if (log_GetLevel(pLogger) < kLogLevelDump) return kOk;
    line(pLogger, "%s\n", pTitle != nullptr ? pTitle : "");
    if (mode == 1 && pDb->changed == 0) {
        line(pLogger, "LingDB unchanged since last call\n");
        return kOk;
    }
    // With changed at 1, a first mode 1 call clears it and writes the database; a second call with
    // no change between them writes only the title and the unchanged notice.
    if (mode == 1) pDb->changed = 0;
    databaseLines(pDb);
    return kOk;
}

}  // namespace nlex
