// The header-document reader: parses the fixed-shape XML documents of the
// data package (the pipeline definition among them) into maps of elements.
//
// The parser works in place on its own NUL-terminated copy of the source. It
// moves forward only, and it ends names, texts and attribute values with NULs
// written behind the cursor once those bytes have been read, so every stored
// string is a copy made from the buffer before the buffer is freed.
#include "runtime/hdr.h"

#include <cstring>
#include <string_view>

#include "runtime/context.h"
#include "runtime/osdata.h"

namespace nlex {

namespace {

// What the parser expects next, by the document's fixed shape.
enum ParseState : int {
    kExpectRoot = 0,
    kExpectVersion = 1,
    kExpectHeader = 2,
    kInHeader = 3,
};

struct Parser {
    Heap *pHeap;
    char *pCur;
    char *pEnd;  // the buffer's terminating NUL
    int state;
    uint32_t depth;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isNameChar(char c) {
    return isAlpha(c) || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':';
}
bool isNameStart(char c) { return isAlpha(c) || c == '_' || c == ':'; }

bool atEnd(const Parser *p) { return p->pCur >= p->pEnd; }

bool lookingAt(const Parser *p, std::string_view literal) {
    return static_cast<size_t>(p->pEnd - p->pCur) >= literal.size() &&
           std::memcmp(p->pCur, literal.data(), literal.size()) == 0;
}

void skipSpace(Parser *p) {
    while (!atEnd(p) && isSpace(*p->pCur)) p->pCur++;
}

// Skips one comment at the cursor: it ends at the first "-->" from its start
// (so "<!-->" is complete), and a "-->" right after a further '-' is refused.
ResultCode skipComment(Parser *p) {
    std::string_view rest(p->pCur, static_cast<size_t>(p->pEnd - p->pCur));
    size_t close = rest.find("-->");
    if (close == std::string_view::npos || (close > 0 && rest[close - 1] == '-')) return kHdrErrSyntax;
    p->pCur += close + 3;
    return kOk;
}

ResultCode skipSpaceAndComments(Parser *p) {
    for (;;) {
        skipSpace(p);
        if (!lookingAt(p, "<!--")) return kOk;
        ResultCode rc = skipComment(p);
        if (rc_Failed(rc)) return rc;
    }
}

// Decodes the five entity references of [pBegin, pEnd) in place and returns
// the new end through *ppEnd.
ResultCode decodeEntities(char *pBegin, char *pEnd, char **ppEnd) {
    static constexpr struct {
        std::string_view ref;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
    char *w = pBegin;
    for (char *r = pBegin; r < pEnd;) {
        if (*r != '&') {
            *w++ = *r++;
            continue;
        }
        std::string_view rest(r, static_cast<size_t>(pEnd - r));
        bool known = false;
        for (const auto &e : kEntities) {
            if (rest.substr(0, e.ref.size()) != e.ref) continue;
            *w++ = e.c;
            r += e.ref.size();
            known = true;
            break;
        }
        if (!known) return kHdrErrSyntax;
    }
    *ppEnd = w;
    return kOk;
}

// --- Element maps --------------------------------------------------------

void elementFree(void *pCopy, Heap *pHeap) {
    auto *pElem = static_cast<HdrElement *>(pCopy);
    if (pElem->pAttributes != nullptr) map_Destroy(pElem->pAttributes);
    if (pElem->pChildren != nullptr) map_Destroy(pElem->pChildren);
    heap_Free(pHeap, pElem);
}

ResultCode cloneInto(const Map *pSource, Map **ppClone) {
    if (pSource == nullptr) return kOk;
    ResultCode rc = map_Clone(pSource, ppClone);
    if (rc_Failed(rc) && *ppClone != nullptr) {
        map_Destroy(*ppClone);
        *ppClone = nullptr;
    }
    return rc;
}

// The stored element is one block: the record, then its text. A source that
// is being handed over gives up its maps to the copy; any other source (a map
// being cloned) is copied deeply.
ResultCode elementCopy(const void *pSource, Heap *pHeap, void **ppCopy) {
    const auto *pFrom = static_cast<const HdrElement *>(pSource);
    const char *pText = pFrom->pText != nullptr ? pFrom->pText : "";
    size_t length = std::strlen(pText);
    auto *pTo = static_cast<HdrElement *>(heap_Malloc(pHeap, sizeof(HdrElement) + length + 1));
    if (pTo == nullptr) return kHdrErrNoMemory;
    char *pStoredText = reinterpret_cast<char *>(pTo + 1);
    std::memcpy(pStoredText, pText, length + 1);
    *pTo = HdrElement{pStoredText, nullptr, nullptr, 0};
    ResultCode rc = kOk;
    if (pFrom->handOver != 0) {
        auto *pGiver = const_cast<HdrElement *>(pFrom);
        pTo->pAttributes = pGiver->pAttributes;
        pTo->pChildren = pGiver->pChildren;
        pGiver->pAttributes = nullptr;
        pGiver->pChildren = nullptr;
    } else {
        rc = cloneInto(pFrom->pAttributes, &pTo->pAttributes);
        if (rc_Ok(rc)) rc = cloneInto(pFrom->pChildren, &pTo->pChildren);
    }
    if (rc_Failed(rc)) {
        elementFree(pTo, pHeap);
        return rc;
    }
    *ppCopy = pTo;
    return kOk;
}

ResultCode createElementMap(Heap *pHeap, Map **ppMap) {
    return map_Create(pHeap, 1, map_StrDup, map_StrFree, map_StrCmp, elementCopy, elementFree, ppMap);
}

// Inserts an element under `pName`, handing its maps over to the stored copy
// (on success the caller's maps are null; on failure they stay the caller's).
ResultCode insertElement(Heap *pHeap, Map **ppMap, const char *pName, const char *pText, Map **ppAttributes,
                         Map **ppChildren) {
    if (*ppMap == nullptr) {
        ResultCode rc = createElementMap(pHeap, ppMap);
        if (rc_Failed(rc)) return rc;
    }
    HdrElement source{pText, *ppAttributes, *ppChildren, 1};
    ResultCode rc = map_Insert(*ppMap, pName, &source);
    *ppAttributes = source.pAttributes;
    *ppChildren = source.pChildren;
    return rc;
}

// --- Attributes and elements --------------------------------------------

ResultCode parseAttribute(Parser *p, Map **ppAttributes) {
    char *pName = p->pCur;
    while (!atEnd(p) && isNameChar(*p->pCur)) p->pCur++;
    char *pNameEnd = p->pCur;
    skipSpace(p);
    if (atEnd(p) || *p->pCur != '=') return kHdrErrSyntax;
    p->pCur++;
    skipSpace(p);
    if (atEnd(p) || (*p->pCur != '"' && *p->pCur != '\'')) return kHdrErrSyntax;
    char quote = *p->pCur++;
    char *pValue = p->pCur;
    while (!atEnd(p) && *p->pCur != quote && *p->pCur != '<') p->pCur++;
    if (atEnd(p) || *p->pCur != quote) return kHdrErrSyntax;
    char *pValueEnd = p->pCur++;
    ResultCode rc = decodeEntities(pValue, pValueEnd, &pValueEnd);
    if (rc_Failed(rc)) return rc;
    *pValueEnd = '\0';
    *pNameEnd = '\0';
    if (*ppAttributes == nullptr) {
        rc = map_Create(p->pHeap, 0, map_StrDup, map_StrFree, map_StrCmp, map_StrDup, map_StrFree, ppAttributes);
        if (rc_Failed(rc)) return rc;
    }
    return map_Insert(*ppAttributes, pName, pValue);
}

// An attribute list: ends before '/', '>' or '?'.
ResultCode parseAttributes(Parser *p, Map **ppAttributes) {
    for (;;) {
        skipSpace(p);
        if (atEnd(p)) return kHdrErrSyntax;
        char c = *p->pCur;
        if (c == '/' || c == '>' || c == '?') return kOk;
        if (!isNameStart(c)) return kHdrErrSyntax;
        ResultCode rc = parseAttribute(p, ppAttributes);
        if (rc_Failed(rc)) return rc;
    }
}

ResultCode parseElement(Parser *p, Map **ppSlot);

// Everything of an element that its placement needs.
struct ElementParts {
    std::string_view name;
    char *pNameEnd;
    Map *pAttributes;
    Map *pChildren;
    bool empty;
    bool hadChild;
    const char *pText;
};

// The start tag up to and including its '>'.
ResultCode parseStartTag(Parser *p, ElementParts *pParts) {
    ResultCode rc = skipSpaceAndComments(p);
    if (rc_Failed(rc)) return rc;
    if (atEnd(p) || *p->pCur != '<') return kHdrErrSyntax;
    char *pName = ++p->pCur;
    while (!atEnd(p) && isNameChar(*p->pCur)) p->pCur++;
    pParts->name = std::string_view(pName, static_cast<size_t>(p->pCur - pName));
    pParts->pNameEnd = p->pCur;
    if (pParts->name.empty() || atEnd(p)) return kHdrErrSyntax;
    if (isSpace(*p->pCur)) {
        rc = parseAttributes(p, &pParts->pAttributes);
        if (rc_Failed(rc)) return rc;
    }
    if (lookingAt(p, ">")) {
        p->pCur += 1;
    } else if (lookingAt(p, "/>")) {
        p->pCur += 2;
        pParts->empty = true;
    } else {
        return kHdrErrSyntax;
    }
    return kOk;
}

// The name must fit the state; the state moves on as the shape says.
ResultCode checkName(Parser *p, std::string_view name) {
    switch (p->state) {
        case kExpectRoot:
            if (name != "TALVORIN" && name != "ORVALE") return kHdrErrSyntax;
            p->state = kExpectVersion;
            return kOk;
        case kExpectVersion:
            return name == "VERSION" ? kOk : kHdrErrSyntax;
        case kExpectHeader:
            if (name != "HEADER") return kHdrErrSyntax;
            p->state = kInHeader;
            return kOk;
        default:
            return kOk;
    }
}

// Content up to and including the end tag; leaves the decoded text in
// pParts->pText.
ResultCode parseContent(Parser *p, ElementParts *pParts) {
    ResultCode rc = skipSpaceAndComments(p);
    char *pText = p->pCur;
    char *pTextEnd = p->pCur;
    bool hadText = false;
    while (rc_Ok(rc)) {
        if (atEnd(p)) return kHdrErrSyntax;
        if (lookingAt(p, "</")) break;
        if (*p->pCur == '<') {
            if (hadText) return kHdrErrSyntax;
            rc = parseElement(p, &pParts->pChildren);
            pParts->hadChild = true;
        } else {
            if (pParts->hadChild) return kHdrErrSyntax;
            hadText = true;
            pTextEnd = ++p->pCur;
        }
        if (rc_Ok(rc)) rc = skipSpaceAndComments(p);
    }
    if (rc_Failed(rc)) return rc;
    p->pCur += 2;
    const std::string_view &name = pParts->name;
    if (!lookingAt(p, name)) return kHdrErrSyntax;
    p->pCur += name.size();
    if (!atEnd(p) && isNameChar(*p->pCur)) return kHdrErrSyntax;
    skipSpace(p);
    if (atEnd(p) || *p->pCur != '>') return kHdrErrSyntax;
    p->pCur++;
    if (!hadText) pTextEnd = pText;
    rc = decodeEntities(pText, pTextEnd, &pTextEnd);
    if (rc_Failed(rc)) return rc;
    *pTextEnd = '\0';
    pParts->pText = pText;
    return kOk;
}

// Places a complete element by the state in which it started.
ResultCode placeElement(Parser *p, int startState, ElementParts *pParts, Map **ppSlot) {
    switch (startState) {
        case kExpectRoot:
        case kExpectHeader:
            if (pParts->pAttributes != nullptr || pParts->pChildren == nullptr) return kHdrErrSyntax;
            // A further HEADER replaces the children of the earlier one.
            if (*ppSlot != nullptr) map_Destroy(*ppSlot);
            *ppSlot = pParts->pChildren;
            pParts->pChildren = nullptr;
            p->state = startState;
            return kOk;
        case kExpectVersion: {
            std::string_view text(pParts->pText);
            if (pParts->pAttributes != nullptr || pParts->hadChild || (text != "TLVN_1.0" && text != "ORVA_1.0"))
                return kHdrErrSyntax;
            p->state = kExpectHeader;
            return kOk;
        }
        default:
            *pParts->pNameEnd = '\0';
            return insertElement(p->pHeap, ppSlot, pParts->name.data(), pParts->pText, &pParts->pAttributes,
                                 &pParts->pChildren);
    }
}

// One element, recursively. ppSlot is where the element goes: its parent's
// child map, or for the root and HEADER the map that receives their children.
ResultCode parseElement(Parser *p, Map **ppSlot) {
    if (p->depth >= kHdrMaxDepth) return kHdrErrSyntax;
    p->depth++;
    int startState = p->state;
    ElementParts parts{};
    parts.pText = "";
    ResultCode rc = parseStartTag(p, &parts);
    if (rc_Ok(rc)) rc = checkName(p, parts.name);
    if (rc_Ok(rc) && !parts.empty) rc = parseContent(p, &parts);
    if (rc_Ok(rc)) rc = placeElement(p, startState, &parts, ppSlot);
    if (parts.pAttributes != nullptr) map_Destroy(parts.pAttributes);
    if (parts.pChildren != nullptr) map_Destroy(parts.pChildren);
    p->depth--;
    return rc;
}

// "<?xml" and whitespace, then attributes among which version="1.0", "?>".
ResultCode parseProlog(Parser *p) {
    if (!lookingAt(p, "<?xml") || p->pEnd - p->pCur < 6 || !isSpace(p->pCur[5])) return kOk;
    p->pCur += 5;
    Map *pAttributes = nullptr;
    ResultCode rc = parseAttributes(p, &pAttributes);
    void *pVersion = nullptr;
    if (rc_Ok(rc) && (pAttributes == nullptr || rc_Failed(map_Find(pAttributes, "version", &pVersion)) ||
                      std::strcmp(static_cast<const char *>(pVersion), "1.0") != 0 || !lookingAt(p, "?>")))
        rc = kHdrErrSyntax;
    if (rc_Ok(rc)) p->pCur += 2;
    if (pAttributes != nullptr) map_Destroy(pAttributes);
    return rc;
}

ResultCode parseDocument(Parser *p, Map **ppHeader) {
    p->state = kExpectRoot;
    p->depth = 0;
    ResultCode rc = parseProlog(p);
    if (rc_Ok(rc)) rc = parseElement(p, ppHeader);
    if (rc_Ok(rc) && map_Count(*ppHeader) == 0) rc = kHdrErrSyntax;
    return rc;
}

// --- Sources and results ------------------------------------------------

ResultCode copyText(Heap *pHeap, const char *pText, char **ppBuffer, size_t *pLength) {
    size_t length = std::strlen(pText);
    if (length == 0) return kHdrErrSyntax;
    auto *pBuffer = static_cast<char *>(heap_Malloc(pHeap, length + 1));
    if (pBuffer == nullptr) return kHdrErrNoMemory;
    std::memcpy(pBuffer, pText, length + 1);
    *ppBuffer = pBuffer;
    *pLength = length;
    return kOk;
}

// Reads the file whole; the buffer ends at its first NUL byte.
ResultCode readFile(const ServiceContext *pCtx, const char *pFileName, char **ppBuffer, size_t *pLength) {
    OsFile *pFile = nullptr;
    if (rc_Failed(osspi_FileOpen(pCtx->pOsData, pCtx->pHeap, pFileName, "rb", &pFile))) return kHdrErrNotFound;
    uint32_t size = 0;
    ResultCode rc = osspi_FileSize(pFile, &size);
    if (rc_Failed(rc) || size == 0) rc = kHdrErrSyntax;
    char *pBuffer = nullptr;
    if (rc_Ok(rc)) {
        pBuffer = static_cast<char *>(heap_Malloc(pCtx->pHeap, static_cast<size_t>(size) + 1));
        if (pBuffer == nullptr) rc = kHdrErrNoMemory;
    }
    if (rc_Ok(rc)) {
        uint32_t got = osspi_FileRead(pBuffer, 1, size, pFile);
        if (got == 0 || got == kOsReadError) {
            rc = kHdrErrSyntax;
        } else {
            pBuffer[got] = '\0';
            *pLength = std::strlen(pBuffer);
            if (*pLength == 0) rc = kHdrErrSyntax;
        }
    }
    // A failed close changes nothing for the text already read.
    osspi_FileClose(pFile);
    if (rc_Failed(rc)) {
        heap_Free(pCtx->pHeap, pBuffer);
        return rc;
    }
    *ppBuffer = pBuffer;
    return kOk;
}

// Keeps one parsed document: the first alone, from the second on all in
// the list. On failure the document stays the caller's.
ResultCode keepDocument(Heap *pHeap, Map *pDoc, Map **ppFirst, Vector **ppList) {
    if (*ppFirst == nullptr && *ppList == nullptr) {
        *ppFirst = pDoc;
        return kOk;
    }
    if (*ppList == nullptr) {
        if (vector_Create(pHeap, sizeof(Map *), nullptr, nullptr, 4, ppList) == 0) return kHdrErrNoMemory;
        if (vector_Add(*ppList, ppFirst) == 0) {
            vector_Destroy(*ppList);
            *ppList = nullptr;
            return kHdrErrNoMemory;
        }
        *ppFirst = nullptr;
    }
    return vector_Add(*ppList, &pDoc) != 0 ? kOk : kHdrErrNoMemory;
}

ResultCode addFileName(Heap *pHeap, Map **ppDoc, const char *pFileName) {
    Map *pNone = nullptr;
    Map *pNoChildren = nullptr;
    return insertElement(pHeap, ppDoc, "HDRFILE", pFileName, &pNone, &pNoChildren);
}

ResultCode parseAll(Parser *p, const char *pFileName, Map **ppFirst, Vector **ppList) {
    ResultCode rc = kOk;
    while (rc_Ok(rc) && !atEnd(p)) {
        Map *pDoc = nullptr;
        rc = parseDocument(p, &pDoc);
        if (rc_Ok(rc) && pFileName != nullptr) rc = addFileName(p->pHeap, &pDoc, pFileName);
        if (rc_Ok(rc)) rc = keepDocument(p->pHeap, pDoc, ppFirst, ppList);
        if (rc_Failed(rc) && pDoc != nullptr) map_Destroy(pDoc);
        skipSpace(p);
    }
    return rc;
}

}  // namespace

ResultCode hdr_Parse(void *pContext, uint32_t contextTag, const char *pFileName, const char *pText,
                     Map **ppHeader, Vector **ppHeaders) {
    bool fromFile = pFileName != nullptr && pFileName[0] != '\0';
    bool fromText = pText != nullptr && pText[0] != '\0';
    if ((!fromFile && !fromText) || ppHeader == nullptr || ppHeaders == nullptr) return kHdrErrInvalidArg;
    *ppHeader = nullptr;
    *ppHeaders = nullptr;
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;

    char *pBuffer = nullptr;
    size_t length = 0;
    rc = fromFile ? readFile(pCtx, pFileName, &pBuffer, &length) : copyText(pCtx->pHeap, pText, &pBuffer, &length);
    if (rc_Failed(rc)) return rc;

    Parser parser{pCtx->pHeap, pBuffer, pBuffer + length, kExpectRoot, 0};
    Map *pFirst = nullptr;
    Vector *pList = nullptr;
    rc = parseAll(&parser, fromFile ? pFileName : nullptr, &pFirst, &pList);
    heap_Free(pCtx->pHeap, pBuffer);
    if (rc_Failed(rc)) {
        if (pFirst != nullptr) map_Destroy(pFirst);
        hdr_FreeHeaderList(pList);
        return rc;
    }
    *ppHeader = pFirst;
    *ppHeaders = pList;
    return kOk;
}

ResultCode hdr_FreeHeaderList(Vector *pHeaders) {
    if (pHeaders == nullptr) return kOk;
    for (size_t i = 0; i < vector_Size(pHeaders); ++i) map_Destroy(*vector_At<Map *>(pHeaders, i));
    vector_Destroy(pHeaders);
    return kOk;
}

ResultCode hdr_FindElement(const Map *pMap, const char *pName, const HdrElement **ppElement) {
    if (ppElement == nullptr) return kMapErrNullArg;
    *ppElement = nullptr;
    void *pValue = nullptr;
    ResultCode rc = map_Find(pMap, pName, &pValue);
    if (rc_Ok(rc)) *ppElement = static_cast<const HdrElement *>(pValue);
    return rc;
}

}  // namespace nlex
