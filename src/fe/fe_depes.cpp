// The rule-engine service "fe/fe_depes": the shared layers, markers and
// value cells, the grammar files of the language and the voice, and the
// operations through which the stages run modules on them.
#include "fe/fe_depes.h"

#include <cstring>

#include "engine/package.h"
#include "fe/depes_grammar.h"
#include "fe/depes_interface.h"
#include "fe/depes_interp.h"
#include "fe/fe_frame.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"

namespace nlex {
namespace {

// Only this code, from the try without "fecfg", makes openEntry treat a slot as having no grammar;
// other failures of that try end the open.
constexpr ResultCode kRcPackageNoEntry = 0x8C102003u;
constexpr char kGlobalModule[] = "global";

// The loops visit the language first, so its layer count becomes the reference that a voice
// grammar has to match.
enum GrammarSlot { kLanguage = 0, kVoice = 1, kSlots = 2 };

// The steps receive a FeObjectHead pointer and cast it to this type, so the head has to stay the
// first member.
struct DepesService {
    FeObjectHead head;  // the context and "FE_DCTLKP"
    // Null marks a slot without a grammar file; initModule and loadGrammars skip such a slot.
    PackageEntry *pEntries[kSlots];
    uint32_t directorySizes[kSlots];
    // The structures live from loadGrammars to closeEntries. Their contents come and go with
    // initModule and exitModule, and `loaded` tells whether they are filled.
    DepesGrammar *pGrammars[kSlots];
    bool loaded[kSlots];
    // One separately allocated buffer per layer, each `capacity` bytes long and padded with
    // kDepesBlank. The grammars hold copies of these pointers, so any change here has to be
    // followed by attachBuffers.
    uint8_t **ppLayers;
    uint8_t *pMarkers;
    uint16_t layerCount;
    // Bytes in each layer and in the marker array. The limit of growTo keeps it below 32768, so 16
    // bits are enough.
    uint16_t capacity;
    // One text length shared by the layers and the markers. Setting layer 0 replaces it, a longer
    // text in another layer raises it, and a module run writes it back.
    uint16_t length;
    uint32_t cellA;
    uint32_t cellB;
};

const FeModuleInfo &info() { return fe_ModuleInfo(FeModule::Depes); }
Heap *heapOf(const DepesService *s) { return s->head.pContext->pHeap; }
Logger *loggerOf(const DepesService *s) { return s->head.pContext->pLogger; }

void trace(const DepesService *s, const char *pWhat, const char *pName) {
    log_Diagnostic(loggerOf(s), kDepesLogTag, kLogLevelTrace, 0, "%s %s", pWhat, pName);
}

// Gives null with the reason in *pRc when the handle check fails; the operations return that code
// before touching the object.
DepesService *checked(void *pObj, uint32_t tag, ResultCode *pRc) {
    return reinterpret_cast<DepesService *>(fe_CheckHandle(info(), pObj, tag, pRc));
}

ResultCode noMemory(const DepesService *s) {
    log_Error(loggerOf(s), kDepesLogTag, kMsgDepesNoMemory, nullptr);
    return kRcDepesNoMemory;
}

ResultCode invalidArgument(const DepesService *s) {
    log_Error(loggerOf(s), kDepesLogTag, kMsgDepesInvalidArg, nullptr);
    return kRcDepesInvalidArg;
}

// The grammar entry name: [fedataprefix] "depes/" langcode ["/" voice]
// ["/" fecfg], lower-cased, in a heap block the caller frees. A missing
// parameter gives its look-up code.
ResultCode buildEntryName(const DepesService *s, bool voice, bool withConfig, char **ppName) {
    *ppName = nullptr;
    // The prefix is optional, while langcode, and voice and fecfg when asked for, are required.
    // The first one missing ends the look-ups, and its code goes back before anything is
    // allocated.
    ParamContainer *pParams = s->head.pContext->pParams;
    const char *pPrefix = nullptr, *pLang = nullptr, *pVoice = nullptr, *pConfig = nullptr;
    if (rc_Failed(paramc_GetString(pParams, "fedataprefix", &pPrefix))) pPrefix = nullptr;
    ResultCode rc = paramc_GetString(pParams, "langcode", &pLang);
    if (rc_Ok(rc) && voice) rc = paramc_GetString(pParams, "voice", &pVoice);
    if (rc_Ok(rc) && withConfig) rc = paramc_GetString(pParams, "fecfg", &pConfig);
    if (rc_Failed(rc)) return rc;
    // Null parts are skipped in both loops below, so a separator appears only together with the
    // part it introduces.
    const char *parts[] = {pPrefix, "depes/", pLang, voice ? "/" : nullptr, pVoice, withConfig ? "/" : nullptr,
                           pConfig};
    // Starts at 1 for the closing NUL. Without a prefix, langcode "XX", voice "V1" and fecfg "F8"
    // give 6+2+1+2+1+2 = 14 characters, so 15 bytes, and the name "depes/xx/v1/f8".
    size_t total = 1;
    for (const char *p : parts) total += p != nullptr ? std::strlen(p) : 0;
    char *pName = static_cast<char *>(heap_Malloc(heapOf(s), total));
    if (pName == nullptr) return noMemory(s);
    size_t at = 0;
    for (const char *p : parts) {
        for (; p != nullptr && *p != '\0'; ++p) pName[at++] = static_cast<char>(chr_ToLowerLatin1(static_cast<uint8_t>(*p)));
    }
    pName[at] = '\0';
    *ppName = pName;
    return kOk;
}

// Fills the slot's entry and directory size through depes_CheckHeader. The name is needed only for
// that call and is freed on both outcomes.
ResultCode tryEntry(DepesService *s, GrammarSlot slot, bool withConfig) {
    char *pName = nullptr;
    ResultCode rc = buildEntryName(s, slot == kVoice, withConfig, &pName);
    if (rc_Ok(rc)) {
        rc = depes_CheckHeader(s->head.pContext->pPackage, loggerOf(s), pName, &s->pEntries[slot],
                               &s->directorySizes[slot]);
    }
    heap_Free(heapOf(s), pName);
    return rc;
}

// Opens the grammar entry of a slot: the full name first, then the name
// without "fecfg"; an absent second entry is no grammar, not a failure.
ResultCode openEntry(DepesService *s, GrammarSlot slot) {
    ResultCode rc = tryEntry(s, slot, true);
    // Out of memory ends the search at once. Any other failure, a missing "fecfg" parameter or an
    // unsuitable entry included, leads to the shorter name.
    if (rc_Ok(rc) || rc == kRcDepesNoMemory) return rc;
    rc = tryEntry(s, slot, false);
    // With kOk for an absent entry the slot's entry stays null, and loadGrammars decides later
    // whether the other slot is enough.
    return rc == kRcPackageNoEntry ? kOk : rc;
}

// Has to run after exitModule, because depes_FreeGrammar still needs the structures freed here.
// The fields are cleared, so a second call does nothing more.
void closeEntries(DepesService *s) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (s->pGrammars[slot] != nullptr) heap_Free(heapOf(s), s->pGrammars[slot]);
        s->pGrammars[slot] = nullptr;
        if (s->pEntries[slot] != nullptr) brk_DataClose(s->head.pContext->pPackage, s->pEntries[slot]);
        s->pEntries[slot] = nullptr;
        s->directorySizes[slot] = 0;
    }
}

