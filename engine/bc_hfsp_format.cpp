/*
 * Keeps a device and a callback, answers false for each chunk without touching it, and frees
 * itself in Release().
 */
#include "bc_hfsp_format.h"

BCHfspFormat::BCHfspFormat(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback) {}

BCHfspFormat::~BCHfspFormat() = default;

bool BCHfspFormat::Analyze(unsigned long long, BCIAnalyzeBuffer*) { return false; }

bool BCHfspFormat::AnalyzeFinish(bool) { return true; }

void BCHfspFormat::Release() { delete this; }

void BCHfspFormat::Clear() {}
