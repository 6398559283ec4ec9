// Rule sets: the execution context with the built-in line patterns, a
// set's life from init to free, its rules, and the reader of the text form.
#include "ttt/ruleset.h"

#include <cstring>

#include "runtime/paramc.h"
#include "runtime/pcrewrap.h"
#include "runtime/strutil.h"
#include "runtime/vector.h"
#include "ttt/rettt.h"
#include "ttt/rettt_internal.h"

namespace nlex {

namespace {

constexpr uint32_t kLineBuffer = 1024;  // a line and its terminator
// The longest text that still leaves room for the NUL, 1023 bytes; a line's feed counts against it
// too.
constexpr uint32_t kLineMax = kLineBuffer - 1;
constexpr char kAlternativeName[] = "__alternative_esc_seq__";

// The built-in line patterns. Comment and blank lines are tested as UTF-8;
// the language list is plain ASCII and anchored at both ends of the value.
constexpr char kCommentPattern[] = "^[ \\t\\f\\n\\r]*#";
constexpr char kBlankPattern[] = "^[ \\t\\f\\n\\r]*$";
// Three forms match: two letters and a star ("en*"), a lone star, or three-letter codes parted by
// white space or commas. "enu, eng" matches and "enueng" does not, since at least one separator
// must stand between codes. Separators may trail a list of codes but not a star.
constexpr char kLanguagePattern[] =
    "^(?:[A-Za-z]{2}\\*|\\*|[A-Za-z]{3}(?:[ \\t\\f\\n\\r,]+[A-Za-z]{3})*[ \\t\\f\\n\\r,]*)\\z";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Needs a NUL-terminated string: the NUL is not a blank, so the scan stops there at the latest.
char *skipBlanks(char *p) {
    while (isBlank(*p)) ++p;
    return p;
}

// Whether the built-in image matches the NUL-terminated line.
bool matches(HandlePair hPcre, const void *pImage, uint32_t imageSize, const char *pLine) {
    // Room for the offsets the wrapper may write; they are not read here. A result of zero or more
    // counts as a match, so a failed run and a plain mismatch both give false.
    int offsets[30];
    const size_t length = strlen(pLine);
    return pcrewrap_Exec(hPcre, pImage, imageSize, nullptr, pLine, static_cast<int>(length), 0, 0, offsets, 30) >=
           0;
}

// Whatever the cause, a failure is logged and returned as out of memory, so rettt_ExecOpen must
// not report it a second time.
ResultCode compileBuiltIn(RetttExec *x, const char *pPattern, int options, void **ppImage, uint32_t *pSize) {
    const char *pError = nullptr;
    int offset = 0;
    ResultCode rc = pcrewrap_Compile(x->hPcre, pPattern, options, ppImage, pSize, &pError, &offset);
    if (rc_Failed(rc)) log_Error(x->pContext->pLogger, kRetttLogTag, kRetttMsgOutOfMemory, nullptr);
    return rc_Failed(rc) ? kRetttNoMemory : kOk;
}

// The copy includes the NUL and belongs to the caller; null means the allocation failed. The text
// itself must not be null.
char *copyText(Heap *pHeap, const char *pText) {
    const size_t length = strlen(pText);
    auto *p = static_cast<char *>(heap_Malloc(pHeap, length + 1));
    if (p != nullptr) memcpy(p, pText, length + 1);
    return p;
}

// Duplicates a rule: the image (its size as pcrewrap_PatternSize gives it
// within the readable bytes) and the target.
int ruleset_CopyRule(const void *pSrc, Heap *pHeap, void *pDst) {
    const auto *s = static_cast<const RetttRule *>(pSrc);
    auto *d = static_cast<RetttRule *>(pDst);
    // Cleared before the checks, so that a refused copy holds no pointers for ruleset_FreeRule to
    // act on.
    d->pPattern = nullptr;
    d->pTarget = nullptr;
    uint32_t size = 0;
    if (s->pPattern == nullptr || s->pTarget == nullptr ||
        rc_Failed(pcrewrap_PatternSize(s->pPattern, s->patternSize, &size)))
        return 0;
    // Both blocks are requested before either is tested, so one branch can undo a half-finished
    // copy.
    d->pPattern = heap_Malloc(pHeap, size);
    d->pTarget = copyText(pHeap, s->pTarget);
    if (d->pPattern == nullptr || d->pTarget == nullptr) {
        heap_Free(pHeap, d->pPattern);
        heap_Free(pHeap, d->pTarget);
        d->pPattern = nullptr;
        d->pTarget = nullptr;
        return 0;
    }
    memcpy(d->pPattern, s->pPattern, size);
    // The size found in the image replaces the stated one, which may be larger; bytes after the
    // image are not carried along.
    d->patternSize = size;
    return 1;
}

// The vector calls this for rules it drops. The pointers are cleared so that the element does not
// keep addresses of freed memory.
void ruleset_FreeRule(void *pElem, Heap *pHeap) {
    auto *r = static_cast<RetttRule *>(pElem);
    heap_Free(pHeap, r->pPattern);
    heap_Free(pHeap, r->pTarget);
    r->pPattern = nullptr;
    r->pTarget = nullptr;
}

// --- Lines of the text form ----------------------------------------------

struct LineReader {
    // The data is borrowed and needs no NUL, as `size` bounds the reading. `position` stays within
    // 0 to `size` and is the sole state, so setting it back is enough to read a line again.
    const char *pData;
    uint32_t size;
    uint32_t position;
};

// The next line into `pLine` (kLineBuffer bytes) without its terminator
// and a "\r" before it. A line too long for the buffer is reported and
// skipped. False at the end of the data.
bool readLine(Ruleset *s, LineReader *r, char *pLine) {
    while (r->position < r->size) {
        const char *pStart = r->pData + r->position;
        const uint32_t rest = r->size - r->position;
        const auto *pFeed = static_cast<const char *>(memchr(pStart, '\n', rest));
        const uint32_t length = pFeed != nullptr ? static_cast<uint32_t>(pFeed - pStart) : rest;
        // The feed counts towards the limit: 1022 bytes and a feed are accepted, 1023 bytes and a
        // feed are not, while a last line without a feed may have 1023 bytes.
        const uint32_t needed = pFeed != nullptr ? length + 1 : length;
        // Moved on before the length is tested, so that the `continue` for an overlong line goes
        // to the next line instead of meeting the same one again.
        r->position += pFeed != nullptr ? length + 1 : length;
        if (needed > kLineMax) {
            // Only the first 1023 bytes go into the message; a line refused here has at least that
            // many, so the copy stays inside the data.
            memcpy(pLine, pStart, kLineMax);
            pLine[kLineMax] = '\0';
            log_Error(s->pContext->pLogger, kRetttLogTag, kRetttMsgLineTooLong, "%s%u%s%s", "maximumCharacters",
                      kLineMax, "line", pLine);
            continue;
        }
        memcpy(pLine, pStart, length);
        pLine[length] = '\0';
        // A "\r" is dropped only as part of "\r\n"; one that ends the data without a feed stays in
        // the line.
        if (length > 0 && pLine[length - 1] == '\r' && pFeed != nullptr) pLine[length - 1] = '\0';
        return true;
    }
    return false;
}

// The next line that is neither a comment nor blank; `*pLineStart` gets the
// position it started at.
bool readContentLine(Ruleset *s, LineReader *r, char *pLine, uint32_t *pLineStart) {
    const RetttExec *x = s->pExec;
    for (;;) {
        *pLineStart = r->position;
        if (!readLine(s, r, pLine)) return false;
        // The images were compiled through the execution context's wrapper but run through the
        // set's own. Both patterns see the raw line, before a caller cuts it.
        if (matches(s->hPcre, x->pCommentImage, x->commentSize, pLine) ||
            matches(s->hPcre, x->pBlankImage, x->blankSize, pLine))
            continue;
        return true;
    }
}

// A section title "[ name ]": its name cut in place, else null.
const char *sectionTitle(char *pLine) {
    // Text after the "]" is not looked at, so "[data] x" is a title too. "[a b]" is none, because
    // a second word follows where "]" must stand, and "[]" gives an empty name.
    char *p = skipBlanks(pLine);
    if (*p != '[') return nullptr;
    p = skipBlanks(p + 1);
    char *pName = p;
    while (*p != '\0' && *p != ']' && !isBlank(*p)) ++p;
    // The name's end is kept and cut only once "]" is found. A line that is no title therefore
    // comes back unchanged and can still be scanned as a key and value.
    char *pEnd = p;
    p = skipBlanks(p);
    if (*p != ']') return nullptr;
    *pEnd = '\0';
    return pName;
}

void internalError(const Ruleset *s, const char *pText) {
    log_Error(s->pContext->pLogger, kRetttLogTag, kRetttMsgInternal, "%s%s", "message", pText);
}

// --- Header --------------------------------------------------------------

ResultCode ruleset_ParseHeader(Ruleset *s, LineReader *r) {
    // Works in two passes over the same reader: lines are dropped until "[header]", then keys are
    // taken until the next section title of whatever name. Strings stored before a failure stay in
    // the set, and ruleset_Load frees them.
    char line[kLineBuffer];
    uint32_t start = 0;
    for (;;) {
        if (!readContentLine(s, r, line, &start)) {
            log_Error(s->pContext->pLogger, kRetttLogTag, kRetttMsgNoHeader, nullptr);
            return kRetttInvalidArg;
        }
        const char *pTitle = sectionTitle(line);
        // Section names are compared with case, unlike the keys below: "[Header]" does not open
        // the header.
        if (pTitle != nullptr && strcmp(pTitle, "header") == 0) break;
    }
    Heap *pHeap = s->pContext->pHeap;
    for (;;) {
        // The header has to be closed by another section title; data that ends first gives
        // kRetttEndOfData even if a language was read.
        if (!readContentLine(s, r, line, &start)) return kRetttEndOfData;
        if (sectionTitle(line) != nullptr) {
            r->position = start;  // the data part reads the title again
            break;
        }
        char *pKey = nullptr;
        char *pValue = nullptr;
        // A line that cannot be scanned has been logged by the scanner and is passed over; it does
        // not refuse the set.
        if (rc_Failed(ruleset_ScanHeaderLine(s, line, &pKey, &pValue))) continue;
        if (str_CaseCmp(pKey, "language") == 0) {
            // Tested before the duplicate check, so a value that is no language list is ignored
            // even when a language is already stored. If no valid one follows, the check after the
            // loop refuses the set.
            if (!ruleset_IsLanguageList(s, pValue)) continue;
            if (s->pLanguage != nullptr) {
                log_Error(s->pContext->pLogger, kRetttLogTag, kRetttMsgDuplicateLanguage, nullptr);
                return kRetttInvalidArg;
            }
            s->pLanguage = copyText(pHeap, pValue);
            if (s->pLanguage == nullptr) return retttReportNoMemory(s->pContext);
        } else if (str_CaseCmp(pKey, "type") == 0) {
            // A second type refuses the set as a second language does, but without a message. Keys
            // other than these two are ignored.
            if (s->pType != nullptr) return kRetttInvalidArg;
            s->pType = copyText(pHeap, pValue);
            if (s->pType == nullptr) return retttReportNoMemory(s->pContext);
        }
    }
    if (s->pLanguage == nullptr) {
        log_Error(s->pContext->pLogger, kRetttLogTag, kRetttMsgNoLanguage, nullptr);
        return kRetttInvalidArg;
    }
    return kOk;
}

// --- Data ----------------------------------------------------------------

ResultCode ruleset_CompileRule(Ruleset *s, const char *pPattern, int options, void **ppImage, uint32_t *pSize) {
    // On success the caller owns the image and gives it back with pcrewrap_FreePattern. Patterns
    // are compiled as UTF-8 whatever their options. Lack of memory is told apart first, because
    // the compile message with pattern and position would say nothing useful about it.
    const char *pError = nullptr;
    int offset = 0;
    ResultCode rc = pcrewrap_Compile(s->hPcre, pPattern, options | kPcreUtf8, ppImage, pSize, &pError, &offset);
    if (rc_Ok(rc)) return kOk;
    if (rc_Condition(rc) == kCondOutOfMemory) return retttReportNoMemory(s->pContext);
    log_Error(s->pContext->pLogger, kRetttLogTag, kRetttMsgCompile, "%s%s%s%s%s%d", "regularExpression", pPattern,
              "message", pError != nullptr ? pError : "", "characterPosition", offset);
    return kRetttCompileFailed;
}

ResultCode ruleset_ParseData(Ruleset *s, LineReader *r) {
    char line[kLineBuffer];
    uint32_t start = 0;
    for (;;) {
        // Data without a "[data]" section is no failure: the set loads with no rules. Sections in
        // between are skipped line by line.
        if (!readContentLine(s, r, line, &start)) return kOk;
        const char *pTitle = sectionTitle(line);
        if (pTitle != nullptr && strcmp(pTitle, "data") == 0) break;
    }
    // Holds the first failure of a line while the loop goes on, so that one load reports all the
    // faulty lines. If the second and fifth rules are bad, both are logged and the second one's
    // code is returned, upon which ruleset_Load drops the good rules as well.
    ResultCode first = kOk;
    while (readContentLine(s, r, line, &start)) {
        char *pPattern = nullptr;
        char *pTarget = nullptr;
        uint32_t options = 0;
        ResultCode rc = ruleset_ScanRuleLine(s, line, &pPattern, &options, &pTarget);
        void *pImage = nullptr;
        uint32_t imageSize = 0;
        if (rc_Ok(rc)) rc = ruleset_CompileRule(s, pPattern, static_cast<int>(options), &pImage, &imageSize);
        if (rc_Ok(rc)) {
            rc = ruleset_AddRule(s, pImage, imageSize, pTarget);
            // ruleset_AddRule has copied the image, so this one is released whether or not the
            // rule was added. A failure to add concerns the vector, not the line, and ends the
            // reading at once.
            pcrewrap_FreePattern(s->hPcre, pImage);
            if (rc_Failed(rc)) return rc;
        }
        if (rc_Failed(rc) && rc_Ok(first)) first = rc;
    }
    return first;
}

}  // namespace

// Logs and returns the code in one step, so that callers can write it as their return value.
ResultCode retttReportNoMemory(const ServiceContext *pContext) {
    log_Error(pContext->pLogger, kRetttLogTag, kRetttMsgOutOfMemory, nullptr);
    return kRetttNoMemory;
}

ResultCode ruleset_ScanHeaderLine(Ruleset *s, char *pLine, char **ppKey, char **ppValue) {
    Logger *pLog = s->pContext->pLogger;
    log_Diagnostic(pLog, kRetttLogTag, kLogLevelTrace, 0, "ruleset_ScanHeaderLine: '%s'", pLine);
    // Cuts the line in place: "language = enu, eng" gives the key "language" and the value "enu,
    // eng". Both point into the line buffer and last until the next line is read into it, so the
    // caller must copy what it keeps.
    char *p = skipBlanks(pLine);
    if (*p == '\0') {
        internalError(s, "ruleset_ScanHeaderLine: Blank line");
        return kRetttInvalidArg;
    }
    char *pKey = p;
    while (*p != '\0' && *p != ' ' && *p != '=') ++p;
    // The key's end is only remembered here. In "type=date" it is the "=" itself, which must still
    // be seen by the separator test before the NUL overwrites it.
    char *pKeyEnd = p;
    p = skipBlanks(p);
    if (*p == '\0') {
        internalError(s, "ruleset_ScanHeaderLine: Missing separator");
        return kRetttInvalidArg;
    }
    if (*p != '=') {
        log_Error(pLog, kRetttLogTag, kRetttMsgSeparator, "%s%s", "seperator", p);
        return kRetttInvalidArg;
    }
    // The value runs to the end of the line; blanks or a "#" after it are part of it.
    p = skipBlanks(p + 1);
    if (*p == '\0') {
        internalError(s, "ruleset_ScanHeaderLine: Missing value");
        return kRetttInvalidArg;
    }
    *pKeyEnd = '\0';
    *ppKey = pKey;
    *ppValue = p;
    log_Diagnostic(pLog, kRetttLogTag, kLogLevelDetail, 0, "ruleset_ScanHeaderLine:  key = '%s'; val = '%s'", pKey,
                   p);
    return kOk;
}

ResultCode ruleset_ScanRuleLine(Ruleset *s, char *pLine, char **ppPattern, uint32_t *pOptions, char **ppTarget) {
    Logger *pLog = s->pContext->pLogger;
    log_Diagnostic(pLog, kRetttLogTag, kLogLevelDetail, 0, "ruleset_ScanRuleLine: '%s'", pLine);
    // Takes the line apart from left to right, in place: `/a b/i --> "x y" # note` gives the
    // pattern "a b", the caseless option and the target "x y". The results point into the line,
    // and the output parameters are written only on success.
    char *p = skipBlanks(pLine);
    if (*p == '\0') {
        internalError(s, "ruleset_ScanRuleLine: Blank line");
        return kRetttInvalidArg;
    }
    // The same character opens and closes the pattern. A backslash cannot serve, since the scan
    // below reads it as the start of an escape pair.
    const char delimiter = *p;
    if ((delimiter >= '0' && delimiter <= '9') || delimiter == '\\') {
        log_Error(pLog, kRetttLogTag, kRetttMsgStartTag, nullptr);
        return kRetttInvalidArg;
    }
    // A backslash and the character after it are stepped over together, so "/a\/b/" ends at the
    // last slash. The backslash stays in the pattern for the compiler, and the test of p[1] keeps
    // a closing backslash from carrying the scan past the NUL.
    char *pPattern = ++p;
    while (*p != '\0' && *p != delimiter) p += (*p == '\\' && p[1] != '\0') ? 2 : 1;
    if (*p == '\0') {
        internalError(s, "ruleset_ScanRuleLine: Missing end tag");
        return kRetttInvalidArg;
    }
    *p++ = '\0';
    uint32_t options = 0;
    // Options run up to the first "-", which must begin the arrow. Blanks between the letters are
    // allowed and a repeated letter changes nothing.
    for (; *p != '\0' && *p != '-'; ++p) {
        switch (*p) {
            case 'i': options |= kPcreCaseless; break;
            case 'm': options |= kPcreMultiline; break;
            case 's': options |= kPcreDotAll; break;
            case 'x': options |= kPcreExtended; break;
            case ' ':
            case '\t': break;
            // An unknown letter is logged, but the rule is kept with its other options.
            default: {
                const char option[2] = {*p, '\0'};
                log_Error(pLog, kRetttLogTag, kRetttMsgOption, "%s%s", "option", option);
            }
        }
    }
    if (*p == '\0') {
        internalError(s, "ruleset_ScanRuleLine: Missing separator");
        return kRetttInvalidArg;
    }
    if (strncmp(p, "-->", 3) != 0) {
        log_Error(pLog, kRetttLogTag, kRetttMsgSeparator, "%s%s", "seperator", p);
        return kRetttInvalidArg;
    }
    p = skipBlanks(p + 3);
    if (*p == '\0') {
        internalError(s, "ruleset_ScanRuleLine: Missing translation");
        return kRetttInvalidArg;
    }
    char *pTarget = p;
    if (*p == '"') {
        pTarget = ++p;
        while (*p != '\0' && *p != '"') p += (*p == '\\' && p[1] != '\0') ? 2 : 1;
        if (*p == '\0') {
            internalError(s, "ruleset_ScanRuleLine: Missing end tag");
            return kRetttInvalidArg;
        }
        *p++ = '\0';
    } else {
        while (*p != '\0' && *p != ' ') p += (*p == '\\' && p[1] != '\0') ? 2 : 1;
        // Steps over the cut only if there was a space; at the end of the line `p` has to stay on
        // the NUL for the check below.
        if (*p != '\0') *p++ = '\0';
    }
    p = skipBlanks(p);
    // Leftover text that is no comment is logged, yet the rule stands: "/a/ --> x y" reports "y"
    // and keeps the target "x".
    if (*p != '\0' && *p != '#')
        log_Error(pLog, kRetttLogTag, kRetttMsgTrailing, "%s%s", "trailingString", p);
    *ppPattern = pPattern;
    *pOptions = options;
    *ppTarget = pTarget;
    log_Diagnostic(pLog, kRetttLogTag, kLogLevelDetail, 0, "ruleset_ScanRuleLine:  re = '%s'; tgt = '%s'", pPattern,
                   pTarget);
    return kOk;
}

ResultCode rettt_ExecOpen(void *pContext, uint32_t contextTag, RetttExec **ppExec) {
    *ppExec = nullptr;
    // The context is resolved first because its heap and logger serve all later steps, the error
    // messages included.
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    // The zeroed memory lets rettt_ExecClose take a half-opened context: an unset wrapper handle
    // tells it that there is nothing but the block to free.
    auto *x = static_cast<RetttExec *>(heap_Calloc(pCtx->pHeap, 1, sizeof(RetttExec)));
    if (x == nullptr) return retttReportNoMemory(pCtx);
    x->hContext = HandlePair{pContext, contextTag};
    x->pContext = pCtx;
    rc = pcrewrap_ObjOpen(pContext, contextTag, &x->hPcre);
    if (rc_Ok(rc)) rc = pcrewrap_Init(x->hPcre, kRetttPcreBlocks, kRetttPcreFrames);
    // Placed before the patterns are compiled because compileBuiltIn reports its own failures;
    // further down, lack of memory would be logged twice.
    if (rc_Failed(rc) && rc_Condition(rc) == kCondOutOfMemory) rc = retttReportNoMemory(pCtx);
    if (rc_Ok(rc)) rc = compileBuiltIn(x, kCommentPattern, kPcreUtf8, &x->pCommentImage, &x->commentSize);
    if (rc_Ok(rc)) rc = compileBuiltIn(x, kBlankPattern, kPcreUtf8, &x->pBlankImage, &x->blankSize);
    if (rc_Ok(rc)) rc = compileBuiltIn(x, kLanguagePattern, 0, &x->pLanguageImage, &x->languageSize);
    if (rc_Failed(rc)) {
        rettt_ExecClose(x);
        return rc;
    }
    *ppExec = x;
    return kOk;
}

void rettt_ExecClose(RetttExec *x) {
    if (x == nullptr) return;
    // The images go back through the wrapper, so they are freed before it closes, and the block
    // goes last because it holds the pointer to the heap. Sets point to this context and use its
    // images while loading, so none may be loaded after this.
    if (x->hPcre.pObj != nullptr) {
        pcrewrap_FreePattern(x->hPcre, x->pCommentImage);
        pcrewrap_FreePattern(x->hPcre, x->pBlankImage);
        pcrewrap_FreePattern(x->hPcre, x->pLanguageImage);
        pcrewrap_DeInit(x->hPcre);
        pcrewrap_ObjClose(x->hPcre);
    }
    heap_Free(x->pContext->pHeap, x);
}

ResultCode ruleset_Init(Ruleset *s, RetttExec *x) {
    // Earlier contents are overwritten, not freed, so a set in use must go through ruleset_Free
    // before it is initialised again.
    memset(s, 0, sizeof(*s));
    s->hContext = x->hContext;
    s->pContext = x->pContext;
    s->pExec = x;
    // With these two callbacks the vector owns deep copies of its rules. If it cannot be created,
    // the set holds nothing else yet and a plain return is enough.
    if (vector_Create(x->pContext->pHeap, sizeof(RetttRule), ruleset_CopyRule, ruleset_FreeRule, 8, &s->pRules) == 0)
        return retttReportNoMemory(x->pContext);
    ResultCode rc = pcrewrap_ObjOpen(x->hContext.pObj, x->hContext.tag, &s->hPcre);
    if (rc_Ok(rc)) rc = pcrewrap_Init(s->hPcre, kRetttPcreBlocks, kRetttPcreFrames);
    if (rc_Failed(rc)) {
        ruleset_Free(s);
        return rc_Condition(rc) == kCondOutOfMemory ? retttReportNoMemory(x->pContext) : rc;
    }
    s->enabled = 1;
    return kOk;
}

namespace {

// Empties the set but keeps the vector and the wrapper. The cleared name is what ruleset_Load
// tests, so the set can be loaded again afterwards.
void freeContents(Ruleset *s) {
    Heap *pHeap = s->pContext->pHeap;
    if (s->pRules != nullptr) vector_Clear(s->pRules);
    heap_Free(pHeap, s->pName);
    heap_Free(pHeap, s->pAbsoluteName);
    heap_Free(pHeap, s->pLanguage);
    heap_Free(pHeap, s->pType);
    s->pName = s->pAbsoluteName = s->pLanguage = s->pType = nullptr;
    s->alternative = 0;
}

// The whole string is compared, with case; a content type with other parameters or spelling goes
// to the text parser.
bool isBinaryType(const char *pType) {
    return strcmp(pType, kRetttBinaryType) == 0 ||
           strcmp(pType, "application/x-lexiphone-rettt+bin;loader=broker") == 0;
}

}  // namespace

ResultCode ruleset_Load(Ruleset *s, const char *pName, const char *pAbsoluteName, const char *pContentType,
                        const void *pData, uint32_t size) {
    // These two refusals leave the set as it is, so a second load does not harm the rules already
    // there. Failures further down empty the set.
    if (pData == nullptr || size == 0) return kRetttInvalidArg;
    if (s->pName != nullptr) return kRetttNameState;
    Heap *pHeap = s->pContext->pHeap;
    ResultCode rc = kOk;
    // A missing name is stored as an empty string, because a null name means that the set is not
    // loaded.
    s->pName = copyText(pHeap, pName != nullptr ? pName : "");
    if (s->pName == nullptr) rc = retttReportNoMemory(s->pContext);
    if (rc_Ok(rc)) {
        const char *pAlternative = nullptr;
        // The set is marked only if the parameter of this name has a non-empty value and the set
        // was loaded under that same name. A parameter that cannot be read just leaves the mark
        // off.
        if (rc_Ok(paramc_GetString(s->pContext->pParams, kAlternativeName, &pAlternative)) &&
            pAlternative != nullptr && pAlternative[0] != '\0' && strcmp(s->pName, kAlternativeName) == 0)
            s->alternative = 1;
        if (pAbsoluteName != nullptr) {
            s->pAbsoluteName = copyText(pHeap, pAbsoluteName);
            if (s->pAbsoluteName == nullptr) rc = retttReportNoMemory(s->pContext);
        }
    }
    if (rc_Ok(rc)) {
        if (pContentType != nullptr && isBinaryType(pContentType))
            rc = ruleset_ReadBinaryRules(s, pData, size);
        else
            rc = ruleset_ReadTextRules(s, static_cast<const char *>(pData), size);
    }
    if (rc_Failed(rc)) freeContents(s);
    return rc;
}

ResultCode ruleset_Free(Ruleset *s) {
    ResultCode rc = kOk;
    // Cleared here first because freeContents ignores the result. A failure is logged and
    // remembered, but the rest is still released, and the code is returned at the end.
    if (s->pRules != nullptr && vector_Clear(s->pRules) == 0) {
        log_Error(s->pContext->pLogger, kRetttLogTag, kRetttMsgVectorRemove, nullptr);
        rc = kRetttVectorFailed;
    }
    freeContents(s);
    // Destroyed after freeContents, which still uses the vector. The Ruleset structure itself
    // belongs to the caller and is not freed.
    if (s->pRules != nullptr) vector_Destroy(s->pRules);
    s->pRules = nullptr;
    if (s->hPcre.pObj != nullptr) {
        pcrewrap_DeInit(s->hPcre);
        pcrewrap_ObjClose(s->hPcre);
    }
    s->hPcre = HandlePair{};
    return rc;
}

ResultCode ruleset_ReadTextRules(Ruleset *s, const char *pData, uint32_t size) {
    // Both parts share this reader: the header leaves it at the title that ended it, and the data
    // part starts from there.
    LineReader r{pData, size, 0};
    ResultCode rc = ruleset_ParseHeader(s, &r);
    return rc_Ok(rc) ? ruleset_ParseData(s, &r) : rc;
}

// Both readers check their language with this. The whole text must match, so one wrong code
// refuses the list.
bool ruleset_IsLanguageList(const Ruleset *s, const char *pText) {
    const RetttExec *x = s->pExec;
    return matches(s->hPcre, x->pLanguageImage, x->languageSize, pText);
}

ResultCode ruleset_AddRule(Ruleset *s, const void *pPattern, uint32_t patternSize, const char *pTarget) {
    // The casts only fit the borrowed pointers into the structure; ruleset_CopyRule reads them and
    // the vector keeps copies. A null target, an unsound image and lack of memory all come back as
    // kRetttVectorFailed.
    RetttRule rule{const_cast<void *>(pPattern), patternSize, const_cast<char *>(pTarget)};
    if (vector_Add(s->pRules, &rule) == 0) {
        log_Error(s->pContext->pLogger, kRetttLogTag, kRetttMsgVectorAdd, nullptr);
        return kRetttVectorFailed;
    }
    return kOk;
}

}  // namespace nlex
