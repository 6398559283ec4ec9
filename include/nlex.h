/*
 * nlex: the linguistic front end of a text-to-speech engine.
 *
 * This is the whole host interface of the shared library. A host initialises
 * an instance over its own memory, lock and (optionally) log callbacks, opens
 * engines in it from a language data package that it streams in, hands each
 * engine text and receives the normalised orthography and the N best phonetic
 * transcriptions of each sentence with their costs.
 *
 * Every function returns a ResultCode: any value below 0x80000000 is success.
 * The header compiles as C and as C++.
 */
#ifndef NLEX_H
#define NLEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(NLEX_BUILDING_LIBRARY) && defined(__GNUC__)
#define NLEX_API __attribute__((visibility("default")))
#else
#define NLEX_API
#endif

/* ------------------------------------------------------------------------
 * Result codes
 *
 *   bit 31      1 = failure, 0 = success
 *   bits 20-27  module number of the module that produced the code
 *   bits 13-15  class (1 for ordinary codes, 3 for the service context,
 *               the handle check and the XML header reader)
 *   bits 0-12   condition
 * ---------------------------------------------------------------------- */
typedef uint32_t ResultCode;

#define NLEX_FAILED(rc)        (((ResultCode)(rc) & 0x80000000u) != 0)
#define NLEX_SUCCEEDED(rc)     (((ResultCode)(rc) & 0x80000000u) == 0)
#define NLEX_RC_MODULE(rc)     (((ResultCode)(rc) >> 20) & 0xFFu)
#define NLEX_RC_CLASS(rc)      (((ResultCode)(rc) >> 13) & 0x7u)
#define NLEX_RC_CONDITION(rc)  ((ResultCode)(rc) & 0x1FFFu)

/* Conditions shared by all modules (bits 0-12). */
#define NLEX_COND_FAILURE        0x0u  /* general failure of the operation */
#define NLEX_COND_NOT_SUPPORTED  0x1u  /* operation, version, mode or type not available */
#define NLEX_COND_DUPLICATE      0x2u  /* key or item already present */
#define NLEX_COND_END_OF_DATA    0x3u  /* end of data, or a required entry is missing */
#define NLEX_COND_BAD_DATA       0x4u  /* malformed, wrong size or beyond the end */
#define NLEX_COND_NULL_POINTER   0x6u  /* a required pointer argument is null */
#define NLEX_COND_INVALID_ARG    0x7u  /* invalid argument */
#define NLEX_COND_INVALID_HANDLE 0x8u  /* invalid handle */
#define NLEX_COND_BUFFER_SMALL   0x9u  /* buffer too small */
#define NLEX_COND_OUT_OF_MEMORY  0xAu  /* out of memory */
#define NLEX_COND_NO_MODULE      0xDu  /* no such module */
#define NLEX_COND_BUSY           0x11u /* busy or wrong state */
#define NLEX_COND_NOT_FOUND      0x14u /* not found, or no match */
#define NLEX_COND_END_OF_ITER    0x17u /* end of iteration */
#define NLEX_COND_BAD_HEADER     0x19u /* wrong header or signature in a data file */

/* ------------------------------------------------------------------------
 * Handles: an object pointer and its type tag, passed to the exported
 * functions as two separate arguments (pointer first).
 * ---------------------------------------------------------------------- */
typedef struct HandlePair {
    void *pObj;
    uint32_t tag;
} HandlePair;

#define NLEX_TAG_INSTANCE 0x13453482u
#define NLEX_TAG_ENGINE   0x13453483u

/* ------------------------------------------------------------------------
 * Host callbacks
 * ---------------------------------------------------------------------- */

/* Memory. The library never asks for 0 bytes; it treats such a request as a
 * failed allocation without calling the host. */
typedef struct HostMemoryInterface {
    void *(*pfAlloc)(void *pUser, size_t size);
    void *(*pfCalloc)(void *pUser, size_t count, size_t size);
    void *(*pfRealloc)(void *pUser, void *pBlock, size_t size);
    void (*pfFree)(void *pUser, void *pBlock);
} HostMemoryInterface;

/* Critical sections. Any entry may be null: that operation is then a
 * successful no-op (create leaves the lock word null). `pHeap` is the
 * library's heap the lock is made for; hosts treat it as opaque. */
typedef struct HostCritSecInterface {
    ResultCode (*pfCreate)(void *pUser, void *pHeap, void **ppLock);
    ResultCode (*pfDestroy)(void *pLock);
    ResultCode (*pfEnter)(void *pLock);
    ResultCode (*pfLeave)(void *pLock);
} HostCritSecInterface;

/* Logging (optional). `pfError` receives reports of severities 1 to 3 with
 * the catalogue text (every character above 0xFF turned into '?'; null and
 * severity 0 when the catalogue cannot give them) and the key/value pairs.
 * `pfDiagnostic` receives "TAG: message" lines of at most 2047 characters.
 * `pfLevel` answers the highest diagnostic level the host wants. */
