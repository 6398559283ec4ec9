// The logger: level filter, fan-out to devices and listener, and the
// key/value pairs of error reports as the host receives them.
#include "runtime/log.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/log_listener.h"
#include "runtime/msgcat.h"
#include "runtime/service_fixture.h"

namespace nlex {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A null text the compiler cannot see through (it would warn at the call).
const char *nullText() {
    // The pointer variable itself is volatile, so its value has to be loaded at run time and
    // cannot be folded into a constant null at the call.
    const char *volatile p = nullptr;
    return p;
}

// A logger over the fixture's context whose listener is the host listener
// over the test host's log sink.
class LoggerTest : public test::ServiceTest {
protected:
    // The base fixture goes first because hContext and heap come from it, and the configuration
    // must exist before the logger made from it. The listener record is only filled in here; a
    // test connects it through attach().
    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_EQ(log_ConfigCreate(hContext.pObj, hContext.tag, 0, &config), kOk);
        ASSERT_EQ(log_Create(config, heap, &logger), kOk);
        listener = LogListenerRecord{log.iface(), log.user(), kMsgCatHandle, heap};
    }
    void TearDown() override {
        // Release runs in the reverse order of SetUp. EXPECT rather than ASSERT lets the later
        // steps run even when an earlier one fails.
        EXPECT_EQ(log_Destroy(logger), kOk);
        EXPECT_EQ(log_ConfigDestroy(config), kOk);
        ServiceTest::TearDown();
    }
    void attach(uint32_t hostLevel) {
        // The sink's level has to be set before log_SetListener, because the logger takes its
        // maximum level at that moment and keeps it.
        log.setLevel(hostLevel);
        ASSERT_EQ(log_SetListener(logger, &listener, &kApiLogListener), kOk);
    }
    Pairs onlyErrorPairs() {
        auto errors = log.errors();
        // EXPECT, since ASSERT cannot be used in a function that returns a value. The test
        // therefore goes on after a wrong count, and the next line must not index an empty vector.
        // A loop has to clear the sink before each report for the count to be one.
        EXPECT_EQ(errors.size(), 1u);
        return errors.empty() ? Pairs{} : errors[0].pairs;
    }

    LogConfig *config = nullptr;
    Logger *logger = nullptr;
    LogListenerRecord listener{};
};

TEST_F(LoggerTest, ListenerAtLevelFourGetsLevelFourButNotFive) {
    attach(4);
    EXPECT_EQ(log_Diagnostic(logger, "LINGDB", 4, 0, "LINGDB ObjOpen: End (%x)", 0x8C102007u), kOk);
    // A filtered message is not an error: the call answers kOk and the sink sees nothing, so only
    // levels 4 and 1 are counted below.
    EXPECT_EQ(log_Diagnostic(logger, "LINGDB", 5, 0, "detail %d", 1), kOk);
    EXPECT_EQ(log_Diagnostic(logger, "LINGDB", 1, 0, "first"), kOk);
    auto diagnostics = log.diagnostics();
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].level, 4u);
    // The logger puts the tag and a colon before the formatted text. The name appears twice
    // because the format contains it as well.
    EXPECT_EQ(diagnostics[0].text, "LINGDB: LINGDB ObjOpen: End (8c102007)");
    EXPECT_EQ(diagnostics[1].text, "LINGDB: first");
}

TEST_F(LoggerTest, ErrorsPassWhateverTheLevel) {
    attach(1);
    // The four conversions make two pairs: %s%s gives parameter/readmode, and %s%x gives kverror
    // with the number as lower-case hex without a prefix.
    EXPECT_EQ(log_Error(logger, "NLEXAPI", 51022, "%s%s%s%x", "parameter", "readmode", "kverror", 0x8B702014u),
              kOk);
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].id, 51022u);
    EXPECT_TRUE(errors[0].hasText);
    // The sentence and the severity come from the message catalogue whose handle is in the
    // listener record; with handle 0 the host gets neither.
    EXPECT_EQ(errors[0].text, "Could not get a parameter");
    EXPECT_EQ(errors[0].severity, 2u);
    EXPECT_EQ(errors[0].pairs, (Pairs{{"parameter", "readmode"}, {"kverror", "8b702014"}}));
}

