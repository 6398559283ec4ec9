// The shared library exports the eleven nlex_* functions and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

std::set<std::string> definedDynamicSymbols(const std::string &library) {
    std::set<std::string> names;
    std::string command = "nm -D --defined-only '" + library + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        size_t space = s.find_last_of(' ');
        names.insert(space == std::string::npos ? s : s.substr(space + 1));
    }
    pclose(pipe);
    return names;
}

TEST(ExportsTest, OnlyTheElevenFunctions) {
    const std::set<std::string> expected = {
        "nlex_Initialize",   "nlex_UnInitialize", "nlex_Open",         "nlex_Close",
        "nlex_SetParamList", "nlex_GetParamList", "nlex_ResourceLoad", "nlex_ResourceUnload",
        "nlex_Process",      "nlex_FreeTranscriptions", "nlex_FreeNormOrth",
    };
    std::set<std::string> found = definedDynamicSymbols(NLEX_SHARED_LIBRARY_PATH);
    // The linker's own version node name is not a symbol of ours.
    found.erase("");
    EXPECT_EQ(found, expected);
}

}  // namespace
