// SPDX-License-Identifier: GPL-3.0-or-later
// A machine test with a fresh scratch directory of its own, removed after.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/machine_test.h"

class ScratchDirTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        std::string pattern =
            (std::filesystem::path(::testing::TempDir()) / "qarnbus_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        MachineTest::TearDown();
        std::filesystem::remove_all(dir);
    }

    std::string dir;
};