TEST_F(LoggerTest, MaximumLevelIsFixedWhenTheListenerAttaches) {
    attach(3);
    log.setLevel(6);
    EXPECT_EQ(log_GetLevel(logger), 6);  // asked anew
    // Level 4 lies within the sink's new level 6 but above the 3 taken at attachment. That it is
    // dropped shows the filter uses the stored maximum, not the value log_GetLevel has just
    // returned.
    log_Diagnostic(logger, "T", 4, 0, "filtered");
    EXPECT_TRUE(log.diagnostics().empty());
}

TEST_F(LoggerTest, SecondListenerIsRefusedAndTheFirstKept) {
    attach(2);
    test::LogSink other;
    LogListenerRecord second{other.iface(), other.user(), kMsgCatHandle, heap};
    EXPECT_EQ(log_SetListener(logger, &second, &kApiLogListener), 0x84B02000u);
    // A null format is allowed for errors: the report goes out without pairs. Here it only serves
    // to show which of the two sinks is connected.
    log_Error(logger, "T", 51000, nullptr);
    EXPECT_EQ(log.errors().size(), 1u);
    EXPECT_TRUE(other.errors().empty());
}

TEST_F(LoggerTest, NullTagIsRefused) {
    attach(4);
    EXPECT_EQ(log_Diagnostic(logger, nullptr, 4, 0, "x"), 0x84B02006u);
    EXPECT_EQ(log_Diagnostic(logger, nullptr, 5, 0, "x"), kOk);  // filtered before the check
    EXPECT_EQ(log_Error(logger, nullptr, 51000, nullptr), 0x84B02006u);
    EXPECT_EQ(log_Content(logger, nullptr, 1, 0, "id", "text/plain", "x", 1), 0x84B02006u);
    // Content with a length of 1 needs data, so a null data pointer is refused with the same code
    // as a null tag.
    EXPECT_EQ(log_Content(logger, "T", 1, 0, "id", "text/plain", nullptr, 1), 0x84B02006u);
    EXPECT_TRUE(log.errors().empty());
    EXPECT_TRUE(log.diagnostics().empty());
}

TEST_F(LoggerTest, NullFormatDiagnosticIsDropped) {
    attach(4);
    // Unlike a null tag, a null format is not answered with an error code; the message is silently
    // dropped, although level 1 would pass the filter.
    EXPECT_EQ(log_Diagnostic(logger, "T", 1, 0, nullptr), kOk);
    EXPECT_TRUE(log.diagnostics().empty());
}

// Each row reports one error through `report`; the host must see `pairs`.
struct KeyValueCase {
    // Printed when the row fails, since all rows share one comparison.
    const char *name;
    // A std::function and not a plain function pointer, because one row captures a local string.
    std::function<void(Logger *)> report;
    Pairs pairs;
};

