// What the sentence stages "fe/fe_global" and "fe/fe_normout" share: field
// reads of the linguistic database that check what they get, and the
// aligned layers they lay a sentence out in, with the text-normalisation
// span layer both build the same way.
//
// Texts are read in place (LD_readDirectField) and cut at their first NUL
// within the stored count, so nothing is read past what the database holds.
// Word positions are checked against the sentence text before the text is
// read at them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/lingdb.h"
#include "fe/fe_array.h"
#include "fe/fe_frame.h"
#include "fe/fe_words.h"

namespace nlex {

// A text read in place: `pText` is null only for an empty text.
struct FeTextRef {
    const uint8_t *pText;
    uint16_t length;
};

// The field's value, or `fallback` with success when it is not set.
ResultCode fe_ReadU16Or(const FeDb &db, uint16_t id, uint8_t field, uint16_t fallback, uint16_t *pValue);
ResultCode fe_ReadU8Or(const FeDb &db, uint16_t id, uint8_t field, uint8_t fallback, uint8_t *pValue);
// A text field in place, up to its first NUL; an unset field fails with the
// database's code.
ResultCode fe_ReadText(const FeDb &db, uint16_t id, uint8_t field, FeTextRef *pText);
// The same, an unset field giving the empty text.
ResultCode fe_ReadTextOr(const FeDb &db, uint16_t id, uint8_t field, FeTextRef *pText);

// The sentence record and its text. `*pHasText` is false when LD_SE_TEXT is
// not set; the text is then empty.
ResultCode fe_SentenceText(const FeDb &db, uint16_t *pSentence, FeTextRef *pText, bool *pHasText);

// A word's text positions, checked against a text of `textLength` bytes:
// from <= to <= textLength. `*pInside` is false for positions outside the
// text (nothing else is wrong then); a position field that is not set fails
// with the database's code.
ResultCode fe_WordSpan(const FeDb &db, uint16_t id, uint16_t textLength, uint16_t *pFrom, uint16_t *pTo,
                       bool *pInside);

// Aligned layers under construction. Every layer keeps the same length;
// the operations append to or insert into all of them at once or to one
// of them, and answer false when memory cannot be had.
inline constexpr uint32_t kFeMaxLayers = 7;

struct FeLayers {
    FeArray<uint8_t> layer[kFeMaxLayers];
    uint32_t count = 0;

    void init(Heap *pHeap, uint32_t layerCount) {
        count = layerCount;
        for (FeArray<uint8_t> &l : layer) l.setHeap(pHeap);
    }
    size_t length() const { return layer[0].size(); }
    // Layer 0 gets `pBytes`, every other layer as many copies of `other`.
    bool mark(const uint8_t *pBytes, size_t n, uint8_t other);
    // Every layer from `first` on that is shorter than `length` is padded
    // with `fill` up to it.
    bool padFrom(uint32_t first, size_t length, uint8_t fill);
};

// A text-normalisation span: opened by a "WORD_INT_TN" record, it covers
// the laid-out words that start at or after its start and before its end;
// `start` is the layer position of its first word, once it has one.
struct FeSpan {
    bool open = false;
    bool begun = false;
    uint16_t from = 0;
    uint16_t to = 0;
    FeTextRef tag{};
    size_t start = 0;
};

// Writes the span text over the span's width into the span layer (the last
// of `layers`): 'X' and the tag without its first and last characters, '~'
// fillers up to the width, 'Y' and the same text. A span text longer than
// the width is written whole and the other layers get '~' fillers up to its
// length. A span without a word writes nothing. The span is closed.
bool fe_CloseSpan(FeLayers *pLayers, FeSpan *pSpan);

}  // namespace nlex
