/*
 * Keeps a device and a callback, answers false for each chunk without reading it, and frees itself
 * in Release().
 */
#include "bc_fat32_format.h"

BCFat32Format::BCFat32Format(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback) {}

BCFat32Format::~BCFat32Format() = default;

bool BCFat32Format::Analyze(unsigned long long, BCIAnalyzeBuffer*) { return false; }

bool BCFat32Format::AnalyzeFinish(bool) { return true; }

void BCFat32Format::Release() { delete this; }

void BCFat32Format::Clear() {}
