/*
 * Forwards Save() to the device, answers false when there is none, and frees itself in Release().
 */
#include "bc_ntfs_del.h"

BCNTFSDel::BCNTFSDel(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback) {}

BCNTFSDel::~BCNTFSDel() = default;

bool BCNTFSDel::Scan() { return false; }

void BCNTFSDel::Release() { delete this; }

bool BCNTFSDel::Save(IBFile* file) { return m_device && m_device->Save(file); }
