/*
 * Passes Save() on to the device, answers false when there is none, and frees itself in Release().
 */
#include "bc_fat32del.h"

BCFat32Del::BCFat32Del(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback) {}

BCFat32Del::~BCFat32Del() = default;

bool BCFat32Del::Scan() { return false; }

void BCFat32Del::Release() { delete this; }

bool BCFat32Del::Save(IBFile* file) { return m_device && m_device->Save(file); }
