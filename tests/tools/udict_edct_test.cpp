// The user-dictionary compiler's editable output: one source compiled to
// both kinds answers alike through the two readers, the package builder's
// "FILE:edct" form, and the nlex-udict command's --edct option.
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lexicon/cdct_fixture.h"
#include "lexicon/edct.h"
#include "pkgbuild/pkgbuild.h"

namespace nlex::test {
namespace {

// Compiles user-dictionary sources to the editable kind and compares what its reader answers with
// the source and with the compressed kind. Tests obtain bytes from the compiler, the package
// builder or the command, pass them to openEdct, and then query the one open object through the
// edct helpers. The inherited helpers hold a compressed dictionary beside it, so both can be open
// at once. The object reads from edctStream, so the stream has to outlive it, and closeEdct must
// run before the base fixture is torn down.
class UdictEdct : public CdctTest {
protected:
    void SetUp() override {
        CdctTest::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("udict-edct-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        closeEdct();
        std::filesystem::remove_all(dir);
        CdctTest::TearDown();
    }
    void file(const std::string &name, const std::string &text) { std::ofstream(dir / name, std::ios::binary) << text; }
    std::vector<uint8_t> read(const std::string &name) {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string text(const std::string &name) {
        std::vector<uint8_t> b = read(name);
        return {b.begin(), b.end()};
    }

    // Opens the bytes as the test's edct (read-only or read-write).
    EngineError openEdct(const std::vector<uint8_t> &bytes, uint32_t readOnly = 1, uint32_t checks = 1) {
        // The old object goes first, because the next line destroys the stream it was created on.
        closeEdct();
        edctStream = std::make_unique<MemDstream>(bytes);
        // `checks` is handed over by address and `readOnly` by value; the defaults open the
        // dictionary read-only with checks on.
        return edct_Create(&alloc, &alloc, nullptr, edctStream->reader(), edctStream->handle(), &checks, readOnly,
                           &edctObj);
    }
    void closeEdct() {
        // The null test lets openEdct and TearDown both call this freely, including when a test
        // never opened an edct.
        if (edctObj != nullptr) {
            EXPECT_EQ(obj_Delete(&alloc, edctObj), kErrNone);
        }
        // Cleared even if the deletion reported an error, so that the object is not deleted a
        // second time.
        edctObj = nullptr;
    }
    template <class Table>
    const Table *edctIface(uint32_t id) {
        void *p = nullptr;
        EXPECT_EQ(edct_QueryInterface(edctObj, id, &p), kErrNone);
        // The query yields the address of a pointer to the function table, hence one more
        // dereference to reach the table itself. Callers use the result unchecked, so a null here
        // ends the test in a crash.
        return p != nullptr ? *static_cast<const Table *const *>(p) : nullptr;
    }
    Results edctLookup(const std::string &key) {
        const DctLookup *l = edctIface<DctLookup>(kIidLookup);
        DctResult *pList = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(l->Lookup(edctObj, key.c_str(), &pList, &count), kErrNone) << key;
        Results out;
        // The text is copied with its explicit length, and before FreeResults gives the list back;
        // the returned Results do not depend on the dictionary's memory.
        for (uint32_t i = 0; i < count; i++) out.push_back({pList[i].type, {pList[i].text, pList[i].length}});
        EXPECT_EQ(l->FreeResults(edctObj, pList), kErrNone);
        return out;
    }
    std::vector<std::string> edctKeys() {
        const DctKeyList *k = edctIface<DctKeyList>(kIidKeyList);
        char **ppKeys = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(k->GetKeys(edctObj, &ppKeys, &count), kErrNone);
        // Copies the key strings before FreeKeys releases the array they came from.
        std::vector<std::string> out(ppKeys, ppKeys + count);
        EXPECT_EQ(k->FreeKeys(edctObj, ppKeys), kErrNone);
        return out;
    }
    std::string edctLanguage() {
        DctInfo *pInfo = nullptr;
        EXPECT_EQ(edctIface<DctLookup>(kIidLookup)->GetInfo(edctObj, &pInfo), kErrNone);
        // The fallback text makes an absent language show up as a failed comparison instead of a
        // null pointer passed to std::string.
        return pInfo != nullptr && pInfo->language != nullptr ? pInfo->language : "(none)";
    }

    // Runs nlex-udict with `args`; its exit status.
    int run(const std::string &args) {
        std::string command = std::string(NLEX_UDICT_PATH) + " " + args + " >" + (dir / "stdout").string() + " 2>" +
                              (dir / "stderr").string();
        int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw)) << command;
        return WEXITSTATUS(raw);
    }