TEST_F(LoggerTest, KeyValuePairsAsTheHostSeesThem) {
    attach(1);
    // A value that contains a conversion and separator-like text must arrive unchanged. The row
    // holds this string by reference, so it has to outlive the table.
    const std::string braces = "a{*}b%s";
    // Conversions are taken in turn as key and value, and literal text between them is ignored. A
    // key must be a %s; the first other key ends the split but keeps the pairs before it, so
    // "%s%u%c%s" with k, 7, c, v yields only k=7. A negative star width pads on the right, a
    // negative precision counts as omitted, and "%.s" means precision zero. 2.25 is exact in
    // binary and rounds to the even digit, hence "  2.2" at width 5.
    const KeyValueCase cases[] = {
        {"two pairs", [](Logger *l) { log_Error(l, "T", 1, "%s%s%s%x", "component", "pp/text", "kverror", 0x8C102007u); },
         {{"component", "pp/text"}, {"kverror", "8c102007"}}},
        {"key not a string", [](Logger *l) { log_Error(l, "T", 1, "%d%s", 5, "v"); }, {}},
        {"key alone", [](Logger *l) { log_Error(l, "T", 1, "%s", "k"); }, {}},
        {"no format", [](Logger *l) { log_Error(l, "T", 1, nullptr); }, {}},
        {"unpaired last key dropped", [](Logger *l) { log_Error(l, "T", 1, "%s%s%s", "k", "v", "x"); }, {{"k", "v"}}},
        {"bad key after a pair", [](Logger *l) { log_Error(l, "T", 1, "%s%u%c%s", "k", 7u, 'c', "v"); }, {{"k", "7"}}},
        {"value with separator text",
         [&braces](Logger *l) { log_Error(l, "T", 1, "%s%s%s%s", "k1", braces.c_str(), "k2", "v2"); },
         {{"k1", "a{*}b%s"}, {"k2", "v2"}}},
        {"text between conversions", [](Logger *l) { log_Error(l, "T", 1, "%s=%s", "k", "v"); }, {{"k", "v"}}},
        {"percent literal", [](Logger *l) { log_Error(l, "T", 1, "%s%%%s", "k", "v"); }, {{"k", "v"}}},
        {"integer widths",
         [](Logger *l) {
             // Each length modifier must fetch an argument of its own width. Reading one at the
             // wrong size could garble it and the arguments after it, which the five distinct
             // values would show.
             log_Error(l, "T", 1, "%s%hd%s%ld%s%lld%s%zu%s%lu", "h", static_cast<short>(-3), "l", -4L, "ll",
                       -5LL, "z", static_cast<size_t>(6), "ul", 7UL);
         },
         {{"h", "-3"}, {"l", "-4"}, {"ll", "-5"}, {"z", "6"}, {"ul", "7"}}},
        {"star width and precision",
         [](Logger *l) { log_Error(l, "T", 1, "%s%*d%s%.*s%s%-*d", "w", 4, 7, "p", 2, "abcdef", "n", -3, 1); },
         {{"w", "   7"}, {"p", "ab"}, {"n", "1  "}}},
        {"omitted precisions",
         [](Logger *l) { log_Error(l, "T", 1, "%s%.*s%s%.s", "negative", -1, "abc", "dot", "abc"); },
         {{"negative", "abc"}, {"dot", ""}}},
        {"other conversions",
         [](Logger *l) { log_Error(l, "T", 1, "%s%c%s%5.1f%s%08X%s%o", "c", 'z', "f", 2.25, "x", 0xBEEFu, "o", 8u); },
         {{"c", "z"}, {"f", "  2.2"}, {"x", "0000BEEF"}, {"o", "10"}}},
        {"null string value", [](Logger *l) { log_Error(l, "T", 1, "%s%s", "k", nullText()); },
         {{"k", "(null)"}}},
    };
    for (const KeyValueCase &c : cases) {
        // Without this the reports of earlier rows would still be in the sink and onlyErrorPairs()
        // would count more than one.
        log.clear();
        c.report(logger);
        EXPECT_EQ(onlyErrorPairs(), c.pairs) << c.name;
    }
}

TEST_F(LoggerTest, WritingConversionIsNeverFormatted) {
    attach(1);
    // A %n that was carried out would store a character count, which is zero or more, so -1 can
    // only remain if nothing was written.
    int written = -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    const char *format = "%s%s%s%n";  // a writing conversion must be refused at run time
    // The refused conversion is the value of k2, so that pair is lost as a whole while k=v,
    // completed before it, is kept.
    log_Error(logger, "T", 1, format, "k", "v", "k2", &written);
#pragma GCC diagnostic pop
    EXPECT_EQ(written, -1);
    EXPECT_EQ(onlyErrorPairs(), (Pairs{{"k", "v"}}));
}

// The library's wide text is 16-bit; the C library's wide conversions would
// read it as 32-bit units, past its end. They are refused wherever they
// stand, and the split stops there (the arguments after them are not read).
TEST_F(LoggerTest, WideStringConversionsAreRefused) {
    attach(1);
    static const char16_t kWide[] = u"ab";  // 6 bytes: read as wchar_t, the second unit lies past them
    struct Case {
        const char *format;
        Pairs pairs;
    };
    // The expected pairs are those completed before the refused conversion: none when it comes
    // first, k=v when it stands third as a key or fourth as a value.
    const Case cases[] = {
        {"%s%s%s%ls%s%s", {{"k", "v"}}},
        {"%s%s%s%S%s%s", {{"k", "v"}}},
        {"%s%s%S%s%s%s", {{"k", "v"}}},  // a wide key
        {"%ls%s%s%s", {}},
        {"%s%s%s%hs%s%s", {{"k", "v"}}},  // no other length modifier on a string either
    };
    for (const Case &c : cases) {
        log.clear();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        // Only the row beginning with %ls has an l at this place, and it takes the wide text as
        // its first argument. The other rows begin with %s%s and need two narrow strings there.
        if (c.format[1] == 'l') {
            log_Error(logger, "T", 1, c.format, kWide, "v", "k2", "v2");
        } else {
            log_Error(logger, "T", 1, c.format, "k", "v", kWide, "v2", "k3", "v3");
        }
#pragma GCC diagnostic pop
        EXPECT_EQ(onlyErrorPairs(), c.pairs) << c.format;
    }
}

