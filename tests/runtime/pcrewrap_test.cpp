// The regular-expression wrapper: pool set-up and its bounds, the frame bound
// of a match at its exact limit (also on a thread with a 1 MB stack),
// callouts, stored images in either byte order, damaged headers and bodies,
// the library's memory and the failure mapping.
#include "runtime/pcrewrap.h"

#include <pthread.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pcrec/pcrec.h"
#include "runtime/crc32.h"
#include "support/test_host.h"

namespace nlex {
namespace {

using test::HostTest;

// A log sink that keeps the error reports.
struct Report {
    // The strings are copied out of the arguments, so a report can be compared after the logging
    // call has returned.
    std::string tag;
    uint32_t id;
    std::vector<std::pair<std::string, std::string>> pairs;
};

// The log calls back through iface with the instance pointer it was given, which SetUp sets to
// this object. The lambda captures nothing and so converts to the plain function pointer that the
// interface holds.
struct Capture {
    std::vector<Report> reports;
    LogDeviceInterface iface{};

    Capture() {
        iface.pfError = [](void *pInstance, const char *pTag, uint32_t id, uint32_t count, const char *const *pKeys,
                           const char *const *pValues) -> ResultCode {
            Report r{pTag, id, {}};
            for (uint32_t i = 0; i < count; i++) r.pairs.emplace_back(pKeys[i], pValues[i]);
            static_cast<Capture *>(pInstance)->reports.push_back(r);
            return kOk;
        };
    }
    // The message numbers in the order of their arrival. Most tests compare this list alone; those
    // about the texts look at reports.
    std::vector<uint32_t> ids() const {
        std::vector<uint32_t> v;
        for (const Report &r : reports) v.push_back(r.id);
        return v;
    }
};

using Ids = std::vector<uint32_t>;

class PcreWrapTest : public HostTest {
protected:
    // Each step needs the one before: the logger uses the heap, the context takes both, and the
    // wrapper is opened on the context. The log listener is set before the wrapper exists, so
    // failures of its open are captured too. The frame pool is not set up here; tests that match
    // call pcrewrap_Init themselves.
    void SetUp() override {
        ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk);
        logger.pHeap = heap;
        logger.maxLevel = 1;
        ASSERT_EQ(log_SetListener(&logger, &capture, &capture.iface), kOk);
        ASSERT_EQ(ctx_Create(heap, nullptr, nullptr, &logger, &hContext), kOk);
        ASSERT_EQ(pcrewrap_ObjOpen(hContext.pObj, hContext.tag, &hWrapper), kOk);
    }
    // Takes things down in the reverse order of SetUp. The wrapper goes first because its memory
    // comes from the heap that is closed last.
    void TearDown() override {
        if (hWrapper.pObj != nullptr) {
            EXPECT_EQ(pcrewrap_ObjClose(hWrapper), kOk);
        }
        ctx_Destroy(hContext.pObj, hContext.tag);
        heap_Close(heap);
        HostTest::TearDown();
    }
    // The frame functions and the pool counters work on the object itself and not on the tagged
    // handle, so the pool tests need the bare pointer.
    PcreWrapper *wrapper() { return static_cast<PcreWrapper *>(hWrapper.pObj); }

    // A pattern that does not compile is reported with its error text. The test then goes on with
    // whatever image came back, since the check is not fatal.
    static std::vector<uint8_t> compiled(const std::string &pattern, int options = 0,
                                         pcrec::ByteOrder order = pcrec::ByteOrder::Host) {
        pcrec::Compiled c = pcrec::compile(pattern, options, order);
        EXPECT_TRUE(c.ok) << pattern << ": " << c.error;
        return c.image;
    }
    // Runs one match through the general entry, with pData passed on to the callout. Without a
    // vector it supplies one of 30 ints, which the library uses as 10 pairs plus work space. A
    // test that wants the library to see no vector at all has to call pcrewrap_Exec itself.
    int match(const std::vector<uint8_t> &image, const std::string &subject, int *pOffsets = nullptr,
              int count = 0, PcreCalloutFn callout = nullptr, void *pData = nullptr, int options = 0) {
        PcreExtra extra{kPcreExtraCalloutData, 0, 0, pData, nullptr};
        int local[30];
        if (pOffsets == nullptr) {
            pOffsets = local;
            count = 30;
        }
        return pcrewrap_Match(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &extra, subject.data(),
                              static_cast<int>(subject.size()), 0, options, pOffsets, count, callout);
    }

