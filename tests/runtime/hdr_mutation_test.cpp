// The header-document reader under damaged text: valid pipeline definitions
// are mutated at random (fixed seed, fixed number of rounds) and every parse
// must end with one of its own codes and nothing left allocated; a parse that
// succeeds must give a tree whose every text and attribute can be read.
#include <cstring>
#include <random>
#include <string>

#include "runtime/context.h"
#include "runtime/hdr.h"
#include "support/test_host.h"

namespace nlex {
namespace {

using test::HostTest;

// Feeds randomly damaged copies of two header documents to hdr_Parse, some of them with an
// allocation failure armed as well. The first text is a single document with a prolog, a comment,
// entities and both quote styles; the second holds two documents under different roots, so it
// takes the list path. Each round copies one text, lets mutate change it, parses it, reads any
// resulting tree through touch and frees it. The host's count of outstanding allocations must then
// be back at the value taken before the first round.
const char *const kDefinitions[] = {
    "<?xml version=\"1.0\"?>\n"
    "<TALVORIN>\n"
    "  <VERSION>TLVN_1.0</VERSION>\n"
    "  <HEADER>\n"
    "    <BROKERSTRING>nlex-en</BROKERSTRING>\n"
    "    <!-- the stages, in order -->\n"
    "    <COMPONENTS>\n"
    "      <COMPONENT>pp/text</COMPONENT>\n"
    "      <COMPONENT>fe/tokentn</COMPONENT>\n"
    "      <COMPONENT>fe/fe_normout</COMPONENT>\n"
    "    </COMPONENTS>\n"
    "    <PARAMETERS><language>enu</language><frequencyhz>22050</frequencyhz><empty/></PARAMETERS>\n"
    "    <OBJECTS><FE_DCTLKP>fe/fe_dctlkp</FE_DCTLKP><INET>inetspi</INET></OBJECTS>\n"
    "    <RESOURCES>\n"
    "      <RESOURCE content-type=\"application/x-rules\">tokn&amp;rules</RESOURCE>\n"
    "      <RESOURCE content-type='text/plain' extra=\"&lt;&gt;&apos;&quot;\">a.txt</RESOURCE>\n"
    "    </RESOURCES>\n"
    "  </HEADER>\n"
    "</TALVORIN>\n",
    "<ORVALE><VERSION>ORVA_1.0</VERSION><HEADER><BROKERSTRING>b</BROKERSTRING>"
    "<COMPONENTS><COMPONENT>xcoder</COMPONENT></COMPONENTS></HEADER></ORVALE>"
    "<TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER><A><B><C>deep</C></B></A></HEADER></TALVORIN>",
};

// Pieces that steer a mutation towards the reader's decisions.
const char *const kFragments[] = {"<", ">", "/", "</", "/>", "<!--", "-->", "--", "&", "&amp;", "&#38;", "\"",
                                  "'", "=", " ", "\t", "?>", "<?xml ", "<A>", "</A>", "<HEADER>", "</HEADER>",
                                  "<VERSION>TLVN_1.0</VERSION>", "x=\"1\" ", "<!-->", "\n"};

// Applies one of six changes in place: overwrite a character, insert a fragment, erase a run,
// duplicate a run, cut the tail, or overwrite with a markup character. The random draws are shared
// with the caller, so one more draw here changes the texts of all later rounds.
void mutate(std::string *pText, std::mt19937 *pRandom) {
    std::string &t = *pText;
    std::mt19937 &r = *pRandom;
    // Gives an index below limit; the zero case avoids a modulo by zero.
    auto at = [&](size_t limit) { return limit == 0 ? size_t{0} : static_cast<size_t>(r() % limit); };
    if (t.empty()) t = "<";
    switch (r() % 6) {
    case 0:
        t[at(t.size())] = static_cast<char>(1 + r() % 255);  // no NUL: it would only cut the text
        break;
    case 1:
        t.insert(at(t.size() + 1), kFragments[r() % std::size(kFragments)]);
        break;
    case 2: {
        size_t pos = at(t.size());
        // Removes 1 to 24 characters. erase stops at the end of the text, so a short text can end
        // up empty here.
        t.erase(pos, 1 + at(24));
        break;
    }
    case 3: {
        size_t pos = at(t.size());
        std::string copy = t.substr(pos, 1 + at(80));
        // Position size() is allowed, so the copy may also be appended.
        t.insert(at(t.size() + 1), copy);
        break;
    }
    case 4:
        // Keeps between 1 and size() characters, so this never lengthens the text or empties it.
        t.resize(at(t.size()) + 1);
        break;
    default: {
        // Replace one character by a telling one.
        static constexpr char kTelling[] = "<>/!-&;\"'=? \tA";
        // The last array element is the terminating NUL, which is left out of the choice.
        t[at(t.size())] = kTelling[r() % (sizeof(kTelling) - 1)];
        break;
    }
    }
}

// Reads every key, text and attribute of a header map, recursively.
size_t touch(const Map *pMap) {
    // The byte count gives the caller something to check, but the reads matter more: strlen walks
    // each string to its terminator, so an unterminated or freed one can show up under a memory
    // checker.
    size_t bytes = 0;
    MapIterator *pIter = nullptr;
    if (pMap == nullptr || map_IterCreate(const_cast<Map *>(pMap), nullptr, 0, &pIter) != kOk) return 0;
    const void *pKey = nullptr;
    void *pValue = nullptr;
    while (map_IterNext(pIter, &pKey, &pValue) == kOk) {
        // Values of a header map are elements, while values of an attribute map are plain strings,
        // hence the different casts here and below.
        const auto *pElem = static_cast<const HdrElement *>(pValue);
        bytes += std::strlen(static_cast<const char *>(pKey)) + std::strlen(pElem->pText);
        if (pElem->pAttributes != nullptr) {
            MapIterator *pAttr = nullptr;
            EXPECT_EQ(map_IterCreate(pElem->pAttributes, nullptr, 0, &pAttr), kOk);
            const void *pName = nullptr;
            void *pVal = nullptr;
            while (map_IterNext(pAttr, &pName, &pVal) == kOk)
                bytes += std::strlen(static_cast<const char *>(pName)) + std::strlen(static_cast<const char *>(pVal));
            map_IterDestroy(pAttr);
        }
        // A leaf has a null child map, for which the call returns 0 and the recursion ends.
        bytes += touch(pElem->pChildren);
    }
    map_IterDestroy(pIter);
    return bytes;
}

class HdrMutationTest : public HostTest {
protected:
    void SetUp() override {
        ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk);
        ASSERT_EQ(ctx_Create(heap, nullptr, nullptr, nullptr, &hCtx), kOk);
    }
    void TearDown() override {
        ctx_Destroy(hCtx.pObj, hCtx.tag);
        heap_Close(heap);
        HostTest::TearDown();
    }

