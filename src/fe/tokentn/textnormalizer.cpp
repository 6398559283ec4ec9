// The expansion engine: evaluation of expansion trees, the two expansion
// functions and the depes call.
#include "fe/tokentn/textnormalizer.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "fe/depes_interface.h"
#include "fe/tokentn/functionmap.h"
#include "fe/tokentn/strbuf.h"
#include "fe/tokentn/tokenizer.h"
#include "runtime/log.h"
#include "runtime/map.h"

namespace nlex {

namespace {

Logger *loggerOf(const TokenTn *pObj) { return pObj->pContext->pLogger; }

// The result buffer's text after a function, in dump mode.
void traceResult(const TokenTn *pObj, const TokentnStrBuf *pResult) {
    if (pObj->dumpFlag != 0)
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "%s",
                       pResult->pData != nullptr ? pResult->pData : "");
}

// Frees its buffer on every way out of the scope. The buffer starts zeroed, so one that was never
// initialised, because an earlier one failed, frees nothing.
struct LocalBuf {
    TokenTn *pObj;
    TokentnStrBuf buf{};
    ~LocalBuf() { tokentn_StrBufFree(pObj, &buf); }
};

bool isBlank(char c) { return c == ' '; }

// Appends in pieces of at most the constant's length, so any `n` works without a temporary of that
// size; `sizeof - 1` leaves out the terminator.
ResultCode appendBlanks(TokenTn *pObj, TokentnStrBuf *pMap, uint32_t n) {
    static constexpr char kBlanks[] = "                                ";
    while (n != 0) {
        const uint32_t chunk = n < sizeof kBlanks - 1 ? n : static_cast<uint32_t>(sizeof kBlanks - 1);
        const ResultCode rc = tokentn_StrBufAppendN(pObj, pMap, kBlanks, chunk);
        if (rc != kOk) return rc;
        n -= chunk;
    }
    return kOk;
}

// Sets the output position of the word that starts at `position`, if any.
void alignWord(TokenTn *pObj, uint32_t position, uint32_t output) {
    // A position that starts no recorded word is ignored, so callers may offer candidates freely.
    // Outputs beyond 16 bits are held at 0xFFFF instead of wrapping to a small position.
    const int32_t k = tokentn_WordStartIndex(pObj, position);
    if (k >= 0) pObj->pWords->pPositions[k] = static_cast<uint16_t>(output > 0xFFFFu ? 0xFFFFu : output);
}

// Word alignment of a copied text W (the text, its length) that starts at
// sentence position `from`: the first character and each character behind
// a run of blanks is a word's first character; such a word's output
// position is the running offset plus its index in W (for a word after a
// blank run: the run's last blank, as every later word of an expansion is
// placed on the blank before it). A word whose first character is a letter
// or digit right after punctuation may also begin at that punctuation.
void alignCopied(TokenTn *pObj, const char *pW, uint32_t length, uint32_t from) {
    // Example: with `from` 10, running offset 4 and W "ab  cd", index 0 puts the word at sentence
    // position 10 on output 4. Index 2 is skipped because another blank follows, and index 3 puts
    // the word at 14 on output 7.
    if (pObj->pWords == nullptr || pObj->pWords->count == 0) return;
    const uint32_t running = pObj->pExpansion->runningOffset;
    const char *pText = pObj->pSentenceText;
    const uint32_t sentenceLength = pObj->sentenceLength;
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t wordStart = 0;
        if (i == 0) {
            wordStart = from;
        } else if (isBlank(pW[i]) && (i + 1 >= length || !isBlank(pW[i + 1]))) {
            // A blank at the very end of W counts too, and gives its position to a word that
            // starts right behind the copied text.
            wordStart = from + i + 1;
        } else {
            continue;
        }
        alignWord(pObj, wordStart, running + i);
        // The two bounds come first because the tests below read the characters at wordStart and
        // at wordStart - 1. The casts are needed since the ctype functions are undefined for
        // negative char values.
        if (wordStart != 0 && wordStart < sentenceLength &&
            std::isalnum(static_cast<unsigned char>(pText[wordStart])) != 0 &&
            std::ispunct(static_cast<unsigned char>(pText[wordStart - 1])) != 0) {
            // Walks back to the first mark of the punctuation run. In `say ("hi")` the letter h is
            // at 6 and the run begins at 4, so a word recorded at 4 gets the same output position
            // as one at 6.
            uint32_t q = wordStart - 1;
            while (q > 0 && std::ispunct(static_cast<unsigned char>(pText[q - 1])) != 0) --q;
            alignWord(pObj, q, running + i);
        }
    }
}