    Heap *heap = nullptr;
    Logger logger{};
    Capture capture;
    HandlePair hContext{};
    HandlePair hWrapper{};
};

TEST_F(PcreWrapTest, OpenAndSetUpArguments) {
    EXPECT_EQ(pcrewrap_ObjOpen(hContext.pObj, hContext.tag, nullptr), 0x8A502007u);
    // Filled with values that are no handle, so the null and the 0 below show that a failing open
    // clears both parts.
    HandlePair h{reinterpret_cast<void *>(8), 9};
    // The first request fails, so nothing of the wrapper exists. The failure is answered as out of
    // memory and logged as message 1000.
    host.failNth(1);
    EXPECT_EQ(pcrewrap_ObjOpen(hContext.pObj, hContext.tag, &h), 0x8A50200Au);
    EXPECT_EQ(h.pObj, nullptr);
    EXPECT_EQ(h.tag, 0u);
    EXPECT_EQ(capture.ids(), (Ids{1000}));
    EXPECT_EQ(hWrapper.tag, kTagPcreWrapper);

    // Frames per block 0 or above 255 would overflow the tag stack; fewer
    // than two blocks leave no room to grow.
    struct Case {
        uint16_t maxBlocks, framesPerBlock;
        ResultCode rc;
    };
    // The refused pairs come first, then the smallest and largest accepted ones: 2 blocks of 1
    // frame and 255 frames a block.
    const Case cases[] = {{10, 0, 0x8A502007u}, {10, 256, 0x8A502007u}, {1, 10, 0x8A502007u},
                          {0, 10, 0x8A502007u}, {2, 1, kOk},           {10, 255, kOk}};
    for (const Case &c : cases) {
        EXPECT_EQ(pcrewrap_Init(hWrapper, c.maxBlocks, c.framesPerBlock), c.rc) << c.maxBlocks << "," << c.framesPerBlock;
    }
    EXPECT_EQ(wrapper()->blocks, 1u);  // a second Init replaced the first pool
    EXPECT_EQ(wrapper()->frameSize, kPcreFrameSize);

    // The right object with a wrong tag. The three calls that return a ResultCode refuse it with
    // the same code, while Exec answers in the library's range of negative numbers because its
    // result doubles as the match count.
    HandlePair bad{hWrapper.pObj, 1};
    EXPECT_EQ(pcrewrap_Init(bad, 10, 10), 0x81706008u);
    EXPECT_EQ(pcrewrap_DeInit(bad), 0x81706008u);
    EXPECT_EQ(pcrewrap_ObjClose(bad), 0x81706008u);
    EXPECT_EQ(pcrewrap_Exec(bad, nullptr, 0, nullptr, "a", 1, 0, 0, nullptr, 0), kPcreErrorInvalidWrapper);
    // ObjClose without DeInit releases the pool (the fixture checks no block
    // is left).
}

TEST_F(PcreWrapTest, SetUpFailsCleanlyAtEveryAllocation) {
    // Round k lets the k-th request fail. Each failing round must leave nothing behind, so the
    // next one starts from the same state.
    for (long k = 1;; k++) {
        long before = host.outstanding();
        capture.reports.clear();
        host.failNth(k);
        ResultCode rc = pcrewrap_Init(hWrapper, 10, 50);
        host.resetCounts();
        if (rc_Ok(rc)) {
            // Success at 5 means that set-up makes four requests and the fifth failure was not
            // reached. A new allocation in Init changes this number.
            EXPECT_EQ(k, 5);  // table, block record, frames, tags
            break;
        }
        EXPECT_EQ(rc, 0x8A50200Au);
        EXPECT_EQ(capture.ids(), (Ids{1000}));
        // A pool that was built halfway is taken back completely; the object must not count a
        // block it does not have.
        EXPECT_EQ(wrapper()->blocks, 0u);
        EXPECT_EQ(host.outstanding(), before);
    }
    // A successful set-up can be undone without closing the wrapper, and the block count returns
    // to 0.
    EXPECT_EQ(pcrewrap_DeInit(hWrapper), kOk);
    EXPECT_EQ(wrapper()->blocks, 0u);
}

TEST_F(PcreWrapTest, FramePoolBounds) {
    void *frame = nullptr;
    uint8_t tag = 0;
    // Without a pool, push fails with message 1001 and pop answers 0 with message 1003, so the log
    // tells this apart from a full or an empty pool.
    EXPECT_EQ(pcrewrap_FramePush(wrapper(), 1, &frame), 0x8A502000u);
    EXPECT_EQ(pcrewrap_FramePop(wrapper(), &tag), 0);
    pcrewrap_FramesReset(wrapper());  // never set up: untouched
    EXPECT_EQ(capture.ids(), (Ids{1001, 1003}));
    capture.reports.clear();

    // Of 3 blocks, 2 can be used: the limit is (3 - 1) x 2 = 4 frames.
    ASSERT_EQ(pcrewrap_Init(hWrapper, 3, 2), kOk);
    std::vector<uint8_t *> frames;
    for (uint8_t t = 1; t <= 4; t++) {
        ASSERT_EQ(pcrewrap_FramePush(wrapper(), t, &frame), kOk) << int(t);
        // Fills each frame to its last byte. A frame smaller than kPcreFrameSize would let this
        // run into its neighbour or past the block.
        memset(frame, t, kPcreFrameSize);  // the whole frame is ours
        frames.push_back(static_cast<uint8_t *>(frame));
    }
    // Set-up made the first block; the third push added the second.
    EXPECT_EQ(wrapper()->blocks, 2u);
    EXPECT_EQ(frames[1] - frames[0], kPcreFrameSize);
    // The fifth frame would need a third block, which the limit does not allow. The push fails
    // with message 1002 and the four frames stay in use.
    EXPECT_EQ(pcrewrap_FramePush(wrapper(), 5, &frame), 0x8A502000u);
    ASSERT_EQ(capture.reports.size(), 1u);
    EXPECT_EQ(capture.reports[0].id, 1002u);
    EXPECT_EQ(capture.reports[0].tag, "PCRE");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The second key begins with a blank. It is part of the message text and has to match exactly.
    EXPECT_EQ(capture.reports[0].pairs, (Pairs{{"maxBlocks", "3"}, {" numFramesInBlock", "2"}}));

    // Back into block 0, then forward again into the block that exists.
    for (uint8_t t = 4; t >= 2; t--) {
        ASSERT_EQ(pcrewrap_FramePop(wrapper(), &tag), 1);
        EXPECT_EQ(tag, t);
    }
    // Three pops leave one frame, which lies in block 0. The second block is still allocated but
    // is no longer the current one.
    EXPECT_EQ(wrapper()->current, 0u);
    ASSERT_EQ(pcrewrap_FramePush(wrapper(), 7, &frame), kOk);
    ASSERT_EQ(pcrewrap_FramePush(wrapper(), 8, &frame), kOk);
    // 7 takes the second place of block 0 and 8 the first place of block 1. The address equals
    // that of the third frame pushed earlier, so the existing block was used again and not
    // replaced.
    EXPECT_EQ(frame, frames[2]);
    for (uint8_t t : {8, 7, 1}) {
        ASSERT_EQ(pcrewrap_FramePop(wrapper(), &tag), 1);
        EXPECT_EQ(tag, t);
    }
    capture.reports.clear();
    // A pool that exists but is empty gives message 1004, unlike the 1003 of a wrapper without a
    // pool.
    EXPECT_EQ(pcrewrap_FramePop(wrapper(), &tag), 0);
    EXPECT_EQ(capture.ids(), (Ids{1004}));

    pcrewrap_FramesReset(wrapper());
    // The reset gives back the grown block and keeps the first. The table entry becomes null, so
    // the next growth allocates again.
    EXPECT_EQ(wrapper()->blocks, 1u);
    EXPECT_EQ(wrapper()->ppBlocks[1], nullptr);
}

TEST_F(PcreWrapTest, FrameBoundAtItsExactLimit) {
    // "(?:a)*b" nests one frame per repeat: a run of n letters needs n + 2.
    const std::vector<uint8_t> image = compiled("(?:a)*b");
    // The run length is the bound less 2: one frame per letter and two for the rest of the
    // expression.
    struct Case {
        uint16_t maxBlocks, framesPerBlock;
        int longest;  // the longest run that still matches
    };
    // The usable frames are (maxBlocks - 1) x framesPerBlock: 2 x 2 = 4, 9 x 10 = 90 and 1 x 7 =
    // 7. The last row would give 254 x 255 = 64770, and kPcreMaxFrames takes over as the lower
    // bound.
    const Case cases[] = {
        {3, 2, 2},        // 4 frames
        {10, 10, 88},     // 90 frames
        {2, 7, 5},        // one block: 7 frames
        {255, 255, static_cast<int>(kPcreMaxFrames) - 2},  // the pool allows more: the stack cap holds
    };
    for (const Case &c : cases) {
        ASSERT_EQ(pcrewrap_Init(hWrapper, c.maxBlocks, c.framesPerBlock), kOk);
        capture.reports.clear();
        EXPECT_EQ(match(image, std::string(c.longest, 'a') + "b"), 1) << c.maxBlocks << "," << c.framesPerBlock;
        EXPECT_TRUE(capture.reports.empty());
        // One letter more needs one frame more than allowed. The match ends with the library's
        // out-of-memory code and message 1002, whether the pool or the stack cap was the bound.
        EXPECT_EQ(match(image, std::string(c.longest + 1, 'a') + "b"), kPcreErrorNoMemory)
            << c.maxBlocks << "," << c.framesPerBlock;
        EXPECT_EQ(capture.ids(), (Ids{1002}));
        EXPECT_EQ(pcrewrap_MapError(kPcreErrorNoMemory), 0x8A50200Au);
        // The wrapper stays usable.
        EXPECT_EQ(match(image, "ab"), 1);
    }
}

TEST_F(PcreWrapTest, MatchesPastTheFirstBlockAndTheBoundLeaveNothingAfterTakeDown) {
    // A second wrapper taken down as its owners do: DeInit, then ObjClose.
    const long before = host.outstanding();
    HandlePair h{};
    ASSERT_EQ(pcrewrap_ObjOpen(hContext.pObj, hContext.tag, &h), kOk);
    ASSERT_EQ(pcrewrap_Init(h, 4, 3), kOk);  // 9 frames at most, 3 a block
    // The level after set-up, to which the count must return after each match, successful or not.
    const long setUp = host.outstanding();
    const std::vector<uint8_t> image = compiled("(?:a)*b");
    int offsets[30];
    // Uses the second wrapper and not the fixture's, so that the counts before and after cover one
    // whole life of a wrapper.
    auto run = [&](int letters) {
        const std::string subject = std::string(letters, 'a') + "b";
        return pcrewrap_Exec(h, image.data(), static_cast<uint32_t>(image.size()), nullptr, subject.data(),
                             static_cast<int>(subject.size()), 0, 0, offsets, 30);
    };
    // With 3 frames a block, 7 frames reach into a third block. The blocks that the match added
    // must be gone when it returns.
    EXPECT_EQ(run(5), 1);                   // 7 frames: past block 0
    EXPECT_EQ(host.outstanding(), setUp);   // nothing of the match stays
    EXPECT_EQ(run(8), kPcreErrorNoMemory);  // 10 frames: past the bound
    EXPECT_EQ(host.outstanding(), setUp);
    // The match that fitted logged nothing; the single message comes from the one past the bound.
    EXPECT_EQ(capture.ids(), (Ids{1002}));
    EXPECT_EQ(pcrewrap_DeInit(h), kOk);
    EXPECT_EQ(pcrewrap_ObjClose(h), kOk);
    EXPECT_EQ(host.outstanding(), before);
}

// Runs `body` on a new thread with a stack of `stackSize` bytes and waits
// for it.
template <typename Body>
void runOnThread(size_t stackSize, Body body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // A fatal check leaves this helper but not the test that called it. The caller therefore has
    // to notice for itself that the body did not run.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stackSize), 0);
    pthread_t thread;
    // The lambda captures nothing, because pthread_create wants a plain function pointer; the body
    // travels as the argument instead.
    auto start = [](void *pBody) -> void * {
        (*static_cast<Body *>(pBody))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, start, &body), 0);
    pthread_attr_destroy(&attr);
    // The body is a local of this function and the thread uses it by address, so the function must
    // not return before the thread has ended.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// The lowest stack address a callout ran at.
int lowestStackCallout(const PcreCallout *c) {
    // Being volatile keeps the variable in memory, so its address is a true position on the stack
    // at the present depth.
    volatile char here = 0;
    auto *pLowest = static_cast<uintptr_t *>(c->pCalloutData);
    auto address = reinterpret_cast<uintptr_t>(&here);
    // The stack grows downwards on the platforms served here, so the smallest address seen marks
    // the deepest level.
    if (address < *pLowest) *pLowest = address;
    return 0;
}

TEST_F(PcreWrapTest, DeepestAllowedMatchFitsAOneMegabyteStack) {
    // The pool would allow 254 x 255 frames: the stack cap is the bound.
    ASSERT_EQ(pcrewrap_Init(hWrapper, 255, 255), kOk);
    const std::vector<uint8_t> plain = compiled("(?:a)*b");
    // The same expression with a callout inside the repeat, so that the stack position is sampled
    // on each level. The callout is expected to cost no frame: both patterns get the same limit
    // below.
    const std::vector<uint8_t> probed = compiled("(?:a(?C1))*b");
    const int deepest = static_cast<int>(kPcreMaxFrames) - 2;
    constexpr size_t kStack = 1 << 20;
    uintptr_t top = 0;
    // Starts at the highest value, so the first callout lowers it whatever its address is.
    uintptr_t lowest = UINTPTR_MAX;
    runOnThread(kStack, [&] {
        volatile char here = 0;
        // Measured at the start of the body. What the thread used before this point is not part of
        // the difference.
        top = reinterpret_cast<uintptr_t>(&here);
        EXPECT_EQ(match(plain, std::string(deepest, 'a') + "b"), 1);
        EXPECT_EQ(match(plain, std::string(deepest + 1, 'a') + "b"), kPcreErrorNoMemory);
        EXPECT_EQ(match(probed, std::string(deepest, 'a') + "b", nullptr, 0, lowestStackCallout, &lowest), 1);
        // Run without a callout function, so this failing match adds no sample to lowest.
        EXPECT_EQ(match(probed, std::string(deepest + 1, 'a') + "b"), kPcreErrorNoMemory);
    });
    EXPECT_EQ(capture.ids(), (Ids{1002, 1002}));
    // The library recurses on the stack (about 500 bytes a level, in either
    // build: it is not instrumented); the deepest match must leave at least
    // a quarter of the stack to the host and the pipeline below it.
    ASSERT_LT(lowest, top);
    // Three quarters of the 1048576 bytes are 786432. A larger frame in the library or a higher
    // kPcreMaxFrames can break this check.
    EXPECT_LT(top - lowest, kStack * 3 / 4) << "stack used at the deepest level";
}

TEST_F(PcreWrapTest, CallersLimitsOnlyLowerTheBound) {
    // The pool's own bound is (10 - 1) x 10 = 90 frames, far above the 3 and below the 1000 asked
    // for in the next steps.
    ASSERT_EQ(pcrewrap_Init(hWrapper, 10, 10), kOk);
    const std::vector<uint8_t> image = compiled("(?:a)*b");
    int offsets[30];
    auto run = [&](const PcreExtra &extra, const std::string &subject) {
        return pcrewrap_Exec(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &extra, subject.data(),
                             static_cast<int>(subject.size()), 0, 0, offsets, 30);
    };
    // A caller's limit of 3 frames: "ab" needs 1 + 2 = 3 and passes, while "aab" needs 4.
    const PcreExtra lower{kPcreExtraMatchLimitRecursion, 0, 3, nullptr, nullptr};
    EXPECT_EQ(run(lower, "ab"), 1);  // 3 frames
    // Passing the caller's limit looks the same as an exhausted pool, so a caller sees one code
    // for both.
    EXPECT_EQ(run(lower, "aab"), kPcreErrorNoMemory);
    const PcreExtra higher{kPcreExtraMatchLimitRecursion, 0, 1000, nullptr, nullptr};
    // 89 letters need 91 frames, one above the pool's 90. The caller's 1000 does not raise that.
    EXPECT_EQ(run(higher, std::string(89, 'a') + "b"), kPcreErrorNoMemory);  // still 90 frames at most
    // This field limits the number of internal match calls and not their depth. The library's own
    // code -8 comes back unchanged and is mapped to a different result from that of the frame
    // bound.
    const PcreExtra calls{kPcreExtraMatchLimit, 1, 0, nullptr, nullptr};
    EXPECT_EQ(run(calls, "aab"), -8);
    EXPECT_EQ(pcrewrap_MapError(-8), 0x8A503E60u);
}

TEST_F(PcreWrapTest, MatchWithoutSetUpFails) {
    const std::vector<uint8_t> image = compiled("a");
    // The image is sound, but without a pool the first frame cannot be had. The match ends as out
    // of memory, and message 1001 names the cause.
    EXPECT_EQ(match(image, "a"), kPcreErrorNoMemory);
    EXPECT_EQ(capture.ids(), (Ids{1001}));
}

// Header fields written in the image's own byte order.
void put32(std::vector<uint8_t> &v, bool foreign, size_t at, uint32_t x) {
    // Swapping first puts the value into the order that the rest of a foreign image uses.
    // Otherwise the wrapper would read another number and a test would hit the wrong check.
    if (foreign) x = __builtin_bswap32(x);
    memcpy(v.data() + at, &x, 4);
}
// The two-byte form of put32. Both copy with memcpy, so the offset need not be aligned.
void put16(std::vector<uint8_t> &v, bool foreign, size_t at, uint16_t x) {
    if (foreign) x = __builtin_bswap16(x);
    memcpy(v.data() + at, &x, 2);
}

// The callout of the tests: records (start, position) of every call and
// refuses positions beyond a limit.
struct CalloutLog {
    std::vector<std::pair<int, int>> calls;
    // So high that no test subject reaches it, which lets the default log accept all positions. A
    // value of -1 refuses all of them, position 0 included.
    int refuseBeyond = 1 << 30;
    // A positive answer rejects this candidate and lets the match look for another; a negative one
    // ends the whole match.
    int answer = 1;  // the answer when refusing
};

// The call is recorded before the answer is chosen, so refused positions are in the list too.
int recordingCallout(const PcreCallout *c) {
    auto *log = static_cast<CalloutLog *>(c->pCalloutData);
    log->calls.emplace_back(c->startMatch, c->currentPosition);
    return c->currentPosition > log->refuseBeyond ? log->answer : 0;
}

TEST_F(PcreWrapTest, RefusingCalloutsMakeTheMatchBacktrack) {
    ASSERT_EQ(pcrewrap_Init(hWrapper, 10, 10), kOk);
    const std::vector<uint8_t> image = compiled("a*(?C1)");
    CalloutLog seen;
    seen.refuseBeyond = 2;
    int offsets[30];
    // The repeat first takes all four letters. The callout refuses the ends 4 and 3 and accepts 2,
    // so the match is 0 to 2.
    ASSERT_EQ(match(image, "aaaa", offsets, 30, recordingCallout, &seen), 1);
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[1], 2);
    using Calls = std::vector<std::pair<int, int>>;
    EXPECT_EQ(seen.calls, (Calls{{0, 4}, {0, 3}, {0, 2}}));

