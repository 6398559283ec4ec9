// The user-dictionary interface tables: a small dictionary class built on
// them answers QueryInterface by id, and every interface pointer leads back
// to its object through the table's offset word, as the dictionaries do.
#include "lexicon/dctiface.h"

#include <cstring>

#include "support/test_host.h"

namespace nlex {
namespace {

// A look-up-only dictionary holding one key, with the self interface of the
// editable kind so that both tables are exercised.
struct OneWordDict {
    InterfaceObject base;
    const DctLookup *pLookup;
    const EdctSelf *pSelf;
    DctInfo info;
};

EngineError oneLookup(Object *pObj, const char *pKey, DctResult **ppResults, uint32_t *pCount);
EngineError oneFree(Object *, DctResult *pResults) {
    delete[] pResults;
    return kErrNone;
}
EngineError oneInfo(Object *pObj, DctInfo **ppInfo) {
    *ppInfo = &reinterpret_cast<OneWordDict *>(pObj)->info;
    return kErrNone;
}
const BaseInterface *const *oneBase(Object *pObj) { return &reinterpret_cast<InterfaceObject *>(pObj)->pBaseIface; }
Object *oneSelf(Object *pObj) { return pObj; }

const DctLookup kLookup = {oneLookup, oneFree, oneInfo, oneBase, offsetof(OneWordDict, pLookup)};
const EdctSelf kSelf = {oneSelf, offsetof(OneWordDict, pSelf)};

EngineError oneQuery(Object *pObj, uint32_t id, void **ppIface) {
    auto *d = reinterpret_cast<OneWordDict *>(pObj);
    if (id == kIidLookup)
        *ppIface = &d->pLookup;
    else if (id == kIidEdct)
        *ppIface = &d->pSelf;
    else
        return ifobj_QueryInterface(pObj, id, ppIface);
    return kErrNone;
}

EngineError oneLookup(Object *pObj, const char *pKey, DctResult **ppResults, uint32_t *pCount) {
    (void)pObj;
    *ppResults = nullptr;
    *pCount = 0;
    if (strcmp(pKey, "hello") != 0) return kErrNone;
    *ppResults = new DctResult[1]{{kDctResultPhonetic, "h@lo", 4}};
    *pCount = 1;
    return kErrNone;
}

TEST(DctIface, InterfacesLeadBackToTheObject) {
    OneWordDict d{};
    ASSERT_EQ(ifobj_Init(&d.base), kErrNone);
    BaseInterface base = kInterfaceObjectClass.baseIface;
    base.QueryInterface = oneQuery;
    d.base.pBaseIface = &base;
    d.pLookup = &kLookup;
    d.pSelf = &kSelf;
    Object *pObj = &d.base.base.base;

    void *p = nullptr;
    ASSERT_EQ(d.base.pBaseIface->QueryInterface(pObj, kIidLookup, &p), kErrNone);
    auto lookup = static_cast<const DctLookup *const *>(p);
    EXPECT_EQ(iface_Object(lookup), pObj);
    DctResult *results = nullptr;
    uint32_t count = 0;
    ASSERT_EQ((*lookup)->Lookup(iface_Object(lookup), "hello", &results, &count), kErrNone);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::string(results[0].text, results[0].length), "h@lo");
    EXPECT_EQ((*lookup)->FreeResults(pObj, results), kErrNone);
    ASSERT_EQ((*lookup)->Lookup(pObj, "absent", &results, &count), kErrNone);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ((*lookup)->FreeResults(pObj, nullptr), kErrNone);
    EXPECT_EQ(iface_Object((*lookup)->GetBase(pObj)), pObj);

    ASSERT_EQ(d.base.pBaseIface->QueryInterface(pObj, kIidEdct, &p), kErrNone);
    auto self = static_cast<const EdctSelf *const *>(p);
    EXPECT_EQ((*self)->GetEdctObject(iface_Object(self)), pObj);
    // Ids the class does not have: null with success; the base id is the base's.
    for (uint32_t id : {kIidEdit, kIidPersist, kIidImport, kIidKeyList}) {
        p = reinterpret_cast<void *>(8);
        EXPECT_EQ(d.base.pBaseIface->QueryInterface(pObj, id, &p), kErrNone);
        EXPECT_EQ(p, nullptr) << std::hex << id;
    }
    ASSERT_EQ(d.base.pBaseIface->QueryInterface(pObj, kIidBase, &p), kErrNone);
    EXPECT_EQ(p, &d.base.pBaseIface);
}

}  // namespace
}  // namespace nlex
