/*
 * Implements a stream whose transfer calls move no data: saving, loading, appending and getting
 * return true and leave their arguments alone, while Init returns false. Only pos, seek and the
 * destructor reach the file object.
 */
#include "engine/core/BCSerialize.h"

#include "engine/core/BCFile.h"

BCSerialize::BCSerialize(IBFile* file) : m_file(file) {}

BCSerialize::~BCSerialize()
{
    // Closes the file but does not delete it.
    if (m_file)
        m_file->Close();
}

bool BCSerialize::Init(bool) { return false; }
bool BCSerialize::BeginSave(unsigned int) { return true; }
bool BCSerialize::EndSave() { return true; }
bool BCSerialize::BeginLoad(unsigned int) { return true; }
bool BCSerialize::EndLoad() { return true; }
bool BCSerialize::Append(void*, unsigned int) { return true; }
bool BCSerialize::Get(void*, unsigned int) { return true; }
bool BCSerialize::AppendString(BString&) { return true; }
bool BCSerialize::GetString(BString&) { return true; }
bool BCSerialize::AppendToFile(unsigned char*, unsigned int) { return true; }
bool BCSerialize::Load(BICallback*) { return true; }
bool BCSerialize::Save(IBFile*) { return true; }

// Without a file the position reads as 0.
long long BCSerialize::pos() { return m_file ? (long long)m_file->Tell() : 0; }

bool BCSerialize::seek(long long position)
{
    if (m_file)
        m_file->Seek((unsigned long long)position);
    return true;
}