    // A callout that refuses every candidate sees each way the expression
    // can end, at every start, and the match answers no match.
    const std::vector<uint8_t> plus = compiled("a+(?C1)");
    CalloutLog all;
    all.refuseBeyond = -1;
    // From start 0 the repeat can end at 2 and at 1, from start 1 at 2 alone, and at start 2 there
    // is no letter left. That makes three calls before the match gives up.
    EXPECT_EQ(match(plus, "aa", nullptr, 0, recordingCallout, &all), kPcreErrorNoMatch);
    EXPECT_EQ(all.calls, (Calls{{0, 2}, {0, 1}, {1, 2}}));

    // A negative answer ends the match with it.
    CalloutLog stop;
    stop.refuseBeyond = -1;
    stop.answer = kPcreErrorCallout;
    // The negative answer comes back as the result of the match, and the second candidate is not
    // tried.
    EXPECT_EQ(match(plus, "aa", nullptr, 0, recordingCallout, &stop), kPcreErrorCallout);
    EXPECT_EQ(stop.calls.size(), 1u);

    // Without a callout function the callouts pass.
    EXPECT_EQ(match(image, "aaaa", offsets, 30), 1);
    EXPECT_EQ(offsets[1], 4);
}

TEST_F(PcreWrapTest, ByteSwappedAndUnalignedImagesRun) {
    ASSERT_EQ(pcrewrap_Init(hWrapper, 10, 10), kOk);
    const bool little = std::endian::native == std::endian::little;
    const pcrec::ByteOrder foreignOrder = little ? pcrec::ByteOrder::Big : pcrec::ByteOrder::Little;
    // The pattern has a group and a callout, so the foreign image must be turned correctly beyond
    // its header for the match and the recorded calls to come out right.
    const std::vector<uint8_t> native = compiled("x(b+)(?C1)c", 0);
    const std::vector<uint8_t> foreign = compiled("x(b+)(?C1)c", 0, foreignOrder);
    // Turning the byte order changes the bytes and not the length, and turning it again gives the
    // native image byte for byte.
    ASSERT_EQ(native.size(), foreign.size());
    EXPECT_NE(native, foreign);
    EXPECT_EQ(pcrec::swapped(foreign), native);
    uint32_t size = 0;
    EXPECT_EQ(pcrewrap_PatternSize(foreign.data(), static_cast<uint32_t>(foreign.size()), &size), kOk);
    EXPECT_EQ(size, native.size());

    // Kept to compare after the match, since a foreign image has to be turned somewhere before it
    // can run.
    const std::vector<uint8_t> before = foreign;
    CalloutLog seen;
    int offsets[30];
    // In "axbbc" the whole match covers 1 to 5 and the group 2 to 4. The result 2 counts the whole
    // match as the first pair.
    ASSERT_EQ(match(foreign, "axbbc", offsets, 30, recordingCallout, &seen), 2);
    EXPECT_EQ(offsets[0], 1);
    EXPECT_EQ(offsets[1], 5);
    EXPECT_EQ(offsets[2], 2);
    EXPECT_EQ(offsets[3], 4);
    EXPECT_FALSE(seen.calls.empty());
    EXPECT_EQ(foreign, before);  // the data is never written

    // An image at an odd address runs from a copy.
    std::vector<uint8_t> shifted(native.size() + 1);
    memcpy(shifted.data() + 1, native.data(), native.size());
    EXPECT_EQ(pcrewrap_Exec(hWrapper, shifted.data() + 1, static_cast<uint32_t>(native.size()), nullptr, "xbc", 3, 0,
                            0, offsets, 30),
              2);

    // The copy's allocation failing is out of memory.
    capture.reports.clear();
    // A foreign image needs a turned copy to run from, and that copy is the first request the
    // match makes.
    host.failNth(1);
    EXPECT_EQ(match(foreign, "axbbc"), kPcreErrorNoMemory);
    EXPECT_EQ(capture.ids(), (Ids{1000}));
}

