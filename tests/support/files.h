// SPDX-License-Identifier: GPL-3.0-or-later
// Whole files as strings, and the capture files kept with the tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

// A file that cannot be opened is a failure of the test, and reads as "".
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::filesystem::path fixture_path(const std::string& name)
{
    return std::filesystem::path(QARNBUS_SOURCE_DIR) / "tests/fixtures" / name;
}

inline std::string read_fixture(const std::string& name)
{
    return read_file(fixture_path(name));
}