    Heap *heap = nullptr;
    HandlePair hCtx{};
};

TEST_F(HdrMutationTest, DamagedDefinitionsFailCleanly) {
    std::mt19937 random(1125);
    // Taken after SetUp, so it already includes the heap and the context.
    const long baseline = host.outstanding();
    int parsed = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string text = kDefinitions[round % std::size(kDefinitions)];
        // Mostly one change, so that many texts stay close to valid.
        int changes = random() % 3 == 0 ? 2 + static_cast<int>(random() % 3) : 1;
        for (int c = 0; c < changes; ++c) mutate(&text, &random);
        if (text.empty()) text = "<";  // an empty text is an argument error, not damaged data
        // One round in six fails an allocation between the 1st and the 40th; 0 arms nothing.
        long failAt = random() % 6 == 0 ? 1 + static_cast<long>(random() % 40) : 0;
        host.failNth(failAt);
        Map *pHeader = nullptr;
        Vector *pList = nullptr;
        ResultCode rc = hdr_Parse(hCtx.pObj, hCtx.tag, nullptr, text.c_str(), &pHeader, &pList);
        // Disarms a failure that the parse did not reach, so that it cannot hit the iterators
        // created by touch.
        host.failNth(0);
        ASSERT_TRUE(rc == kOk || rc == kHdrErrSyntax || rc == kHdrErrNoMemory || rc == kMapErrDuplicate ||
                    rc == kMapErrNoMemory)
            << std::hex << rc << " round " << std::dec << round << ": " << text;
        if (rc == kOk) {
            ++parsed;
            // Exactly one output is set: a single document comes as a map, several come as a list.
            ASSERT_TRUE((pHeader != nullptr) != (pList != nullptr)) << "round " << round;
            if (pHeader != nullptr) {
                EXPECT_GT(touch(pHeader), 0u);
                map_Destroy(pHeader);
            }
            if (pList != nullptr) {
                EXPECT_GE(vector_Size(pList), 2u);
                for (size_t i = 0; i < vector_Size(pList); ++i) EXPECT_GT(touch(*vector_At<Map *>(pList, i)), 0u);
                hdr_FreeHeaderList(pList);
            }
        } else {
            EXPECT_EQ(pHeader, nullptr);
            EXPECT_EQ(pList, nullptr);
        }
        // Stops at the first leaking round, since the leak would also upset the count in the
        // rounds after it.
        ASSERT_EQ(host.outstanding(), baseline) << "round " << round << ": " << text;
    }
    // Without one success the tree checks above would never have run.
    EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace nlex
