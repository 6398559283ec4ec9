/*
 * A plain C11 host of the installed library, built against an installed
 * tree through pkg-config and through find_package(nlex). It initialises an
 * instance over malloc, opens an engine from a package file read through a
 * HostStream, transcribes one sentence and takes everything down again.
 *
 * Usage: consumer PACKAGE TEXT
 * The exit status is 0 only when every call succeeds and the library has
 * given back every block it took from the host.
 */
#include <stdio.h>
#include <stdlib.h>

#include <nlex.h>

/* Memory: malloc and friends, counting the blocks the library holds. */
static void *hostAlloc(void *pUser, size_t size) {
    void *p = malloc(size);
    if (p != NULL) ++*(long *)pUser;
    return p;
}

static void *hostCalloc(void *pUser, size_t count, size_t size) {
    void *p = calloc(count, size);
    if (p != NULL) ++*(long *)pUser;
    return p;
}

static void *hostRealloc(void *pUser, void *pBlock, size_t size) {
    void *p = realloc(pBlock, size);
    if (p != NULL && pBlock == NULL) ++*(long *)pUser;
    return p;
}

static void hostFree(void *pUser, void *pBlock) {
    if (pBlock == NULL) return;
    free(pBlock);
    --*(long *)pUser;
}

/* Log: error reports go to standard error; no diagnostics are wanted. */
static void logError(void *pUser, uint32_t messageId, const char *pText, uint32_t severity,
                     uint32_t pairCount, const char *const *pKeys, const char *const *pValues) {
    uint32_t i;
    (void)pUser;
    fprintf(stderr, "error %u (severity %u): %s", (unsigned)messageId, (unsigned)severity,
            pText != NULL ? pText : "");
    for (i = 0; i < pairCount; ++i) fprintf(stderr, " %s=%s", pKeys[i], pValues[i]);
    fputc('\n', stderr);
}

static void logDiagnostic(void *pUser, uint32_t level, const char *pText) {
    (void)pUser;
    (void)level;
    (void)pText;
}

static uint32_t logLevel(void *pUser) {
    (void)pUser;
    return 0;
}

/* The package stream: the file through stdio. */
static uint32_t streamRead(void *pBuffer, uint32_t elementSize, uint32_t elementCount, void *hStream) {
    return (uint32_t)fread(pBuffer, elementSize, elementCount, (FILE *)hStream);
}

static int streamStatus(void *hStream) { return ferror((FILE *)hStream) ? 1 : 0; }

static int failed(const char *what, ResultCode rc) {
    if (NLEX_SUCCEEDED(rc)) return 0;
    fprintf(stderr, "consumer: %s failed with 0x%08X\n", what, (unsigned)rc);
    return 1;
}

/* Runs one sentence through the engine and prints what comes back. */
static int transcribe(HandlePair engine, const char *pText) {
    Transcription *pTranscriptions = NULL;
    uint32_t count = 0;
    char *pNormOrth = NULL;
    uint32_t kind = 0;
    uint32_t i;
    int bad = failed("nlex_Process",
                     nlex_Process(engine.pObj, engine.tag, pText, &pTranscriptions, &count, &pNormOrth, &kind));
    if (bad) return 1;
    printf("orthography: %s\n", pNormOrth != NULL ? pNormOrth : "");
    for (i = 0; i < count; ++i)
        printf("%u: %.*s (cost %u)\n", (unsigned)i, (int)pTranscriptions[i].length, pTranscriptions[i].text,
               (unsigned)pTranscriptions[i].cost);
    if (pTranscriptions != NULL)
        bad |= failed("nlex_FreeTranscriptions",
                      nlex_FreeTranscriptions(engine.pObj, engine.tag, pTranscriptions, count));
    if (pNormOrth != NULL) bad |= failed("nlex_FreeNormOrth", nlex_FreeNormOrth(engine.pObj, engine.tag, pNormOrth));
    return bad;
}

int main(int argc, char **argv) {
    static const HostMemoryInterface memory = {hostAlloc, hostCalloc, hostRealloc, hostFree};
    static const HostCritSecInterface locks = {NULL, NULL, NULL, NULL}; /* one thread: no locks needed */
    static const HostLogInterface logger = {logError, logDiagnostic, logLevel};
    static const HostStream stream = {streamRead, NULL, NULL, streamStatus};
    long blocks = 0;
    InstallInfo install;
    HandlePair instance = {NULL, 0};
    HandlePair engine = {NULL, 0};
    FILE *pPackage;
    int bad;

    if (argc != 3) {
        fprintf(stderr, "usage: consumer PACKAGE TEXT\n");
        return 2;
    }
    pPackage = fopen(argv[1], "rb");
    if (pPackage == NULL) {
        fprintf(stderr, "consumer: cannot open %s\n", argv[1]);
        return 1;
    }

    install.version = NLEX_INSTALL_VERSION;
    install.pMemory = &memory;
    install.pMemoryUser = &blocks;
    install.pCritSec = &locks;
    install.pCritSecUser = NULL;
    install.pLog = &logger;
    install.pLogUser = NULL;
    bad = failed("nlex_Initialize", nlex_Initialize(&install, &instance));
    if (!bad) {
        bad = failed("nlex_Open", nlex_Open(instance.pObj, instance.tag, &blocks, NULL, &stream, pPackage, &engine));
        if (!bad) {
            bad = transcribe(engine, argv[2]);
            bad |= failed("nlex_Close", nlex_Close(engine.pObj, engine.tag));
        }
        bad |= failed("nlex_UnInitialize", nlex_UnInitialize(instance.pObj, instance.tag));
    }
    fclose(pPackage);
    if (blocks != 0) {
        fprintf(stderr, "consumer: the library kept %ld blocks\n", blocks);
        bad = 1;
    }
    return bad ? 1 : 0;
}
