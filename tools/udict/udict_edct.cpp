// User-dictionary compiler, editable output: the source's entries added one
// by one to an empty edct of the library, which then saves itself, so that
// the file is exactly what the library writes and reads. The command saves
// straight into the output file through stdio stream callbacks.
#include <cstdio>

#include "lexicon/dctiface.h"
#include "lexicon/edct.h"
#include "udict/udict.h"
#include "udict/udict_internal.h"

namespace udict {

using namespace nlex;

namespace {

// Stream callbacks over a stdio file opened for writing.
uint32_t fileWrite(const void *p, uint32_t elementSize, uint32_t count, void *h) {
    // fwrite returns 0 when either factor is 0; returning count keeps an empty write from looking
    // like a short one.
    if (elementSize == 0 || count == 0) return count;
    return static_cast<uint32_t>(fwrite(p, elementSize, count, static_cast<FILE *>(h)));
}
int32_t fileSeek(void *h, int64_t offset, int32_t origin) {
    // long has 32 bits on some platforms, so offsets above 0x7FFFFFFF are refused before the cast
    // could change them.
    if (origin != 0 || offset < 0 || offset > 0x7FFFFFFF) return 1;
    return fseek(static_cast<FILE *>(h), static_cast<long>(offset), SEEK_SET) == 0 ? 0 : 1;
}
int32_t fileError(void *h) { return ferror(static_cast<FILE *>(h)) != 0 ? 1 : 0; }
int32_t fileFinished(void *h) { return fflush(static_cast<FILE *>(h)) == 0 ? 0 : 1; }

// The edct object, deleted when the guard goes.
struct EdctGuard {
    // Null means there is nothing to delete. The destructor passes the same allocator that
    // writeEdct gives to edct_Create, and the two must stay the same.
    Object *pObj = nullptr;
    ~EdctGuard() {
        if (pObj != nullptr) obj_Delete(detail::mallocAllocator(), pObj);
    }
};

// Asks the object for an interface and follows the returned pointer once more to reach the
// function table. Nothing checks that Table fits id, so the caller must pair them correctly. A
// failed query gives null.
template <class Table>
const Table *edctInterface(Object *pObj, uint32_t id) {
    void *pIface = nullptr;
    if (edct_QueryInterface(pObj, id, &pIface) != kErrNone || pIface == nullptr) return nullptr;
    return *static_cast<const Table *const *>(pIface);
}

}  // namespace

bool writeEdct(const Source &source, const Options &options, const DstreamCallbacks *pCallbacks, void *hStream,
               Report *pReport, std::string *pError) {
    *pReport = Report{};
    if (!detail::checkSource(source, pError)) return false;
    // The copy offers a writable buffer for DctInfo. Being declared before dict, it is destroyed
    // after the dictionary has been deleted.
    std::string language = source.language;
    DctInfo info{language.data(), nullptr, nullptr, 0};
    EdctGuard dict;
    const Allocator *pAlloc = detail::mallocAllocator();
    uint32_t checks = options.checks ? 1 : 0;
    if (edct_Create(pAlloc, pAlloc, &info, nullptr, nullptr, &checks, 0, &dict.pObj) != kErrNone) {
        *pError = "cannot create the dictionary";
        return false;
    }
    const auto *pEdit = edctInterface<DctEdit>(dict.pObj, kIidEdit);
    const auto *pPersist = edctInterface<DctPersist>(dict.pObj, kIidPersist);
    if (pEdit == nullptr || pPersist == nullptr) {
        *pError = "the dictionary has no edit or persist interface";
        return false;
    }
    DctEntrySpec wanted{language.c_str(), nullptr, nullptr};
    for (const Entry &entry : source.entries) {
        // The value travels with its length. The key travels as a C string and arrives whole,
        // because checkSource has refused keys that contain NUL.
        DctResult value{entry.type, entry.value.data(), static_cast<uint32_t>(entry.value.size())};
        if (pEdit->AddEntry(dict.pObj, entry.key.c_str(), &value, &wanted) != kErrNone) {
            *pError = "cannot add the entry of key \"" + entry.key + "\"";
            return false;
        }
    }
    if (pPersist->Save(dict.pObj, pCallbacks, hStream, &checks) != kErrNone) {
        *pError = "cannot save the dictionary";
        return false;
    }
    // The counts as the dictionary itself tells them.
    const auto *pKeyList = edctInterface<DctKeyList>(dict.pObj, kIidKeyList);
    DctSummary *pSummary = nullptr;
    if (pKeyList == nullptr || pKeyList->GetSummary(dict.pObj, &pSummary) != kErrNone || pSummary == nullptr) {
        *pError = "cannot read the dictionary's summary";
        return false;
    }
    // The counts must be copied before FreeSummary gives the summary back.
    pReport->keyCount = pSummary->keyCount;
    pReport->entryCount = pSummary->entryCount;
    pKeyList->FreeSummary(dict.pObj, pSummary);
    return true;
}

namespace detail {

bool saveEdctFile(const std::string &sourcePath, const std::string &text, const std::string &outputPath,
                  const Options &options, Report *pReport, std::string *pError) {
    Source source;
    // Parsing and checking come before fopen, whose mode "wb" empties an existing file, so a
    // faulty source leaves the old output as it was.
    if (!parseSource(text, &source, pError) || !checkSource(source, pError)) {
        *pError = sourcePath + ": " + *pError;
        return false;
    }
    FILE *pFile = fopen(outputPath.c_str(), "wb");
    if (pFile == nullptr) {
        *pError = "cannot write " + outputPath;
        return false;
    }
    DstreamCallbacks cb{};
    cb.pfwrite = fileWrite;
    cb.pfseek = fileSeek;
    cb.pferror = fileError;
    cb.pffinished = fileFinished;
    bool ok = writeEdct(source, options, &cb, pFile, pReport, pError);
    if (!ok) *pError = outputPath + ": " + *pError;
    // fclose runs whether or not the save worked, and its result counts because buffered data may
    // fail only there. The ok test keeps an earlier message from being replaced.
    if (fclose(pFile) != 0 && ok) {
        *pError = "cannot write " + outputPath;
        ok = false;
    }
    return ok;
}

}  // namespace detail
}  // namespace udict