TEST_F(PcreWrapTest, StartBytesOfAPattern) {
    // Which bytes a non-empty match can begin with; an empty list means any.
    struct Case {
        const char *pattern;
        int options;
        std::string in;   // bytes the set must hold
        std::string out;  // bytes it must not hold (empty: the set is all bytes)
    };
    // The set may hold more bytes than can really start a match but must not miss one. A missing
    // byte would make a search skip a true match, while an extra one costs just an attempt.
    const Case cases[] = {
        {"abc", 0, "aA", "bx.0"},            // a first character, both cases kept
        {"(?i)abc", 0, "aA", "b"},           // caseless first character
        {"Abc", kPcreCaseless, "aA", "b"},
        {"[0-9]+x", 0, "059", "ax "},        // a class: the study map
        {"(?:ab|cd|\\.)e", 0, "c.a", "bdx"},
        {"(?C1)abc(?C2)", 0, "aA", "b"},     // a leading callout does not hide the letter
        {"(?=\\d)\\w+", 0, "7", "a"},       // a lookahead narrows the map
        {"\\bfoo", 0, "fF", "o"},
        {"x*(?C)", 0, "", ""},               // may match empty: any byte
        {"^abc", kPcreMultiline, "", ""},    // a line start
        {".b", 0, "", ""},
        {"\\x{e9}t", 0, "\xe9", "e"},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> image = compiled(c.pattern, c.options);
        PcreStartBytes set{};
        // No pool was set up in this test: the start bytes come from the image alone, without
        // running a match.
        ASSERT_EQ(pcrewrap_StartBytes(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &set), kOk)
            << c.pattern;
        // The cast matters for bytes such as 0xE9: where char is signed it would be negative, and
        // the test would not name the byte it means.
        for (char b : c.in) EXPECT_TRUE(pcrewrap_MayStart(set, static_cast<uint8_t>(b))) << c.pattern << " " << b;
        for (char b : c.out) EXPECT_FALSE(pcrewrap_MayStart(set, static_cast<uint8_t>(b))) << c.pattern << " " << b;
        if (c.out.empty()) {
            // An empty out string marks a row whose set must hold all 256 values.
            for (int b = 0; b < 256; ++b) EXPECT_TRUE(pcrewrap_MayStart(set, static_cast<uint8_t>(b))) << c.pattern;
        }
    }

    // A byte-swapped image gives the same set; a damaged one all bytes.
    const bool little = std::endian::native == std::endian::little;
    const std::vector<uint8_t> foreign =
        compiled("[xy]z", 0, little ? pcrec::ByteOrder::Big : pcrec::ByteOrder::Little);
    PcreStartBytes set{};
    ASSERT_EQ(pcrewrap_StartBytes(hWrapper, foreign.data(), static_cast<uint32_t>(foreign.size()), &set), kOk);
    // The first character of the pattern is in the set and the second is not, as for an image in
    // host order.
    EXPECT_TRUE(pcrewrap_MayStart(set, 'y'));
    EXPECT_FALSE(pcrewrap_MayStart(set, 'z'));
    std::vector<uint8_t> damaged = foreign;
    // Changes a byte of the magic number, so the header check fails.
    damaged[0] ^= 0xFF;
    EXPECT_EQ(pcrewrap_StartBytes(hWrapper, damaged.data(), static_cast<uint32_t>(damaged.size()), &set),
              kPcreBadImage);
    // The byte z was outside the set a moment ago. For a refused image the set is filled
    // completely, so a caller that ignores the result still skips no position.
    EXPECT_TRUE(pcrewrap_MayStart(set, 'z'));
    EXPECT_EQ(pcrewrap_StartBytes(hWrapper, foreign.data(), static_cast<uint32_t>(foreign.size()), nullptr),
              kPcreInvalidArg);
}

