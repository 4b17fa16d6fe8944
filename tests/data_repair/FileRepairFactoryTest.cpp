// The factory: every interface object works after the factory is gone, and
// two objects of one kind do not share anything.
#include <gtest/gtest.h>

#include "CoreUtil.h"
#include "FileRepairFactory.h"
#include "MediaSupport.h"

namespace fs = std::filesystem;
using namespace data_repair;
using namespace repair_test;

// The factory is dropped before the first call on its products, so an object that still leaned on
// it would fail here. Each product then gets one small job: a missing input, options without
// roots, or a tiny file to enhance.
TEST(FileRepairFactory, InterfacesOutliveTheFactoryAndForwardUnchanged)
{
    auto factory = CreateFileRepairFactory();
    auto video = factory->CreateVideoRepair();
    auto audio = factory->CreateAudioRepair();
    auto photo = factory->CreatePhotoRepair();
    auto document = factory->CreateDocumentRepair();
    auto batch = factory->CreateBatchRepair();
    auto enhancement = factory->CreateAiEnhancement();
    factory.reset();

    ScratchFolder folder;
    RepairOptions missing;
    missing.input = common::MakeFileRef((folder / "missing.bin").string());
    // The braced list runs all eight calls before the first check. Since missing.bin is never
    // written, each kind must answer with code 2 and hand back the path it was given.
    for (const RepairItemReport& report :
         {video->Analyze(missing, nullptr), video->Repair(missing, nullptr), audio->Analyze(missing, nullptr),
          audio->Repair(missing, nullptr), photo->Analyze(missing, nullptr), photo->Repair(missing, nullptr),
          document->Analyze(missing, nullptr), document->Repair(missing, nullptr)}) {
        EXPECT_FALSE(report.result.ok);
        EXPECT_EQ(report.result.code, 2);
        EXPECT_EQ(report.input.path, missing.input.path);
    }
    // Photo is expected although the name ends in .bin and there are no bytes to look at.
    EXPECT_EQ(photo->Analyze(missing, nullptr).category, RepairCategory::Photo);

    EXPECT_EQ(batch->Analyze(BatchRepairOptions(), nullptr).result.code, 2);

    // Only a JPEG start marker (FF D8) and end marker (FF D9), with no picture between them; the
    // mock provider has to give these four bytes back.
    WriteAll(folder / "photo.jpg", {0xFF, 0xD8, 0xFF, 0xD9});
    AiEnhancementOptions enhance;
    enhance.input = common::MakeFileRef((folder / "photo.jpg").string());
    enhance.provider.name = "mock";
    const RepairItemReport enhanced = enhancement->Enhance(enhance, nullptr);
    ASSERT_TRUE(enhanced.result.ok) << enhanced.result.message;
    EXPECT_EQ(ReadAll(enhanced.primaryArtifact.path), ReadAll(folder / "photo.jpg"));
    EXPECT_TRUE(enhancement->Analyze(enhance, nullptr).result.ok);
}

TEST(FileRepairFactory, TwoObjectsOfOneKindAreIndependent)
{
    const auto factory = CreateFileRepairFactory();
    auto first = factory->CreateBatchRepair();
    auto second = factory->CreateBatchRepair();
    ASSERT_NE(first.get(), second.get());

    // One file against two makes the counts differ, so a total carried over from the first object
    // would show as 3 instead of 2.
    ScratchFolder a, b;
    WriteAll(a / "one.txt", {'a', '\n'});
    WriteAll(b / "two.txt", {'b', '\n'});
    WriteAll(b / "three.txt", {'c', '\n'});
    BatchRepairOptions optionsA, optionsB;
    optionsA.roots = {a.path().string()};
    optionsB.roots = {b.path().string()};
    const RepairBatchReport reportA = first->Analyze(optionsA, nullptr);
    // The second object has to work after the first is destroyed; reportA is a value and stays
    // readable.
    first.reset();
    const RepairBatchReport reportB = second->Analyze(optionsB, nullptr);
    EXPECT_EQ(reportA.scanned, 1u);
    EXPECT_EQ(reportB.scanned, 2u);
    EXPECT_TRUE(reportB.result.ok) << reportB.result.message;
}
