// The benchmarks' host. Each block the library asks for carries a header
// with its size in front, so that a free or a resize knows what it gives
// back and the count of bytes outstanding is exact.
#include "bench_host.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace nlexbench {

namespace {

// Keeps the blocks aligned as malloc's own.
constexpr size_t kHeader = alignof(std::max_align_t);

// A free comes in as a negative delta, which can't raise the peak. The peak counts the sizes the
// library asked for, without the headers.
void note(HeapCount *h, int64_t delta) {
    h->outstanding += delta;
    if (h->outstanding > h->peak) h->peak = h->outstanding;
}

// Stores the requested size in the header and hands out the address just past it. With a 16-byte
// header, a request for 100 allocates 116, adds 100 to the count and returns pRaw + 16. A failed
// allocation passes through as null and leaves the count as it was.
void *wrap(HeapCount *h, void *pRaw, size_t size) {
    if (pRaw == nullptr) return nullptr;
    std::memcpy(pRaw, &size, sizeof(size));
    note(h, static_cast<int64_t>(size));
    return static_cast<char *>(pRaw) + kHeader;
}

// Valid only for a pointer that wrap() returned and that has not been freed, since it reads the
// bytes in front of the block.
size_t sizeOf(void *pBlock) {
    size_t size = 0;
    std::memcpy(&size, static_cast<char *>(pBlock) - kHeader, sizeof(size));
    return size;
}

void *hostAlloc(void *pUser, size_t size) {
    auto *h = static_cast<HeapCount *>(pUser);
    ++h->calls;
    return wrap(h, std::malloc(kHeader + size), size);
}

void *hostCalloc(void *pUser, size_t count, size_t size) {
    auto *h = static_cast<HeapCount *>(pUser);
    ++h->calls;
    // Dividing instead of multiplying keeps the test itself from overflowing, and leaves room for
    // the header. The size test comes first because a zero size would divide by zero.
    if (size != 0 && count > (SIZE_MAX - kHeader) / size) return nullptr;
    // Asks for one element of the full length, because the header has to sit in front of the
    // zeroed bytes.
    return wrap(h, std::calloc(1, kHeader + count * size), count * size);
}

void hostFree(void *pUser, void *pBlock) {
    if (pBlock == nullptr) return;
    // The size must be read before the block goes back to free().
    note(static_cast<HeapCount *>(pUser), -static_cast<int64_t>(sizeOf(pBlock)));
    std::free(static_cast<char *>(pBlock) - kHeader);
}

void *hostRealloc(void *pUser, void *pBlock, size_t size) {
    auto *h = static_cast<HeapCount *>(pUser);
    // hostAlloc counts this call itself, so the increment below must stay after this line or the
    // call would count twice.
    if (pBlock == nullptr) return hostAlloc(pUser, size);
    ++h->calls;
    // Read before realloc, which may move the block and release the old header.
    const size_t old = sizeOf(pBlock);
    void *pRaw = std::realloc(static_cast<char *>(pBlock) - kHeader, kHeader + size);
    // A failed realloc leaves the old block alive with its header, so its bytes must stay counted.
    if (pRaw == nullptr) return nullptr;
    // Taking the old size off before wrap() adds the new one keeps the two from being summed in
    // the peak. Growing a sole block from 100 to 150 moves the count 100, 0, 150, so the peak is
    // 150 and not 250.
    note(h, -static_cast<int64_t>(old));
    return wrap(h, pRaw, size);
}

constexpr HostMemoryInterface kMemory = {hostAlloc, hostCalloc, hostRealloc, hostFree};

// No locks: the benchmarks run one engine on one thread.
constexpr HostCritSecInterface kLocks = {nullptr, nullptr, nullptr, nullptr};

void logError(void *pUser, uint32_t messageId, const char *pText, uint32_t, uint32_t pairCount,
              const char *const *pKeys, const char *const *pValues) {
    auto *pLog = static_cast<LogCount *>(pUser);
    if (pLog != nullptr) {
        // Counted before the quiet test, so reports() also includes the reports that are not
        // printed.
        ++pLog->reports;
        if (pLog->quiet) return;
    }
    std::fprintf(stderr, "nlex error %u: %s", messageId, pText != nullptr ? pText : "");
    for (uint32_t i = 0; i < pairCount; ++i) std::fprintf(stderr, " %s=%s", pKeys[i], pValues[i]);
    std::fprintf(stderr, "\n");
}
void logDiagnostic(void *, uint32_t, const char *) {}
uint32_t logLevel(void *) { return 0; }

constexpr HostLogInterface kLog = {logError, logDiagnostic, logLevel};

// The package, streamed from memory so that an open measures the library
// and not the file system.
struct MemoryStream {
    // Borrowed: the string must outlive the stream and keep its contents while it is read.
    const std::string *pData;
    size_t pos;
};

// Works like fread: it copies whole elements and returns how many. With 10 bytes left, a request
// for 5 elements of 4 bytes copies 8, returns 2 and leaves the last 2 bytes unread. At the end of
// the data it returns 0.
uint32_t streamRead(void *pBuffer, uint32_t elementSize, uint32_t elementCount, void *hStream) {
    auto *s = static_cast<MemoryStream *>(hStream);
    if (elementSize == 0) return 0;
    const size_t left = s->pData->size() - s->pos;
    const size_t whole = std::min<size_t>(elementCount, left / elementSize);
    std::memcpy(pBuffer, s->pData->data() + s->pos, whole * elementSize);
    s->pos += whole * elementSize;
    return static_cast<uint32_t>(whole);
}
int streamStatus(void *) { return 0; }

constexpr HostStream kStream = {streamRead, nullptr, nullptr, streamStatus};

}  // namespace

