/*
 * Stands in for the platform's reader by copying public fields into the caller's structures. A
 * test fills the fields before it calls the provider, and may keep its shared pointer to change
 * them later.
 */
#pragma once

#include "platform/SystemReadings.h"

// Readings a test sets by hand; each answer is exactly what the fields hold.
class FakeReadings : public vemtra::platform::SystemReadings {
public:
    bool processorOk = true;
    vemtra::platform::ProcessorTimes processor;
    bool memoryOk = true;
    vemtra::platform::MemoryReading memoryReading;
    bool networkOk = true;
    vemtra::platform::NetworkTotals network;
    int mhz = 0;
    std::vector<vemtra::platform::VolumeReading> volumeList;
    // Matches the spelling of the C: readings in the tests; Linux cases set "/" instead.
    std::string systemRoot = "C:\\";

    // The output is written even when the flag reports failure, as in the two methods below.
    bool processorTimes(vemtra::platform::ProcessorTimes& times) override
    {
        times = processor;
        return processorOk;
    }
    bool memory(vemtra::platform::MemoryReading& reading) override
    {
        reading = memoryReading;
        return memoryOk;
    }
    bool networkTotals(vemtra::platform::NetworkTotals& totals) override
    {
        totals = network;
        return networkOk;
    }
    int processorMhz() override { return mhz; }
    std::vector<vemtra::platform::VolumeReading> volumes() override { return volumeList; }
    std::string systemVolumeRoot() override { return systemRoot; }
};
