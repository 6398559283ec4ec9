// The header-document reader: the accepted dialect, the fixed shape, every
// refusal, the nesting limit, file sources, exhausted memory and randomly
// damaged pipeline definitions.
#include "runtime/hdr.h"

#include <random>
#include <string>

#include "runtime/context.h"
#include "runtime/osdata.h"
#include "support/mem_os.h"
#include "support/test_host.h"

namespace nlex {
namespace {

using test::HostTest;

// A document around the given HEADER content.
std::string doc(const std::string &content) {
    // The content goes in unescaped, so a caller can pass broken markup and know that the frame
    // around it is valid. An empty content gives a HEADER without children, which the reader
    // refuses.
    return "<TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER>" + content + "</HEADER></TALVORIN>";
}

// A header map as text: entries in map order, "name[k=v,...]=text{children}"
// joined by ';'.
std::string dump(const Map *pMap) {
    // Stays empty for a null map too. The cast is there because map_IterCreate takes a non-const
    // map; the walk itself only reads.
    std::string out;
    MapIterator *pIter = nullptr;
    if (pMap == nullptr || map_IterCreate(const_cast<Map *>(pMap), nullptr, 0, &pIter) != kOk) return out;
    const void *pKey = nullptr;
    void *pValue = nullptr;
    while (map_IterNext(pIter, &pKey, &pValue) == kOk) {
        const auto *pElem = static_cast<const HdrElement *>(pValue);
        if (!out.empty()) out += ';';
        out += static_cast<const char *>(pKey);
        // Elements without attributes have no attribute map, so they print no brackets. Attributes
        // come out by name and not in source order: k="a&amp;b" followed by j='q"' prints as
        // [j=q",k=a&b].
        if (pElem->pAttributes != nullptr) {
            out += '[';
            MapIterator *pAttr = nullptr;
            map_IterCreate(pElem->pAttributes, nullptr, 0, &pAttr);
            const void *pName = nullptr;
            void *pVal = nullptr;
            bool first = true;
            while (map_IterNext(pAttr, &pName, &pVal) == kOk) {
                if (!first) out += ',';
                first = false;
                out += std::string(static_cast<const char *>(pName)) + "=" + static_cast<const char *>(pVal);
            }
            map_IterDestroy(pAttr);
            out += ']';
        }
        // Empty text prints no '=', so an empty element and one holding only whitespace both
        // appear as the bare name. The text pointer is read unchecked and must therefore point to
        // a string even for an empty element.
        if (pElem->pText[0] != '\0') out += std::string("=") + pElem->pText;
        // Children print through the same function: P with attribute k="v" and one child Q holding
        // 1 becomes P[k=v]{Q=1}.
        if (pElem->pChildren != nullptr) out += "{" + dump(pElem->pChildren) + "}";
    }
    map_IterDestroy(pIter);
    return out;
}

// Opens a heap and creates a context without OS data, which is enough for parsing from memory.
// Tests that read a file have to put OS data into the context themselves.
class HdrTest : public HostTest {
protected:
    void SetUp() override {
        ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk);
        ASSERT_EQ(ctx_Create(heap, nullptr, nullptr, nullptr, &hCtx), kOk);
    }
    void TearDown() override {
        // The context was allocated from the heap, so it goes first.
        ctx_Destroy(hCtx.pObj, hCtx.tag);
        heap_Close(heap);
        HostTest::TearDown();
    }
    // Parses `text`; on success gives the one header map's dump.
    ResultCode parse(const std::string &text, std::string *pDump = nullptr) {
        Map *pHeader = nullptr;
        Vector *pList = nullptr;
        ResultCode rc = hdr_Parse(hCtx.pObj, hCtx.tag, nullptr, text.c_str(), &pHeader, &pList);
        // A failed parse must leave both outputs null, so no caller ever has a partial result to
        // free.
        if (rc != kOk) {
            EXPECT_EQ(pHeader, nullptr);
            EXPECT_EQ(pList, nullptr);
        }
        // When the text holds several documents pHeader is null, and the dump comes out empty even
        // though the parse succeeded.
        if (pDump != nullptr) *pDump = dump(pHeader);
        // At least one of the two is null here, so both release functions are relied on to accept
        // null.
        map_Destroy(pHeader);
        hdr_FreeHeaderList(pList);
        return rc;
    }
    // The handle's pointer is the context record itself, which lets tests set fields such as
    // pOsData directly.
    ServiceContext *ctx() { return static_cast<ServiceContext *>(hCtx.pObj); }

