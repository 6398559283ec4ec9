// Word-record helpers of the word stages: field reads in place, span
// checks and the layer texts they build.
#include "fe/fe_words.h"

#include <cstring>

#include "runtime/heap.h"
#include "runtime/log.h"

namespace nlex {

namespace {

// FeText holds at most 65535 bytes of text, and its buffer may be one byte larger for the NUL.
// fe_WriteText stays one byte below this limit because its NUL is part of the stored count.
constexpr size_t kLayerLimit = 0xFFFF;
// Stands in for a missing text, so that fe_ReadText and FeText::data() hand out a readable empty
// string instead of null. It is constant and shared, so nothing may be written through a pointer
// to it.
constexpr uint8_t kEmptyText[1] = {0};

}  // namespace

// Only the operation table comes from the module's shared slot; the object and its tag are taken
// as the caller gives them and are not checked here.
FeDb fe_Db(const FeModuleInfo &info, const FeObjectHead *pHead, void *pDb, uint32_t dbTag) {
    const FeSharedObject *pSlot = fe_Shared(info, pHead, kFeLingDb);
    return FeDb{lingdb_Ops(pSlot->pIface), pDb, dbTag};
}

ResultCode fe_ReadSentence(const FeDb &db, FeSentence *pSentence) {
    *pSentence = FeSentence{0, nullptr, 0};
    uint16_t id = 0;
    ResultCode rc = db.pOps->pfFindChild(db.pObj, db.tag, LD_SENTENCE_REC, 0, &id);
    if (rc_Failed(rc)) return rc;
    // The id is stored before the text is looked at, so a sentence without text still comes back
    // with a usable id.
    pSentence->id = id;
    bool set = false;
    rc = fe_IsSet(db, id, LD_SE_TEXT, &set);
    // An unset text field leaves here with a successful code, a null pText and length 0.
    if (rc_Failed(rc) || !set) return rc;
    void *pData = nullptr;
    uint16_t count = 0;
    rc = db.pOps->pfReadDirectField(db.pObj, db.tag, id, LD_SE_TEXT, &pData, &count);
    if (rc_Failed(rc)) return rc;
    // A count of 0 must not reach the subtraction below, where it would turn into a length of
    // 65535.
    if (pData == nullptr || count == 0) return kOk;
    pSentence->pText = static_cast<uint8_t *>(pData);
    // The count holds the terminating NUL.
    pSentence->length = static_cast<uint16_t>(count - 1);
    return kOk;
}

ResultCode fe_ReadMarkers(const FeDb &db, uint16_t sentenceId, const PpMarker **ppMarkers, uint16_t *pCount) {
    *ppMarkers = nullptr;
    *pCount = 0;
    void *pData = nullptr;
    uint16_t count = 0;
    const ResultCode rc = db.pOps->pfReadDirectField(db.pObj, db.tag, sentenceId, LD_SE_MARKERS, &pData, &count);
    if (rc_Failed(rc)) return rc;
    // With no data the count is forced to 0, so a caller that loops up to the count never touches
    // the null array.
    if (pData == nullptr) count = 0;
    *ppMarkers = static_cast<const PpMarker *>(pData);
    *pCount = count;
    return kOk;
}

// Both positions are widened to signed 64 bits before subtracting, so a marker before the first
// one gives a negative result instead of wrapping: 36 against a first position of 40 gives -4. The
// array must hold at least one marker, as element 0 is read in any case.
int64_t fe_MarkerPos(const PpMarker *pMarkers, uint16_t index) {
    return static_cast<int64_t>(pMarkers[index].curPos) - static_cast<int64_t>(pMarkers[0].curPos);
}

ResultCode fe_FirstWord(const FeDb &db, uint16_t sentenceId, uint16_t *pId) {
    return db.pOps->pfEnquireChild(db.pObj, db.tag, LD_WORD_REC, sentenceId, pId);
}

ResultCode fe_NextWord(const FeDb &db, uint16_t id, uint16_t *pNext) {
    return db.pOps->pfNextInSent(db.pObj, db.tag, id, pNext);
}

ResultCode fe_ReadU32(const FeDb &db, uint16_t id, uint8_t field, uint32_t *pValue) {
    *pValue = 0;
    uint16_t read = 0;
    // One element is asked for and the number read is not looked at; if nothing is delivered, the
    // caller sees the 0 stored above.
    return db.pOps->pfReadField(db.pObj, db.tag, id, field, 1, pValue, &read);
}

ResultCode fe_ReadU16(const FeDb &db, uint16_t id, uint8_t field, uint16_t *pValue) {
    *pValue = 0;
    uint16_t read = 0;
    return db.pOps->pfReadField(db.pObj, db.tag, id, field, 1, pValue, &read);
}

ResultCode fe_ReadU8(const FeDb &db, uint16_t id, uint8_t field, uint8_t *pValue) {
    *pValue = 0;
    uint16_t read = 0;
    return db.pOps->pfReadField(db.pObj, db.tag, id, field, 1, pValue, &read);
}

// A failed enquiry also sets the flag to false, so the result code has to be checked to tell "not
// set" from "could not ask".
ResultCode fe_IsSet(const FeDb &db, uint16_t id, uint8_t field, bool *pSet) {
    uint16_t set = 0;
    const ResultCode rc = db.pOps->pfEnquireField(db.pObj, db.tag, id, field, &set);
    *pSet = rc_Ok(rc) && set != 0;
    return rc;
}

ResultCode fe_ReadText(const FeDb &db, uint16_t id, uint8_t field, uint8_t **ppText, uint16_t *pLength) {
    *ppText = const_cast<uint8_t *>(kEmptyText);
    *pLength = 0;
    void *pData = nullptr;
    uint16_t count = 0;
    const ResultCode rc = db.pOps->pfReadDirectField(db.pObj, db.tag, id, field, &pData, &count);
    // A successful read without data keeps the empty text set above and is no error.
    if (rc_Failed(rc) || pData == nullptr) return rc;
    auto *pText = static_cast<uint8_t *>(pData);
    // The search stops at the stored count, so a field without a NUL is not overrun. Six bytes
    // holding "abc" and three NULs give length 3; six bytes without a NUL give 6, and such a text
    // is not terminated, so callers must go by the length.
    const void *pNul = std::memchr(pText, 0, count);
    *ppText = pText;
    *pLength = pNul != nullptr ? static_cast<uint16_t>(static_cast<const uint8_t *>(pNul) - pText) : count;
    return kOk;
}

ResultCode fe_WriteText(const FeModuleInfo &info, const FeObjectHead *pHead, const FeDb &db, uint16_t id,
                        uint8_t field, const uint8_t *pText, size_t length) {
    // The count written below is 16 bits wide and includes the NUL. 65534 is the longest length
    // accepted; 65535 would need a count of 65536, which wraps to 0.
    if (length >= kLayerLimit) return fe_InvalidArg(info, pHead, "length", static_cast<uint32_t>(length));
    Heap *pHeap = pHead->pContext->pHeap;
    // The source need not be terminated, so text and NUL are put together in a temporary block,
    // which is freed whether the write succeeds or fails.
    auto *pCopy = static_cast<uint8_t *>(heap_Malloc(pHeap, length + 1));
    if (pCopy == nullptr) return fe_OutOfMemory(info, pHead);
    if (length > 0) std::memcpy(pCopy, pText, length);
    pCopy[length] = 0;
    uint16_t written = 0;
    const ResultCode rc =
        db.pOps->pfWriteField(db.pObj, db.tag, id, field, static_cast<uint16_t>(length + 1), pCopy, &written);
    heap_Free(pHeap, pCopy);
    return rc;
}

ResultCode fe_WriteU16(const FeDb &db, uint16_t id, uint8_t field, uint16_t value) {
    uint16_t written = 0;
    return db.pOps->pfWriteField(db.pObj, db.tag, id, field, 1, &value, &written);
}

ResultCode fe_ReadWordSpan(const FeModuleInfo &info, const FeObjectHead *pHead, const FeDb &db, uint16_t id,
                           uint16_t textLength, uint16_t *pFrom, uint16_t *pTo) {
    ResultCode rc = fe_ReadU16(db, id, LD_W_FROMPOS, pFrom);
    if (rc_Ok(rc)) rc = fe_ReadU16(db, id, LD_W_TOPOS, pTo);
    if (rc_Failed(rc)) return rc;
    // Both ends may equal the text length. With a length of 10, the spans 3 to 7 and 10 to 10
    // pass, while 7 to 3 and 8 to 11 are refused. The outputs already hold the refused values, so
    // they may be used only after a successful return.
    if (*pFrom <= *pTo && *pTo <= textLength) return kOk;
    log_Error(pHead->pContext->pLogger, info.pLogTag, info.invalidArgMessage, "%s%u%s%u%s%u%s%u", "record",
              static_cast<unsigned>(id), "from", static_cast<unsigned>(*pFrom), "to", static_cast<unsigned>(*pTo),
              "length", static_cast<unsigned>(textLength));
    return fe_Code(info, kCondInvalidArg);
}

ResultCode fe_InvalidArg(const FeModuleInfo &info, const FeObjectHead *pHead, const char *pWhat, uint32_t value) {
    log_Error(pHead->pContext->pLogger, info.pLogTag, info.invalidArgMessage, "%s%u", pWhat,
              static_cast<unsigned>(value));
    return fe_Code(info, kCondInvalidArg);
}

ResultCode fe_OutOfMemory(const FeModuleInfo &info, const FeObjectHead *pHead) {
    log_Error(pHead->pContext->pLogger, info.pLogTag, info.outOfMemoryMessage, nullptr);
    return fe_Code(info, kCondOutOfMemory);
}

// The heap is reached through the object head, so the head and its context must outlive this text.
FeText::~FeText() { heap_Free(pHead_->pContext->pHeap, pData_); }

const uint8_t *FeText::data() const { return pData_ != nullptr ? pData_ : kEmptyText; }

// Every write into the buffer goes through here first. The test of `extra` alone comes before the
// sum, so that a huge value cannot wrap the addition and pass.
ResultCode FeText::reserve(size_t extra) {
    // Room for the text, `extra` bytes and a NUL.
    if (extra > kLayerLimit || length_ + extra > kLayerLimit)
        return fe_InvalidArg(info_, pHead_, "layer", static_cast<uint32_t>(length_));
    const size_t need = length_ + extra + 1;
    if (need <= capacity_) return kOk;
    // Capacity doubles from 64 bytes, or jumps straight to the need if that is more: a full 64
    // with 71 needed gives 128, an empty buffer with 201 needed gives 201. The cap of 65536 never
    // falls below the need, which is at most 65535 plus the NUL.
    size_t grown = capacity_ < 64 ? 64 : capacity_ * 2;
    if (grown < need) grown = need;
    if (grown > kLayerLimit + 1) grown = kLayerLimit + 1;
    // The result goes to a separate pointer, so a failed growth leaves pData_ and capacity_ as
    // they were and the destructor still frees the block.
    auto *pGrown = static_cast<uint8_t *>(heap_Realloc(pHead_->pContext->pHeap, pData_, grown));
    if (pGrown == nullptr) return fe_OutOfMemory(info_, pHead_);
    pData_ = pGrown;
    capacity_ = grown;
    return kOk;
}

// The bytes must not lie inside this text, since growing may move the buffer. No NUL is written;
// terminate() has to follow before the text is used as a string.
ResultCode FeText::append(const uint8_t *pBytes, size_t count) {
    const ResultCode rc = reserve(count);
    if (rc_Failed(rc)) return rc;
    if (count > 0) std::memcpy(pData_ + length_, pBytes, count);
    length_ += count;
    return kOk;
}

ResultCode FeText::fill(uint8_t c, size_t count) {
    const ResultCode rc = reserve(count);
    if (rc_Failed(rc)) return rc;
    if (count > 0) std::memset(pData_ + length_, c, count);
    length_ += count;
    return kOk;
}

// Reserving 0 bytes still makes room for the NUL, so even a text that was never filled gets a
// buffer here. The next append overwrites this NUL, which makes another call necessary.
ResultCode FeText::terminate() {
    const ResultCode rc = reserve(0);
    if (rc_Failed(rc)) return rc;
    pData_[length_] = 0;
    return kOk;
}

ResultCode FeText::assign(const void *pBytes, size_t count) {
    // Clearing resets the length only, so the buffer is reused. If the copy is then refused, the
    // length stays 0.
    clear();
    ResultCode rc = append(static_cast<const uint8_t *>(pBytes), count);
    if (rc_Ok(rc)) rc = terminate();
    return rc;
}

}  // namespace nlex