TEST_F(LoggerTest, LongValuesAreCutNeverOverrun) {
    attach(1);
    // Five such values run into both limits: the length allowed for a single piece and the size of
    // the buffer that all pieces share.
    const std::string big(3000, 'v');
    log_Error(logger, "T", 1, "%s%s%s%s%s%s%s%s%s%s", "k1", big.c_str(), "k2", big.c_str(), "k3", big.c_str(),
              "k4", big.c_str(), "k5", big.c_str());
    Pairs pairs = onlyErrorPairs();
    ASSERT_EQ(pairs.size(), 5u);
    // Counts the buffer space in use, with one byte for the terminator of each piece.
    size_t total = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_LT(pairs[i].second.size(), kLogMaxPiece) << i;
        // What is left of a value must be its beginning, not text from another piece.
        EXPECT_EQ(pairs[i].second, big.substr(0, pairs[i].second.size())) << i;
        for (const std::string *piece : {&pairs[i].first, &pairs[i].second}) {
            if (!piece->empty()) total += piece->size() + 1;  // an empty piece may lie outside the buffer
        }
    }
    EXPECT_EQ(pairs[0].first, "k1");
    // The first value still finds enough room in the buffer, so only the piece limit cuts it, less
    // one for the terminator.
    EXPECT_EQ(pairs[0].second.size(), kLogMaxPiece - 1);
    EXPECT_LE(total, kLogKeyValueBytes);
    EXPECT_EQ(pairs[4].first, "");  // the buffer was full: the pair still arrives, empty
}

TEST_F(LoggerTest, ErrorReportSurvivesEveryAllocationFailure) {
    attach(1);
    // Round k makes the k-th allocation fail, and the loop has no fixed end. If a report needed
    // three allocations, rounds 1 to 3 would each lose one, and round 4 would see 3 < 4 and stop
    // after checking the full report.
    for (long k = 1;; ++k) {
        log.clear();
        host.failNth(k);
        ResultCode rc = log_Error(logger, "T", 51020, "%s%s%s%x", "parameter", "p", "kverror", 1u);
        auto errors = log.errors();
        // Only the listener's own failure (no room for the text) is answered.
        EXPECT_EQ(rc, errors.empty() ? 0x8C10200Au : kOk) << k;
        // Read before failNth(0) sets the host anew, because the comparison with k needs the count
        // of this round alone.
        long requests = host.requests();
        host.failNth(0);
        if (requests < k) {  // no allocation failed: the full report
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].pairs.size(), 2u);
            break;
        }
        // Pairs lost to memory: the report still goes out, without pairs;
        // the listener's own text buffer lost: nothing reaches the host.
        ASSERT_LE(errors.size(), 1u) << k;
        if (!errors.empty()) {
            EXPECT_TRUE(errors[0].pairs.empty()) << k;
        }
    }
}

TEST(LoggerNullTest, EveryOperationOnANullLoggerAnswersZero) {
    // With a logger a null tag is refused, so kOk here shows that the null logger is tested before
    // the other arguments.
    EXPECT_EQ(log_Diagnostic(nullptr, nullptr, 1, 0, "%s", nullText()), kOk);
    EXPECT_EQ(log_Error(nullptr, nullptr, 1, "%d%d", 1, 2), kOk);
    EXPECT_EQ(log_Content(nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr, 0), kOk);
    EXPECT_EQ(log_Event(nullptr, nullptr, "%s%s", "k", "v"), kOk);
    EXPECT_EQ(log_GetLevel(nullptr), 0);
    EXPECT_EQ(log_Notify(nullptr, 0), kOk);
    EXPECT_EQ(log_SetListener(nullptr, nullptr, nullptr), kOk);
    // Destroying null is allowed, which also lets a fixture's TearDown run after a SetUp that
    // stopped halfway.
    EXPECT_EQ(log_Destroy(nullptr), kOk);
    EXPECT_EQ(log_ConfigDestroy(nullptr), kOk);
    // A made-up non-null value that is never dereferenced; it shows that log_Create itself writes
    // null to the output.
    Logger *logger = reinterpret_cast<Logger *>(8);
    EXPECT_EQ(log_Create(nullptr, nullptr, &logger), kOk);  // no configuration: no logger
    EXPECT_EQ(logger, nullptr);
}