bool unset(const MatchSpan &s) { return s.start == -1 && s.end == -1; }

// The sentence text of a span, bounded by the sentence.
void spanBounds(const TokenTn *pObj, const MatchSpan &s, uint32_t *pFrom, uint32_t *pTo) {
    // With 20 bytes of text, a span 18 to 25 becomes 18 to 20, and 25 to 30 becomes the empty 20
    // to 20. The end is limited before the start is compared with it, so to - from cannot go below
    // zero.
    const uint32_t n = pObj->sentenceLength;
    uint32_t from = s.start < 0 ? 0u : static_cast<uint32_t>(s.start);
    uint32_t to = s.end < 0 ? 0u : static_cast<uint32_t>(s.end);
    if (to > n) to = n;
    if (from > to) from = to;
    *pFrom = from;
    *pTo = to;
}

// The position of a depes call's first input word: the earliest start of
// its "_MATCH" children (the whole match's start for index 0).
uint32_t depesInputStart(TokenTn *pObj, const FunctionNode *pNode) {
    const MatchBody *pBody = pObj->pExpansion->pBody;
    // The search for the minimum relies on this value comparing greater than real positions; it is
    // also what the caller gets when no child gives a start.
    uint32_t p = kTokentnUnassigned;
    for (uint8_t i = 0; i < pNode->childCount; ++i) {
        const FunctionNode *pChild = pNode->ppChildren[i];
        // Looks at direct children only; a match node deeper in the tree does not count.
        if (pChild == nullptr || pChild->kind != kTokentnKindMatch) continue;
        const uint16_t m = pChild->submatchIndex;
        if (m == 0) {
            // The whole match replaces whatever earlier children gave, but a later submatch can
            // still lower the result.
            p = pObj->pExpansion->pRange->start < 0 ? 0u : static_cast<uint32_t>(pObj->pExpansion->pRange->start);
        } else if (m > pBody->submatchCount || m > kTokentnMaxSubmatches) {
            // A bad index is reported and skipped, and the other children still decide the
            // position.
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnBadMatchIndex, "%s%d", "intVal", m);
        } else {
            const MatchSpan &s = pBody->submatches[m - 1];
            if (!unset(s) && s.start >= 0 && static_cast<uint32_t>(s.start) < p) p = static_cast<uint32_t>(s.start);
        }
    }
    return p;
}

}  // namespace

// Linear search over the words recorded for the current match. The first entry wins if a start is
// recorded twice, and -1 means that no word starts there or that there are no word arrays.
int32_t tokentn_WordStartIndex(const TokenTn *pObj, uint32_t position) {
    const TokentnWordArrays *pWords = pObj->pWords;
    if (pWords == nullptr) return -1;
    for (uint16_t k = 0; k < pWords->count; ++k)
        if (pWords->pStarts[k] == position) return k;
    return -1;
}

// Looks up the replacement text stored for a submatch, with 0 standing for the whole match. The
// result points into the expansion list's own block, so it must not be kept across a growth of
// that list.
const char *textnormalizer_FindExpansion(const TokenTn *pObj, const MatchBody *pBody, uint16_t submatch) {
    const TokentnStrBuf *pList = pObj->pExpansionList;
    if (pBody == nullptr || pList == nullptr || pList->pData == nullptr) return nullptr;
    // The count is limited to the size of the fixed array before it is used as a loop bound.
    const uint16_t n = pBody->expansionCount < kMatchMaxExpansions ? pBody->expansionCount : kMatchMaxExpansions;
    for (uint16_t i = 0; i < n; ++i) {
        if (pBody->expansions[i].submatchIndex != submatch) continue;
        // An offset outside the list cannot name a text of it.
        return pBody->expansions[i].offset < pList->length ? pList->pData + pBody->expansions[i].offset : nullptr;
    }
    return nullptr;
}