    Heap *heap = nullptr;
    HandlePair hCtx{};
};

TEST_F(HdrTest, AcceptedDocuments) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {doc("<A>x</A>"), "A=x"},
        {"<?xml version=\"1.0\"?>" + doc("<A>x</A>"), "A=x"},
        {"<?xml version='1.0'?>\n" + doc("<A/>"), "A"},
        {"<?xml encoding=\"utf-8\" version=\"1.0\" ?>" + doc("<A/>"), "A"},  // further attributes ignored
        {"<ORVALE>\n <VERSION>ORVA_1.0</VERSION>\n <HEADER><B>y</B></HEADER>\n</ORVALE>\n\n", "B=y"},
        {doc("<A>  inner  text \t</A>"), "A=inner  text"},
        {doc("<A> \n </A><B></B><C/>"), "A;B;C"},  // whitespace-only and empty elements: empty text
        {doc("<A>a<!-- c -->b</A>"), "A=a<!-- c -->b"},  // a comment between text characters is text
        {doc("<A><!-- lead -->x<!-- trail --></A>"), "A=x"},
        {doc("<A>&amp;&lt;&gt;&apos;&quot;</A>"), "A=&<>'\""},
        {doc("<A k=\"a&amp;b\" j = 'q\"'>t</A>"), "A[j=q\",k=a&b]=t"},
        {doc("<A k='1'/>"), "A[k=1]"},
        {doc("<P><Q>1</Q><R><S>2</S></R></P>"), "P{Q=1;R{S=2}}"},
        {doc("<C>3</C><C>1</C><C>2</C>"), "C=3;C=1;C=2"},  // equal names stay in document order
        {doc("<B/><A/>"), "A;B"},                          // different names come out by name
        {"<TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER><A/></HEADER><HEADER><B/></HEADER></TALVORIN>",
         "B"},  // a further HEADER replaces the earlier one's children
        {doc("<A>x</A >"), "A=x"},
        {"<!-- before --><TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER><A/></HEADER></TALVORIN>", "A"},
    };
    // A parse that fails still fills got with an empty string, so a broken case reports both the
    // code and the missing dump.
    for (const Case &c : cases) {
        std::string got;
        EXPECT_EQ(parse(c.text, &got), kOk) << c.text;
        EXPECT_EQ(got, c.expected) << c.text;
    }
    std::string got;
    // If "<!-->" only opened a comment, the comment would run to the next "-->" and swallow A,
    // leaving HEADER without children and the document refused.
    EXPECT_EQ(parse(doc("<!--><A/><!---x--><!-- a - b -->"), &got), kOk);  // "<!-->" is a whole comment
    EXPECT_EQ(got, "A");
}

