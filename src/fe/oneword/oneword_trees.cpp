// The word stage's decision trees: the tree table, loading the trees of
// "dt/<langcode>/<fecfg>" (one G2PNode per chunk, over the model block kept
// in the detached chunk data), freeing them, and the tree call
// fe_oneword_TreeG2P.
#include <cstring>

#include "fe/oneword/oneword_impl.h"
#include "runtime/log.h"
#include "runtime/map.h"
#include "runtime/paramc.h"
#include "runtime/riff.h"
#include "runtime/strutil.h"

namespace nlex {

using namespace oneword;

namespace {

constexpr char kTreeForm[] = "DETR";
constexpr uint32_t kTreeVersion = riff_Version(5, 2, 1);
constexpr uint32_t kTreeNameBuffer = 256;

// Tree entries are stored as they are: the table neither copies nor frees
// them.
ResultCode keepValue(const void *pValue, Heap *, void **ppCopy) {
    *ppCopy = const_cast<void *>(pValue);
    return kOk;
}
void dropNothing(void *, Heap *) {}

// One tree's node, data and entry.
void freeTree(OneWord *s, OwTree *pTree) {
    if (pTree == nullptr) return;
    if (pTree->pNode != nullptr) obj_Delete(&s->allocator, &pTree->pNode->base.base);
    if (pTree->pData != nullptr) tlvnriff_reader_ReleaseChunkData(pTree->pData);
    heap_Free(s->head.pContext->pHeap, pTree);
}

// "dt/" langcode "/" fecfg, lower-cased, at whatever length the parameters
// have, in a heap block the caller frees.
ResultCode treeFileName(OneWord *s, char **ppName) {
    *ppName = nullptr;
    ParamContainer *pParams = s->head.pContext->pParams;
    const char *pLang = nullptr;
    const char *pCfg = nullptr;
    ResultCode rc = paramc_GetString(pParams, "langcode", &pLang);
    if (rc_Failed(rc)) return rc;
    rc = paramc_GetString(pParams, "fecfg", &pCfg);
    if (rc_Ok(rc)) {
        const size_t langLength = std::strlen(pLang);
        const size_t cfgLength = std::strlen(pCfg);
        auto *pName = static_cast<char *>(heap_Malloc(s->head.pContext->pHeap, 3 + langLength + 1 + cfgLength + 1));
        if (pName == nullptr) {
            rc = noMemory(s);
        } else {
            std::memcpy(pName, "dt/", 3);
            std::memcpy(pName + 3, pLang, langLength);
            pName[3 + langLength] = '/';
            std::memcpy(pName + 4 + langLength, pCfg, cfgLength + 1);
            for (char *p = pName; *p != '\0'; ++p)
                *p = static_cast<char>(chr_ToLowerLatin1(static_cast<uint8_t>(*p)));
            *ppName = pName;
        }
        paramc_ReleaseValue(pParams, pCfg);
    }
    paramc_ReleaseValue(pParams, pLang);
    return rc;
}

// The tree of the chunk just opened: its name, its detached data and its
// node, entered into the table.
ResultCode loadTree(OneWord *s, RiffReader *pReader, uint32_t size, const uint8_t *pData) {
    char name[kTreeNameBuffer];
    uint32_t nameSize = sizeof(name);
    ResultCode rc = tlvnriff_reader_ReadString(pReader, pData, size, 0, name, &nameSize);
    if (rc_Failed(rc)) return rc;
    // The model block follows the name, padded to a multiple of 4.
    const uint64_t modelOffset = (uint64_t{nameSize} + 3) & ~uint64_t{3};

    auto *pTree = static_cast<OwTree *>(heap_Calloc(s->head.pContext->pHeap, 1, sizeof(OwTree)));
    if (pTree == nullptr) return noMemory(s);
    const uint8_t *pKept = nullptr;
    rc = tlvnriff_reader_DetachChunkData(pReader, &pTree->pData, &pKept);
    // The engine refuses a model block too short for its header; a chunk
    // whose padded name already passes its end has none at all.
    if (rc_Ok(rc) && modelOffset > size) {
        rc = treeError(s, kErrInvalidData);
    } else if (rc_Ok(rc)) {
        pTree->pModel = pKept + modelOffset;
        const EngineError e = dtg2p_Create(&s->allocator, &s->allocator, nullptr, pTree->pModel,
                                           static_cast<uint32_t>(size - modelOffset), nullptr, &pTree->pNode);
        if (e != kErrNone) {
            pTree->pNode = nullptr;
            rc = treeError(s, e);
        }
    }
    if (rc_Ok(rc)) rc = map_Insert(s->pTrees, name, pTree);
    if (rc_Failed(rc)) {
        freeTree(s, pTree);
        return rc;
    }
    pTree->pNext = s->pTreeList;
    s->pTreeList = pTree;
    return kOk;
}

}  // namespace

namespace oneword {

ResultCode createTreeTable(OneWord *s) {
    return map_Create(s->head.pContext->pHeap, 0, &map_StrDup, &map_StrFree, &map_StrCmp, &keepValue, &dropNothing,
                      &s->pTrees);
}

ResultCode loadTrees(OneWord *s) {
    char *pName = nullptr;
    ResultCode rc = treeFileName(s, &pName);
    if (rc_Failed(rc)) return rc;
    char form[8] = {};
    std::strcpy(form, kTreeForm);
    RiffReader *pReader = nullptr;
    const ResultCode rcOpen = tlvnriff_reader_ObjOpenFile(s->hContext.pObj, s->hContext.tag, kRiffModePackageQuiet,
                                                          pName, form, kTreeVersion, &pReader);
    heap_Free(s->head.pContext->pHeap, pName);
    if (rc_Failed(rcOpen)) return kOk;  // no tree file: no trees

    for (;;) {
        char id[8] = {};
        uint32_t size = 0;
        const uint8_t *pData = nullptr;
        // The end of the file is no room for another chunk header; any other
        // failure (a damaged chunk, memory) is the load's.
        const ResultCode rcChunk = tlvnriff_reader_OpenChunk(pReader, id, &size, &pData);
        if (rcChunk == kRiffErrNotFound) break;
        rc = rc_Ok(rcChunk) ? loadTree(s, pReader, size, pData) : rcChunk;
        if (rc_Failed(rcChunk)) break;
        const ResultCode rcClose = tlvnriff_reader_CloseChunk(pReader);
        if (rc_Ok(rc)) rc = rcClose;
        if (rc_Failed(rc)) break;
    }
    const ResultCode rcClose = tlvnriff_reader_ObjClose(pReader);
    if (rc_Ok(rc)) rc = rcClose;
    if (rc_Failed(rc)) return rc;

    Values values{};
    rc = lookup(s, "fecfg", "dtkvp2kvtts", kDctLkpFirstValue, &values);
    if (rc_Failed(rc)) return rc;
    s->dtKvp2KvTts = values.count != 0 ? 1 : 0;
    return kOk;
}

// Walks the stage's own list, not the table: an iterator would take memory,
// and a close that cannot have any must still free every tree.
void freeTrees(OneWord *s) {
    while (s->pTreeList != nullptr) {
        OwTree *pTree = s->pTreeList;
        s->pTreeList = pTree->pNext;
        freeTree(s, pTree);
    }
    if (s->pTrees == nullptr) return;
    map_Clear(s->pTrees);
}

}  // namespace oneword

namespace {

constexpr char kPostProcess[] = "dtpostproc";

// The first tree result, as K&V+ converted or copied into work buffer 0, run
// through "dtpostproc" and appended to the layer strings.
ResultCode postProcess(OneWord *s, uint16_t word, const char *pResult) {
    const size_t length = std::strlen(pResult);
    ResultCode rc = kOk;
    if (s->dtKvp2KvTts != 0) {
        // The conversion may write twice the text and its NUL; the buffer
        // holds that, and stays empty when the conversion writes nothing.
        uint64_t capacity = uint64_t{length} * 2 + 1;
        if (capacity > kOwBufferLimit) capacity = kOwBufferLimit;
        rc = reserve(s, kOwBufOrth, capacity);
        if (rc_Failed(rc)) return rc;
        clear(s, kOwBufOrth);
        OwBuffer &b = buffer(s, kOwBufOrth);
        const FeSharedObject &map = phonmap(s);
        const ResultCode rcMap = phonmap_AsInterface(map.pIface)->pfKvPToKvTtsSequenceLang(
            map.hObject.pObj, map.hObject.tag, kPhonMapLanguage, pResult, static_cast<uint16_t>(capacity), b.pText,
            nullptr);
        b.pText[capacity - 1] = '\0';
        if (rc_Failed(rcMap)) b.pText[0] = '\0';
        b.length = static_cast<uint32_t>(std::strlen(b.pText));
    } else {
        clear(s, kOwBufOrth);
        rc = append(s, kOwBufOrth, pResult, length);
        if (rc_Failed(rc)) return rc;
    }
    OwBuffer &b = buffer(s, kOwBufOrth);
    rc = setLayer(s, kPostProcess, 0, b.pText, b.length);
    if (rc_Ok(rc)) {
        const FeSharedObject &d = depes(s);
        rc = fe_depes_AsInterface(d.pIface)->pfExecModule(d.hObject.pObj, d.hObject.tag, kPostProcess);
    }
    if (rc_Ok(rc)) rc = readLayer0(s, kPostProcess, kOwBufOrth);
    if (rc_Failed(rc)) return rc;
    char pos[] = "*";
    char cgn[] = "*";
    return fe_oneword_AppendLayers(s, buffer(s, kOwBufOrth).pText, pos, cgn, 0, word == 0 ? 1 : 0);
}

// Work buffer 1 starts with the word's earlier variants and 0x12.
ResultCode startVariants(OneWord *s, uint16_t word, HandlePair hDb) {
    Text variants{};
    ResultCode rc = readText(s, hDb, word, LD_W_MULTIPHON, &variants);
    if (rc_Failed(rc) || !variants.set) return rc;
    rc = append(s, kOwBufVariants, variants.p, variants.length);
    if (rc_Ok(rc)) rc = appendRepeat(s, kOwBufVariants, static_cast<char>(kLdMultiPhonSeparator), 1);
    return rc;
}

}  // namespace

ResultCode fe_oneword_TreeG2P(OneWord *s, uint16_t word, HandlePair hDb, G2PNode *pNode, uint8_t flag) {
    clear(s, kOwBufVariants);
    OwBuffer &orth = buffer(s, kOwBufOrth);
    Message *pMsg = nullptr;
    EngineError e = msg_Create(&s->allocator, &s->allocator, orth.pText, orth.length + 1, kMsgTypeWord, 1, &pMsg);
    if (e != kErrNone) return treeError(s, e);
    PtrQueue queue{};
    e = PtrQueue_Init(&queue, &s->allocator, 5, 5);
    if (e != kErrNone) {
        PtrQueue_Destroy(&queue.base);
        msg_Delete(&s->allocator, pMsg);
        return treeError(s, e);
    }

    ResultCode rc = kOk;
    e = pNode != nullptr ? dtg2p_Process(&pNode->base, pMsg, &queue) : kErrInvalidArg;
    const bool results = e == kErrNone && !PtrQueue_IsEmpty(&queue);
    if (e != kErrNone && flag == 1) treeError(s, e);
    if (results && word != 0) rc = startVariants(s, word, hDb);

    bool first = true;
    bool postProcessed = false;
    while (!PtrQueue_IsEmpty(&queue)) {
        auto *pResult = static_cast<Message *>(PtrQueue_Front(&queue));
        PtrQueue_Pop(&queue);
        const char *pText = pResult->pData != nullptr ? reinterpret_cast<const char *>(pResult->pData) : "";
        if (rc_Ok(rc) && results) {
            detail(s, "DT: %s", pText);
            if (first && flag == 1) {
                rc = postProcess(s, word, pText);
                postProcessed = true;
            } else if (word != 0) {
                rc = appendText(s, kOwBufVariants, pText);
                if (rc_Ok(rc)) rc = appendRepeat(s, kOwBufVariants, static_cast<char>(kLdMultiPhonSeparator), 1);
            }
        }
        first = false;
        msg_Delete(&s->allocator, pResult);
    }

    OwBuffer &variants = buffer(s, kOwBufVariants);
    if (rc_Ok(rc) && word != 0 && (variants.length != 0 || postProcessed)) {
        rc = appendText(s, kOwBufVariants, ";_");
        if (rc_Ok(rc)) rc = writeBytes(s, hDb, word, LD_W_MULTIPHON, variants.pText, uint64_t{variants.length} + 1);
    }

    const EngineError eMsg = msg_Delete(&s->allocator, pMsg);
    const EngineError eQueue = PtrQueue_Destroy(&queue.base);
    if (rc_Ok(rc) && eMsg != kErrNone) rc = treeError(s, eMsg);
    if (rc_Ok(rc) && eQueue != kErrNone) rc = treeError(s, eQueue);
    return rc;
}

}  // namespace nlex
