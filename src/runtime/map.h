// Ordered map: the library's one associative container.
//
// A Map is a red-black tree from keys to values, ordered by a compare
// callback; copy and free callbacks given by the creator make keys and values
// of any kind possible (the string callbacks at the end cover the common case
// of NUL-terminated byte-string keys or values). A map keeps keys unique (an
// insert of a present key fails) or, created with multi = 1, keeps every
// insertion, equal keys in insertion order; find and remove then act on the
// first one inserted.
//
// The map owns its copies: every key and value stored is made by the copy
// callbacks and released by the free callbacks when its entry goes. Keys and
// values handed out by map_Find and map_IterNext are these stored copies,
// valid until their entry is removed or the map is cleared or destroyed.
// The map, its nodes and its iterators come from the map's heap; the copy
// callbacks are given the same heap.
//
// Every operation but map_Count returns a ResultCode of module 0x90: a null
// required argument 0x89002007, out of memory 0x8900200A, a duplicate key in
// a unique map 0x89002002, a missing key 0x89002014, the end of an iteration
// 0x89002017. A failure leaves the map as it was (map_Clone excepted).
// A map is used by one thread at a time.
#pragma once

#include <cstddef>

#include "runtime/heap.h"

namespace nlex {

// Copies `pKey` (or a value) into the heap; *ppCopy receives the copy.
using MapCopyFn = ResultCode (*)(const void *pKey, Heap *pHeap, void **ppCopy);
// Releases a copy made by the matching copy callback.
using MapFreeFn = void (*)(void *pCopy, Heap *pHeap);
// Negative, 0 or positive. Always called as compare(caller's key, stored key).
using MapCompareFn = int (*)(const void *pA, const void *pB);

struct Map;
struct MapIterator;

inline constexpr ResultCode kMapErrFailure = rc_Make(Module::Map, kCondFailure);
inline constexpr ResultCode kMapErrDuplicate = rc_Make(Module::Map, kCondDuplicate);
inline constexpr ResultCode kMapErrNullArg = rc_Make(Module::Map, kCondInvalidArg);
inline constexpr ResultCode kMapErrNoMemory = rc_Make(Module::Map, kCondOutOfMemory);
inline constexpr ResultCode kMapErrNotFound = rc_Make(Module::Map, kCondNotFound);
inline constexpr ResultCode kMapErrEndOfIter = rc_Make(Module::Map, kCondEndOfIter);

// All five callbacks and ppMap are required. The map is a multi-map when
// `multi` is exactly 1. A null heap fails as out of memory (*ppMap null).
ResultCode map_Create(Heap *pHeap, int multi, MapCopyFn pfKeyCopy, MapFreeFn pfKeyFree,
                      MapCompareFn pfKeyCompare, MapCopyFn pfValueCopy, MapFreeFn pfValueFree,
                      Map **ppMap);
// A new map on the same heap with the same callbacks and kind, holding a copy
// of every entry. When an insertion fails its code is returned and the
// partial copy is left in *ppClone for the caller to destroy.
ResultCode map_Clone(const Map *pMap, Map **ppClone);
ResultCode map_Destroy(Map *pMap);

// Key and value are required. Copies both; on failure nothing is kept.
ResultCode map_Insert(Map *pMap, const void *pKey, const void *pValue);
// The stored value of the first entry (in order) whose key equals pKey;
// *ppValue is left unchanged when there is none.
ResultCode map_Find(const Map *pMap, const void *pKey, void **ppValue);
ResultCode map_Lookup(const Map *pMap, const void *pKey, void **ppValue);
// Removes the first entry (in order) whose key equals pKey.
ResultCode map_Remove(Map *pMap, const void *pKey);
// The number of entries; 0 for a null map.
size_t map_Count(const Map *pMap);
// Frees every entry; the map stays usable.
ResultCode map_Clear(Map *pMap);

// Iteration in ascending key order. With a null key the iterator starts at
// the first entry; with a key and `exact` non-zero at the first entry with an
// equal key; with a key and `exact` 0 at the first entry whose key is not less
// (lower bound). Not-found (0x89002014) when that entry does not exist.
ResultCode map_IterCreate(Map *pMap, const void *pKey, int exact, MapIterator **ppIter);
// Gives the next entry's stored key and value (either output may be null);
// at the end sets both to null and returns 0x89002017, also when called again.
ResultCode map_IterNext(MapIterator *pIter, const void **ppKey, void **ppValue);
// Removes the entry returned last; 0x89002000 when none was returned since
// the iterator was made or since the last erase. The next entry stays valid,
// so a loop may erase every entry it visits.
ResultCode map_IterErase(MapIterator *pIter);
ResultCode map_IterDestroy(MapIterator *pIter);

// Callbacks for NUL-terminated byte strings as keys or values.
ResultCode map_StrDup(const void *pString, Heap *pHeap, void **ppCopy);
void map_StrFree(void *pCopy, Heap *pHeap);
// strcmp order (bytes, case-sensitive); a null string sorts before any other.
int map_StrCmp(const void *pA, const void *pB);

}  // namespace nlex