TEST_F(HdrTest, RefusedDocuments) {
    const std::string refused[] = {
        "<!--->" + doc("<A/>"),                                   // closing "-->" after a third '-'
        doc("<A/><!-- never closed"),                             //
        " <?xml version=\"1.0\"?>" + doc("<A/>"),                 // whitespace before the prolog
        "<!-- c --><?xml version=\"1.0\"?>" + doc("<A/>"),        // comment before the prolog
        doc("<A/>") + "<!-- after -->",                           // comment after the root
        "<?xml version=\"1.1\"?>" + doc("<A/>"),                  //
        "<?xml encoding=\"utf-8\"?>" + doc("<A/>"),               // no version
        "<?xml version=\"1.0\">" + doc("<A/>"),                   // no "?>"
        doc("<A>&#65;</A>"),                                      // character reference
        doc("<A k=\"&#65;\"/>"),                                  //
        doc("<A>&bogus;</A>"),                                    //
        doc("<A>x<B/></A>"),                                      // text, then a child
        doc("<A><B/>x</A>"),                                      // a child, then text
        doc("<A>x</B>"),                                          // wrong end tag
        doc("<A>x</AB>"),                                         //
        doc("<A>x"),                                              // end of buffer inside content
        doc("<A k=1/>"),                                          // unquoted value
        doc("<A k=\"1/>"),                                        // value never closed
        doc("<A k=\"<\"/>"),                                      // '<' inside a value
        doc("<A 1k=\"1\"/>"),                                     // attribute name starts with a digit
        doc("<A/ >"),                                             //
        doc("<A$>x</A$>"),                                        //
        doc("<>x</>"),                                            // empty name
        doc(""),                                                  // HEADER without children
        "<TALVORIN><VERSION>TLVN_1.0</VERSION></TALVORIN>",       // no HEADER
        "<ROOT><VERSION>TLVN_1.0</VERSION><HEADER><A/></HEADER></ROOT>",
        "<TALVORIN><HEADER><A/></HEADER></TALVORIN>",             // no VERSION
        "<TALVORIN><VERSION>TLVN_2.0</VERSION><HEADER><A/></HEADER></TALVORIN>",
        "<TALVORIN><VERSION v=\"1\">TLVN_1.0</VERSION><HEADER><A/></HEADER></TALVORIN>",
        "<TALVORIN><VERSION><X/></VERSION><HEADER><A/></HEADER></TALVORIN>",
        "<TALVORIN a=\"1\"><VERSION>TLVN_1.0</VERSION><HEADER><A/></HEADER></TALVORIN>",
        "<TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER a=\"1\"><A/></HEADER></TALVORIN>",
        "<TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER><A/></HEADER><OTHER/></TALVORIN>",
        "<TALVORIN>text<VERSION>TLVN_1.0</VERSION><HEADER><A/></HEADER></TALVORIN>",
        "   \n ",                                                 // only whitespace
        doc("<A/>") + "garbage",
    };
    // The same code is expected for each text, so a failure does not tell which rule was applied.
    // A new case should break one rule and be valid otherwise, or it may pass for the wrong
    // reason.
    for (const std::string &text : refused) EXPECT_EQ(parse(text), kHdrErrSyntax) << text;
}

TEST_F(HdrTest, DuplicateAttributeGivesTheMapCode) {
    // The code of the attribute map comes through unchanged and does not become kHdrErrSyntax,
    // which is why the random test below has to accept it as well.
    EXPECT_EQ(parse(doc("<A k=\"1\" k=\"2\"/>")), kMapErrDuplicate);
}

TEST_F(HdrTest, NestingDepthIsLimited) {
    // The root and HEADER take two levels; `inner` more follow inside HEADER.
    auto nested = [](uint32_t inner) {
        // Builds the two sides apart, so that each E added on the left gets its end tag on the
        // right.
        std::string open, close;
        for (uint32_t i = 0; i < inner; ++i) {
            open += "<E>";
            close += "</E>";
        }
        return doc(open + "x" + close);
    };
    // kHdrMaxDepth - 2 inner elements and the two outer levels reach the limit exactly, and that
    // is still accepted. One more element on the next line goes over it.
    EXPECT_EQ(parse(nested(kHdrMaxDepth - 2)), kOk);
    EXPECT_EQ(parse(nested(kHdrMaxDepth - 1)), kHdrErrSyntax);
    // Far deeper than any stack could take by recursion.
    EXPECT_EQ(parse(nested(200000)), kHdrErrSyntax);
}

TEST_F(HdrTest, SeveralDocumentsComeAsAList) {
    // Whitespace may stand between documents, even in front of a later prolog, although the very
    // first prolog must start at the first character.
    std::string text = doc("<A>1</A>") + "\n\t " + "<?xml version=\"1.0\"?>" + doc("<B>2</B>") + doc("<C>3</C>");
    Map *pHeader = nullptr;
    Vector *pList = nullptr;
    ASSERT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, nullptr, text.c_str(), &pHeader, &pList), kOk);
    // The list replaces the single map, so the caller has one output to release and not both.
    EXPECT_EQ(pHeader, nullptr);
    ASSERT_EQ(vector_Size(pList), 3u);
    // vector_At gives the address of the slot, so the map pointer stored there is read with one
    // more dereference.
    EXPECT_EQ(dump(*vector_At<Map *>(pList, 0)), "A=1");
    EXPECT_EQ(dump(*vector_At<Map *>(pList, 1)), "B=2");
    EXPECT_EQ(dump(*vector_At<Map *>(pList, 2)), "C=3");
    // This one call releases the maps along with the list; destroying them one by one as well
    // would free them twice.
    hdr_FreeHeaderList(pList);
    // A bad third document frees the first two.
    EXPECT_EQ(parse(doc("<A/>") + doc("<B/>") + doc("")), kHdrErrSyntax);
}

