#pragma once
// A test of the real program on a data folder of its own, which the test also opens itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/pool.hpp"
#include "support/temp_dir.hpp"
#include "text.hpp"

namespace tapfold::test {

// The program derives its keys the full way; so must this process while it opens its files.
class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override { db::set_key_derivation_rounds_for_tests(0); }
    void TearDown() override { db::set_key_derivation_rounds_for_tests(2); }

    TempDir dir;
    std::filesystem::path data() const { return dir / "data"; }
    // The database key the program made in its folder.
    std::string key() const { return std::string(trim_ascii(read_file(data() / "db.key"))); }
};

}  // namespace tapfold::test