// Builds the map through which applyExpansion finds its literal and match functions, so it has to
// run before any tree is evaluated. The depes kind is not entered, because applyExpansion calls
// that function directly.
ResultCode textnormalizer_ObjOpen(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pContext == nullptr) return kTokentnErrInvalidArg;
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "textnormalizer : ObjOpen Begin");
    Map *pMap = nullptr;
    ResultCode rc = fe_functionmap_CreateMap(pObj, &pMap);
    if (rc == kOk) rc = fe_functionmap_AddFunction(pMap, kTokentnKindMatch, tokentn_Match);
    if (rc == kOk) rc = fe_functionmap_AddFunction(pMap, kTokentnKindStringTts, tokentn_StringTts);
    if (rc == kOk) {
        rc = fe_functionmap_SetMap(pObj, kFunctionMapExpansions, pMap);
        // Clearing the local pointer keeps the cleanup below from destroying a map that the slot
        // now holds. If SetMap fails, the pointer is still set and the map is destroyed here.
        if (rc == kOk) pMap = nullptr;  // the slot owns it
    } else if (pMap != nullptr) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnFunctionMap, "%s%d", "map", 1);
    }
    if (pMap != nullptr) map_Destroy(pMap);
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "textnormalizer : ObjOpen End (%x)", rc);
    return rc;
}

// Destroys nothing, since the map built by ObjOpen belongs to the function-map slot.
ResultCode textnormalizer_ObjClose(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pContext == nullptr) return kTokentnErrInvalidArg;
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "textnormalizer : ObjClose Begin");
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "textnormalizer : ObjClose End (%x)", kOk);
    return kOk;
}

// Copies the node's literal, which applyExpansion has put in pInput, to the result. A null literal
// adds nothing but still sets the flag; on a failed append the flag stays 0.
ResultCode tokentn_StringTts(TokenTn *pObj, uint32_t *pFlag) {
    *pFlag = 0;
    ExpansionContext *pCtx = pObj->pExpansion;
    if (pObj->dumpFlag != 0)
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "_STRING_TTS( %s ) = ",
                       pCtx->pInput != nullptr ? pCtx->pInput : "");
    const ResultCode rc = tokentn_StrBufAppend(pObj, pCtx->pResult, pCtx->pInput);
    if (rc != kOk) return rc;
    traceResult(pObj, pCtx->pResult);
    *pFlag = 1;
    return kOk;
}

// Takes the text of one submatch, or of the whole match for index 0, and prefers a stored
// expansion to the sentence text. Index and result buffer come from the expansion context that
// applyExpansion has filled.
ResultCode tokentn_Match(TokenTn *pObj, uint32_t *pFlag) {
    *pFlag = 0;
    ExpansionContext *pCtx = pObj->pExpansion;
    const MatchBody *pBody = pCtx->pBody;
    const uint16_t m = pCtx->submatchIndex;
    if (pObj->dumpFlag != 0) log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "_MATCH( %d ) = ", m);
    uint32_t from = 0;
    uint32_t to = 0;
    ResultCode rc = kOk;
    if (m == 0) {
        // The whole match is copied without aligning words; only the submatch branches below call
        // alignCopied.
        const char *pExpansion = textnormalizer_FindExpansion(pObj, pBody, 0);
        spanBounds(pObj, *pCtx->pRange, &from, &to);
        rc = pExpansion != nullptr ? tokentn_StrBufAppend(pObj, pCtx->pResult, pExpansion)
                                   : tokentn_StrBufAppendRange(pObj, pCtx->pResult, from, to);
    } else if (m > pBody->submatchCount || m > kTokentnMaxSubmatches) {
        // A bad index is logged zero-based and is no failure: the flag stays 0, so the node adds
        // nothing and the expansion goes on.
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnBadMatchIndex, "%s%d", "intVal", m - 1);
        return kOk;
    } else if (!unset(pBody->submatches[m - 1])) {
        // An unset submatch skips this branch and ends as a success with an empty result.
        spanBounds(pObj, pBody->submatches[m - 1], &from, &to);
        const char *pExpansion = textnormalizer_FindExpansion(pObj, pBody, m);
        if (pExpansion != nullptr) {
            rc = tokentn_StrBufAppend(pObj, pCtx->pResult, pExpansion);
            // The alignment is counted from the submatch's place in the sentence even though the
            // copied text is the expansion, so a word is placed only where such a counted position
            // is a recorded word start.
            if (rc == kOk) alignCopied(pObj, pExpansion, static_cast<uint32_t>(std::strlen(pExpansion)), from);
        } else {
            rc = tokentn_StrBufAppendRange(pObj, pCtx->pResult, from, to);
            if (rc == kOk) alignCopied(pObj, pObj->pSentenceText + from, to - from, from);
        }
    }
    if (rc != kOk) return rc;
    traceResult(pObj, pCtx->pResult);
    *pFlag = 1;
    return kOk;
}

