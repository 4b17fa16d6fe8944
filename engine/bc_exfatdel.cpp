/*
 * Forwards Save() to the device, answers false when there is none, and frees itself in Release().
 */
#include "bc_exfatdel.h"

BCExFatDel::BCExFatDel(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback) {}

BCExFatDel::~BCExFatDel() = default;

bool BCExFatDel::Scan() { return false; }

void BCExFatDel::Release() { delete this; }

bool BCExFatDel::Save(IBFile* file) { return m_device && m_device->Save(file); }
