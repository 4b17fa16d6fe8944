#include <gtest/gtest.h>

#include "engine/carve/bc_file_size.h"
#include "support/ScratchDir.h"

namespace {

// The size file is read once per process, from the working directory of the
// first use; this is the only test here that uses it.
TEST(DeepFileSizeTest, ReadsLimitsAndSwitchesFromTheWorkingDirectory)
{
    ScratchDir dir;
    ScratchDir::write("Data/DeepConfig.txt",
                      "[NODE]\nEXNAME=JPG\nMIN=512\nMAX=41943040\n[NODE_END]\n"
                      "[NODE]\nEXNAME=XLS\nSCAN=NO\nMIN=1\nMAX=2\n[NODE_END]\n"
                      "[NODE]\nEXNAME=jpg\nMIN=7\nMAX=8\n[NODE_END]\n");
    unsigned min = 0, max = 0;
    EXPECT_TRUE(CDeepFileSize::GetFileTypeSize(BString("jpg"), min, max));
    EXPECT_EQ(min, 512u);
    EXPECT_EQ(max, 41943040u);
    EXPECT_TRUE(CDeepFileSize::IsNeedScan(BString("Jpg")));
    EXPECT_FALSE(CDeepFileSize::IsNeedScan(BString("XLS")));
    EXPECT_FALSE(CDeepFileSize::IsNeedScan(BString("BMP")));

    // Read once: a later change of the file is not seen.
    ScratchDir::write("Data/DeepConfig.txt", "[NODE]\nEXNAME=BMP\n[NODE_END]\n");
    EXPECT_FALSE(CDeepFileSize::IsNeedScan(BString("BMP")));
}

} // namespace