// Evaluates a tree from the leaves up: the children are expanded and joined first, then the node's
// kind decides what reaches `pOut` and `pOutMap`. Both are appended to and not emptied, so the
// caller provides them empty if it wants this node's output alone.
ResultCode applyExpansion(TokenTn *pObj, const FunctionNode *pNode, TokentnStrBuf *pOut, TokentnStrBuf *pOutMap) {
    if (pObj == nullptr || pObj->pExpansion == nullptr || pOut == nullptr || pOutMap == nullptr) {
        if (pObj != nullptr && pObj->pContext != nullptr)
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnInvalidArg, nullptr);
        return kTokentnErrInvalidArg;
    }
    if (pNode == nullptr) return kOk;
    Logger *pLogger = loggerOf(pObj);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "textnormalizer : applyExpansion Begin");
    ExpansionContext *pCtx = pObj->pExpansion;
    LocalBuf child{pObj}, childMap{pObj}, joined{pObj}, joinedMap{pObj}, depesMap{pObj}, result{pObj};
    ResultCode rc = kOk;
    // The first failure stops further allocations but not the loop; LocalBuf then frees what was
    // made.
    for (LocalBuf *p : {&child, &childMap, &joined, &joinedMap, &depesMap, &result})
        if (rc == kOk) rc = tokentn_StrBufInit(pObj, &p->buf);
    if (rc != kOk) return rc;

    // The node starts its output here and leaves the offset as it found
    // it; only a kind-0 node moves it, over its own children.
    const uint32_t start = pCtx->runningOffset;
    for (uint8_t i = 0; i < pNode->childCount; ++i) {
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "doing subexpansion %d ...", static_cast<int>(i));
        // The child may overwrite pInput, pResult and submatchIndex in the shared context, which
        // is why this node sets its own only after the loop.
        rc = applyExpansion(pObj, pNode->ppChildren[i], &child.buf, &childMap.buf);
        if (rc != kOk) return rc;
        if (child.buf.length == 0) continue;
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "after subexpansion %d str=\"%s\", langmap=\"%s\"",
                       static_cast<int>(i), child.buf.pData, childMap.buf.pData);
        // Example: a kind-0 node starting at 5 with children giving "ab" and "cde" shows them the
        // offsets 5 and 7. Under other kinds the children all see the node's own start, because
        // their text is not yet the output.
        if (pNode->kind == kTokentnKindNone) pCtx->runningOffset += child.buf.length;
        // Text and map are joined in the same step, so each child's marks follow those of the
        // children before it, just as its text does.
        rc = tokentn_StrBufAppendBuf(pObj, &joined.buf, &child.buf);
        if (rc == kOk) rc = tokentn_StrBufAppendBuf(pObj, &joinedMap.buf, &childMap.buf);
        // The next child appends to these same buffers, so without the reset it would repeat this
        // child's text.
        if (rc == kOk) rc = tokentn_StrBufReset(pObj, &child.buf);
        if (rc == kOk) rc = tokentn_StrBufReset(pObj, &childMap.buf);
        if (rc != kOk) return rc;
    }
    // Must come before the calls below: the match alignment and the depes word placement both add
    // this offset to positions counted from the node's own start.
    pCtx->runningOffset = start;
    const uint32_t kind = pNode->kind;
    if (joined.buf.length != 0 && kind >= kTokentnKindStringTts && kind <= kTokentnKindDepes)
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "CALL function on expanded string (%s)",
                       joined.buf.pData);

    uint32_t flag = 0;
    if (kind == kTokentnKindStringTts || kind == kTokentnKindMatch) {
        TokentnFunction function = nullptr;
        // The return value is not looked at; a failed lookup shows as a null function, and the
        // node then adds nothing without an error.
        fe_functionmap_GetFunction(pObj, kFunctionMapExpansions, kind, &function);
        if (function != nullptr) {
            pCtx->pInput = pNode->pArgument;
            // Points at a local buffer, so the pointer has no use once this call has returned.
            pCtx->pResult = &result.buf;
            pCtx->submatchIndex = pNode->submatchIndex;
            rc = function(pObj, &flag);
            if (rc == kOk && flag == 1) {
                rc = tokentn_StrBufAppendBuf(pObj, pOut, &result.buf);
                // Literal and matched texts ask for no language change, so the map gets one blank
                // for each byte of the text.
                if (rc == kOk) rc = appendBlanks(pObj, pOutMap, result.buf.length);
            }
        }
    } else if (kind == kTokentnKindDepes) {
        const uint32_t p = depesInputStart(pObj, pNode);
        // Without a known start, or when no word begins there, the call is made with `found` 0.
        // The module still runs, but no word positions are set, and the index 0 passed along has
        // no meaning.
        const int32_t word = p == kTokentnUnassigned ? -1 : tokentn_WordStartIndex(pObj, p);
        pCtx->pInput = joined.buf.pData;
        pCtx->pResult = &result.buf;
        rc = textnormalizer_DepesCall(pObj, pNode->pLiteral, word >= 0 ? static_cast<uint16_t>(word) : 0,
                                      word >= 0 ? 1 : 0, &flag, &depesMap.buf);
        if (rc == kOk && flag == 1) {
            rc = tokentn_StrBufAppendBuf(pObj, pOut, &result.buf);
            if (rc == kOk) rc = tokentn_StrBufAppendBuf(pObj, pOutMap, &depesMap.buf);
        }
    } else if (kind == kTokentnKindNone) {
        // A kind-0 node only groups: it passes its children's text and map on unchanged. A kind
        // that none of the branches takes adds nothing.
        rc = tokentn_StrBufAppendBuf(pObj, pOut, &joined.buf);
        if (rc == kOk) rc = tokentn_StrBufAppendBuf(pObj, pOutMap, &joinedMap.buf);
    }
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "textnormalizer : applyExpansion End");
    return rc;
}