    std::filesystem::path dir;
    std::unique_ptr<MemDstream> edctStream;
    Object *edctObj = nullptr;
};

// Only the kind differs from the default options.
udict::Options edctOptions() {
    udict::Options options;
    options.kind = udict::Kind::Edct;
    return options;
}

// The expected answers are computed from the parsed source instead of being written out, so one
// loop serves each case. The parsed source is compiled to the editable kind, while compileOrDie
// takes the same text for the compressed kind.
TEST_F(UdictEdct, BothKindsAnswerEveryKeyAlikeAndMissTheRest) {
    // The misses are near keys: beginnings, extensions, other letter case. In the second case the
    // source spells a key with backslash and t as an escape, and the unescaped spelling must not
    // be found.
    struct Case {
        const char *name;
        std::string source;
        std::vector<std::string> misses;
    } cases[] = {
        {"transcriptions with alternatives",
         "enu\nhello\t1\th@l5\nhelp\t1\thElp\nhello\t1\thEl5\nhelm\t1\thElm\nNYC\t1\tEn waI si\nhello\t1\th@l6\n",
         {"hell", "helloo", "Hello", "he", "nyc", "NY", ""}},
        {"replacement texts, escapes and characters of two and three bytes",
         "deu\n# comment\n\nStra\xc3\x9f" "e\t4\tStrasse\r\nz\xe2\x82\xac\t4\tEuro|Zeichen\na\\tb\t4\tx\\\\y\\x41\n"
         "\xc3\xa4\t4\tae\n\xc3\xa4\t4\ta umlaut\n",
         {"Strasse", "Stra", "z", "\xc3\xa4\xc3\xa4", "a\\tb", "ab"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        udict::Source source;
        std::string error;
        ASSERT_TRUE(udict::parseSource(c.source, &source, &error)) << error;
        std::vector<uint8_t> edctBytes;
        udict::Report report;
        ASSERT_TRUE(udict::compile(source, edctOptions(), &edctBytes, &report, &error)) << error;
        ASSERT_EQ(openDict(compileOrDie(c.source)), kErrNone);
        ASSERT_EQ(openEdct(edctBytes), kErrNone);

        std::vector<std::string> cdctKeys;
        ASSERT_EQ(keys(&cdctKeys), kErrNone);
        std::vector<std::string> eKeys = edctKeys();
        // The two readers may list keys in different orders, so only the sets are compared.
        std::sort(cdctKeys.begin(), cdctKeys.end());
        std::sort(eKeys.begin(), eKeys.end());
        EXPECT_EQ(eKeys, cdctKeys);
        // Keys and entries are counted separately: the first case has six entries under four keys,
        // as "hello" occurs three times.
        EXPECT_EQ(report.keyCount, cdctKeys.size());
        EXPECT_EQ(report.entryCount, source.entries.size());
        EXPECT_EQ(edctLanguage(), source.language);
        for (const udict::Entry &entry : source.entries) {
            Results expected;
            // Collects all values of the key in source order. For "hello" this gives h@l5, hEl5
            // and h@l6, although other keys stand between them, and both readers must return that
            // order.
            for (const udict::Entry &other : source.entries)
                if (other.key == entry.key) expected.push_back({other.type, other.value});
            EXPECT_EQ(edctLookup(entry.key), expected) << entry.key;
            EXPECT_EQ(lookupOk(entry.key), expected) << entry.key;
        }
        for (const std::string &miss : c.misses) {
            EXPECT_TRUE(edctLookup(miss).empty()) << miss;
            EXPECT_TRUE(lookupOk(miss).empty()) << miss;
        }
    }
}

// The Source structs are built directly and never pass through parseSource, so compile itself has
// to detect these faults.
TEST_F(UdictEdct, RefusesWhatTheSourceFormRefuses) {
    // The NUL case gives the length 3 explicitly, since a plain literal would end at the NUL and
    // hide it. The last key is a four-byte character, which is refused although two- and
    // three-byte ones are accepted.
    struct Case {
        udict::Source source;
        const char *message;
    } cases[] = {
        {{"enu", {}}, "without entries"},
        {{"en", {{"a", 1, "x"}}}, "three characters"},
        {{"enu", {{"a", 1, "x"}, {"b", 4, "y"}}}, "different types"},
        {{"enu", {{"a", 2, "x"}}}, "type must be"},
        {{"enu", {{"a", 1, std::string("x\0y", 3)}}}, "NUL"},
        {{"enu", {{"", 1, "x"}}}, "empty key"},
        {{"enu", {{"\xf0\x9f\x98\x80", 1, "x"}}}, "not UTF-8"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes;
        udict::Report report;
        std::string error;
        EXPECT_FALSE(udict::compile(c.source, edctOptions(), &bytes, &report, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // A refused source leaves the output vector empty.
        EXPECT_TRUE(bytes.empty());
    }
}

TEST_F(UdictEdct, PackageBuilderWritesEitherKind) {
    // The ":edct" after the file name selects the kind, so one source file feeds both entries.
    file("manifest", "udict udict/enu/user u.txt:edct\nudict udict/enu/packed u.txt\n");
    file("u.txt", "enu\nhello\t1\th@l5\nhello\t1\thEl5\nNYC\t1\tEn waI si\n");
    std::vector<pkgbuild::PackageEntry> entries;
    std::string error;
    ASSERT_TRUE(pkgbuild::buildEntries((dir / "manifest").string(), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "udict_enu_user");
    ASSERT_EQ(openEdct(entries[0].data), kErrNone);
    EXPECT_EQ(edctLookup("hello"), (Results{{1, "h@l5"}, {1, "hEl5"}}));
    EXPECT_EQ(edctLookup("NYC"), (Results{{1, "En waI si"}}));
    EXPECT_TRUE(edctLookup("NY").empty());
    // The plain form stays a compressed dictionary, which the edct refuses.
    EXPECT_EQ(entries[1].name, "udict_enu_packed");
    EXPECT_EQ(openDict(entries[1].data), kErrNone);
    EXPECT_NE(openEdct(entries[1].data), kErrNone);
    // The reverse holds too: the compressed reader refuses the editable form.
    EXPECT_NE(openDict(entries[0].data), kErrNone);

    // Faults name the source without its form.
    file("manifest", "\nudict udict/enu u.txt:edct\n");
    file("u.txt", "enu\nhello\t1\th@l5\nNYC\t4\tNew York City\n");
    EXPECT_FALSE(pkgbuild::buildEntries((dir / "manifest").string(), &entries, &error));
    EXPECT_NE(error.find("manifest:2: u.txt: entries of different types"), std::string::npos) << error;
    // In the second line nothing precedes ":edct", so the file name is empty, and this too is
    // reported as a source that cannot be read.
    for (const char *line : {"udict udict/enu missing.txt:edct\n", "udict udict/enu :edct\n"}) {
        file("manifest", line);
        EXPECT_FALSE(pkgbuild::buildEntries((dir / "manifest").string(), &entries, &error)) << line;
        EXPECT_NE(error.find("manifest:1: cannot read"), std::string::npos) << error;
    }
}

TEST_F(UdictEdct, CommandWritesAnEditableDictionary) {
    file("u.txt", "enu\nhello\t4\tHallo\nhelp\t4\tHilfe\n");
    std::string in = (dir / "u.txt").string();
    ASSERT_EQ(run("--edct " + in + " " + (dir / "u.edct").string()), 0) << text("stderr");
    // Opened with readOnly 0, which the AddEntry call below relies on.
    ASSERT_EQ(openEdct(read("u.edct"), 0), kErrNone);
    EXPECT_EQ(edctLookup("help"), (Results{{4, "Hilfe"}}));
    EXPECT_EQ(edctLanguage(), "enu");
    // Read-write: it takes further entries in its language.
    DctResult r{4, "Helm", 4};
    DctEntrySpec wanted{"enu", nullptr, nullptr};
    // The last 4 in the result is the length of "Helm" without its terminator; the first is its
    // type, the same as that of the compiled entries.
    EXPECT_EQ(edctIface<DctEdit>(kIidEdit)->AddEntry(edctObj, "helm", &r, &wanted), kErrNone);
    EXPECT_EQ(edctLookup("helm"), (Results{{4, "Helm"}}));

    // Options may also follow the input path. A file written with --no-checks is then opened with
    // checks set to 0.
    ASSERT_EQ(run(in + " --no-checks --edct " + (dir / "n.edct").string()), 0) << text("stderr");
    EXPECT_EQ(openEdct(read("n.edct"), 1, 0), kErrNone);
    EXPECT_EQ(edctLookup("hello"), (Results{{4, "Hallo"}}));
    // Both files come from the same source, so a difference shows that --no-checks changes what is
    // written.
    EXPECT_NE(read("n.edct"), read("u.edct"));
}

TEST_F(UdictEdct, CommandExitStatuses) {
    file("u.txt", "enu\nhello\t1\th@l5\n");
    file("bad.txt", "enu\nhello\t1\n");
    file("mixed.txt", "enu\nhello\t1\th@l5\nNYC\t4\tNew York\n");
    std::string in = (dir / "u.txt").string(), out = (dir / "o.edct").string();
    // Status 1 covers faults in the source or in writing the output, status 2 the command line.
    // The options --report, --link-shift and --no-chains are usage errors together with --edct,
    // whichever comes first.
    struct Case {
        std::string args;
        int status;
        const char *message;
    } cases[] = {
        {"--edct " + in + " " + out, 0, ""},
        {"--edct " + (dir / "bad.txt").string() + " " + out, 1, "bad.txt: line 2"},
        {"--edct " + (dir / "mixed.txt").string() + " " + out, 1, "different types"},
        {"--edct " + (dir / "missing.txt").string() + " " + out, 1, "cannot read"},
        {"--edct " + in + " " + (dir / "no-such-dir" / "o.edct").string(), 1, "cannot write"},
        {"--edct --report " + in + " " + out, 2, "usage"},
        {"--edct " + in + " --link-shift 2 " + out, 2, "usage"},
        {"--no-chains " + in + " " + out + " --edct", 2, "usage"},
        {"--edct " + in, 2, "usage"},
        {"--edct " + in + " " + out + " extra", 2, "usage"},
    };
    for (const Case &c : cases) {
        // Removes what an earlier case wrote; otherwise the existence check below could see an old
        // file.
        std::filesystem::remove(out);
        EXPECT_EQ(run(c.args), c.status) << c.args;
        EXPECT_NE(text("stderr").find(c.message), std::string::npos) << c.args << ": " << text("stderr");
        // A source or option fault writes no file.
        EXPECT_EQ(std::filesystem::exists(out), c.status == 0) << c.args;
    }
    // A stream that fails at its end (the data never reaches the device)
    // fails the command.
    if (std::filesystem::exists("/dev/full")) {
        // On Linux this device opens normally and fails on writing for lack of space, so the
        // expected message is "cannot save" and not the "cannot write" of a path that could not be
        // opened.
        EXPECT_EQ(run("--edct " + in + " /dev/full"), 1);
        EXPECT_NE(text("stderr").find("/dev/full: cannot save"), std::string::npos) << text("stderr");
    }
}

}  // namespace
}  // namespace nlex::test