TEST_F(HdrTest, Arguments) {
    Map *pHeader = nullptr;
    Vector *pList = nullptr;
    // Parsing this text would give kHdrErrSyntax because of its root name. The argument and handle
    // codes below therefore show that those checks come before the parse.
    const char *text = "<x/>";
    EXPECT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, nullptr, nullptr, &pHeader, &pList), kHdrErrInvalidArg);
    // An empty name and an empty text count as no source at all, just like null.
    EXPECT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, "", "", &pHeader, &pList), kHdrErrInvalidArg);
    EXPECT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, nullptr, text, nullptr, &pList), kHdrErrInvalidArg);
    EXPECT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, nullptr, text, &pHeader, nullptr), kHdrErrInvalidArg);
    int bogus = 0;
    // The tag is wrong, and the context's own handle code comes back rather than one of the
    // reader's.
    EXPECT_EQ(hdr_Parse(&bogus, kTagContext + 1, nullptr, text, &pHeader, &pList), 0x81606008u);
    EXPECT_EQ(pHeader, nullptr);
    EXPECT_EQ(pList, nullptr);
}

TEST_F(HdrTest, CloneOfAHeaderMapIsDeep) {
    Map *pHeader = nullptr;
    Vector *pList = nullptr;
    std::string text = doc("<P k=\"v\"><Q>1</Q></P>");
    ASSERT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, nullptr, text.c_str(), &pHeader, &pList), kOk);
    Map *pClone = nullptr;
    ASSERT_EQ(map_Clone(pHeader, &pClone), kOk);
    // From here on, a name, text, attribute or child still shared with the original would be read
    // after it was freed.
    map_Destroy(pHeader);  // the clone must not share anything with it
    EXPECT_EQ(dump(pClone), "P[k=v]{Q=1}");
    const HdrElement *pP = nullptr;
    ASSERT_EQ(hdr_FindElement(pClone, "P", &pP), kOk);
    // pP still points to P from the lookup above, so the null check that follows proves that a
    // miss clears the output.
    EXPECT_EQ(hdr_FindElement(pClone, "Z", &pP), kMapErrNotFound);
    EXPECT_EQ(pP, nullptr);
    map_Destroy(pClone);
}

TEST_F(HdrTest, EveryAllocationFailureIsClean) {
    // Three documents with attributes, nested children and repeated names make the parse allocate
    // for maps, elements, strings and the list, so the loop can fail it at each of those stages.
    std::string text = "<?xml version=\"1.0\"?>" + doc("<P k=\"v\" j='w'><Q>1</Q><Q>2</Q></P><R/>") + doc("<S/>") +
                       doc("<T>t</T>");
    // Fails the first request, then the second, and so on, with a fresh parse each time. The loop
    // ends once k is larger than the number of requests a full parse makes, because the armed
    // failure is then never reached.
    for (long k = 1;; ++k) {
        host.failNth(k);
        Map *pHeader = nullptr;
        Vector *pList = nullptr;
        ResultCode rc = hdr_Parse(hCtx.pObj, hCtx.tag, nullptr, text.c_str(), &pHeader, &pList);
        host.failNth(0);
        if (rc == kOk) {
            EXPECT_EQ(vector_Size(pList), 3u);
            hdr_FreeHeaderList(pList);
            // A success at a very small k would mean that the armed failures were not reaching the
            // parser.
            EXPECT_GT(k, 5);
            break;
        }
        EXPECT_TRUE(rc == kHdrErrNoMemory || rc == kMapErrNoMemory) << std::hex << rc << " at " << k;
        EXPECT_EQ(pHeader, nullptr);
        EXPECT_EQ(pList, nullptr);
        // The count must be exact after each failed attempt, so a leak is reported at the
        // allocation number that caused it.
        EXPECT_EQ(host.outstanding(), 2) << "at allocation " << k;  // the heap and the context
    }
}

