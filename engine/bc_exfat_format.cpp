/*
 * Keeps a device and a callback, answers false for each chunk without touching it, and frees
 * itself in Release().
 */
#include "bc_exfat_format.h"

BCExfatFormat::BCExfatFormat(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback) {}

BCExfatFormat::~BCExfatFormat() = default;

bool BCExfatFormat::Analyze(unsigned long long, BCIAnalyzeBuffer*) { return false; }

bool BCExfatFormat::AnalyzeFinish(bool) { return true; }

void BCExfatFormat::Release() { delete this; }

void BCExfatFormat::Clear() {}