// ------------------------------------------------------------ devices

// A log device that records what it is given.
struct Device {
    // One entry per call in the order received, so a test can compare a device's whole history at
    // once.
    std::vector<std::string> calls;
    int32_t level = 1;
    // The three result codes are set by tests to make the matching operation fail; the call is
    // recorded either way.
    ResultCode openRc = kOk;
    ResultCode diagnosticRc = kOk;
    ResultCode closeRc = kOk;

    // The two words are those given to log_ConfigSetDevice: the Device itself and a name. The
    // instance stored on success is what the logger passes to the later calls; on failure the
    // output is left untouched.
    static ResultCode objOpen(void *pWordA, void *pWordB, void **ppInstance) {
        auto *self = static_cast<Device *>(pWordA);
        self->calls.push_back(std::string("open ") + static_cast<const char *>(pWordB));
        if (rc_Ok(self->openRc)) *ppInstance = self;
        return self->openRc;
    }
    static ResultCode objClose(void *pInstance) {
        auto *self = static_cast<Device *>(pInstance);
        self->calls.push_back("close");
        return self->closeRc;
    }
    // The zero tells the compiler that the arguments come as a va_list, so only the format string
    // can be checked. The function is static, so no hidden this shifts the parameter number.
    __attribute__((format(printf, 5, 0))) static ResultCode diagnostic(void *pInstance, const char *pTag,
                                                                       int32_t level, uint32_t,
                                                                       const char *pFormat, va_list args) {
        auto *self = static_cast<Device *>(pInstance);
        char text[64];
        std::vsnprintf(text, sizeof(text), pFormat, args);
        self->calls.push_back(std::string("diag ") + pTag + " " + std::to_string(level) + " " + text);
        return self->diagnosticRc;
    }
    // Keeps only the id and the number of pairs; the pairs' contents are checked through the host
    // listener instead.
    static ResultCode error(void *pInstance, const char *, uint32_t id, uint32_t pairCount, const char *const *,
                            const char *const *) {
        static_cast<Device *>(pInstance)->calls.push_back("error " + std::to_string(id) + " " +
                                                          std::to_string(pairCount));
        return kOk;
    }
    static int32_t getLevel(void *pInstance) { return static_cast<Device *>(pInstance)->level; }
};

// One table serves all the devices; the functions tell them apart by the instance pointer.
const LogDeviceInterface kDeviceIface = {
    .pfObjOpen = Device::objOpen,
    .pfObjClose = Device::objClose,
    .pfDiagnostic = Device::diagnostic,
    .pfError = Device::error,
    .pfGetLevel = Device::getLevel,
};

// Builds the va_list that log_DiagnosticV needs. The fixed level 2 is one that log_Diagnostic
// would withhold from the second slot, so the two entry points can be told apart.
__attribute__((format(printf, 2, 3))) void diagnosticViaList(Logger *logger, const char *format, ...) {
    va_list args;
    va_start(args, format);
    log_DiagnosticV(logger, "T", 2, 0, format, args);
    va_end(args);
}

// Prepares only a configuration with devices in slots 0 and 1. Tests create the logger themselves,
// so that they can first change levels and result codes, and must destroy it before TearDown
// releases the configuration.
class LogDeviceTest : public test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_EQ(log_ConfigCreate(hContext.pObj, hContext.tag, 0, &config), kOk);
        first.level = 3;
        second.level = 5;
        // The cast only fits the string to the untyped device word; objOpen reads it and never
        // writes.
        ASSERT_EQ(log_ConfigSetDevice(config, 0, &kDeviceIface, &first, const_cast<char *>("a")), kOk);
        ASSERT_EQ(log_ConfigSetDevice(config, 1, &kDeviceIface, &second, const_cast<char *>("b")), kOk);
    }
    void TearDown() override {
        EXPECT_EQ(log_ConfigDestroy(config), kOk);
        ServiceTest::TearDown();
    }
    LogConfig *config = nullptr;
    Device first, second;
};