// Frees the loaded grammar contents, the layers and the markers, but keeps entries and grammar
// structures so that initModule can load again. It also cleans up a half-finished initModule, and
// repeating it is harmless. Capacity, length and the two cells keep their values.
ResultCode exitModule(DepesService *s) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (s->loaded[slot]) depes_FreeGrammar(s->pGrammars[slot]);
        s->loaded[slot] = false;
    }
    if (s->ppLayers != nullptr) {
        // Depends on layerCount still matching the pointer array, so the count is zeroed only
        // after this loop.
        for (uint16_t l = 0; l < s->layerCount; ++l) heap_Free(heapOf(s), s->ppLayers[l]);
        heap_Free(heapOf(s), s->ppLayers);
    }
    heap_Free(heapOf(s), s->pMarkers);
    s->ppLayers = nullptr;
    s->pMarkers = nullptr;
    s->layerCount = 0;
    return kOk;
}

// Points each loaded grammar at the service's buffers.
void attachBuffers(DepesService *s) {
    // Both grammars get the same buffers, so what one writes the other sees. The capacity is
    // handed over by address, so a later growth reaches them without another copy.
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!s->loaded[slot]) continue;
        DepesGrammar *g = s->pGrammars[slot];
        for (uint16_t l = 0; l < s->layerCount; ++l) g->ppLayers[l] = s->ppLayers[l];
        g->pMarkers = s->pMarkers;
        g->pCapacity = &s->capacity;
    }
}

