#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Files.h"

namespace pf = vemtra::platform;

TEST(FilesTest, OnlyOrdinaryRegularFilesArePlain)
{
    const std::filesystem::path file = std::filesystem::current_path() / "plain-file-test.bin";
    std::ofstream(file) << "x";
    EXPECT_TRUE(pf::isPlainRegularFile(file.string()));
    EXPECT_FALSE(pf::isPlainRegularFile(std::filesystem::current_path().string()));
    EXPECT_FALSE(pf::isPlainRegularFile("/dev/null"));
    EXPECT_FALSE(pf::isPlainRegularFile("/proc/self/status"));
    EXPECT_FALSE(pf::isPlainRegularFile("/sys/kernel/mm/transparent_hugepage/enabled"));
    EXPECT_FALSE(pf::isPlainRegularFile(""));
    std::filesystem::remove(file);
}
