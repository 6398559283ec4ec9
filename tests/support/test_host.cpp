// The instrumented host callbacks of the tests.
#include "support/test_host.h"

#include <cstdlib>

namespace nlex::test {

// ---------------------------------------------------------------- TestHost

TestHost::TestHost() : iface_{&hostAlloc, &hostCalloc, &hostRealloc, &hostFree} {}

// Returns to the C heap whatever the library left allocated, so a leaking test fails its
// outstanding() check and the process itself loses nothing. No lock is taken: callbacks must have
// ended by now.
TestHost::~TestHost() {
    for (const auto &[p, size] : live_) std::free(p);
}

// Restarting requests_ at 0 makes k relative to this call. With k = 3 two requests succeed, the
// third fails, and the fourth succeeds again because the counter has moved past failAt_.
void TestHost::failNth(long k) {
    std::lock_guard<std::mutex> g(mu_);
    requests_ = 0;
    failAt_ = k;
    failOnward_ = false;
}

void TestHost::failFrom(long k) {
    std::lock_guard<std::mutex> g(mu_);
    requests_ = 0;
    failAt_ = k;
    failOnward_ = true;
}

long TestHost::requests() const {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

// Also disarms a pending failure, but keeps live_ and the two flags, so the checks in TearDown
// still cover the whole test.
void TestHost::resetCounts() {
    std::lock_guard<std::mutex> g(mu_);
    requests_ = 0;
    failAt_ = 0;
    failOnward_ = false;
    for (std::atomic<long> &n : calls_) n = 0;
}

long TestHost::outstanding() const {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<long>(live_.size());
}

size_t TestHost::blockSize(const void *pBlock) const {
    std::lock_guard<std::mutex> g(mu_);
    // The map is keyed by void *, hence the cast; the pointer is only compared.
    auto it = live_.find(const_cast<void *>(pBlock));
    return it != live_.end() ? it->second : 0;
}

bool TestHost::shouldFail() {
    // Counted before the test, which makes k 1-based and includes the failed requests in
    // requests().
    ++requests_;
    if (failAt_ == 0) return false;
    return failOnward_ ? requests_ >= failAt_ : requests_ == failAt_;
}

void *TestHost::hostAlloc(void *pUser, size_t size) {
    auto *self = static_cast<TestHost *>(pUser);
    self->count(Entry::Alloc);
    if (size == 0) self->zeroRequest_ = true;
    std::lock_guard<std::mutex> g(self->mu_);
    if (self->shouldFail()) return nullptr;
    // malloc(0) may return null, which would look like a failed allocation, so one byte is taken
    // while live_ records the 0 asked for.
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) self->live_[p] = size;
    return p;
}

void *TestHost::hostCalloc(void *pUser, size_t count, size_t size) {
    auto *self = static_cast<TestHost *>(pUser);
    self->count(Entry::Calloc);
    if (count == 0 || size == 0) self->zeroRequest_ = true;
    std::lock_guard<std::mutex> g(self->mu_);
    if (self->shouldFail()) return nullptr;
    void *p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
    // Records the product asked for: count 0 with size 8 obtains 8 bytes but is entered as 0.
    if (p != nullptr) self->live_[p] = count * size;
    return p;
}

void *TestHost::hostRealloc(void *pUser, void *pBlock, size_t size) {
    auto *self = static_cast<TestHost *>(pUser);
    self->count(Entry::Realloc);
    if (size == 0) self->zeroRequest_ = true;
    std::lock_guard<std::mutex> g(self->mu_);
    // Checked ahead of shouldFail, so a foreign pointer uses up no request number and does not
    // reach realloc. Null passes, since realloc then acts as malloc.
    if (pBlock != nullptr && self->live_.count(pBlock) == 0) {
        self->unknownFree_ = true;
        return nullptr;
    }
    // The old block stays valid and recorded, as after a real realloc failure.
    if (self->shouldFail()) return nullptr;
    void *p = std::realloc(pBlock, size == 0 ? 1 : size);
    if (p != nullptr) {
        // Erase first, then insert: when a block grows in place p equals pBlock, and the other
        // order would drop the new entry.
        self->live_.erase(pBlock);
        self->live_[p] = size;
    }
    return p;
}

void TestHost::hostFree(void *pUser, void *pBlock) {
    auto *self = static_cast<TestHost *>(pUser);
    self->count(Entry::Free);
    if (pBlock == nullptr) return;
    std::lock_guard<std::mutex> g(self->mu_);
    // The erase is both check and update, so releasing a block twice in a row finds nothing the
    // second time and is flagged instead of reaching free.
    if (self->live_.erase(pBlock) == 0) {
        self->unknownFree_ = true;
        return;
    }
    std::free(pBlock);
}

// --------------------------------------------------------------- LockTable

LockTable::LockTable() : iface_{&hostCreate, &hostDestroy, &hostEnter, &hostLeave} {}

void LockTable::failNth(Op op, long k, ResultCode code) {
    std::lock_guard<std::mutex> g(mu_);
    int i = static_cast<int>(op);
    // Stored as an absolute call number, as the counters are not reset: after 5 enters, k = 2
    // makes the 7th fail. The lock keeps shouldFail from advancing the count meanwhile.
    failAt_[i] = count(op) + k;
    failCode_[i] = code;
}

bool LockTable::shouldFail(Op op, ResultCode *pCode) {
    std::lock_guard<std::mutex> g(mu_);
    int i = static_cast<int>(op);
    long n = ++counts_[i];
    if (failAt_[i] != 0 && n == failAt_[i]) {
        *pCode = failCode_[i];
        return true;
    }
    return false;
}

ResultCode LockTable::hostCreate(void *pUser, void *, void **ppLock) {
    auto *self = static_cast<LockTable *>(pUser);
    ResultCode code = 0;
    if (self->shouldFail(Op::Create, &code)) return code;
    // The lock carries its table because the other three callbacks receive nothing but the lock
    // pointer.
    auto *pLock = new Lock{self, {}};
    *ppLock = pLock;
    ++self->live_;
    return 0;
}

ResultCode LockTable::hostDestroy(void *pLockWord) {
    auto *pLock = static_cast<Lock *>(pLockWord);
    LockTable *self = pLock->pTable;
    ResultCode code = 0;
    // A refused destroy leaves the lock usable and still counted in live_, so it must be destroyed
    // again before TearDown.
    if (self->shouldFail(Op::Destroy, &code)) return code;
    delete pLock;
    --self->live_;
    return 0;
}

ResultCode LockTable::hostEnter(void *pLockWord) {
    auto *pLock = static_cast<Lock *>(pLockWord);
    ResultCode code = 0;
    if (pLock->pTable->shouldFail(Op::Enter, &code)) return code;
    // shouldFail has released mu_ by now, so a thread waiting here does not block the table's
    // other locks. The mutex is recursive: entering twice on one thread raises held_ by 2.
    pLock->mu.lock();
    ++pLock->pTable->held_;
    return 0;
}

ResultCode LockTable::hostLeave(void *pLockWord) {
    auto *pLock = static_cast<Lock *>(pLockWord);
    ResultCode code = 0;
    // A failing leave still leaves: the failure is only reported, so that
    // what the library does with the answer can be tested without a lock
    // left held.
    bool fail = pLock->pTable->shouldFail(Op::Leave, &code);
    // pTable is read before the unlock, because afterwards another thread may enter, leave and
    // destroy this lock.
    --pLock->pTable->held_;
    pLock->mu.unlock();
    return fail ? code : 0;
}

// ----------------------------------------------------------------- LogSink

LogSink::LogSink() : iface_{&hostError, &hostDiagnostic, &hostLevel} {}

std::vector<LogSink::Error> LogSink::errors() const {
    std::lock_guard<std::mutex> g(mu_);
    return errors_;
}

std::vector<LogSink::Diagnostic> LogSink::diagnostics() const {
    std::lock_guard<std::mutex> g(mu_);
    return diagnostics_;
}

bool LogSink::hasError(uint32_t id) const {
    std::lock_guard<std::mutex> g(mu_);
    for (const Error &e : errors_)
        if (e.id == id) return true;
    return false;
}

void LogSink::clear() {
    std::lock_guard<std::mutex> g(mu_);
    errors_.clear();
    diagnostics_.clear();
}

void LogSink::hostError(void *pUser, uint32_t id, const char *pText, uint32_t severity, uint32_t pairCount,
                        const char *const *pKeys, const char *const *pValues) {
    auto *self = static_cast<LogSink *>(pUser);
    // hasText keeps a null text apart from an empty one, which the stored string alone cannot do.
    Error e{id, pText != nullptr ? pText : "", pText != nullptr, severity, {}};
    for (uint32_t i = 0; i < pairCount; ++i) {
        // A null array or element becomes an empty string, so the pair count and positions stay as
        // reported.
        e.pairs.emplace_back(pKeys != nullptr && pKeys[i] != nullptr ? pKeys[i] : "",
                             pValues != nullptr && pValues[i] != nullptr ? pValues[i] : "");
    }
    std::lock_guard<std::mutex> g(self->mu_);
    self->errors_.push_back(std::move(e));
}

void LogSink::hostDiagnostic(void *pUser, uint32_t level, const char *pText) {
    auto *self = static_cast<LogSink *>(pUser);
    std::lock_guard<std::mutex> g(self->mu_);
    self->diagnostics_.push_back(Diagnostic{level, pText != nullptr ? pText : ""});
}

uint32_t LogSink::hostLevel(void *pUser) { return static_cast<LogSink *>(pUser)->level_.load(); }

// ---------------------------------------------------------------- HostTest

#ifndef NLEX_TEST_HOST_WITHOUT_GTEST

InstallInfo HostTest::install(bool withLog) {
    // Zeroes the fields not set below. The pointers lead into this fixture's members, so the
    // result must not outlive it.
    InstallInfo info{};
    info.version = NLEX_INSTALL_VERSION;
    info.pMemory = host.memory();
    info.pMemoryUser = host.user();
    info.pCritSec = locks.iface();
    info.pCritSecUser = locks.user();
    info.pLog = withLog ? log.iface() : nullptr;
    info.pLogUser = withLog ? log.user() : nullptr;
    return info;
}

// EXPECT lets one run report all the leaks together. The test body must have released its library
// objects by now, and a derived fixture that overrides TearDown has to call this one.
void HostTest::TearDown() {
    EXPECT_EQ(host.outstanding(), 0) << "host blocks left allocated";
    EXPECT_FALSE(host.sawZeroRequest()) << "a request of size or count 0 reached the host";
    EXPECT_FALSE(host.sawUnknownFree()) << "a block the host never gave was released";
    EXPECT_EQ(locks.live(), 0) << "host locks left alive";
    EXPECT_EQ(locks.held(), 0) << "host locks left entered";
}
#endif  // NLEX_TEST_HOST_WITHOUT_GTEST

}  // namespace nlex::test