typedef struct HostLogInterface {
    void (*pfError)(void *pUser, uint32_t messageId, const char *pText,
                    uint32_t severity, uint32_t pairCount,
                    const char *const *pKeys, const char *const *pValues);
    void (*pfDiagnostic)(void *pUser, uint32_t level, const char *pText);
    uint32_t (*pfLevel)(void *pUser);
} HostLogInterface;

#define NLEX_INSTALL_VERSION 0x500u

typedef struct InstallInfo {
    uint16_t version; /* must be NLEX_INSTALL_VERSION */
    const HostMemoryInterface *pMemory;   /* required */
    void *pMemoryUser;
    const HostCritSecInterface *pCritSec; /* required */
    void *pCritSecUser;
    const HostLogInterface *pLog;         /* optional */
    void *pLogUser;
} InstallInfo;

/* The stream from which nlex_Open reads the language data package. Only
 * `pfRead` (number of whole elements read) and `pfStatus` (0 when reading
 * went well, called once when reading stops) are used. */
typedef struct HostStream {
    uint32_t (*pfRead)(void *pBuffer, uint32_t elementSize,
                       uint32_t elementCount, void *hStream);
    void *pfReserved1;
    void *pfReserved2;
    int (*pfStatus)(void *hStream);
} HostStream;

/* One parameter: a NUL-terminated name and a NUL-terminated value. */
#define NLEX_PARAM_FIELD_SIZE 128
typedef struct ParamRecord {
    char name[NLEX_PARAM_FIELD_SIZE];
    char value[NLEX_PARAM_FIELD_SIZE];
} ParamRecord;

/* One sentence transcription. `flag` is 0 for the record made of every
 * word's own transcription and 1 for every other record. */
typedef struct Transcription {
    char *text;
    uint32_t length;
    uint32_t cost;
    uint32_t flag;
} Transcription;

/* ------------------------------------------------------------------------
 * Exported functions. Argument checks come first (invalid argument), then
 * the handle check (invalid handle); nothing is touched before both pass.
 * ---------------------------------------------------------------------- */
NLEX_API ResultCode nlex_Initialize(const InstallInfo *pInstall,
                                    HandlePair *phInstance);
NLEX_API ResultCode nlex_UnInitialize(void *pInstance, uint32_t instanceTag);

NLEX_API ResultCode nlex_Open(void *pInstance, uint32_t instanceTag,
                              void *pMemoryUser, void *pLogUser,
                              const HostStream *pStream, void *hStream,
                              HandlePair *phEngine);
NLEX_API ResultCode nlex_Close(void *pEngine, uint32_t engineTag);

NLEX_API ResultCode nlex_SetParamList(void *pEngine, uint32_t engineTag,
                                      const ParamRecord *pParams,
                                      uint32_t count);
NLEX_API ResultCode nlex_GetParamList(void *pEngine, uint32_t engineTag,
                                      ParamRecord *pParams, uint32_t count);

NLEX_API ResultCode nlex_ResourceLoad(void *pEngine, uint32_t engineTag,
                                      const char *pContentType, uint32_t size,
                                      const void *pData,
                                      HandlePair *phResource);
NLEX_API ResultCode nlex_ResourceUnload(void *pEngine, uint32_t engineTag,
                                        void *pResource, uint32_t resourceTag);

/* Threads: engines of one instance may run on different threads when the
 * host's callbacks are thread-safe.
 * A thread that calls the library needs a stack of at least 1 MB: matching
 * a regular expression recurses on the caller's stack, up to about 500 KB
 * at the deepest match the library allows. */

/* Runs one sentence (or, by "readmode", one character or word) and returns
 * up to "numberoutputtranscriptions" transcriptions, cheapest first. That
 * parameter must lie between 1 and 1000, and "domaincategory" and
 * "foreignlanguage" must hold no backslash, double quote or control byte;
 * otherwise the call fails with invalid argument (0x8C102007) before any
 * stage runs, and the error report names the parameter ("parameter"). */
NLEX_API ResultCode nlex_Process(void *pEngine, uint32_t engineTag,
                                 const char *pText,
                                 Transcription **ppTranscriptions,
                                 uint32_t *pCount, char **ppNormOrth,
                                 uint32_t *pKind);

NLEX_API ResultCode nlex_FreeTranscriptions(void *pEngine, uint32_t engineTag,
                                            Transcription *pTranscriptions,
                                            uint32_t count);
NLEX_API ResultCode nlex_FreeNormOrth(void *pEngine, uint32_t engineTag,
                                      char *pText);

#ifdef __cplusplus
}
#endif

#endif /* NLEX_H */