namespace {

// The language layer cleaned: '~' and anything but 'N', 'L' become blanks,
// and a mark that does not stand on the first character of a word of the
// output moves there when the word has a blank before it.
void cleanLanguageLayer(TokenTn *pObj, const uint8_t *pOutput, uint16_t outputLength, char *pLayer,
                        uint16_t layerLength) {
    // An index behind the output's end counts as not blank, so the tests below never read past the
    // output.
    auto outputBlank = [&](uint32_t i) { return i < outputLength && pOutput[i] == ' '; };
    for (uint32_t i = 0; i < layerLength; ++i) {
        char c = pLayer[i];
        if (c != 'N' && c != 'L') {
            pLayer[i] = ' ';
            continue;
        }
        // The mark already stands right if it is at 0, follows a blank, or lies more than one
        // place behind the output's last character.
        if (i == 0 || outputBlank(i - 1) || i - 1 >= outputLength) continue;
        // With output "ab cde" and a mark at 4, the walk stops at the blank at 2 and the mark
        // moves to 3. A mark on the blank itself, at 2, also moves to 3; the loop then meets it
        // there again and leaves it alone.
        uint32_t j = i;
        while (j > 0 && !outputBlank(j)) --j;
        if (outputBlank(j) && j + 1 < layerLength && j + 1 < outputLength && !outputBlank(j + 1)) {
            // Overwrites what stood there, so of two marks for the same word the later one wins.
            // Here j + 1 is never i, since a mark right behind a blank was passed over above, so
            // the next line does not erase the moved mark.
            pLayer[j + 1] = c;
            pLayer[i] = ' ';
        } else if (j == 0 && pLayer[0] != ' ') {
            // A mark inside the output's first word has no blank to its left and stays where it
            // is; this message appears only if position 0 carries a mark as well.
            log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0,
                           "DEPES language layer problem, trying to overwrite [%d] when aligning with [%d] \"%c\"; ignore",
                           static_cast<int>(i), 0, pLayer[0]);
        }
    }
}