TEST_F(PcreWrapTest, StudiedSearchesFindWhatPlainOnesFind) {
    ASSERT_EQ(pcrewrap_Init(hWrapper, 10, 10), kOk);
    struct Case {
        const char *pattern;
        std::string subject;
        int start;
    };
    // The rows pick places where skipping could go wrong: a search that begins in the middle, a
    // lookbehind that needs the byte before the start, a pattern that may match empty, and \G,
    // which matches at the start offset alone.
    const Case cases[] = {
        {"[.!?]()[ ]", "Mr. Smith went home. He", 0},
        {"[.!?]()[ ]", "Mr. Smith went home. He", 4},
        {"[.!?]()[ ]", "no end here", 0},
        {"(?<=a)b", "cbab", 0},
        {"x*", "abc", 1},
        {"\\Gab", "xxab", 2},
        {"\\Gab", "xxab", 0},
        {"(?i)HELLO", "say hello", 0},
    };
    for (const Case &c : cases) {
        const std::vector<uint8_t> image = compiled(c.pattern);
        PcreStudy *pStudy = nullptr;
        ASSERT_EQ(pcrewrap_Study(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &pStudy), kOk)
            << c.pattern;
        const PcreExtra plain{0, 0, 0, nullptr, nullptr};
        // Differs from plain in the study flag and pointer alone, so any difference in the results
        // comes from the study.
        const PcreExtra studied{kPcreExtraStudyData, 0, 0, nullptr, pStudy};
        int a[30];
        int b[30];
        const int ra = pcrewrap_Exec(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &plain,
                                     c.subject.data(), static_cast<int>(c.subject.size()), c.start, 0, a, 30);
        const int rb = pcrewrap_Exec(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &studied,
                                     c.subject.data(), static_cast<int>(c.subject.size()), c.start, 0, b, 30);
        EXPECT_EQ(ra, rb) << c.pattern << " on " << c.subject;
        // A result of ra fills 2 x ra offsets. The rest of the vectors is work space and is not
        // compared, nor is anything after a failed match.
        for (int i = 0; ra > 0 && i < 2 * ra; ++i) EXPECT_EQ(a[i], b[i]) << c.pattern << " on " << c.subject;
        pcrewrap_FreeStudy(pStudy);
    }

    // The study counts: positions where no match can start are not tried,
    // seen through a callout at the pattern's start.
    const std::vector<uint8_t> image = compiled("(?C1)[.!?](?:a|b)*z");
    PcreStudy *pStudy = nullptr;
    ASSERT_EQ(pcrewrap_Study(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &pStudy), kOk);
    ASSERT_NE(pStudy, nullptr);
    // The one possible start is the dot at offset 100, behind 100 letters that the class does not
    // contain.
    const std::string subject = std::string(100, 'q') + ".abz";
    // Counts how often the pattern is begun. The study flag is set just when a study is given, and
    // both ways must find the match at 100.
    auto calls = [&](const PcreStudy *pWith) {
        int count = 0;
        const PcreExtra extra{kPcreExtraCalloutData | (pWith != nullptr ? kPcreExtraStudyData : 0u), 0, 0, &count,
                              pWith};
        int offsets[30];
        const int r = pcrewrap_Match(
            hWrapper, image.data(), static_cast<uint32_t>(image.size()), &extra, subject.data(),
            static_cast<int>(subject.size()), 0, 0, offsets, 30, [](const PcreCallout *pCallout) {
                // The counter arrives through the callout data, since a lambda used as a function
                // pointer cannot capture it. Answering 0 lets the match go on.
                ++*static_cast<int *>(pCallout->pCalloutData);
                return 0;
            });
        EXPECT_EQ(r, 1);
        EXPECT_EQ(offsets[0], 100);
        return count;
    };
    // Without a study, the 100 letters and the dot are each tried, 101 attempts. With it, the
    // search goes straight to the dot.
    EXPECT_EQ(calls(nullptr), 101);
    EXPECT_EQ(calls(pStudy), 1);
    pcrewrap_FreeStudy(pStudy);

    // Out of memory while studying: message 1000, nothing kept; a damaged
    // image is refused.
    capture.reports.clear();
    host.failNth(1);
    // Starts as a pointer that is no study, so the null below shows that the failing call cleared
    // it.
    pStudy = reinterpret_cast<PcreStudy *>(8);
    EXPECT_EQ(pcrewrap_Study(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &pStudy), kPcreNoMemory);
    EXPECT_EQ(pStudy, nullptr);
    EXPECT_EQ(capture.ids(), (Ids{1000}));
    host.resetCounts();
    // The study makes more than one request. When the second fails, the first block has to be
    // given back and the output must be null again.
    host.failNth(2);
    EXPECT_EQ(pcrewrap_Study(hWrapper, image.data(), static_cast<uint32_t>(image.size()), &pStudy), kPcreNoMemory);
    EXPECT_EQ(pStudy, nullptr);
    host.resetCounts();
    std::vector<uint8_t> damaged = image;
    damaged[0] ^= 0xFF;
    EXPECT_EQ(pcrewrap_Study(hWrapper, damaged.data(), static_cast<uint32_t>(damaged.size()), &pStudy),
              kPcreBadImage);
    // Freeing no study is allowed, so callers need no check of their own.
    pcrewrap_FreeStudy(nullptr);
}

