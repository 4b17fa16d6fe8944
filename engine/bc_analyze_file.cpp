/*
 * Answers the analyser calls without looking at any data: both analysing calls report success,
 * Clear changes nothing, and a restart offset comes back as given.
 */
#include "bc_analyze_file.h"

sy_CAnalyzeFile::sy_CAnalyzeFile(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback) {}

sy_CAnalyzeFile::~sy_CAnalyzeFile() = default;

bool sy_CAnalyzeFile::Analyze(unsigned long long, BCIAnalyzeBuffer*) { return true; }

bool sy_CAnalyzeFile::AnalyzeFinish(bool) { return true; }

void sy_CAnalyzeFile::Release() { delete this; }

void sy_CAnalyzeFile::Clear() {}

unsigned long long sy_CAnalyzeFile::SafeRestartOffset(unsigned long long offset) { return offset; }
