// A growable array of plain values on the engine heap, for the work data
// the sentence stages build per request (layers, word tables, join lists).
//
// Every operation that may allocate answers false when the heap refuses or
// the element count would pass kFeArrayMaxCount; the array is then as it
// was. The block is freed with the array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/heap.h"

namespace nlex {

// No work array of these stages needs more; a count past it is refused
// before any size is computed.
inline constexpr size_t kFeArrayMaxCount = size_t{1} << 24;

template <typename T>
class FeArray {
    static_assert(std::is_trivially_copyable_v<T>, "FeArray holds plain values");

public:
    FeArray() = default;
    explicit FeArray(Heap *pHeap) : pHeap_(pHeap) {}
    ~FeArray() { heap_Free(pHeap_, p_); }
    FeArray(const FeArray &) = delete;
    FeArray &operator=(const FeArray &) = delete;

    void setHeap(Heap *pHeap) { pHeap_ = pHeap; }

    T *data() { return p_; }
    const T *data() const { return p_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T &operator[](size_t i) { return p_[i]; }
    const T &operator[](size_t i) const { return p_[i]; }
    void clear() { size_ = 0; }
    // Shortens the array; a larger count changes nothing.
    void truncate(size_t count) {
        if (count < size_) size_ = count;
    }

    bool reserve(size_t count) {
        if (count <= capacity_) return true;
        if (count > kFeArrayMaxCount) return false;
        size_t grown = capacity_ < 16 ? 16 : capacity_ * 2;
        if (grown < count) grown = count;
        if (grown > kFeArrayMaxCount) grown = kFeArrayMaxCount;
        void *pGrown = heap_Realloc(pHeap_, p_, grown * sizeof(T));
        if (pGrown == nullptr) return false;
        p_ = static_cast<T *>(pGrown);
        capacity_ = grown;
        return true;
    }
    bool push(const T &value) { return append(&value, 1); }
    bool append(const T *pValues, size_t count) { return insert(size_, pValues, count); }
    bool appendRepeat(const T &value, size_t count) {
        if (count > kFeArrayMaxCount || !reserve(size_ + count)) return false;
        for (size_t i = 0; i < count; ++i) p_[size_ + i] = value;
        size_ += count;
        return true;
    }
    // Inserts `count` values before position `at` (at most the size).
    bool insert(size_t at, const T *pValues, size_t count) {
        if (at > size_ || count > kFeArrayMaxCount || !reserve(size_ + count)) return false;
        if (count == 0) return true;
        std::memmove(p_ + at + count, p_ + at, (size_ - at) * sizeof(T));
        std::memcpy(p_ + at, pValues, count * sizeof(T));
        size_ += count;
        return true;
    }
    bool insertRepeat(size_t at, const T &value, size_t count) {
        if (at > size_ || count > kFeArrayMaxCount || !reserve(size_ + count)) return false;
        if (count == 0) return true;
        std::memmove(p_ + at + count, p_ + at, (size_ - at) * sizeof(T));
        for (size_t i = 0; i < count; ++i) p_[at + i] = value;
        size_ += count;
        return true;
    }
    // Replaces the `oldCount` values at `at` by `newCount` values.
    bool replace(size_t at, size_t oldCount, const T *pValues, size_t newCount) {
        if (at > size_ || oldCount > size_ - at) return false;
        if (oldCount == 0 && newCount == 0) return true;
        if (newCount > oldCount) {
            if (newCount - oldCount > kFeArrayMaxCount || !reserve(size_ + (newCount - oldCount))) return false;
        }
        std::memmove(p_ + at + newCount, p_ + at + oldCount, (size_ - at - oldCount) * sizeof(T));
        if (newCount != 0) std::memcpy(p_ + at, pValues, newCount * sizeof(T));
        size_ = size_ - oldCount + newCount;
        return true;
    }

private:
    Heap *pHeap_ = nullptr;
    T *p_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace nlex
