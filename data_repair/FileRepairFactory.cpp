/*
 * Binds each repair interface to its concrete implementation class, so that code asking for a
 * repair object needs neither the class names nor their headers.
 */
#include "FileRepairFactory.h"

#include "AiEnhancementImpl.h"
#include "AudioRepairImpl.h"
#include "BatchRepairImpl.h"
#include "DocumentRepairImpl.h"
#include "PhotoRepairImpl.h"
#include "VideoRepairImpl.h"

namespace data_repair {

namespace {

// Holds nothing: every object it hands out stands on its own and outlives it.
class FileRepairFactory final : public IFileRepairFactory {
public:
    // Turning the unique_ptr of the implementation into one of the interface compiles only while
    // the class derives publicly from it; the object is later deleted through the interface.
    std::unique_ptr<IVideoRepair> CreateVideoRepair() const override
    {
        return std::make_unique<implementation::VideoRepairImpl>();
    }
    std::unique_ptr<IAudioRepair> CreateAudioRepair() const override
    {
        return std::make_unique<implementation::AudioRepairImpl>();
    }
    std::unique_ptr<IPhotoRepair> CreatePhotoRepair() const override
    {
        return std::make_unique<implementation::PhotoRepairImpl>();
    }
    std::unique_ptr<IDocumentRepair> CreateDocumentRepair() const override
    {
        return std::make_unique<implementation::DocumentRepairImpl>();
    }
    std::unique_ptr<IAiEnhancement> CreateAiEnhancement() const override
    {
        return std::make_unique<implementation::AiEnhancementImpl>();
    }
    std::unique_ptr<IBatchRepair> CreateBatchRepair() const override
    {
        return std::make_unique<implementation::BatchRepairImpl>();
    }
};

} // namespace

// The class sits in an unnamed namespace, so other files reach it through this function; the
// caller owns the result.
std::unique_ptr<IFileRepairFactory> CreateFileRepairFactory()
{
    return std::make_unique<FileRepairFactory>();
}

} // namespace data_repair
