#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "engine/core/BCFile.h"

class QCryptographicHash;
class QIODevice;

namespace ovk::scanstate {

// The engine snapshot as zlib blocks of at most 1 MiB inside a scan-state
// file: a writer compresses what the engine writes, a reader inflates the
// blocks lazily as the engine reads. The stream only moves forward.
class StateBlockFile : public BFile {
public:
    static constexpr quint64 kMaxRawSize = 8589934592ull;
    static constexpr int kRawBlockSize = 1048576;
    static constexpr quint32 kMaxStoredBlock = 1114112;

    StateBlockFile(QIODevice& device, bool writing, QCryptographicHash* hash, long long blockRegionEnd,
                   unsigned long long expectedRawSize, std::function<bool()> cancelCheck, int compressionLevel);

    // Writer: writes the last partial block. Reader: true when the snapshot
    // used every block and every byte up to the end of the block region.
    bool finish();
    QString errorText() const { return m_error; }
    void setBlockProgress(std::function<void(unsigned long long, unsigned long long)> callback)
    {
        m_blockProgress = std::move(callback);
    }

    bool Open(BFileAccessMode mode, BDeviceType type) override;
    unsigned Read(char* buffer, unsigned count) override;
    unsigned Read(char* buffer, unsigned count, unsigned long long offset) override;
    unsigned Write(char* buffer, unsigned count) override;
    unsigned Write(char* buffer, unsigned count, unsigned long long offset) override;
    bool AtEnd() override;
    void Seek(unsigned long long position) override;
    unsigned long long Tell() override;
    unsigned long long Size() override;
    bool Close() override;
    bool IsOpen() override;
    bool Resize(unsigned long long size) override;
    bool Delete() override;

private:
    bool flushBlock();
    bool emitBytes(const QByteArray& bytes);
    bool readBlock();
    void fail(const QString& text);

    QIODevice& m_device;
    bool m_writing;
    QCryptographicHash* m_hash;
    long long m_blockRegionEnd;
    unsigned long long m_expectedRawSize;
    unsigned long long m_rawPosition = 0;
    QByteArray m_block;
    long long m_blockCursor = 0;
    QString m_error;
    std::function<bool()> m_cancelCheck;
    int m_compressionLevel;
    unsigned long long m_storedBytes = 0;
    std::function<void(unsigned long long, unsigned long long)> m_blockProgress;
};

} // namespace ovk::scanstate
