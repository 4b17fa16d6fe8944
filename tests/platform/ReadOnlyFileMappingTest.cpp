#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "platform/ReadOnlyFileMapping.h"

namespace fs = std::filesystem;
using vemtra::platform::ReadOnlyFileMapping;

TEST(ReadOnlyFileMappingTest, MapsARegularFileWhole)
{
    const fs::path file = fs::current_path() / "mapping-test.bin";
    const std::string content("mapped bytes\0with a zero", 24);
    std::ofstream(file, std::ios::binary) << content;
    std::string error;
    const auto mapping = ReadOnlyFileMapping::Open(file, content.size(), &error);
    ASSERT_NE(mapping, nullptr) << error;
    ASSERT_EQ(mapping->size(), content.size());
    EXPECT_EQ(std::memcmp(mapping->data(), content.data(), content.size()), 0);
    EXPECT_EQ(ReadOnlyFileMapping::Open(file, content.size() + 1, &error), nullptr);
    EXPECT_TRUE(error.empty());
    fs::remove(file);
}

// Inputs that are not plain files on disk, or hold nothing, are left to an
// ordinary read: no mapping and no error.
TEST(ReadOnlyFileMappingTest, LeavesSpecialAndEmptyFilesToOrdinaryReads)
{
    const fs::path fifo = fs::current_path() / "mapping-test.fifo";
    const fs::path empty = fs::current_path() / "mapping-test.empty";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(empty).close();
    for (const fs::path& path : {fifo, empty, fs::current_path(), fs::path("/dev/null"), fs::path("/proc/self/status")}) {
        std::string error;
        EXPECT_EQ(ReadOnlyFileMapping::Open(path, 0, &error), nullptr) << path;
        EXPECT_TRUE(error.empty()) << path << ": " << error;
    }
    fs::remove(fifo);
    fs::remove(empty);
}

TEST(ReadOnlyFileMappingTest, MissingFileSaysWhy)
{
    std::string error;
    EXPECT_EQ(ReadOnlyFileMapping::Open(fs::current_path() / "mapping-test.missing", 0, &error), nullptr);
    EXPECT_NE(error.find("failed to open input file"), std::string::npos) << error;
}
