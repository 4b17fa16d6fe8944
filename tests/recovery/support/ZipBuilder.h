#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Writes small ZIP containers whose every field a test may bend.
struct ZipEntry {
    QByteArray name;
    QByteArray data;
    quint16 method = 8;
    quint16 flags = 0;
    std::optional<quint32> crc;              // the real CRC when unset
    std::optional<quint32> uncompressedSize; // the real size when unset
    std::optional<quint32> compressedSize;
    std::optional<quint16> localMethod;
};

struct ZipLayout {
    QByteArray bytes;
    QList<qsizetype> localOffsets;
    qsizetype directoryOffset = 0;
    qsizetype endRecordOffset = 0;
};

ZipLayout buildZip(const QList<ZipEntry>& entries, const QByteArray& comment = {});
QByteArray rawDeflate(const QByteArray& data);
QByteArray endRecord(quint16 disk, quint16 directoryDisk, quint16 onDisk, quint16 total, quint32 directorySize,
                     quint32 directoryOffset, const QByteArray& comment = {});