// Adds OS data backed by an in-memory file table, so the reader's file path runs without touching
// real files. The base SetUp must run first because the OS data needs its heap and context;
// TearDown releases in reverse and also checks that the reader left no file open.
class HdrFileTest : public HdrTest {
protected:
    void SetUp() override {
        HdrTest::SetUp();
        ASSERT_EQ(osspi_ObjOpen(heap, os.table(), os.user(), &ctx()->pOsData), kOk);
    }
    void TearDown() override {
        osspi_ObjClose(ctx()->pOsData);
        EXPECT_EQ(os.openFiles(), 0);
        HdrTest::TearDown();
    }
    test::MemOs os{false};
};

TEST_F(HdrFileTest, FileSourceAddsItsName) {
    os.addFile("voice.hdr", doc("<A>x</A>"));
    Map *pHeader = nullptr;
    Vector *pList = nullptr;
    // The file is the source even when a text is given too.
    ASSERT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, "voice.hdr", "ignored", &pHeader, &pList), kOk);
    // The name is stored as one more element, HDRFILE, among the children of HEADER. It comes
    // after A here because the map orders by name.
    EXPECT_EQ(dump(pHeader), "A=x;HDRFILE=voice.hdr");
    map_Destroy(pHeader);
}

TEST_F(HdrFileTest, FileFailures) {
    os.addFile("empty", "");
    // The explicit length of 4 keeps the leading NUL and the letters after it; built from the
    // literal alone, the string would be empty.
    os.addFile("nul", std::string("\0abc", 4));
    os.addFile("bad", "<TALVORIN>");
    Map *pHeader = nullptr;
    Vector *pList = nullptr;
    EXPECT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, "missing", nullptr, &pHeader, &pList), kHdrErrNotFound);
    // An empty file is a syntax error, whereas an empty text argument counts as a missing source.
    EXPECT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, "empty", nullptr, &pHeader, &pList), kHdrErrSyntax);
    EXPECT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, "nul", nullptr, &pHeader, &pList), kHdrErrSyntax);
    EXPECT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, "bad", nullptr, &pHeader, &pList), kHdrErrSyntax);
    // The document in "good" is valid, so the syntax code below can only come from the failing
    // read. A file that opens but cannot be read is thus told apart from a missing one.
    os.failReads(true);
    os.addFile("good", doc("<A/>"));
    EXPECT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, "good", nullptr, &pHeader, &pList), kHdrErrSyntax);
}

// A host whose close fails keeps its file; the reader's record of it must
// not stay allocated, and the document read is still the result.
TEST_F(HdrFileTest, FailingCloseLeavesNothingAllocated) {
    os.addFile("voice.hdr", doc("<A>x</A>"));
    os.failClose(true);
    Map *pHeader = nullptr;
    Vector *pList = nullptr;
    ASSERT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, "voice.hdr", nullptr, &pHeader, &pList), kOk);
    EXPECT_EQ(dump(pHeader), "A=x;HDRFILE=voice.hdr");
    map_Destroy(pHeader);
    // The file is still counted as open after the failed close, and the check for zero open files
    // in TearDown would fail without this.
    os.forgetOpenFiles();
}

TEST_F(HdrTest, FileSourceWithTheLibrarysEmptyTableOpensNothing) {
    // Uses the plain fixture because HdrFileTest would already have filled pOsData.
    ASSERT_EQ(osspi_ObjOpen(heap, &kOsEmptyOperations, nullptr, &ctx()->pOsData), kOk);
    Map *pHeader = nullptr;
    Vector *pList = nullptr;
    // This path exists on many Unix systems. If the request reached the real file system there,
    // its content would give a syntax error and not kHdrErrNotFound.
    EXPECT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, "/etc/passwd", nullptr, &pHeader, &pList), kHdrErrNotFound);
    // The plain TearDown does not know about this object, so it has to be closed here while the
    // heap is still open.
    osspi_ObjClose(ctx()->pOsData);
}

// Valid pipeline definitions, mutated at random (fixed seed, fixed number
// of rounds): every parse ends with one of its own codes and nothing left
// allocated; one that succeeds gives a tree whose every text and attribute
// can be read.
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

