// The test host: the memory, critical-section and log callbacks that a real
// host would hand to nlex_Initialize, instrumented for tests.
//
// - TestHost counts outstanding blocks with their sizes and the calls of
//   each memory entry, flags any request of size or count 0 (the library
//   must never make one) and can fail the k-th allocation.
// - LockTable counts create/destroy/enter/leave and can fail each.
// - LogSink records error reports and diagnostics.
// - HostTest is a fixture that ends every test with no outstanding block,
//   no live lock and no zero-sized request.
//
// The fuzz targets use the same host without GoogleTest: they build with
// NLEX_TEST_HOST_WITHOUT_GTEST, which leaves HostTest out.
#pragma once

#ifndef NLEX_TEST_HOST_WITHOUT_GTEST
#include <gtest/gtest.h>
#endif

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "nlex.h"

namespace nlex::test {

class TestHost {
public:
    // The four entries of the host memory interface.
    enum class Entry { Alloc, Calloc, Realloc, Free };

    TestHost();
    TestHost(const TestHost &) = delete;
    TestHost &operator=(const TestHost &) = delete;
    ~TestHost();

    const HostMemoryInterface *memory() const { return &iface_; }
    void *user() { return this; }

    // Fail the k-th allocation request (malloc, calloc or realloc) counted
    // from now, 1-based; 0 disarms. Only that one request fails.
    void failNth(long k);
    // Fail every allocation request from the k-th on.
    void failFrom(long k);
    // Allocation requests made since the last failNth/failFrom/resetCounts.
    long requests() const;
    void resetCounts();

    // Calls of one entry since construction or the last resetCounts, failed
    // ones and releases of null included.
    long calls(Entry entry) const { return calls_[static_cast<int>(entry)].load(); }

    long outstanding() const;
    // The size asked for a live block, 0 for a block the host does not hold.
    size_t blockSize(const void *pBlock) const;
    bool sawZeroRequest() const { return zeroRequest_; }
    bool sawUnknownFree() const { return unknownFree_; }

private:
    static void *hostAlloc(void *pUser, size_t size);
    static void *hostCalloc(void *pUser, size_t count, size_t size);
    static void *hostRealloc(void *pUser, void *pBlock, size_t size);
    static void hostFree(void *pUser, void *pBlock);
    bool shouldFail();  // called with mu_ held
    void count(Entry entry) { ++calls_[static_cast<int>(entry)]; }

    HostMemoryInterface iface_;
    mutable std::mutex mu_;
    std::unordered_map<void *, size_t> live_;  // block -> size asked for
    std::atomic<long> calls_[4] = {};
    long requests_ = 0;
    long failAt_ = 0;
    bool failOnward_ = false;
    std::atomic<bool> zeroRequest_{false};
    std::atomic<bool> unknownFree_{false};
};

class LockTable {
public:
    enum class Op { Create, Destroy, Enter, Leave };

    LockTable();
    LockTable(const LockTable &) = delete;
    LockTable &operator=(const LockTable &) = delete;

    const HostCritSecInterface *iface() const { return &iface_; }
    void *user() { return this; }

    // Make the k-th call of `op` from now (1-based) fail with `code`. A
    // failing leave still unlocks; a failing create, destroy or enter does
    // nothing.
    void failNth(Op op, long k, ResultCode code = 0x80000001u);
    long count(Op op) const { return counts_[static_cast<int>(op)].load(); }
    long live() const { return live_.load(); }
    // Locks currently entered and not yet left.
    long held() const { return held_.load(); }

private:
    struct Lock {
        LockTable *pTable;
        std::recursive_mutex mu;
    };
    static ResultCode hostCreate(void *pUser, void *pHeap, void **ppLock);
    static ResultCode hostDestroy(void *pLock);
    static ResultCode hostEnter(void *pLock);
    static ResultCode hostLeave(void *pLock);
    bool shouldFail(Op op, ResultCode *pCode);

    HostCritSecInterface iface_;
    std::mutex mu_;
    std::atomic<long> counts_[4] = {};
    long failAt_[4] = {};
    ResultCode failCode_[4] = {};
    std::atomic<long> live_{0};
    std::atomic<long> held_{0};
};

class LogSink {
public:
    struct Error {
        uint32_t id;
        std::string text;
        bool hasText;
        uint32_t severity;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    struct Diagnostic {
        uint32_t level;
        std::string text;
    };

    LogSink();
    const HostLogInterface *iface() const { return &iface_; }
    void *user() { return this; }

    void setLevel(uint32_t level) { level_ = level; }
    std::vector<Error> errors() const;
    std::vector<Diagnostic> diagnostics() const;
    bool hasError(uint32_t id) const;
    void clear();

private:
    static void hostError(void *pUser, uint32_t id, const char *pText, uint32_t severity, uint32_t pairCount,
                          const char *const *pKeys, const char *const *pValues);
    static void hostDiagnostic(void *pUser, uint32_t level, const char *pText);
    static uint32_t hostLevel(void *pUser);

    HostLogInterface iface_;
    mutable std::mutex mu_;
    std::vector<Error> errors_;
    std::vector<Diagnostic> diagnostics_;
    std::atomic<uint32_t> level_{0};
};

#ifndef NLEX_TEST_HOST_WITHOUT_GTEST
// Base fixture: a host, a lock table and a log sink, and the checks every
// test of the project ends with.
class HostTest : public ::testing::Test {
protected:
    // Install information over this fixture's callbacks; `withLog` false
    // leaves the log interface out.
    InstallInfo install(bool withLog = true);
    void TearDown() override;

    TestHost host;
    LockTable locks;
    LogSink log;
};
#endif  // NLEX_TEST_HOST_WITHOUT_GTEST

}  // namespace nlex::test