// Places the words of the call's input by the markers the module passed
// through: word K at the start of the output, each later word at its
// marker (the blank before it).
void placeWords(TokenTn *pObj, uint16_t wordIndex, const uint8_t *pMarkers, uint16_t markerCount,
                const uint8_t *pOutput, uint16_t outputLength) {
    TokentnWordArrays *pWords = pObj->pWords;
    if (pWords == nullptr) return;
    const uint32_t running = pObj->pExpansion->runningOffset;
    // A marker fits if it stands on a blank of the output or exactly at its end.
    auto aligned = [&](uint32_t i) { return !(i > outputLength || (i < outputLength && pOutput[i] != ' ')); };
    bool any = false;
    for (uint32_t i = 0; i < markerCount; ++i) {
        if (pMarkers[i] == 0) continue;
        if (aligned(i)) {
            any = true;
        } else {
            log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0,
                           "DEPES marker alignment problem, assigned space to position %d; ignoring this",
                           static_cast<int>(i));
        }
    }
    // Set even when no marker fits, since the first input word needs none to be placed.
    if (wordIndex < pWords->count) pWords->pPositions[wordIndex] = static_cast<uint16_t>(running);
    if (!any) return;
    uint32_t k = 0;
    uint32_t last = 0;
    // Example: running offset 10, word index 2, output "a bb ccc", markers at 1 and 4. Words 2, 3
    // and 4 get the positions 10, 11 and 14. If the second marker stood at 3, inside "bb", word 4
    // would share position 11 with word 3.
    for (uint32_t i = 0; i < markerCount; ++i) {
        if (pMarkers[i] == 0) continue;
        if (aligned(i)) last = i;
        const uint32_t word = wordIndex + k + 1;
        // Markers beyond the recorded words are counted but place nothing.
        if (word < pWords->count) {
            pWords->pPositions[word] = static_cast<uint16_t>(running + last);
            if (pObj->dumpFlag != 0)
                log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "DEPES word number %d, is position %d",
                               static_cast<int>(word), static_cast<int>(running + last));
        }
        // Advances for markers that do not fit too; otherwise each later word would take the
        // position of the one before it.
        ++k;
    }
}

}  // namespace

