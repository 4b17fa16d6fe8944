#pragma once

#include "engine/core/BCString.h"

class IBFile;
class BICallback;

// The old record-stream serializer. It was superseded by the scan snapshot
// and now stores and restores nothing: every transfer reports success without
// touching its arguments, so readers must notice that no byte moved (pos()).
class BCSerialize {
public:
    explicit BCSerialize(IBFile* file);
    BCSerialize(const BCSerialize&) = delete;
    BCSerialize& operator=(const BCSerialize&) = delete;
    // Virtual so that a stream that really stores records can stand in.
    virtual ~BCSerialize();

    virtual bool Init(bool forSaving);
    virtual bool BeginSave(unsigned int kind);
    virtual bool EndSave();
    virtual bool BeginLoad(unsigned int kind);
    virtual bool EndLoad();
    virtual bool Append(void* data, unsigned int length);
    virtual bool Get(void* data, unsigned int length);
    virtual bool AppendString(BString& text);
    virtual bool GetString(BString& text);
    virtual bool AppendToFile(unsigned char* data, unsigned int length);
    virtual bool Load(BICallback* callback);
    virtual bool Save(IBFile* file);
    virtual unsigned int GetScanType() { return 0; }
    virtual long long pos();
    virtual bool seek(long long position);

private:
    IBFile* m_file;
};