// Loads the named grammar from each open entry, checks that the layer counts agree, then allocates
// blank layers and zeroed markers. A failure undoes everything through exitModule and leaves
// *pLayerCount at 0.
ResultCode initModule(DepesService *s, const char *pGrammarName, uint16_t *pLayerCount) {
    *pLayerCount = 0;
    exitModule(s);  // a second call loads afresh
    int32_t count = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (s->pEntries[slot] == nullptr) continue;
        DepesGrammar *g = s->pGrammars[slot];
        ResultCode rc = depes_LoadGrammar(g, s->head.pContext->pPackage, s->pEntries[slot],
                                          s->directorySizes[slot], pGrammarName);
        if (rc_Failed(rc)) {
            exitModule(s);
            return rc;
        }
        // Set before the layer counts are compared, so that exitModule also frees this grammar
        // when they differ.
        s->loaded[slot] = true;
        // A count of 0 means that no earlier slot has set a reference. With 3 layers in the
        // language and 4 in the voice, the load fails with kRcDepesBadHeader.
        if (count != 0 && g->layerCount != count) {
            log_Error(loggerOf(s), kDepesLogTag, kMsgDepesLayerCount, nullptr);
            exitModule(s);
            return kRcDepesBadHeader;
        }
        g->pCapacity = &s->capacity;
        count = g->layerCount;
    }
    // With a count of 0 no buffers exist: validLayer then refuses every index, and
    // fe_depes_SetMarker refuses because pMarkers is null.
    if (count > 0) {
        s->ppLayers = static_cast<uint8_t **>(heap_Calloc(heapOf(s), static_cast<size_t>(count), sizeof(uint8_t *)));
        bool ok = s->ppLayers != nullptr;
        // Set before the buffers are allocated, so that exitModule walks the whole array if one
        // allocation fails; the calloc left the remaining pointers null.
        if (ok) s->layerCount = static_cast<uint16_t>(count);
        for (int32_t l = 0; ok && l < count; ++l) {
            // Uses the current capacity, so a size reached by earlier growth survives a new
            // InitModule; only open and reopen return to 1024.
            s->ppLayers[l] = static_cast<uint8_t *>(heap_Malloc(heapOf(s), s->capacity));
            ok = s->ppLayers[l] != nullptr;
            if (ok) std::memset(s->ppLayers[l], kDepesBlank, s->capacity);
        }
        if (ok) s->pMarkers = static_cast<uint8_t *>(heap_Calloc(heapOf(s), s->capacity, 1));
        if (!ok || s->pMarkers == nullptr) {
            exitModule(s);
            return noMemory(s);
        }
        attachBuffers(s);
    }
    *pLayerCount = static_cast<uint16_t>(count);
    return kOk;
}