TEST_F(LogDeviceTest, DevicesOpenReportAndClose) {
    Logger *logger = nullptr;
    ASSERT_EQ(log_Create(config, heap, &logger), kOk);
    // The first device asked for level 3 only, yet receives this: the filter is the logger's
    // common maximum, not each device's own level.
    log_Diagnostic(logger, "T", 5, 0, "five");  // level 5 from the second device
    log_Diagnostic(logger, "T", 1, 0, "one");
    log_Error(logger, "T", 7, "%s%d", "k", 1);
    EXPECT_EQ(log_GetLevel(logger), 5);
    // The second slot takes only level-1 diagnostics through log_Diagnostic,
    // every one through log_DiagnosticV.
    diagnosticViaList(logger, "two %d", 2);
    ASSERT_EQ(log_Destroy(logger), kOk);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"open a", "diag T 5 five", "diag T 1 one", "error 7 1",
                                                     "diag T 2 two 2", "close"}));
    EXPECT_EQ(second.calls,
              (std::vector<std::string>{"open b", "diag T 1 one", "error 7 1", "diag T 2 two 2", "close"}));
}

// Like diagnosticViaList, but with the level chosen by the caller.
__attribute__((format(printf, 3, 4))) void diagnosticAt(Logger *logger, int32_t level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    log_DiagnosticV(logger, "T", level, 0, format, args);
    va_end(args);
}

// A device in any slot gets every diagnostic up to the level the logger
// settled on, the second slot's own wish included; the one exception is the
// second slot, which log_Diagnostic (not log_DiagnosticV) gives only levels
// of 1 or less.
TEST_F(LogDeviceTest, EverySlotReceivesItsLevelsAndTheSecondOnlyLowOnesByFormat) {
    // These replace the fixture's two devices in slots 0 and 1 and fill the remaining slots. They
    // are locals, so the logger has to be destroyed before the test returns.
    Device devices[kLogDeviceSlots];
    devices[1].level = 5;  // the only device asking for more than 1
    for (int i = 0; i < kLogDeviceSlots; ++i)
        ASSERT_EQ(log_ConfigSetDevice(config, i, &kDeviceIface, &devices[i], const_cast<char *>("x")), kOk);
    Logger *logger = nullptr;
    ASSERT_EQ(log_Create(config, heap, &logger), kOk);
    // The maximum of the levels 1, 5, 1, 1, 1.
    EXPECT_EQ(logger->maxLevel, 5);

    struct Case {
        int32_t level;
        bool viaList;          // log_DiagnosticV instead of log_Diagnostic
        const char *receivers;  // slot numbers of the devices that get it
    };
    // Level 2 by format skips slot 1, the very device that raised the maximum to 5, but reaches it
    // by list. Negative levels pass like low ones, and 6 is above the maximum on both ways.
    const Case cases[] = {
        {-1, false, "01234"}, {0, false, "01234"}, {1, false, "01234"}, {2, false, "0234"},
        {5, false, "0234"},   {6, false, ""},      {1, true, "01234"},  {2, true, "01234"},
        {5, true, "01234"},   {6, true, ""},
    };
    for (const Case &c : cases) {
        // In the first round this also removes the "open x" entries left by log_Create.
        for (Device &d : devices) d.calls.clear();
        if (c.viaList) {
            diagnosticAt(logger, c.level, "m%d", c.level);
        } else {
            log_Diagnostic(logger, "T", c.level, 0, "m%d", c.level);
        }
        std::string receivers;
        for (int i = 0; i < kLogDeviceSlots; ++i) {
            if (devices[i].calls.empty()) continue;
            // Turns the slot number into a digit, so slots 0, 2, 3 and 4 give "0234".
            receivers += static_cast<char>('0' + i);
            EXPECT_EQ(devices[i].calls, std::vector<std::string>{"diag T " + std::to_string(c.level) + " m" +
                                                                 std::to_string(c.level)});
        }
        EXPECT_EQ(receivers, c.receivers) << "level " << c.level << (c.viaList ? " by list" : " by format");
    }
    // Errors know no levels: every slot gets them.
    for (Device &d : devices) d.calls.clear();
    log_Error(logger, "T", 7, nullptr);
    // The null format yields no pairs, hence the count of 0 after the id.
    for (const Device &d : devices) EXPECT_EQ(d.calls, std::vector<std::string>{"error 7 0"});
    ASSERT_EQ(log_Destroy(logger), kOk);
}

