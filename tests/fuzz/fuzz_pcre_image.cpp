// Fuzz target: stored regular-expression images and the matching wrapper.
//
// Input: a flags byte, a subject length byte, the subject, then either a
// compiled image (flags bit 0 clear) or pattern text (bit 0 set). An image
// runs only when pcrewrap_PatternSize accepts it, as every user of images
// from language data does: the size check is the contract that keeps damaged
// images out of the matcher. It then runs in place, and once more turned to
// the other byte order. Pattern text is compiled by the wrapper and its image
// run the same way, which drives the wrapper's frame bound and callouts on
// arbitrary patterns. All of it runs once more with one allocation failing.
//
// A size check that cannot tell a damaged image from a sound one would let
// every damaged image into the matcher, which trusts the compiled code. The
// target therefore first damages one code byte of an image it compiled: when
// pcrewrap_PatternSize still accepts that, stored images get only the size
// check and the byte-order turn, and only images compiled here are run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "runtime/pcrewrap.h"

namespace {

using namespace nlex;

constexpr uint16_t kMaxBlocks = 10;
constexpr uint16_t kFramesPerBlock = 50;
// The library's own match limit, so that a pattern that backtracks without
// end costs an input milliseconds, not seconds.
constexpr uint32_t kMatchLimit = 200000;

int callout(const PcreCallout *pCallout) {
    // Go on, backtrack here, or end the match, by the callout's number.
    switch (pCallout->calloutNumber % 3) {
        case 0: return 0;
        case 1: return 1;
        default: return -1;
    }
}

int options(uint8_t flags) {
    int o = 0;
    if (flags & 0x02) o |= kPcreCaseless;
    if (flags & 0x04) o |= kPcreMultiline;
    if (flags & 0x08) o |= kPcreDotAll;
    if (flags & 0x10) o |= kPcreAnchored;
    return o;
}

void run(HandlePair hWrapper, const std::vector<uint8_t> &image, const std::string &subject, uint8_t flags) {
    uint32_t size = 0;
    if (pcrewrap_PatternSize(image.data(), static_cast<uint32_t>(image.size()), &size) != 0) return;
    if (size == 0 || size > image.size()) std::abort();
    int offsets[30];
    const int start = subject.empty() ? 0 : (flags >> 5) % static_cast<int>(subject.size() + 1);
    PcreExtra extra{kPcreExtraCalloutData | kPcreExtraMatchLimit, kMatchLimit, 0, nullptr, nullptr};
    pcrewrap_Match(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &extra, subject.data(),
                   static_cast<int>(subject.size()), start, options(flags) & kPcreAnchored, offsets, 30, &callout);
    extra.flags = kPcreExtraMatchLimit;
    int found[30];
    const int plain = pcrewrap_Exec(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &extra,
                                    subject.data(), static_cast<int>(subject.size()), 0, 0, found, 30);

    // A non-empty anchored match begins with a byte of the start set.
    PcreStartBytes set{};
    if (pcrewrap_StartBytes(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &set) == 0) {
        const int anchored = pcrewrap_Exec(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &extra,
                                           subject.data(), static_cast<int>(subject.size()), start, kPcreAnchored,
                                           offsets, 30);
        if (anchored > 0 && offsets[1] > offsets[0] &&
            !pcrewrap_MayStart(set, static_cast<uint8_t>(subject[static_cast<size_t>(start)])))
            std::abort();
    }
    // A study changes where a search looks, never what it finds.
    PcreStudy *pStudy = nullptr;
    if (pcrewrap_Study(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &pStudy) == 0) {
        extra.flags = kPcreExtraMatchLimit | kPcreExtraStudyData;
        extra.pStudy = pStudy;
        int studied[30];
        const int result = pcrewrap_Exec(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &extra,
                                         subject.data(), static_cast<int>(subject.size()), 0, 0, studied, 30);
        if ((plain >= 0 || plain == kPcreErrorNoMatch) && (result >= 0 || result == kPcreErrorNoMatch) &&
            (result != plain || (plain > 0 && (studied[0] != found[0] || studied[1] != found[1]))))
            std::abort();
        pcrewrap_FreeStudy(pStudy);
    }
}

// Whether pcrewrap_PatternSize refuses an image with one damaged code byte.
bool sizeCheckSeesDamage(HandlePair hWrapper) {
    void *pImage = nullptr;
    uint32_t size = 0;
    const char *pError = nullptr;
    int errorOffset = 0;
    if (pcrewrap_Compile(hWrapper, "a(b|c)*d", 0, &pImage, &size, &pError, &errorOffset) != 0) std::abort();
    std::vector<uint8_t> image(static_cast<const uint8_t *>(pImage), static_cast<const uint8_t *>(pImage) + size);
    pcrewrap_FreePattern(hWrapper, pImage);
    if (image.size() <= kPcreImageHeaderSize) std::abort();
    image[kPcreImageHeaderSize] ^= 0x5A;
    uint32_t checked = 0;
    const bool refused = pcrewrap_PatternSize(image.data(), static_cast<uint32_t>(image.size()), &checked) != 0;
    if (!refused)
        std::fprintf(stderr, "fuzz_pcre_image: the size check accepts damaged code; stored images are not run\n");
    return refused;
}

void runBothOrders(HandlePair hWrapper, const std::vector<uint8_t> &image, const std::string &subject, uint8_t flags,
                   bool execute) {
    uint32_t size = 0;
    if (!execute) {
        pcrewrap_PatternSize(image.data(), static_cast<uint32_t>(image.size()), &size);
    } else {
        run(hWrapper, image, subject, flags);
    }
    std::vector<uint8_t> swapped = image;
    if (pcrewrap_SwapByteOrder(swapped.data(), static_cast<uint32_t>(swapped.size())) == 0) {
        if (!execute) {
            pcrewrap_PatternSize(swapped.data(), static_cast<uint32_t>(swapped.size()), &size);
        } else {
            run(hWrapper, swapped, subject, flags);
        }
    }
}

// One run over the input.
void runInput(fuzz::FuzzSession &session, const uint8_t *pData, size_t size) {
    fuzz::InputReader in(pData, size);
    const uint8_t flags = in.byte();
    const std::string subject = in.bytes(in.byte());
    const std::vector<uint8_t> rest = in.rest();

    const HandlePair h = session.hContext();
    HandlePair hWrapper{};
    if (pcrewrap_ObjOpen(h.pObj, h.tag, &hWrapper) != 0) return;
    if (pcrewrap_Init(hWrapper, kMaxBlocks, kFramesPerBlock) == 0) {
        static const bool kRunStored = sizeCheckSeesDamage(hWrapper);
        if ((flags & 1) == 0) {
            runBothOrders(hWrapper, rest, subject, flags, kRunStored);
        } else {
            const std::string pattern(rest.begin(), rest.end());
            void *pImage = nullptr;
            uint32_t imageSize = 0;
            const char *pError = nullptr;
            int errorOffset = 0;
            if (pcrewrap_Compile(hWrapper, pattern.c_str(), options(flags), &pImage, &imageSize, &pError,
                                 &errorOffset) == 0) {
                const auto *pBytes = static_cast<const uint8_t *>(pImage);
                runBothOrders(hWrapper, std::vector<uint8_t>(pBytes, pBytes + imageSize), subject, flags, true);
                pcrewrap_FreePattern(hWrapper, pImage);
            }
        }
        pcrewrap_DeInit(hWrapper);
    }
    pcrewrap_ObjClose(hWrapper);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    fuzz::FuzzSession session;
    fuzz::withFailure(pData, size, [&](bool) { runInput(session, pData, size); });
    return 0;
}