// Leaves pointers and `loaded` flags alone. On open they have to be zero already; on reopen
// exitModule and closeEntries have cleared them first.
void resetFields(DepesService *s) {
    s->capacity = kDepesInitialCapacity;
    s->length = 0;
    s->layerCount = 0;
    s->cellA = 0;
    s->cellB = 0;
}

// Steps 3 to 7 of the open, also run by reopen.
ResultCode loadGrammars(DepesService *s) {
    // A slot without a file still gives kOk here, so the voice is tried even when the language has
    // no grammar.
    ResultCode rc = openEntry(s, kLanguage);
    if (rc_Ok(rc)) rc = openEntry(s, kVoice);
    for (int slot = 0; rc_Ok(rc) && slot < kSlots; ++slot) {
        if (s->pEntries[slot] == nullptr) continue;
        // Allocated zeroed, and only for a slot with an entry. The heap, logger and dictionary
        // look-up are filled in before initModule loads the contents.
        s->pGrammars[slot] = static_cast<DepesGrammar *>(heap_Calloc(heapOf(s), 1, sizeof(DepesGrammar)));
        if (s->pGrammars[slot] == nullptr) {
            rc = noMemory(s);
            break;
        }
        DepesGrammar *g = s->pGrammars[slot];
        g->pHeap = heapOf(s);
        g->pLogger = loggerOf(s);
        g->hDctLkp = s->head.shared[0].hObject;
        g->pDctLkp = fe_dctlkp_AsInterface(s->head.shared[0].pIface);
    }
    // One grammar of either kind is enough; only when both are absent does the open fail.
    if (rc_Ok(rc) && s->pEntries[kLanguage] == nullptr && s->pEntries[kVoice] == nullptr) {
        log_Error(loggerOf(s), kDepesLogTag, kMsgDepesMissingFile, nullptr);
        rc = kRcDepesNotFound;
    }
    uint16_t layers = 0;
    // The open already loads the grammar kDepesBlobName, so layers can be used without a call of
    // InitModule. The count is dropped here, since the service keeps its own.
    if (rc_Ok(rc)) rc = initModule(s, kDepesBlobName, &layers);
    // A failing initModule has already run exitModule, so only the entries and structures remain
    // to be released.
    if (rc_Failed(rc)) closeEntries(s);
    return rc;
}

ResultCode configure(FeObjectHead *pHead) {
    auto *s = reinterpret_cast<DepesService *>(pHead);
    resetFields(s);
    trace(s, "Entering", "fe_depes_ObjOpen");
    const ResultCode rc = loadGrammars(s);
    if (rc_Ok(rc)) trace(s, "Leaving", "fe_depes_ObjOpen");
    return rc;
}

void release(FeObjectHead *pHead) {
    auto *s = reinterpret_cast<DepesService *>(pHead);
    exitModule(s);
    closeEntries(s);
}

// Tears down in the order of release, then loads as on open, so changed parameters such as "voice"
// or "fecfg" take effect. Text, markers and both cells are lost.
ResultCode reread(FeObjectHead *pHead) {
    auto *s = reinterpret_cast<DepesService *>(pHead);
    exitModule(s);
    closeEntries(s);
    resetFields(s);
    return loadGrammars(s);
}

constexpr FeModuleSteps kSteps = {configure, release, reread};