// An image whose header passes the check but that the library refuses (its
// private flags, u32 at offset 12, without the 8-bit mode) is damaged for
// the start bytes and the study alike, in either byte order: no study, all
// bytes, no out-of-memory report.
TEST_F(PcreWrapTest, ImagesTheLibraryRefusesAreDamagedForTheStudy) {
    for (pcrec::ByteOrder order : {pcrec::ByteOrder::Little, pcrec::ByteOrder::Big}) {
        std::vector<uint8_t> image = compiled("[xy]z", 0, order);
        // Four zero bytes read the same in both byte orders, so this change needs no regard for
        // the order of the image.
        memset(image.data() + 12, 0, 4);
        const auto length = static_cast<uint32_t>(image.size());
        capture.reports.clear();
        PcreStudy *pStudy = reinterpret_cast<PcreStudy *>(8);
        EXPECT_EQ(pcrewrap_Study(hWrapper, image.data(), length, &pStudy), kPcreBadImage);
        EXPECT_EQ(pStudy, nullptr);
        PcreStartBytes set{};
        // Both entries give the same code for the refused image, and the set again holds all
        // bytes.
        EXPECT_EQ(pcrewrap_StartBytes(hWrapper, image.data(), length, &set), kPcreBadImage);
        EXPECT_TRUE(pcrewrap_MayStart(set, 'z'));
        // The library's refusal must not be taken for a failed allocation, so the log stays empty.
        EXPECT_EQ(capture.ids(), Ids{});
    }
}

TEST_F(PcreWrapTest, DamagedImageHeadersAreRefused) {
    ASSERT_EQ(pcrewrap_Init(hWrapper, 10, 10), kOk);
    const std::vector<uint8_t> good = compiled("(?<name>a)b");
    const uint32_t length = static_cast<uint32_t>(good.size());
    struct Case {
        const char *what;
        // Gets the byte order and the true length, so that a field can be written as the image
        // stores it and set relative to the right size.
        void (*damage)(std::vector<uint8_t> &, bool foreign, uint32_t length);
        uint32_t storedLength;  // 0: the image's length
    };
    using V = std::vector<uint8_t>;
    // Most rows change one header field and keep the stored length. The last two leave the bytes
    // alone and give a wrong length instead, so the check must compare the size in the header with
    // the length the caller states.
    const Case cases[] = {
        {"bad magic", [](V &v, bool, uint32_t) { v[1] ^= 0x20; }, 0},
        {"size beyond the stored length", [](V &v, bool f, uint32_t n) { put32(v, f, 4, n + 1); }, 0},
        {"size below the header", [](V &v, bool f, uint32_t) { put32(v, f, 4, 20); }, 0},
        {"name table inside the header", [](V &v, bool f, uint32_t) { put16(v, f, 34, 8); }, 0},
        {"name table beyond the size", [](V &v, bool f, uint32_t) { put16(v, f, 38, 4000); }, 0},
        {"a table pointer", [](V &v, bool, uint32_t) { v[48] = 0x10; }, 0},
        {"stored length shorter than the image", [](V &, bool, uint32_t) {}, length - 1},
        {"stored length shorter than a header", [](V &, bool, uint32_t) {}, 40},
    };
    for (bool foreign : {false, true}) {
        for (const Case &c : cases) {
            std::vector<uint8_t> image = foreign ? pcrec::swapped(good) : good;
            c.damage(image, foreign, length);
            uint32_t stored = c.storedLength != 0 ? c.storedLength : length;
            int offsets[30];
            // The header is checked before the match starts, so the answer is the library's code
            // for a bad magic number in each case, whichever field was changed.
            EXPECT_EQ(pcrewrap_Exec(hWrapper, image.data(), stored, nullptr, "ab", 2, 0, 0, offsets, 30),
                      kPcreErrorBadMagic)
                << c.what << (foreign ? " (foreign order)" : "");
            uint32_t size = 0;
            // The calls that return a ResultCode give 0x8A503E66, which is also what
            // pcrewrap_MapError makes of the library's bad-magic code.
            EXPECT_EQ(pcrewrap_PatternSize(image.data(), stored, &size), 0x8A503E66u) << c.what;
            // Called last because it works in place: if it accepted the image, the bytes would be
            // turned.
            EXPECT_EQ(pcrewrap_SwapByteOrder(image.data(), stored), 0x8A503E66u) << c.what;
        }
    }
    // A null image has its own code and is not reported as a damaged one.
    EXPECT_EQ(pcrewrap_Exec(hWrapper, nullptr, 0, nullptr, "ab", 2, 0, 0, nullptr, 0), kPcreErrorNull);
    int offsets[30];
    // The undamaged image still runs and gives two pairs, so the refusals above come from the
    // changes and not from the pattern.
    EXPECT_EQ(pcrewrap_Exec(hWrapper, good.data(), length, nullptr, "ab", 2, 0, 0, offsets, 30), 2);
}

// A sound image in host byte order (a foreign one turned).
std::vector<uint8_t> inHostOrder(const std::vector<uint8_t> &image) {
    // An image that does not begin with the host's magic number is taken to be foreign. That holds
    // just for a sound image, so callers check it first.
    uint32_t magic = 0;
    memcpy(&magic, image.data(), 4);
    return magic == kPcreImageMagic ? image : pcrec::swapped(image);
}

