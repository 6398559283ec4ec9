// A look-up interface owned by the test, as a host hands one over with the
// content type "application/x-lexiphone-userdct-pointer": a language and,
// per key, its results in order.
//
//     FakeDct d("smp");
//     d.add("hello", 4, "hi");
//     nlex_ResourceLoad(..., "application/x-lexiphone-userdct-pointer", sizeof(void *), d.iface(), &h);
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lexicon/dctiface.h"

namespace nlex::test {

// Answers look-ups from a map held in memory and counts the result arrays the caller still holds.
// Callers reach it through iface(), the address of the table pointer inside Holder; the offset
// stored in kTable lets them step back to the Object at its start, and of() turns that Object into
// the owning FakeDct. Each look-up that finds its key allocates one array, which must come back
// through freeResults for outstanding() to return to zero.
class FakeDct {
public:
    explicit FakeDct(std::string language) : language_(std::move(language)) {
        object_.pOwner = this;
        object_.pLookup = &kTable;
        info_.language = language_.empty() ? nullptr : language_.data();
    }
    // A copy would keep pOwner and the language pointer aimed at the object it was copied from.
    FakeDct(const FakeDct &) = delete;
    FakeDct &operator=(const FakeDct &) = delete;

    void add(const std::string &key, uint32_t type, const std::string &value) {
        values_[key].push_back({type, value});
    }
    // The interface pointer: the address of the interface word.
    const DctLookup *const *iface() const { return &object_.pLookup; }
    const std::vector<std::string> &keysAsked() const { return asked_; }
    int outstanding() const { return outstanding_; }

private:
    struct Holder {
        Object base;
        const DctLookup *pLookup;
        FakeDct *pOwner;
    };
    // The cast holds because base is the first member of Holder.
    static FakeDct *of(Object *p) { return reinterpret_cast<Holder *>(p)->pOwner; }
    static EngineError lookup(Object *p, const char *pKey, DctResult **ppResults, uint32_t *pCount) {
        FakeDct *d = of(p);
        d->asked_.push_back(pKey);
        *ppResults = nullptr;
        *pCount = 0;
        auto it = d->values_.find(pKey);
        // An unknown key is a success with a null array and count 0, leaving nothing to free.
        if (it == d->values_.end()) return kErrNone;
        // The array is new, but its strings point into values_: adding to the same key while it is
        // held can leave them dangling.
        auto *pResults = new DctResult[it->second.size()];
        for (size_t i = 0; i < it->second.size(); ++i)
            pResults[i] = {it->second[i].first, it->second[i].second.data(),
                           static_cast<uint32_t>(it->second[i].second.size())};
        *ppResults = pResults;
        *pCount = static_cast<uint32_t>(it->second.size());
        ++d->outstanding_;
        return kErrNone;
    }
    static EngineError freeResults(Object *p, DctResult *pResults) {
        if (pResults != nullptr) {
            --of(p)->outstanding_;
            delete[] pResults;
        }
        return kErrNone;
    }
    static EngineError getInfo(Object *p, DctInfo **ppInfo) {
        *ppInfo = &of(p)->info_;
        return kErrNone;
    }
    static constexpr DctLookup kTable = {lookup, freeResults, getInfo, nullptr,
                                         static_cast<uint32_t>(offsetof(Holder, pLookup))};

    Holder object_{};
    std::string language_;
    DctInfo info_{};
    std::map<std::string, std::vector<std::pair<uint32_t, std::string>>> values_;
    std::vector<std::string> asked_;
    int outstanding_ = 0;
};

}  // namespace nlex::test