// Grows every buffer to three times `length` when that exceeds the
// capacity; three times the length must stay below 32768.
ResultCode growTo(DepesService *s, uint32_t length) {
    // Length 341 needs 1023 bytes and fits the initial 1024, while 342 needs 1026 and grows the
    // buffers. The longest accepted length is 10922 (32766 bytes); 10923 would need 32769.
    const uint32_t needed = 3 * length;
    if (needed >= kDepesCapacityLimit) return invalidArgument(s);
    if (needed <= s->capacity) return kOk;
    for (uint16_t l = 0; l < s->layerCount; ++l) {
        // Each moved block is stored and attached at once, because the realloc may have released
        // the old address. If a later one fails, `capacity` still holds the old size, which every
        // buffer has at least, so the service stays consistent.
        auto *p = static_cast<uint8_t *>(heap_Realloc(heapOf(s), s->ppLayers[l], needed));
        if (p == nullptr) return noMemory(s);
        std::memset(p + s->capacity, kDepesBlank, needed - s->capacity);
        s->ppLayers[l] = p;
        attachBuffers(s);
    }
    auto *pMarkers = static_cast<uint8_t *>(heap_Realloc(heapOf(s), s->pMarkers, needed));
    if (pMarkers == nullptr) return noMemory(s);
    // The new tail is zeroed for markers, where the layers get kDepesBlank.
    std::memset(pMarkers + s->capacity, 0, needed - s->capacity);
    s->pMarkers = pMarkers;
    // Raised only after all buffers have grown, since the fills above start from the old value.
    s->capacity = static_cast<uint16_t>(needed);
    attachBuffers(s);
    return kOk;
}

// Copies the text and blanks the rest up to the capacity, so nothing of a longer earlier text
// remains. pText must not point into the service's own layers, as growTo may move them.
ResultCode setLayer(DepesService *s, int32_t layer, const uint8_t *pText, uint16_t length) {
    const ResultCode rc = growTo(s, length);
    if (rc_Failed(rc)) return rc;
    std::memcpy(s->ppLayers[layer], pText, length);
    std::memset(s->ppLayers[layer] + length, kDepesBlank, s->capacity - length);
    // Layer 0 starts a new text: the other layers are blanked and the length is replaced, even by
    // a shorter one. It therefore has to be set before them. For example, layer 0 with 10 bytes
    // and then layer 1 with 12 gives length 12; layer 1 with 8 would leave 10.
    if (layer == 0) {
        for (uint16_t l = 1; l < s->layerCount; ++l) std::memset(s->ppLayers[l], kDepesBlank, s->capacity);
        s->length = length;
    } else if (length > s->length) {
        s->length = length;
    }
    return kOk;
}

bool validLayer(const DepesService *s, int32_t layer) { return layer >= 0 && layer < s->layerCount; }

// Runs module `pName` from one grammar; not found 0x89702014.
ResultCode runFrom(DepesService *s, DepesGrammar *g, const char *pName) {
    const uint8_t *pIndices = nullptr;
    uint32_t count = 0;
    if (rc_Failed(depes_FindSequence(g, pName, &pIndices, &count))) return kRcDepesNotFound;
    uint8_t indices[kDepesMaxSequence];
    // Indices beyond kDepesMaxSequence are not run; the cut keeps the copy within the local array.
    if (count > kDepesMaxSequence) count = kDepesMaxSequence;
    std::memcpy(indices, pIndices, count);
    // The run takes the length as a signed 32-bit value and may change it. The result is stored
    // before the status is examined, so it also changes when the run fails; a negative one becomes
    // 0.
    int32_t length = s->length;
    depes_RunModule(g, indices, count, &length);
    s->length = static_cast<uint16_t>(length < 0 ? 0 : length);
    if (g->run.status == DepesStatus::NoMemory) return kRcDepesNoMemory;
    if (g->run.status == DepesStatus::Overflow) return kRcDepesOverflow;
    return kOk;
}

// --- The operations -----------------------------------------------------------

ResultCode fe_depes_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    return fe_ObjOpen(info(), kSteps, sizeof(DepesService), pContext, contextTag, phObject);
}

ResultCode fe_depes_ObjClose(void *pObj, uint32_t tag) {
    ResultCode rc = kOk;
    const DepesService *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    // Fetched before the close, because the object must not be read afterwards for the last trace
    // line.
    Logger *pLogger = loggerOf(s);
    log_Diagnostic(pLogger, kDepesLogTag, kLogLevelTrace, 0, "Entering fe_depes_ObjClose");
    rc = fe_ObjClose(info(), kSteps, pObj, tag);
    log_Diagnostic(pLogger, kDepesLogTag, kLogLevelTrace, 0, "Leaving fe_depes_ObjClose");
    return rc;
}

