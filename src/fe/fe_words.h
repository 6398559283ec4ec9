// What the word stages ("fe/fe_hmogrph", "fe/fe_pos", "fe/fe_phrasing")
// share: reading the sentence and the fields of word records through the
// database's operation table, checking a word's text span before the text
// is read, and growing the layer texts they build for the rule engine.
//
// The database's values are read in place and within their stored counts:
// a text field ends at its first NUL or at its count, whichever comes
// first. A word's span must satisfy LD_W_FROMPOS <= LD_W_TOPOS <= the text
// length; a record outside is refused with the module's invalid-argument
// report (the second id of its block, with the record and its span) and
// condition 0x07.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/lingdb.h"
#include "fe/fe_array.h"
#include "fe/fe_frame.h"
#include "pp/marker.h"
#include "runtime/heap.h"

namespace nlex {

// The database a stage's Process was given, with its operations.
struct FeDb {
    const LingDbInterface *pOps;
    void *pObj;
    uint32_t tag;
};

// The database a module reaches through its "LINGDB" slot.
FeDb fe_Db(const FeModuleInfo &info, const FeObjectHead *pHead, void *pDb, uint32_t dbTag);

// The sentence: its id, its text (in place, without the NUL the field
// counts) and its length. A sentence without LD_SE_TEXT gives length 0.
struct FeSentence {
    uint16_t id;
    uint8_t *pText;
    uint16_t length;
};
ResultCode fe_ReadSentence(const FeDb &db, FeSentence *pSentence);

// The sentence's markers in place; a missing field fails as the database
// does. The count may be 0.
ResultCode fe_ReadMarkers(const FeDb &db, uint16_t sentenceId, const PpMarker **ppMarkers, uint16_t *pCount);

// Position of a marker relative to the current position of the first one.
int64_t fe_MarkerPos(const PpMarker *pMarkers, uint16_t index);

// The first word record of the sentence, 0 for none.
ResultCode fe_FirstWord(const FeDb &db, uint16_t sentenceId, uint16_t *pId);
ResultCode fe_NextWord(const FeDb &db, uint16_t id, uint16_t *pNext);

// Fixed fields; an unset field fails as the database does.
ResultCode fe_ReadU32(const FeDb &db, uint16_t id, uint8_t field, uint32_t *pValue);
ResultCode fe_ReadU16(const FeDb &db, uint16_t id, uint8_t field, uint16_t *pValue);
ResultCode fe_ReadU8(const FeDb &db, uint16_t id, uint8_t field, uint8_t *pValue);
ResultCode fe_IsSet(const FeDb &db, uint16_t id, uint8_t field, bool *pSet);

// A text field in place: its bytes up to the first NUL within its count.
ResultCode fe_ReadText(const FeDb &db, uint16_t id, uint8_t field, uint8_t **ppText, uint16_t *pLength);
// Stores `length` bytes and a NUL.
ResultCode fe_WriteText(const FeModuleInfo &info, const FeObjectHead *pHead, const FeDb &db, uint16_t id,
                        uint8_t field, const uint8_t *pText, size_t length);
ResultCode fe_WriteU16(const FeDb &db, uint16_t id, uint8_t field, uint16_t value);

// LD_W_FROMPOS and LD_W_TOPOS of a word, checked against the text length.
ResultCode fe_ReadWordSpan(const FeModuleInfo &info, const FeObjectHead *pHead, const FeDb &db, uint16_t id,
                           uint16_t textLength, uint16_t *pFrom, uint16_t *pTo);

// Reports the module's invalid argument and gives its condition 0x07.
ResultCode fe_InvalidArg(const FeModuleInfo &info, const FeObjectHead *pHead, const char *pWhat, uint32_t value);
// Reports the module's out of memory and gives its condition 0x0A.
ResultCode fe_OutOfMemory(const FeModuleInfo &info, const FeObjectHead *pHead);

// A layer text being built on the engine heap. It never passes 65535 bytes
// (the longest text a layer is set with); growing beyond is refused as an
// invalid argument, a failed growth as out of memory, each reported once
// with the module's messages. Freed by its destructor.
class FeText {
public:
    FeText(const FeModuleInfo &info, const FeObjectHead *pHead) : info_(info), pHead_(pHead) {}
    ~FeText();
    FeText(const FeText &) = delete;
    FeText &operator=(const FeText &) = delete;

    ResultCode append(const uint8_t *pBytes, size_t count);
    ResultCode fill(uint8_t c, size_t count);
    ResultCode push(uint8_t c) { return fill(c, 1); }
    // A NUL after the text, not counted in its length.
    ResultCode terminate();
    // The text becomes a copy of `count` bytes with a NUL after them.
    ResultCode assign(const void *pBytes, size_t count);
    void clear() { length_ = 0; }

    // Never null once anything was reserved; a constant empty text before.
    const uint8_t *data() const;
    uint8_t *mutableData() { return pData_; }
    const char *chars() const { return reinterpret_cast<const char *>(data()); }
    uint16_t length() const { return static_cast<uint16_t>(length_); }

private:
    ResultCode reserve(size_t extra);

    const FeModuleInfo &info_;
    const FeObjectHead *pHead_;
    uint8_t *pData_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
};

// A growing list of plain records on the engine heap (the entries and
// pending ids of a position, the word records of a sentence): an FeArray
// whose failed growth reports the module's out of memory.
template <typename T>
class FeList {
public:
    FeList(const FeModuleInfo &info, const FeObjectHead *pHead)
        : info_(info), pHead_(pHead), items_(pHead->pContext->pHeap) {}

    ResultCode push(const T &value) { return items_.push(value) ? kOk : fe_OutOfMemory(info_, pHead_); }
    void clear() { items_.clear(); }
    size_t size() const { return items_.size(); }
    T &operator[](size_t i) { return items_[i]; }
    const T &operator[](size_t i) const { return items_[i]; }

private:
    const FeModuleInfo &info_;
    const FeObjectHead *pHead_;
    FeArray<T> items_;
};

// True for the word types whose readings the stages choose among: "WORD_DCT",
// "WORD_CROSSTOKEN" and "WORD_USER".
inline bool fe_IsTranscribedWord(uint32_t type) {
    return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER;
}

}  // namespace nlex