TEST_F(LogDeviceTest, FailingSinkIsAnsweredAndTheOthersStillCalled) {
    Logger *logger = nullptr;
    ASSERT_EQ(log_Create(config, heap, &logger), kOk);
    // Catalogue handle 0 stands for no catalogue. The record is a local that stays in place until
    // the logger is destroyed below.
    LogListenerRecord record{log.iface(), log.user(), 0, heap};
    ASSERT_EQ(log_SetListener(logger, &record, &kApiLogListener), kOk);
    first.diagnosticRc = 0x80000001u;
    // The failing device's code becomes the answer, but it does not end the round: the second
    // device and the listener still get the message.
    EXPECT_EQ(log_Diagnostic(logger, "T", 1, 0, "x"), 0x80000001u);
    EXPECT_EQ(second.calls.back(), "diag T 1 x");
    ASSERT_EQ(log.diagnostics().size(), 1u);
    // Without a catalogue the host gets no text and severity 0.
    log_Error(logger, "T", 51000, nullptr);
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_FALSE(log.errors()[0].hasText);
    EXPECT_EQ(log.errors()[0].severity, 0u);
    EXPECT_EQ(log_Destroy(logger), kOk);
}

TEST_F(LogDeviceTest, FailingOpenTakesTheLoggerDown) {
    second.openRc = 0x80000005u;
    Logger *logger = reinterpret_cast<Logger *>(8);
    EXPECT_EQ(log_Create(config, heap, &logger), 0x80000005u);
    EXPECT_EQ(logger, nullptr);
    // The device that had already been opened is closed again before log_Create gives up.
    EXPECT_EQ(first.calls, (std::vector<std::string>{"open a", "close"}));
}

// When a device fails to open and an earlier one then fails to close, the
// caller still gets no logger: nothing of it may stay allocated.
TEST_F(LogDeviceTest, FailingOpenWithAFailingCloseLeavesNothing) {
    // Taken after SetUp, so the configuration's own memory is in both counts and only what
    // log_Create leaves behind would make a difference.
    const long before = host.outstanding();
    second.openRc = 0x80000005u;
    first.closeRc = 0x80000006u;
    Logger *logger = nullptr;
    // The code of the failed open is answered, not the 0x80000006 of the close that fails during
    // the clean-up.
    EXPECT_EQ(log_Create(config, heap, &logger), 0x80000005u);
    EXPECT_EQ(logger, nullptr);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"open a", "close"}));
    EXPECT_EQ(host.outstanding(), before);
}

TEST_F(LogDeviceTest, FailingCloseKeepsTheLoggerForAnotherTry) {
    Logger *logger = nullptr;
    ASSERT_EQ(log_Create(config, heap, &logger), kOk);
    second.closeRc = 0x80000006u;
    // After a failed close the logger is still valid and must be destroyed again. It remembers
    // which devices are already closed, so the second call does not close the first device twice.
    EXPECT_EQ(log_Destroy(logger), 0x80000006u);
    second.closeRc = kOk;
    EXPECT_EQ(log_Destroy(logger), kOk);
    EXPECT_EQ(first.calls.back(), "close");
    EXPECT_EQ(std::count(first.calls.begin(), first.calls.end(), "close"), 1);  // not closed twice
}

TEST_F(LogDeviceTest, ConfigurationChecks) {
    LogConfig *other = nullptr;
    EXPECT_EQ(log_ConfigCreate(hContext.pObj, hContext.tag, 0, nullptr), 0x84B02006u);
    // A tag that does not match the context is refused with a code of its own.
    EXPECT_EQ(log_ConfigCreate(hContext.pObj, 1234, 0, &other), 0x84B02008u);
    // Slots run from 0 to 4, so 5 is the first number out of range.
    EXPECT_EQ(log_ConfigSetDevice(config, 5, &kDeviceIface, nullptr, nullptr), 0x84B02007u);
    host.failNth(1);
    EXPECT_EQ(log_ConfigCreate(hContext.pObj, hContext.tag, 0, &other), 0x84B0200Au);
    EXPECT_EQ(other, nullptr);
    Logger *logger = nullptr;
    // Set again because the failure above was spent on log_ConfigCreate; this one hits the first
    // allocation of log_Create.
    host.failNth(1);
    EXPECT_EQ(log_Create(config, heap, &logger), 0x84B0200Au);
    EXPECT_EQ(log_Create(config, heap, nullptr), 0x84B02006u);
}

}  // namespace
}  // namespace nlex