// Writes the trailer of a host-order image on a little-endian host anew, as
// a writer that changed the image on purpose would: there the header is
// stored as the CRC reads it.
void reseal(std::vector<uint8_t> &v) {
    // The checksum covers all bytes before the trailer and goes into the trailer itself, so this
    // must be the last change made to the image.
    uint32_t crc = crc32_Update(0, v.data(), v.size() - kPcreImageTrailerSize);
    memcpy(v.data() + v.size() - kPcreImageTrailerSize, &crc, 4);
}

TEST_F(PcreWrapTest, DamagedImageBodiesAndOptionsAreRefusedAtLoad) {
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "the resealing cases assume a little-endian host";
    const std::vector<uint8_t> good = compiled("(?<name>a)b+c");
    const uint32_t length = static_cast<uint32_t>(good.size());
    uint32_t size = 0;
    ASSERT_EQ(pcrewrap_PatternSize(good.data(), length, &size), kOk);
    // The size in the header includes the trailer.
    ASSERT_EQ(size, length);
    using V = std::vector<uint8_t>;
    struct Case {
        const char *what;
        void (*damage)(V &, bool foreign);
        // The resealed rows write their checksum in host order and so cannot be used on a foreign
        // image.
        bool bothOrders;  // false: resealed, host order only
        ResultCode rc;
    };
    // These images pass the header check and fail later, with 0x8A502004 in place of the header's
    // 0x8A503E66. The rows without a reseal are caught by the checksum; the resealed ones have a
    // correct checksum, so their options alone decide.
    const Case cases[] = {
        {"a code byte", [](V &v, bool) { v[v.size() - 7] ^= 0x01; }, true, 0x8A502004u},
        {"a name table byte", [](V &v, bool) { v[kPcreImageHeaderSize + 3] ^= 0x20; }, true, 0x8A502004u},
        {"the trailer", [](V &v, bool) { v[v.size() - 1] ^= 0x80; }, true, 0x8A502004u},
        {"a header field no match checks", [](V &v, bool) { v[30] ^= 0x04; }, true, 0x8A502004u},
        {"two bytes swapped in the code", [](V &v, bool) { std::swap(v[v.size() - 6], v[v.size() - 8]); }, true,
         0x8A502004u},
        {"no trailer, the library's own form",
         [](V &v, bool f) {
             // The size in the header is reduced along with the data, so the image is consistent
             // in itself and is refused for its missing checksum.
             v.resize(v.size() - kPcreImageTrailerSize);
             put32(v, f, 4, static_cast<uint32_t>(v.size()));
         },
         true, 0x8A502004u},
        {"resealed unchanged", [](V &v, bool) { reseal(v); }, false, kOk},
        {"an unknown option, resealed",
         [](V &v, bool) {
             // The options are the four bytes at offset 8. On a little-endian host byte 11 holds
             // bits 24 to 31, and 0x40 is the seventh of these, bit 30.
             v[11] |= 0x40;  // option bit 30
             reseal(v);
         },
         false, 0x8A502004u},
        {"automatic possessification left on, resealed",
         [](V &v, bool) {
             // Byte 10 holds bits 16 to 23, and 0x02 is bit 17. Possessive repeats give back no
             // letters, so a refusing callout, as after a* in the test above, would be offered no
             // shorter candidate.
             v[10] &= static_cast<uint8_t>(~0x02);  // option bit 17
             reseal(v);
         },
         false, 0x8A502004u},
    };
    for (const Case &c : cases) {
        for (bool foreign : {false, true}) {
            if (foreign && !c.bothOrders) continue;
            std::vector<uint8_t> image = foreign ? pcrec::swapped(good) : good;
            c.damage(image, foreign);
            // Copied after the damage, because the comparison below is with the damaged image as
            // it was handed in.
            const std::vector<uint8_t> before = image;
            const auto stored = static_cast<uint32_t>(image.size());
            EXPECT_EQ(pcrewrap_PatternSize(image.data(), stored, &size), c.rc)
                << c.what << (foreign ? " (foreign order)" : "");
            EXPECT_EQ(pcrewrap_SwapByteOrder(image.data(), stored), c.rc) << c.what;
            if (rc_Failed(c.rc)) {
                // The in-place turn must check before it writes. An accepted image is not
                // compared, since it really was turned.
                EXPECT_EQ(image, before) << c.what;  // a refused image is left as it was
            }
        }
    }
}