ResultCode fe_depes_ObjReopen(void *pObj, uint32_t tag) { return fe_ObjReopen(info(), kSteps, pObj, tag); }

// Replaces the loaded grammars and buffers, so pointers from GetLayer and GetMarker are no longer
// valid after it.
ResultCode fe_depes_InitModule(void *pObj, uint32_t tag, const char *pGrammarName, uint16_t *pLayerCount) {
    ResultCode rc = kOk;
    DepesService *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    trace(s, "Entering", "fe_depes_InitModule");
    if (pGrammarName == nullptr || pLayerCount == nullptr) rc = invalidArgument(s);
    else rc = initModule(s, pGrammarName, pLayerCount);
    trace(s, "Leaving", "fe_depes_InitModule");
    return rc;
}

ResultCode fe_depes_ExitModule(void *pObj, uint32_t tag) {
    ResultCode rc = kOk;
    DepesService *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    trace(s, "Entering", "fe_depes_ExitModule");
    exitModule(s);
    trace(s, "Leaving", "fe_depes_ExitModule");
    return kOk;
}

ResultCode fe_depes_SetLayer(void *pObj, uint32_t tag, int32_t layer, const uint8_t *pText, uint16_t length) {
    ResultCode rc = kOk;
    DepesService *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    trace(s, "Entering", "fe_depes_SetLayer");
    rc = !validLayer(s, layer) || pText == nullptr ? invalidArgument(s) : setLayer(s, layer, pText, length);
    trace(s, "Leaving", "fe_depes_SetLayer");
    return rc;
}

// Differs from SetLayer in tolerating a layer the grammar lacks: it changes nothing, traces the
// layer number counted from 1 (index 5 is shown as 6) and returns kOk. A failure to grow is still
// returned.
ResultCode fe_depes_SetLayerEx(void *pObj, uint32_t tag, int32_t layer, const uint8_t *pText, uint16_t length) {
    ResultCode rc = kOk;
    DepesService *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    trace(s, "Entering", "fe_depes_SetLayerEx");
    if (!validLayer(s, layer) || pText == nullptr) {
        log_Diagnostic(loggerOf(s), kDepesLogTag, kLogLevelDetail, 0, "Layer %d not defined in depes grammar",
                       static_cast<int>(int64_t{layer} + 1));
    } else {
        rc = setLayer(s, layer, pText, length);
    }
    trace(s, "Leaving", "fe_depes_SetLayerEx");
    return rc;
}

// Hands out the live buffer, not a copy. The text is not NUL-terminated, so the length is needed,
// and the pointer lasts only until a longer text grows the buffers or the module is loaded afresh
// or left.
ResultCode fe_depes_GetLayer(void *pObj, uint32_t tag, int32_t layer, uint8_t **ppText, uint16_t *pLength) {
    ResultCode rc = kOk;
    DepesService *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    trace(s, "Entering", "fe_depes_GetLayer");
    if (!validLayer(s, layer) || ppText == nullptr || pLength == nullptr) {
        rc = invalidArgument(s);
    } else {
        *ppText = s->ppLayers[layer];
        *pLength = s->length;
    }
    trace(s, "Leaving", "fe_depes_GetLayer");
    return rc;
}