// Works like mutate in hdr_mutation_test.cpp. Both copies sit in unnamed namespaces, so they link
// side by side, and an edit to one does not reach the other. Adding a case or a draw shifts the
// random sequence, and with it the text of each later round.
void mutate(std::string *pText, std::mt19937 *pRandom) {
    std::string &t = *pText;
    std::mt19937 &r = *pRandom;
    auto at = [&](size_t limit) { return limit == 0 ? size_t{0} : static_cast<size_t>(r() % limit); };
    if (t.empty()) t = "<";
    switch (r() % 6) {
    case 0:
        t[at(t.size())] = static_cast<char>(1 + r() % 255);  // no NUL: it would only cut the text
        break;
    case 1:
        // The position may equal the size, so a fragment can also land behind the last end tag,
        // where the reader looks for a further document.
        t.insert(at(t.size() + 1), kFragments[r() % std::size(kFragments)]);
        break;
    case 2: {
        size_t pos = at(t.size());
        // With 10 characters left after pos and a count of 24, erase removes just those 10. From
        // position 0 this can empty the text, which the caller has to handle.
        t.erase(pos, 1 + at(24));
        break;
    }
    case 3: {
        size_t pos = at(t.size());
        // Duplicating a stretch such as k="1" or a whole element produces repeated attributes and
        // repeated children that are close to valid.
        std::string copy = t.substr(pos, 1 + at(80));
        t.insert(at(t.size() + 1), copy);
        break;
    }
    case 4:
        // A text of 50 characters is cut to a length from 1 to 50, so the last case leaves it
        // whole.
        t.resize(at(t.size()) + 1);
        break;
    default: {
        // Replace one character by a telling one.
        static constexpr char kTelling[] = "<>/!-&;\"'=? \tA";
        t[at(t.size())] = kTelling[r() % (sizeof(kTelling) - 1)];
        break;
    }
    }
}

// Parses 6000 damaged texts, taking the two definitions in turn, and reads each surviving tree
// through dump. The seed and the round count are constants, so the round number in a failure
// message is enough to find the text again.
TEST_F(HdrTest, DamagedDefinitionsFailCleanly) {
    std::mt19937 random(1125);
    const long baseline = host.outstanding();
    int parsed = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string text = kDefinitions[round % std::size(kDefinitions)];
        // Mostly one change, so that many texts stay close to valid.
        int changes = random() % 3 == 0 ? 2 + static_cast<int>(random() % 3) : 1;
        for (int c = 0; c < changes; ++c) mutate(&text, &random);
        if (text.empty()) text = "<";  // an empty text is an argument error, not damaged data
        long failAt = random() % 6 == 0 ? 1 + static_cast<long>(random() % 40) : 0;
        host.failNth(failAt);
        Map *pHeader = nullptr;
        Vector *pList = nullptr;
        ResultCode rc = hdr_Parse(hCtx.pObj, hCtx.tag, nullptr, text.c_str(), &pHeader, &pList);
        // A failure count the parse did not use up would otherwise stay armed and fail a request
        // made while the result is being read.
        host.failNth(0);
        // An assertion rather than an expectation, because after an unexpected code the two
        // outputs cannot be relied on below. kHdrErrInvalidArg is not in the list, since the text
        // is never empty here.
        ASSERT_TRUE(rc == kOk || rc == kHdrErrSyntax || rc == kHdrErrNoMemory || rc == kMapErrDuplicate ||
                    rc == kMapErrNoMemory)
            << std::hex << rc << " round " << std::dec << round << ": " << text;
        if (rc == kOk) {
            ++parsed;
            ASSERT_TRUE((pHeader != nullptr) != (pList != nullptr)) << "round " << round;
            if (pHeader != nullptr) {
                // HEADER must have a child and an element name cannot be empty, so a map that
                // parsed always dumps to some text.
                EXPECT_FALSE(dump(pHeader).empty());
                map_Destroy(pHeader);
            }
            if (pList != nullptr) {
                // A list holding a single map would be wrong: one document has to come through
                // pHeader.
                EXPECT_GE(vector_Size(pList), 2u);
                for (size_t i = 0; i < vector_Size(pList); ++i) EXPECT_FALSE(dump(*vector_At<Map *>(pList, i)).empty());
                hdr_FreeHeaderList(pList);
            }
        } else {
            EXPECT_EQ(pHeader, nullptr);
            EXPECT_EQ(pList, nullptr);
        }
        // Runs after both branches, so it covers refused texts and armed allocation failures as
        // well as parsed documents that were freed.
        ASSERT_EQ(host.outstanding(), baseline) << "round " << round << ": " << text;
    }
    // Guards against a reader that refuses everything, which would pass all the checks inside the
    // loop.
    EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace nlex
