// The host log listener: bounded diagnostic lines, the catalogue text and
// severity of errors, and the severities the host never sees.
#include "engine/log_listener.h"

#include <string>

#include "runtime/msgcat.h"
#include "support/test_host.h"

namespace nlex {
namespace {

// Calls the listener's functions directly, without a logger, and checks what the recording host
// log received. Every call goes through one record that ties together the host's log interface,
// its user pointer, the message catalogue and a heap. SetUp fills that record anew for each test,
// and some tests then take one part away to see how the listener copes.
class LogListenerTest : public test::HostTest {
protected:
    void SetUp() override {
        ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk);
        record = LogListenerRecord{log.iface(), log.user(), kMsgCatHandle, heap};
    }
    // The heap draws on the host's memory, so it is closed before the base fixture is torn down.
    void TearDown() override {
        EXPECT_EQ(heap_Close(heap), kOk);
        HostTest::TearDown();
    }
    // The diagnostic sink as the logger calls it.
    __attribute__((format(printf, 3, 4))) void diagnostic(const char *pTag, const char *pFormat, ...) {
        // The listener takes a va_list, so the variadic arguments are wrapped here; the level is
        // fixed at 3, which the tests then expect back.
        va_list args;
        va_start(args, pFormat);
        EXPECT_EQ(kApiLogListener.pfDiagnostic(&record, pTag, 3, 0, pFormat, args), kOk);
        va_end(args);
    }

    Heap *heap = nullptr;
    LogListenerRecord record{};
};

TEST_F(LogListenerTest, DiagnosticLinesAreCutAt2047Characters) {
    const std::string tag = "PP";
    struct Case {
        size_t messageLength;
        size_t expectedLength;
    };
    // The tag and ": " take four characters, so 2043 message characters just fit (4 + 2043 = 2047)
    // and the 2044th is the first to be lost.
    const Case cases[] = {{10, 14}, {2042, 2046}, {2043, 2047}, {2044, 2047}, {5000, 2047}};
    for (const Case &c : cases) {
        log.clear();
        const std::string message(c.messageLength, 'm');
        diagnostic(tag.c_str(), "%s", message.c_str());
        auto lines = log.diagnostics();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 3u);
        EXPECT_EQ(lines[0].text.size(), c.expectedLength) << c.messageLength;
        EXPECT_EQ(lines[0].text.substr(0, 4), "PP: ");
    }
    // A tag longer than the line leaves no room for the message.
    log.clear();
    const std::string longTag(3000, 't');
    diagnostic(longTag.c_str(), "%d", 42);
    EXPECT_EQ(log.diagnostics().at(0).text, std::string(2047, 't'));
}

TEST_F(LogListenerTest, ErrorCarriesCatalogueTextSeverityAndPairs) {
    // Keys and values are parallel arrays: entry i of one belongs to entry i of the other, and the
    // count passed covers both.
    const char *keys[] = {"parameter", "kverror"};
    const char *values[] = {"readmode", "8b702014"};
    EXPECT_EQ(kApiLogListener.pfError(&record, "NLEXAPI", 51022, 2, keys, values), kOk);
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].id, 51022u);
    EXPECT_EQ(errors[0].text, "Could not get a parameter");
    EXPECT_EQ(errors[0].severity, 2u);
    ASSERT_EQ(errors[0].pairs.size(), 2u);
    EXPECT_EQ(errors[0].pairs[1].second, "8b702014");
}

TEST_F(LogListenerTest, WithoutCatalogueTheHostGetsNoTextAndSeverityZero) {
    // The same error has severity 2 with the catalogue; without it the report still arrives, but
    // bare.
    record.hCatalogue = 0;
    EXPECT_EQ(kApiLogListener.pfError(&record, "NLEXAPI", 51022, 0, nullptr, nullptr), kOk);
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].hasText);
    EXPECT_EQ(errors[0].severity, 0u);
}

TEST_F(LogListenerTest, SeveritiesFourAndFiveNeverReachTheHost) {
    // 0x00E9 fits one byte and stays; 0x0416 does not and becomes '?'.
    static const WChar kText[] = {'A', 0x00E9, 0x0416, 'z', 0};  // Latin-1 kept, Cyrillic narrowed
    for (uint32_t severity = 1; severity <= 5; ++severity) {
        log.clear();
        // Forwarding directly lets the test choose the severity instead of taking the catalogue's.
        // A dropped report still returns kOk.
        EXPECT_EQ(logListener_Forward(&record, 7, kText, severity, 0, nullptr, nullptr), kOk);
        auto errors = log.errors();
        if (severity >= 4) {
            EXPECT_TRUE(errors.empty()) << severity;
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << severity;
        EXPECT_EQ(errors[0].text, std::string("A\xE9?z")) << severity;
        EXPECT_EQ(errors[0].severity, severity);
    }
}

TEST_F(LogListenerTest, NoRoomForTheTextReportsNothing) {
    // The heap is already open, so the failed request falls in the report itself: the caller gets
    // the error code and the host no partial entry.
    host.failNth(1);
    EXPECT_EQ(kApiLogListener.pfError(&record, "NLEXAPI", 51000, 0, nullptr, nullptr), 0x8C10200Au);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(LogListenerTest, LevelIsTheHostsAnswer) {
    log.setLevel(4);
    EXPECT_EQ(kApiLogListener.pfGetLevel(&record), 4);
    // The host's level is unsigned and the listener's signed: the value is capped, as a plain
    // conversion would give -1.
    log.setLevel(0xFFFFFFFFu);  // "everything"
    EXPECT_EQ(kApiLogListener.pfGetLevel(&record), INT32_MAX);
}

TEST_F(LogListenerTest, EmptyHostEntriesDropReports) {
    // Value initialisation leaves every entry null.
    HostLogInterface partial{};
    record.pHostLog = &partial;
    EXPECT_EQ(kApiLogListener.pfError(&record, "T", 51000, 0, nullptr, nullptr), kOk);
    diagnostic("T", "x");
    EXPECT_EQ(kApiLogListener.pfGetLevel(&record), 0);
}

}  // namespace
}  // namespace nlex
