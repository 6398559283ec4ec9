// The read-only store's access to an image it works over: finding a key in a
// sub-dictionary's sorted key table and reading its values. The descriptor
// was validated when the store was built (edct_img.cpp), so these only
// follow offsets already checked.
#pragma once

#include <cstdint>

#include "lexicon/dctstore.h"

namespace nlex {

// Key i of a validated sub-dictionary (NUL-terminated inside the key area).
const char *dctstore_RoKey(const RoSubDictionary *pSub, uint32_t index);
// Binary search; false when the key is absent.
bool dctstore_RoFindKey(const RoSubDictionary *pSub, const char *pKey, uint32_t *pIndex);
// Appends key `index`'s values, pointing into the image, to the array.
EngineError dctstore_RoValues(const Allocator *pAlloc, const RoSubDictionary *pSub, uint32_t index,
                              StoreEntry **ppEntries, uint32_t *pCount);

}  // namespace nlex
