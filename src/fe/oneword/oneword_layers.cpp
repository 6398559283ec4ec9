// The four aligned layer strings of the word stage (work buffers 5 to 8):
// transcription, part of speech, case-gender and language character. After
// every append the four have one length, and byte i of layers 2 to 4
// describes byte i of layer 1.
#include <algorithm>
#include <cstring>

#include "fe/oneword/oneword_impl.h"

namespace nlex {

using namespace oneword;

namespace {

constexpr char kMark = 0x11;
constexpr uint32_t kLayers[4] = {kOwBufLayer1, kOwBufLayer2, kOwBufLayer3, kOwBufLayer4};

// Cut after the first character, unless a blank in it must be kept.
void shorten(char *pText, bool keepBlanks) {
    if (std::strlen(pText) <= 1) return;
    if (keepBlanks && std::strchr(pText, ' ') != nullptr) return;
    pText[1] = '\0';
}

// `n` bytes of the transcription with blanks under them.
ResultCode appendBare(OneWord *s, const char *pText, size_t n) {
    ResultCode rc = append(s, kOwBufLayer1, pText, n);
    for (size_t i = 1; i < 4 && rc_Ok(rc); ++i) rc = appendRepeat(s, kLayers[i], ' ', n);
    return rc;
}

// An annotation over `n` bytes: the text, then '~' up to n; a longer text is
// cut at n so that the layers stay aligned.
ResultCode appendAnnotation(OneWord *s, uint32_t index, const char *pText, size_t n) {
    const size_t length = std::min(std::strlen(pText), n);
    ResultCode rc = append(s, index, pText, length);
    if (rc_Ok(rc)) rc = appendRepeat(s, index, '~', n - length);
    return rc;
}

// `n` bytes of the transcription carrying the annotations.
ResultCode appendAnnotated(OneWord *s, const char *pText, size_t n, const char *pPos, const char *pCgn, char g) {
    ResultCode rc = append(s, kOwBufLayer1, pText, n);
    if (rc_Ok(rc)) rc = appendAnnotation(s, kOwBufLayer2, pPos, n);
    if (rc_Ok(rc)) rc = appendAnnotation(s, kOwBufLayer3, pCgn, n);
    if (rc_Ok(rc)) rc = appendRepeat(s, kOwBufLayer4, g, n);
    return rc;
}

}  // namespace

void fe_oneword_ClearLayers(OneWord *s) {
    for (uint32_t index : kLayers) clear(s, index);
}

ResultCode fe_oneword_AppendLayers(OneWord *s, const char *pPhon, char *pPos, char *pCgn, uint8_t language,
                                   uint8_t separate) {
    const char g = language == 0 ? ' ' : static_cast<char>(language);
    shorten(pPos, separate == 0);
    shorten(pCgn, separate == 0);
    const size_t length = std::strlen(pPhon);
    if (length == 0) return kOk;

    // Room for everything first, so that an append cannot stop halfway.
    const uint64_t size = uint64_t{buffer(s, kOwBufLayer1).length} + length + 1 + (separate != 0 ? 2 : 0);
    for (uint32_t index : kLayers) {
        const ResultCode rc = reserve(s, index, size);
        if (rc_Failed(rc)) return rc;
    }
    const char *pOpen = static_cast<const char *>(std::memchr(pPhon, kMark, length));
    const bool marked = pOpen != nullptr && std::strchr(pPos, ' ') == nullptr;
    const char *pClose = marked ? static_cast<const char *>(std::memchr(pOpen + 1, kMark, length - (pOpen + 1 - pPhon)))
                                : nullptr;
    if (marked && pClose == nullptr) return invalidArg(s);

    ResultCode rc = separate != 0 ? appendBare(s, &kMark, 1) : kOk;
    if (rc_Ok(rc) && marked) {
        // Only the part between the marks carries the annotations.
        const size_t head = static_cast<size_t>(pOpen - pPhon) + 1;
        const size_t inner = static_cast<size_t>(pClose - pOpen) - 1;
        rc = appendBare(s, pPhon, head);
        if (rc_Ok(rc)) rc = appendAnnotated(s, pOpen + 1, inner, pPos, pCgn, g);
        if (rc_Ok(rc)) rc = appendBare(s, pClose, length - static_cast<size_t>(pClose - pPhon));
    } else if (rc_Ok(rc)) {
        rc = appendAnnotated(s, pPhon, length, pPos, pCgn, g);
    }
    if (rc_Ok(rc) && separate != 0) rc = appendBare(s, &kMark, 1);
    return rc;
}

}  // namespace nlex
