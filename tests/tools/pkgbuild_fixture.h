// A fixture for package-builder tests: a temporary folder of its own per
// test, files written into it, and the builder run over its "manifest".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pkgbuild/pkgbuild.h"

namespace nlex::test {

class PkgBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("pkgbuild-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_suite()->name() + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void file(const std::string &name, const std::string &text) { std::ofstream(dir / name, std::ios::binary) << text; }
    bool build(std::vector<pkgbuild::PackageEntry> *pEntries) {
        return pkgbuild::buildEntries((dir / "manifest").string(), pEntries, &error);
    }
    std::filesystem::path dir;
    std::string error;
};

}  // namespace nlex::test
