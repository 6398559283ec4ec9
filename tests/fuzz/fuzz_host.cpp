// The fuzz targets' host: checked callbacks over the counting test host.
#include "fuzz/fuzz_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "cpgen/cpgen.h"
#include "engine/instance.h"
#include "pkgbuild/pkgbuild.h"

namespace nlex::fuzz {
namespace {

// Supplies the engine with memory, lock and log callbacks that abort the process as soon as a call
// breaks their contract. One process-wide FuzzHost owns the counters; each FuzzSession checks that
// they are clean, opens an engine instance on the host, and on destruction closes it and checks
// again. InputReader cuts the fuzz input into fields without running past its end, and the
// remaining helpers read returned texts, build sample packages and dump seeds.
[[noreturn]] void breach(const char *what) {
    std::fprintf(stderr, "fuzz host: %s\n", what);
    std::abort();
}

// The log level the host asks for: every trace, so that the formatting of
// each report runs on the data that caused it.
constexpr uint32_t kLogLevel = 4;

// Reads a string the library handed over to its end, so a missing
// terminator shows as an over-read.
size_t touch(const char *pText) { return pText != nullptr ? std::strlen(pText) : 0; }

}  // namespace

// Sessions share this one host, built on first use, so its counters carry over from one input to
// the next.
FuzzHost &FuzzHost::get() {
    static FuzzHost host;
    return host;
}

FuzzHost::FuzzHost()
    : memory_{&FuzzHost::alloc, &FuzzHost::calloc, &FuzzHost::realloc, &FuzzHost::release},
      log_{&FuzzHost::errorReport, &FuzzHost::diagnostic, &FuzzHost::level} {}

// The record points into this host, both for the callback tables and as user pointer, which the
// static callbacks cast back to FuzzHost.
InstallInfo FuzzHost::install() {
    InstallInfo info{};
    info.version = NLEX_INSTALL_VERSION;
    info.pMemory = &memory_;
    info.pMemoryUser = this;
    info.pCritSec = locks_.iface();
    info.pCritSecUser = locks_.user();
    info.pLog = &log_;
    info.pLogUser = this;
    return info;
}

// Must run while no session is open, since a single live block or lock aborts. The text in what
// tells whether the state was bad before the input or after it.
void FuzzHost::checkClean(const char *what) {
    if (host_.outstanding() != 0) {
        std::fprintf(stderr, "fuzz host: %ld blocks outstanding %s\n", host_.outstanding(), what);
        std::abort();
    }
    if (locks_.live() != 0) breach("a lock left alive");
    if (locks_.held() != 0) breach("a lock left entered");
    if (host_.sawZeroRequest()) breach("a request of size 0");
    if (host_.sawUnknownFree()) breach("a block the host never gave was released");
}

void *FuzzHost::alloc(void *pUser, size_t size) {
    if (size == 0) breach("malloc of 0 bytes");
    auto *self = static_cast<FuzzHost *>(pUser);
    return self->host_.memory()->pfAlloc(self->host_.user(), size);
}

// Either factor being 0 counts as an empty request, so calloc(0, 8) aborts just as calloc(8, 0)
// does.
void *FuzzHost::calloc(void *pUser, size_t count, size_t size) {
    if (count == 0 || size == 0) breach("calloc of 0 bytes");
    auto *self = static_cast<FuzzHost *>(pUser);
    return self->host_.memory()->pfCalloc(self->host_.user(), count, size);
}

void *FuzzHost::realloc(void *pUser, void *pBlock, size_t size) {
    if (size == 0) breach("realloc to 0 bytes");
    auto *self = static_cast<FuzzHost *>(pUser);
    void *p = self->host_.memory()->pfRealloc(self->host_.user(), pBlock, size);
    // Tested right after the call, so the abort's stack still shows the caller that passed the
    // foreign block.
    if (self->host_.sawUnknownFree()) breach("realloc of a block the host never gave");
    return p;
}

void FuzzHost::release(void *pUser, void *pBlock) {
    auto *self = static_cast<FuzzHost *>(pUser);
    self->host_.memory()->pfFree(self->host_.user(), pBlock);
    if (self->host_.sawUnknownFree()) breach("free of a block the host never gave");
}

void FuzzHost::errorReport(void *, uint32_t, const char *pText, uint32_t severity, uint32_t pairCount,
                           const char *const *pKeys, const char *const *pValues) {
    if (severity > 3) breach("a report of severity above 3 reached the host");
    size_t n = touch(pText);
    for (uint32_t i = 0; i < pairCount; ++i) {
        // Null arrays are accepted only with a pairCount of 0; a single key or value may be null
        // and then counts as length 0.
        if (pKeys == nullptr || pValues == nullptr) breach("a report with pairs but no key or value array");
        n += touch(pKeys[i]) + touch(pValues[i]);
    }
    (void)n;
}

void FuzzHost::diagnostic(void *, uint32_t, const char *pText) {
    // The terminator is not counted: 2047 characters pass, 2048 abort.
    if (touch(pText) > 2047) breach("a diagnostic line longer than 2047 characters");
}

uint32_t FuzzHost::level(void *) { return kLogLevel; }

// ------------------------------------------------------------- FuzzSession

FuzzSession::FuzzSession() {
    FuzzHost &host = FuzzHost::get();
    // Checked before nlex_Initialize, so that blocks left by earlier work are not blamed on this
    // input.
    host.checkClean("before the input");
    InstallInfo info = host.install();
    if (nlex_Initialize(&info, &hInstance_) != 0) breach("nlex_Initialize failed");
    pInstance_ = static_cast<Instance *>(hInstance_.pObj);
}

FuzzSession::~FuzzSession() {
    // Has to come before checkClean, which tolerates no block or lock still held by the instance.
    if (nlex_UnInitialize(hInstance_.pObj, hInstance_.tag) != 0) breach("nlex_UnInitialize failed");
    FuzzHost::get().checkClean("after the input");
}

HandlePair FuzzSession::hContext() const { return pInstance_->hContext; }
ServiceContext *FuzzSession::context() const { return pInstance_->pContext; }
ModuleRegistry *FuzzSession::registry() const { return pInstance_->pRegistry; }

// Depends on the bytes alone, so a saved input gives the same value on each run. Multiplication
// wraps modulo 2^64, and empty input yields the starting constant.
uint64_t inputHash(const uint8_t *pData, size_t size) {
    uint64_t h = 14695981039346656037u;  // FNV-1a
    for (size_t i = 0; i < size; ++i) h = (h ^ pData[i]) * 1099511628211u;
    return h;
}

// ------------------------------------------------------------- InputReader

uint8_t InputReader::byte() {
    // Exhausted input reads as 0 instead of failing, so callers need no length check.
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
}

uint16_t InputReader::u16() {
    uint16_t lo = byte();
    // Low byte first: 0x34 0x12 gives 0x1234, and a lone 0x34 at the end gives 0x0034.
    return static_cast<uint16_t>(lo | byte() << 8);
}

std::string InputReader::bytes(size_t n) {
    // Clamped before the pointer moves, so an oversized n returns whatever is left.
    if (n > left_) n = left_;
    std::string s(reinterpret_cast<const char *>(p_), n);
    p_ += n;
    left_ -= n;
    return s;
}

std::string InputReader::until(uint8_t stop) {
    // Finds the stop byte first, then takes the text before it. With stop 0, "ab\0cd" returns "ab"
    // and leaves "cd"; with no stop byte the whole remainder is returned.
    const void *pStop = left_ != 0 ? std::memchr(p_, stop, left_) : nullptr;
    if (pStop == nullptr) return bytes(left_);
    std::string s = bytes(static_cast<size_t>(static_cast<const uint8_t *>(pStop) - p_));
    // Consumes the stop byte, which is not part of the result; otherwise the next call would
    // return an empty string at the same place.
    byte();
    return s;
}

std::vector<uint8_t> InputReader::rest() {
    std::vector<uint8_t> v(p_, p_ + left_);
    p_ += left_;
    left_ = 0;
    return v;
}

// ------------------------------------------------------------------- texts

void readText(const char *pText) {
    // The volatile store keeps the compiler from dropping the scan, whose purpose is to touch each
    // character up to the terminator.
    volatile size_t length = touch(pText);
    (void)length;
}

void readText(const WChar *pText) {
    volatile size_t length = pText != nullptr ? wcs_Len(pText) : 0;
    (void)length;
}

// ------------------------------------------------------------------ sample

std::vector<uint8_t> samplePackage(const std::string *pReplacePipeline) {
    // Built once per process, because running the package builder for each input would be slow.
    static const std::vector<pkgbuild::PackageEntry> entries = [] {
        std::vector<pkgbuild::PackageEntry> built;
        std::string error;
        if (!pkgbuild::buildEntries(NLEX_SAMPLE_MANIFEST, &built, &error)) {
            std::fprintf(stderr, "fuzz host: the sample package: %s\n", error.c_str());
            std::abort();
        }
        return built;
    }();
    if (pReplacePipeline == nullptr) return pkgbuild::writePackage(entries);
    // The replacement goes into a copy, so the cached entries keep the original pipeline for later
    // calls.
    std::vector<pkgbuild::PackageEntry> copy = entries;
    for (pkgbuild::PackageEntry &e : copy)
        if (e.name == "pipeline") e.data.assign(pReplacePipeline->begin(), pReplacePipeline->end());
    return pkgbuild::writePackage(copy);
}

std::vector<uint8_t> mixedSamplePackage() {
    // The ideograph block the build generates, written where the builder
    // looks for it.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nlex-fuzz-mixed-" + std::to_string(getpid()));
    std::string block;
    std::string error;
    std::vector<pkgbuild::PackageEntry> entries;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    bool ok = cpgen::xlitBlock(&block, &error);
    if (ok) {
        // The temporary stream closes at the end of this statement, so the block is fully on disk
        // before buildEntries looks for it.
        std::ofstream(dir / "xlit23.bin", std::ios::binary) << block;
        ok = pkgbuild::buildEntries(NLEX_MIXED_MANIFEST, &entries, &error, {dir.string()});
    }
    // Removed before ok is tested, since the abort below would leave the directory behind.
    std::filesystem::remove_all(dir, ignored);
    if (!ok) {
        std::fprintf(stderr, "fuzz host: the mixed-script sample package: %s\n", error.c_str());
        std::abort();
    }
    return pkgbuild::writePackage(entries);
}

void writeSeedsFromEnvironment(const std::vector<std::vector<uint8_t>> &seeds) {
    const char *pDir = std::getenv("NLEX_FUZZ_WRITE_SEEDS");
    if (pDir == nullptr) return;
    int i = 0;
    for (const std::vector<uint8_t> &seed : seeds) {
        // The number advances even when a file cannot be opened, so a seed's name matches its
        // index in the list.
        const std::string path = std::string(pDir) + "/seed-" + std::to_string(i++);
        if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(seed.data(), 1, seed.size(), f);
            std::fclose(f);
        }
    }
}

}  // namespace nlex::fuzz