TEST_F(PcreWrapTest, RandomlyDamagedImagesAreRefusedAtLoad) {
    ASSERT_EQ(pcrewrap_Init(hWrapper, 10, 10), kOk);
    const bool little = std::endian::native == std::endian::little;
    const pcrec::ByteOrder foreignOrder = little ? pcrec::ByteOrder::Big : pcrec::ByteOrder::Little;
    // The patterns bring different parts into the images: names, classes, callouts, back
    // references, wide characters and options set inside the pattern.
    const std::pair<const char *, int> patterns[] = {
        {"(?<word>[a-z]+)\\s+(\\d{2,4})?x", 0},
        {"a(?C1)b*?c|(?:de)+$", kPcreCaseless},
        {"(a|b)*(?=c)\\1", 0},
        {"[\\x{100}-\\x{2000}]+\\x{e9}", kPcreUtf8},
        {"(*CR)^a.b", kPcreMultiline},  // options the pattern sets and the anchoring found
    };
    std::vector<std::vector<uint8_t>> sound;
    for (const auto &[pattern, options] : patterns) {
        sound.push_back(compiled(pattern, options));
        sound.push_back(compiled(pattern, options, foreignOrder));
    }
    // Makes sure that each image is accepted before it is damaged; otherwise the refusals below
    // would prove nothing.
    for (const std::vector<uint8_t> &image : sound) {
        uint32_t size = 0;
        ASSERT_EQ(pcrewrap_PatternSize(image.data(), static_cast<uint32_t>(image.size()), &size), kOk);
    }
    // The fixed seed gives the same sequence of changes on each run, so a failing round can be
    // repeated.
    std::mt19937 random(20261226);
    constexpr int kRounds = 50000;
    int accepted = 0;
    for (int round = 0; round < kRounds; round++) {
        const std::vector<uint8_t> &original = sound[random() % sound.size()];
        std::vector<uint8_t> image = original;
        const int changes = 1 + static_cast<int>(random() % 4);
        // The value is between 1 and 255 and not 0, so each step really changes its byte. Two
        // steps can still hit the same byte and cancel each other, which is how an image can come
        // out sound.
        for (int i = 0; i < changes; i++) image[random() % image.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        uint32_t size = 0;
        ResultCode rc = pcrewrap_PatternSize(image.data(), static_cast<uint32_t>(image.size()), &size);
        if (rc_Failed(rc)) {
            // The changes can hit the header or what the checksum covers, so either of the two
            // codes is right.
            ASSERT_TRUE(rc == kPcreBadImage || rc == kPcreBadData) << std::hex << rc;
            continue;
        }
        // Only changes that undid each other pass: the checked content is
        // the sound image's, and it runs.
        ASSERT_EQ(inHostOrder(image), inHostOrder(original)) << "round " << round;
        // No match is the mildest negative code, -1. Anything from there upwards means that the
        // image ran without an error.
        EXPECT_GE(match(image, "ab abcd 1234x de"), kPcreErrorNoMatch);
        accepted++;
    }
    // At most 499 of the 50000 rounds may end with an accepted image. More would mean that the
    // rounds hardly test the refusal.
    EXPECT_LT(accepted, kRounds / 100);
}

TEST_F(PcreWrapTest, CompileAndTheLibrarysMemory) {
    void *pImage = nullptr;
    uint32_t size = 0;
    const char *pError = nullptr;
    int offset = -1;
    // The group is not closed, which the compiler notices at the end of the pattern, offset 2. No
    // image comes back, but an error text does.
    EXPECT_EQ(pcrewrap_Compile(hWrapper, "a(", 0, &pImage, &size, &pError, &offset), 0x8A502000u);
    EXPECT_EQ(pImage, nullptr);
    ASSERT_NE(pError, nullptr);
    EXPECT_EQ(offset, 2);

    host.failNth(1);
    EXPECT_EQ(pcrewrap_Compile(hWrapper, "abc", 0, &pImage, &size, &pError, &offset), 0x8A50200Au);
    EXPECT_EQ(capture.ids(), (Ids{1000}));

    // The image comes from the wrapper's heap.
    long before = host.outstanding();
    ASSERT_EQ(pcrewrap_Compile(hWrapper, "(a)\\1", kPcreUtf8, &pImage, &size, &pError, &offset), kOk);
    // Exactly one more block is in use afterwards, the image itself. The working memory of the
    // compiler has been given back.
    EXPECT_EQ(host.outstanding(), before + 1);
    uint32_t stored = 0;
    EXPECT_EQ(pcrewrap_PatternSize(pImage, size, &stored), kOk);
    EXPECT_EQ(stored, size);

    // A back reference with no offset vector makes the matcher allocate its
    // own, from the wrapper's heap, and free it before it answers.
    ASSERT_EQ(pcrewrap_Init(hWrapper, 10, 10), kOk);
    before = host.outstanding();
    host.resetCounts();
    // Without a vector there is no place for a pair, and the library answers 0: a match, but no
    // room for offsets.
    EXPECT_EQ(pcrewrap_Exec(hWrapper, pImage, size, nullptr, "aa", 2, 0, 0, nullptr, 0), 0);
    // The one request is the matcher's own vector. The image is in host order and aligned, so no
    // copy of it is made.
    EXPECT_EQ(host.requests(), 1);
    EXPECT_EQ(host.outstanding(), before);
    host.failNth(1);
    // When that request fails, the match ends as out of memory, although the frame pool has room.
    EXPECT_EQ(pcrewrap_Exec(hWrapper, pImage, size, nullptr, "aa", 2, 0, 0, nullptr, 0), kPcreErrorNoMemory);
    host.resetCounts();

    // The image belongs to the caller until it is handed back here; it came from the wrapper's
    // heap and returns through the wrapper.
    EXPECT_EQ(pcrewrap_FreePattern(hWrapper, pImage), kOk);
    EXPECT_EQ(pcrewrap_Compile(hWrapper, nullptr, 0, &pImage, &size, &pError, &offset), 0x8A502007u);
}

TEST_F(PcreWrapTest, CompileFailsCleanlyAtEveryAllocation) {
    for (long k = 1;; k++) {
        long before = host.outstanding();
        capture.reports.clear();
        void *pImage = nullptr;
        uint32_t size = 0;
        host.failNth(k);
        // The error text and the offset are optional: both are null here.
        ResultCode rc = pcrewrap_Compile(hWrapper, "(?<x>a)(b)\\2", 0, &pImage, &size, nullptr, nullptr);
        host.resetCounts();
        if (rc_Ok(rc)) {
            // Success at 3 or later means at least two requests. It is a lower bound, as the
            // library may need more for its working memory.
            EXPECT_GE(k, 3);  // the library's block and the image with its trailer
            EXPECT_EQ(host.outstanding(), before + 1);
            EXPECT_EQ(pcrewrap_PatternSize(pImage, size, &size), kOk);
            EXPECT_EQ(pcrewrap_FreePattern(hWrapper, pImage), kOk);
            break;
        }
        EXPECT_EQ(rc, 0x8A50200Au) << k;
        EXPECT_EQ(pImage, nullptr);
        // A failed allocation inside the library is logged once, like one in the wrapper's own
        // code.
        EXPECT_EQ(capture.ids(), (Ids{1000})) << k;
        EXPECT_EQ(host.outstanding(), before) << k;
    }
}

TEST(PcreMapErrorTest, Table) {
    // Several library codes share a result: -1 and -7 both read as not found, and -99 and -21 both
    // end in 0x8A503E67. Zero and positive numbers are matches, 0 being one without room for
    // offsets, so they map to kOk.
    const std::pair<int, ResultCode> cases[] = {
        {-1, 0x8A502014u},  {-7, 0x8A502014u},  {-2, 0x8A50210Du},  {-3, 0x8A502007u},  {-15, 0x8A502007u},
        {-4, 0x8A503E66u},  {-5, 0x8A503E66u},  {-6, 0x8A50200Au},  {-8, 0x8A503E60u},  {-9, 0x8A503E61u},
        {-10, 0x8A502105u}, {-11, 0x8A503E65u}, {-12, 0x8A503E62u}, {-13, 0x8A503E63u}, {-14, 0x8A503E64u},
        {-16, 0x8A502008u}, {-99, 0x8A503E67u}, {-21, 0x8A503E67u}, {0, kOk},           {3, kOk},
    };
    for (auto [pcre, rc] : cases) EXPECT_EQ(pcrewrap_MapError(pcre), rc) << pcre;
}

TEST_F(PcreWrapTest, SharedFailureRule) {
    // The rule maps the code and logs it under the component tag passed in, which may be another
    // than the wrapper's own.
    EXPECT_EQ(pcrewrap_ReportFailure(&logger, "TOKENTN", kPcreErrorNoMemory), 0x8A50200Au);
    EXPECT_EQ(pcrewrap_ReportFailure(&logger, "TOKENTN", kPcreErrorNoMatch), 0x8A502014u);
    EXPECT_EQ(pcrewrap_ReportFailure(&logger, "RETTT", kPcreErrorBadUtf8), 0x8A502105u);
    EXPECT_EQ(pcrewrap_ReportFailure(&logger, "RETTT", 2), kOk);
    // Four calls give two reports. No match is an ordinary outcome of a search and is returned
    // without a message, and so is a success.
    ASSERT_EQ(capture.reports.size(), 2u);
    EXPECT_EQ(capture.reports[0].id, 11002u);
    EXPECT_EQ(capture.reports[0].tag, "TOKENTN");
    EXPECT_TRUE(capture.reports[0].pairs.empty());
    EXPECT_EQ(capture.reports[1].id, 11027u);
    EXPECT_EQ(capture.reports[1].tag, "RETTT");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Running out of memory has a message of its own without values. The other failure carries the
    // mapped result, written as lower-case hexadecimal without a prefix, and not the library's
    // number.
    EXPECT_EQ(capture.reports[1].pairs, (Pairs{{"kvError", "8a502105"}}));
}

}  // namespace
}  // namespace nlex
