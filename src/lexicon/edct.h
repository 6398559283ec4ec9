// The editable user dictionary "edct": an `InterfaceObject` whose entries a
// `DctStore` holds, offering all six user-dictionary interfaces (look-up, key
// list, edit, persist, import and self; lexicon/dctiface.h). It is created
// from an edct container (one image section) or empty, read-only (the store
// works over the image read in) or read-write (everything copied out), and
// saves itself as an edct container again.
#pragma once

#include <cstdint>

#include "lexicon/dctiface.h"
#include "lexicon/dctstore.h"

namespace nlex {

struct Edct {
    InterfaceObject base;
    const DctPersist *pPersist;
    const DctLookup *pLookup;
    const DctKeyList *pKeyList;
    const DctEdit *pEdit;
    const DctImport *pImport;
    const EdctSelf *pSelf;
    const Allocator *pEngineAlloc;  // all memory below
    DctStore *pStore;
    uint8_t *pImage;  // the section payload read at creation, reused by Save
    uint32_t imageSize;
    DctInfo *pInfo;
    uint32_t readOnly;
};

struct EdctClass {
    InterfaceObjectClass base;  // its base interface answers with edct_QueryInterface
    DctPersist persist;
    DctLookup lookup;
    DctKeyList keyList;
    DctEdit edit;
    DctImport import;
    EdctSelf self;
    EngineError (*SaveImpl)(Object *pObj, const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag);
};

EngineError edct_QueryInterface(Object *pObj, uint32_t id, void **ppIface);
// Fills the description from the store's sub-dictionaries; two that differ
// in a text give kErrInvalidData.
EngineError edct_RefreshInfo(Edct *pEdct);

}  // namespace nlex
