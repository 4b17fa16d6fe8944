#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

namespace recovery {

// How much a caller lets one package cost. An entry over a limit is refused,
// never read in part.
struct ZipLimits {
    qint64 archiveSize = 0;       // largest package accepted
    qint64 entryCount = 0;        // most directory entries accepted
    qint64 entryUncompressed = 0; // largest declared uncompressed size read
    qint64 entryCompressed = 0;   // largest compressed size read
    qint64 budget = 0;            // all inflated bytes of one reader together
};

// Reads ZIP entries through the central directory only. An entry inflates
// into exactly its declared size: one that would grow past it, or whose CRC
// does not match, is refused, so a small entry can never expand into
// gigabytes. Nothing the package holds is run or followed.
class BoundedZipReader {
public:
    struct Entry {
        QString name;
        quint16 madeBy = 0;
        quint16 flags = 0;
        quint16 method = 0;
        quint32 crc = 0;
        quint32 compressedSize = 0;
        quint32 uncompressedSize = 0;
        quint32 externalAttributes = 0;
        quint32 localHeaderOffset = 0;

        // Not a folder and not a symbolic link stored by a Unix packer.
        bool isFile() const;
        bool isEncrypted() const { return flags & 0x0001; }
    };

    // The device must be open for reading and outlive the reader.
    BoundedZipReader(QIODevice& device, const ZipLimits& limits);

    bool initialize(QString* error);
    const QList<Entry>& entries() const { return m_entries; }
    const Entry* find(const QString& name) const;
    QByteArray read(const Entry& entry, QString* error);

private:
    bool seekTo(qint64 position);
    bool readEntries(quint16 total, QString* error);

    QIODevice& m_device;
    ZipLimits m_limits;
    QList<Entry> m_entries;
    qint64 m_bytesRead = 0;
};

} // namespace recovery
