// The nlex-udict command: a source compiled into a file the library opens,
// the report of the coding features, and its exit statuses.
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lexicon/cdct_fixture.h"

namespace nlex::test {
namespace {

// Runs the nlex-udict program as a separate process on sources written to a temporary directory,
// then checks its exit status, its captured output and the dictionary file it leaves. run() sends
// the two output streams to the files "stdout" and "stderr" in that directory, and read() fetches
// them or the compiled file back. Each run overwrites both captures, so a test has to read them
// before it runs the command again. The compiled bytes are opened with the inherited dictionary
// helpers, which ties the command to the library's reader.
class UdictCommand : public CdctTest {
protected:
    void SetUp() override {
        CdctTest::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("udict-command-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        CdctTest::TearDown();
    }
    void file(const std::string &name, const std::string &text) { std::ofstream(dir / name, std::ios::binary) << text; }
    std::string read(const std::string &name) {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Runs the command with `args`; its exit status.
    int run(const std::string &args) {
        // The line goes through the shell, and the paths are not quoted: a space in the temporary
        // path or in an argument would split it into two.
        std::string command = std::string(NLEX_UDICT_PATH) + " " + args + " >" + (dir / "stdout").string() + " 2>" +
                              (dir / "stderr").string();
        int raw = std::system(command.c_str());
        // WEXITSTATUS means something only after a normal exit. The expectation records a child
        // ended by a signal, but the helper still returns a value then.
        EXPECT_TRUE(WIFEXITED(raw)) << command;
        return WEXITSTATUS(raw);
    }
    std::filesystem::path dir;
};

TEST_F(UdictCommand, CompilesWithTheChosenFeaturesAndReportsThem) {
    // Three keys sharing the beginning "hel" give the compiler common nodes to build trees for;
    // the report must count 3 keys.
    file("u.txt", "enu\nhello\t1\th@l5\nhelp\t1\thElp\nhelm\t1\thElm\n");
    std::string in = (dir / "u.txt").string(), out = (dir / "u.cdct").string();
    ASSERT_EQ(run("--no-chains --link-shift 2 --tree-width 16 --group-sizes 2 --report " + in + " " + out), 0)
        << read("stderr");
    std::string report = read("stdout");
    EXPECT_NE(report.find("keys 3\n"), std::string::npos) << report;
    EXPECT_NE(report.find("chains 0 "), std::string::npos) << report;
    // With --tree-width 16 the trees are all counted as 16 wide: five of them, and none 8 wide.
    EXPECT_NE(report.find("trees8 0 trees16 5"), std::string::npos) << report;
    EXPECT_NE(report.find("groupsizebytes 2 linkshift 2"), std::string::npos) << report;
    std::string bytes = read("u.cdct");
    ASSERT_EQ(openDict({bytes.begin(), bytes.end()}), kErrNone);
    EXPECT_EQ(lookupOk("help"), (Results{{1, "hElp"}}));
}

TEST_F(UdictCommand, ExitStatuses) {
    file("u.txt", "enu\nhello\t1\th@l5\n");
    file("bad.txt", "enu\nhello\t1\n");
    std::string in = (dir / "u.txt").string(), out = (dir / "u.cdct").string();
    // Status 1 stands for a source that cannot be read or compiled, status 2 for a wrong command
    // line: a shift of 8, an unknown option or an absent output path.
    struct Case {
        std::string args;
        int status;
        const char *message;
    } cases[] = {
        {in + " " + out, 0, ""},
        {(dir / "bad.txt").string() + " " + out, 1, "line 2"},
        {(dir / "missing.txt").string() + " " + out, 1, "cannot read"},
        {"--link-shift 8 " + in + " " + out, 2, "usage"},
        {"--bogus " + in + " " + out, 2, "usage"},
        {in, 2, "usage"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args;
        EXPECT_NE(read("stderr").find(c.message), std::string::npos) << read("stderr");
    }
}

}  // namespace
}  // namespace nlex::test