ResultCode fe_depes_ExecModule(void *pObj, uint32_t tag, const char *pModuleName) {
    ResultCode rc = kOk;
    DepesService *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    if (pModuleName == nullptr) return invalidArgument(s);
    log_Diagnostic(loggerOf(s), kDepesLogTag, kLogLevelTrace, 0, "Entering fe_depes_ExecModule for %s",
                   pModuleName);
    // Starting from "not found" lets the language run when the voice was not asked, and also when
    // the voice has no such module. Any other outcome of the voice, an overflow included, stands
    // and keeps the language from running.
    rc = kRcDepesNotFound;
    if (s->loaded[kVoice] && str_CaseCmp(pModuleName, kGlobalModule) == 0)
        rc = runFrom(s, s->pGrammars[kVoice], pModuleName);
    if (s->loaded[kLanguage] && rc == kRcDepesNotFound) rc = runFrom(s, s->pGrammars[kLanguage], pModuleName);
    if (rc == kRcDepesNotFound) {
        log_Diagnostic(loggerOf(s), kDepesLogTag, kLogLevelTrace, 0, "Module sequence not found");
    } else if (rc == kRcDepesNoMemory) {
        log_Error(loggerOf(s), kDepesLogTag, kMsgDepesNoMemory, nullptr);
    } else if (rc_Failed(rc)) {
        log_Error(loggerOf(s), kDepesLogTag, kMsgDepesOverflow, nullptr);
    }
    trace(s, "Leaving", "fe_depes_ExecModule");
    return rc;
}

ResultCode fe_depes_SetMarker(void *pObj, uint32_t tag, const uint8_t *pMarkers, int32_t length) {
    ResultCode rc = kOk;
    DepesService *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    trace(s, "Entering", "fe_depes_SetMarker");
    // Markers may not reach past the current text, so the layers have to be set first.
    if (pMarkers == nullptr || length < 0 || length > s->length || s->pMarkers == nullptr) {
        rc = invalidArgument(s);
    } else {
        std::memcpy(s->pMarkers, pMarkers, static_cast<size_t>(length));
        // Clears everything after the given markers up to the capacity, so none of an earlier
        // sentence stay behind.
        std::memset(s->pMarkers + length, 0, s->capacity - static_cast<size_t>(length));
    }
    trace(s, "Leaving", "fe_depes_SetMarker");
    return rc;
}

// The length returned is that of the text, not the number of bytes last given to SetMarker. After
// ExitModule the pointer is null, with kOk.
ResultCode fe_depes_GetMarker(void *pObj, uint32_t tag, uint8_t **ppMarkers, uint16_t *pLength) {
    ResultCode rc = kOk;
    DepesService *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    trace(s, "Entering", "fe_depes_GetMarker");
    if (ppMarkers == nullptr || pLength == nullptr) {
        rc = invalidArgument(s);
    } else {
        *ppMarkers = s->pMarkers;
        *pLength = s->length;
    }
    trace(s, "Leaving", "fe_depes_GetMarker");
    return rc;
}

// Any selector other than kDepesCellA addresses cell B. The cells last across InitModule and
// ExitModule, and open and reopen set them to 0.
ResultCode fe_depes_SetValue(void *pObj, uint32_t tag, uint32_t value, int32_t selector) {
    ResultCode rc = kOk;
    DepesService *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    (selector == kDepesCellA ? s->cellA : s->cellB) = value;
    return kOk;
}

ResultCode fe_depes_GetValue(void *pObj, uint32_t tag, uint32_t *pValue, int32_t selector) {
    ResultCode rc = kOk;
    DepesService *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    if (pValue == nullptr) return invalidArgument(s);
    *pValue = selector == kDepesCellA ? s->cellA : s->cellB;
    return kOk;
}

// The entries are matched by position. SetLayer and SetLayerEx have the same signature, so
// swapping them would still compile; SetLayerEx belongs at the end.
constexpr DepesInterface kInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, fe_depes_ObjOpen, fe_depes_ObjClose, fe_depes_ObjReopen},
    fe_depes_InitModule,
    fe_depes_ExitModule,
    fe_depes_SetLayer,
    fe_depes_GetLayer,
    fe_depes_ExecModule,
    fe_depes_SetMarker,
    fe_depes_GetMarker,
    fe_depes_SetValue,
    fe_depes_GetValue,
    fe_depes_SetLayerEx,
};

}  // namespace

ResultCode fe_depes_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return fe_GetInterface(info(), &kInterface.common, version, ppIface);
}

}  // namespace nlex