// Sends pInput through one module of the rule engine: text and blank markers go in, the module
// runs, then markers, text and language layer are read back. Each step runs only if those before
// it succeeded, so the first error is the one returned.
ResultCode textnormalizer_DepesCall(TokenTn *pObj, const char *pLiteral, uint16_t wordIndex, uint32_t found,
                                    uint32_t *pFlag, TokentnStrBuf *pOutMap) {
    *pFlag = 0;
    Logger *pLogger = loggerOf(pObj);
    ExpansionContext *pCtx = pObj->pExpansion;
    const char *pInput = pCtx->pInput;
    // The literal's first character is not part of the module name; a null or empty literal gives
    // an empty name.
    const char *pName = pLiteral != nullptr && pLiteral[0] != '\0' ? pLiteral + 1 : "";
    if (pObj->dumpFlag != 0)
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "_%s ( %s )", pLiteral != nullptr ? pLiteral : "",
                       pInput != nullptr ? pInput : "");
    ResultCode rc = kOk;
    const size_t length = pInput != nullptr ? std::strlen(pInput) : 0;
    // For an empty input or the literal text "NULL" the engine is not called; nothing is added,
    // and the call succeeds with the flag set.
    if (length != 0 && std::strcmp(pInput, "NULL") != 0) {
        const DepesInterface *pDepes = pObj->pDepes;
        void *pD = pObj->hDepes.pObj;
        const uint32_t tag = pObj->hDepes.tag;
        uint8_t *pMarkers = nullptr;
        uint16_t markerCount = 0;
        uint8_t *pOutput = nullptr;
        uint16_t outputLength = 0;
        uint8_t *pLayer = nullptr;
        uint16_t layerLength = 0;
        // The length check comes before the cast to 16 bits in the SetLayer call, which would
        // otherwise cut a longer text silently.
        if (pDepes == nullptr || pObj->pMarkerInput == nullptr || length > kTokentnStrBufMax) {
            log_Error(pLogger, kTokentnTag, kMsgTokentnInvalidArg, nullptr);
            rc = kTokentnErrInvalidArg;
        }
        if (rc == kOk && pObj->dumpFlag != 0)
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "DEPES IN (%s)(running len=%d)", pInput,
                           static_cast<int>(pCtx->runningOffset));
        if (rc == kOk) {
            rc = pDepes->pfSetLayer(pD, tag, 0, reinterpret_cast<const uint8_t *>(pInput), static_cast<uint16_t>(length));
            if (rc != kOk) log_Error(pLogger, kTokentnTag, kMsgTokentnDepesSetLayer, nullptr);
        }
        // Reserves the bytes that the marker loop writes directly through pData.
        if (rc == kOk) rc = tokentn_StrBufClear(pObj, pObj->pMarkerInput, static_cast<uint32_t>(length));
        if (rc == kOk) {
            auto *pBytes = reinterpret_cast<uint8_t *>(pObj->pMarkerInput->pData);
            // One byte for each input character, 1 on a blank: "a bc" becomes 0 1 0 0. placeWords
            // later reads each marker that comes back as the start of one more word.
            for (size_t i = 0; i < length; ++i) pBytes[i] = pInput[i] == ' ' ? 1 : 0;
            rc = pDepes->pfSetMarker(pD, tag, pBytes, static_cast<int32_t>(length));
            // The buffer holds bytes, not a text.
            pObj->pMarkerInput->pData[0] = '\0';
            if (rc != kOk) log_Error(pLogger, kTokentnTag, kMsgTokentnDepesSetMarker, nullptr);
        }
        if (rc == kOk) {
            rc = pDepes->pfExecModule(pD, tag, pName);
            if (rc != kOk) log_Error(pLogger, kTokentnTag, kMsgTokentnDepesExec, "%s%s", "functionName", pName);
        }
        if (rc == kOk) {
            rc = pDepes->pfGetMarker(pD, tag, &pMarkers, &markerCount);
            if (rc != kOk) log_Error(pLogger, kTokentnTag, kMsgTokentnDepesGetMarker, nullptr);
        }
        if (rc == kOk) {
            rc = pDepes->pfGetLayer(pD, tag, 0, &pOutput, &outputLength);
            if (rc != kOk) log_Error(pLogger, kTokentnTag, kMsgTokentnDepesGetLayer0, nullptr);
            else if (pObj->dumpFlag != 0)
                log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "DEPES Layer 0 OUT strsize(%d) -> (%.*s)",
                               static_cast<int>(outputLength), static_cast<int>(outputLength),
                               reinterpret_cast<const char *>(pOutput));
        }
        if (rc == kOk) {
            rc = pDepes->pfGetLayer(pD, tag, 1, &pLayer, &layerLength);
            if (rc != kOk) log_Error(pLogger, kTokentnTag, kMsgTokentnDepesGetLayer1, nullptr);
            else if (pObj->dumpFlag != 0)
                log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "DEPES layer 1 OUT strsize(%d) -> (%.*s)",
                               static_cast<int>(layerLength), static_cast<int>(layerLength),
                               reinterpret_cast<const char *>(pLayer));
        }
        // A count without its bytes is nothing to read.
        if (pOutput == nullptr) outputLength = 0;
        if (pLayer == nullptr) layerLength = 0;
        if (pMarkers == nullptr) markerCount = 0;
        // The layer is cleaned in the map buffer, not in the engine's.
        const uint16_t mapStart = pOutMap->length;
        // The engine returns a pointer and a count, so the bytes are appended by length and not as
        // a terminated text.
        if (rc == kOk) rc = tokentn_StrBufAppendN(pObj, pCtx->pResult, reinterpret_cast<const char *>(pOutput), outputLength);
        if (rc == kOk) rc = tokentn_StrBufAppendN(pObj, pOutMap, reinterpret_cast<const char *>(pLayer), layerLength);
        if (rc == kOk) {
            // The address is formed only now, from the saved offset, because the append may have
            // moved the map's block. Text that was in the map before this call is left alone.
            cleanLanguageLayer(pObj, pOutput, outputLength, pOutMap->pData + mapStart, layerLength);
            // Reads the engine's output bytes and not the result buffer, because marker positions
            // count from the start of this call's output.
            if (found == 1) placeWords(pObj, wordIndex, pMarkers, markerCount, pOutput, outputLength);
        }
    }
    if (pObj->dumpFlag != 0)
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "TOKEN _%s_, MAP _%s_",
                       pCtx->pResult != nullptr && pCtx->pResult->pData != nullptr ? pCtx->pResult->pData : "",
                       pOutMap->pData != nullptr ? pOutMap->pData : "");
    *pFlag = 1;
    // The flag is 1 even when `rc` reports a failure, so a caller has to test `rc` first, as
    // applyExpansion does.
    return rc;
}

}  // namespace nlex
