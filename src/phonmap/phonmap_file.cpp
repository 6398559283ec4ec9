// Phoneme-map files: the engine's voice file and IPA file read into the
// service's four string maps, by entry names built from the parameters.
#include <cstring>
#include <initializer_list>

#include "phonmap/phonmap.h"
#include "runtime/log.h"
#include "runtime/paramc.h"

namespace nlex {

namespace {

// The place of the map a top-level chunk holds, or null for other chunks.
StringMap **placeOf(PhonMap *s, const char *pId) {
    if (std::strcmp(pId, "LANG") == 0) return &s->pLanguage;
    if (std::strcmp(pId, "VOIC") == 0) return &s->pVoice;
    if (std::strcmp(pId, "IPA ") == 0) return &s->pIpa;
    if (std::strcmp(pId, "SAPI") == 0) return &s->pSapi;
    return nullptr;
}

// Keeps the first failure of a load.
void keepFirst(ResultCode *pResult, ResultCode rc) {
    if (rc_Ok(*pResult) && rc_Failed(rc)) *pResult = rc;
}

// Reads every map chunk of an open file; the first failure is the answer.
ResultCode readMaps(PhonMap *s, RiffReader *pReader, const char *pName) {
    ResultCode result = kOk;
    for (;;) {
        char id[5];
        uint32_t size = 0;
        if (rc_Failed(tlvnriff_reader_OpenChunk(pReader, id, &size, nullptr))) break;
        if (StringMap **ppPlace = placeOf(s, id); ppPlace != nullptr) {
            // A chunk met again replaces the earlier map, which is closed.
            if (*ppPlace != nullptr) {
                stringmap_reader_ObjClose(*ppPlace);
                *ppPlace = nullptr;
            }
            keepFirst(&result, stringmap_reader_ObjOpen(s->hContext.pObj, s->hContext.tag, pName, pReader, ppPlace));
        }
        const ResultCode rcClose = tlvnriff_reader_CloseChunk(pReader);
        keepFirst(&result, rcClose);
        if (rc_Failed(rcClose)) break;  // the position is lost: no further chunk can be trusted
    }
    return result;
}

ResultCode openFile(PhonMap *s, uint32_t mode, const char *pName, RiffReader **ppReader) {
    char form[5] = "PHMP";
    return tlvnriff_reader_ObjOpenFile(s->hContext.pObj, s->hContext.tag, mode, pName, form, kPhonMapVersion,
                                       ppReader);
}

ResultCode loadFile(PhonMap *s, RiffReader *pReader, const char *pName) {
    ResultCode result = readMaps(s, pReader, pName);
    keepFirst(&result, tlvnriff_reader_ObjClose(pReader));
    return result;
}

}  // namespace

ResultCode phonmap_LoadMaps(PhonMap *s, const char *pVoice) {
    for (StringMap **ppMap : {&s->pLanguage, &s->pVoice, &s->pIpa, &s->pSapi}) {
        if (*ppMap != nullptr) stringmap_reader_ObjClose(*ppMap);
        *ppMap = nullptr;
    }
    ParamContainer *pParams = s->pContext->pParams;
    const char *pPrefix = nullptr;
    const char *pLangCode = nullptr;
    if (rc_Failed(paramc_GetString(pParams, "fedataprefix", &pPrefix))) pPrefix = nullptr;
    if (rc_Failed(paramc_GetString(pParams, "langcode", &pLangCode)) || pLangCode == nullptr) pLangCode = "";
    const char *pFix = pPrefix != nullptr ? pPrefix : "";

    const bool package = s->pContext->pPackage != nullptr;
    char voiceName[kPhonMapNameBuffer];
    char ipaName[kPhonMapNameBuffer];
    const char *voiceParts[] = {pFix, "phonmap/", pLangCode, package ? "/" : "_", pVoice, package ? "" : ".dat"};
    const char *ipaParts[] = {pFix, "phonmap_ipa/", pLangCode, package ? "" : ".dat"};
    ResultCode rc = kOk;
    if (!phonmap_BuildName(voiceName, voiceParts, 6) || !phonmap_BuildName(ipaName, ipaParts, 4)) {
        log_Diagnostic(s->pContext->pLogger, kPhonMapLogTag, kLogLevelWarning, 0,
                       "PHONMAP LoadMaps : entry name over %u characters refused",
                       static_cast<unsigned>(kPhonMapNameBuffer - 1));
        rc = kPhonMapInvalidArg;
    }
    RiffReader *pReader = nullptr;
    if (rc_Ok(rc)) rc = openFile(s, package ? kRiffModePackage : kRiffModeOsData, voiceName, &pReader);
    if (rc_Ok(rc)) rc = loadFile(s, pReader, voiceName);
    // The IPA file is read once the voice file opened; it is optional: when
    // it cannot be opened the load keeps what the voice file gave.
    if (pReader != nullptr) {
        pReader = nullptr;
        if (rc_Ok(openFile(s, package ? kRiffModePackageQuiet : kRiffModeOsDataQuiet, ipaName, &pReader)))
            keepFirst(&rc, loadFile(s, pReader, ipaName));
    }
    if (pPrefix != nullptr) paramc_ReleaseValue(pParams, pPrefix);
    if (pLangCode[0] != '\0') paramc_ReleaseValue(pParams, pLangCode);
    return rc;
}

}  // namespace nlex