// The engine was opened through the instance, so it is closed first. The null test covers an
// instance that was never created.
Engine::~Engine() {
    close();
    if (instance_.pObj != nullptr) nlex_UnInitialize(instance_.pObj, instance_.tag);
}

bool Engine::initialize() {
    InstallInfo install{};
    install.version = NLEX_INSTALL_VERSION;
    install.pMemory = &kMemory;
    // The library gets the address of a member here, and of log_ in open(), so an Engine must stay
    // at one address while the instance lives.
    install.pMemoryUser = &heap_;
    install.pCritSec = &kLocks;
    install.pLog = &kLog;
    const ResultCode rc = nlex_Initialize(&install, &instance_);
    if (NLEX_FAILED(rc)) {
        std::fprintf(stderr, "nlex_Initialize failed with 0x%08X\n", rc);
        return false;
    }
    return true;
}

ResultCode Engine::open(const std::string &package) {
    // The stream lives on the stack, so it serves only for the length of the nlex_Open call.
    MemoryStream stream{&package, 0};
    log_ = LogCount{};
    const ResultCode rc = nlex_Open(instance_.pObj, instance_.tag, &heap_, &log_, &kStream, &stream, &engine_);
    // Written over in place, because the library was given the address of log_. The count restarts
    // at zero, and from here on reports are counted without being printed.
    log_ = LogCount{0, true};
    return rc;
}

void Engine::close() {
    if (engine_.pObj != nullptr) nlex_Close(engine_.pObj, engine_.tag);
    // Clearing the handle makes isOpen() false and lets the destructor call close() again without
    // effect.
    engine_ = HandlePair{};
}

// Both result pointers start as null, so a request that sets neither frees nothing. The results
// are released here whatever the result code, and *pCount is written on failure too.
ResultCode Engine::process(const char *pText, uint32_t *pCount) {
    Transcription *pList = nullptr;
    uint32_t count = 0;
    char *pOrth = nullptr;
    uint32_t kind = 0;
    const ResultCode rc = nlex_Process(engine_.pObj, engine_.tag, pText, &pList, &count, &pOrth, &kind);
    if (pList != nullptr) nlex_FreeTranscriptions(engine_.pObj, engine_.tag, pList, count);
    if (pOrth != nullptr) nlex_FreeNormOrth(engine_.pObj, engine_.tag, pOrth);
    if (pCount != nullptr) *pCount = count;
    return rc;
}

bool readFile(const std::string &path, std::string *pData) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    pData->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !pData->empty();
}

bool readCorpus(const std::string &path, std::vector<std::string> *pSentences) {
    std::string data;
    if (!readFile(path, &data)) return false;
    pSentences->clear();
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        // A last line without a newline runs to the end of the data; pos then passes data.size()
        // and the loop ends.
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(pos, end - pos);
        // Done before the empty test, so a line holding just a carriage return is skipped as well.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) pSentences->push_back(line);
        pos = end + 1;
    }
    return !pSentences->empty();
}

// A run scores at its first letter or digit and not again until a blank ends it. "It's 3 - 4."
// gives 3 words, as the lone dash holds neither.
size_t countWords(const std::string &text) {
    size_t words = 0;
    bool inWord = false;
    bool counted = false;
    for (unsigned char c : text) {
        if (std::isspace(c)) {
            inWord = false;
            continue;
        }
        if (!inWord) counted = false;
        inWord = true;
        if (!counted && std::isalnum(c)) {
            ++words;
            counted = true;
        }
    }
    return words;
}

size_t countWords(const std::vector<std::string> &sentences) {
    size_t words = 0;
    for (const std::string &s : sentences) words += countWords(s);
    return words;
}

// Drops every byte that is neither a letter, a digit nor a blank, so "p.m." becomes "pm" and
// "1,000" becomes "1000".
std::string sentenceOfLength(const std::vector<std::string> &corpus, size_t words) {
    std::string out;
    size_t taken = 0;
    // Goes round the corpus until enough words are taken. A round that adds none ends the loop, so
    // a corpus without words yields just the full stop. Starting at SIZE_MAX lets the first round
    // run.
    for (size_t before = SIZE_MAX; taken < words && taken != before;) {
        before = taken;
        for (const std::string &s : corpus) {
            std::string word;
            for (size_t i = 0; i <= s.size() && taken < words; ++i) {
                // One step past the end reads as a blank, which flushes the last word of the
                // sentence.
                const unsigned char c = i < s.size() ? static_cast<unsigned char>(s[i]) : ' ';
                if (std::isalnum(c)) {
                    word += static_cast<char>(c);
                } else if (std::isspace(c) && !word.empty()) {
                    if (!out.empty()) out += ' ';
                    out += word;
                    word.clear();
                    ++taken;
                }
            }
            if (taken == words) break;
        }
    }
    out += '.';
    return out;
}

}  // namespace nlexbench
