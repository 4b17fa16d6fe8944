/*
 * Carries readings of the machine as plain values, numeric figures beside display texts. Nothing
 * here keeps the two in step, so code that changes a figure must renew its text as well.
 */
#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace system_info {

// Processor time counters in 100-nanosecond units; kernel includes idle.
struct CpuTimes {
    // Already counted inside kernel, so kernel + user is the whole time: with idle 60, kernel 80
    // and user 20, 40 of 100 units were busy.
    quint64 idle = 0;
    quint64 kernel = 0;
    quint64 user = 0;
};

struct CpuInfo {
    int usagePercent = 0;
    double clockGhz = 0;
    QString usageText;
    QString clockText;
};

struct MemoryInfo {
    qint64 totalBytes = 0;
    qint64 availableBytes = 0;
    qint64 usedBytes = 0;
    int usedPercent = 0;
    QString percentText;
    QString detailText;
};

struct NetworkInfo {
    qint64 uploadBytesPerSecond = 0;
    qint64 downloadBytesPerSecond = 0;
    QString uploadText;
    QString downloadText;
};

struct GuardInfo {
    QDate startDate;
    // Narrower than the qint64 that guardDays returns.
    int days = 0;
    QString daysText;
    QString subtitle;
};

struct HealthInfo {
    QString title;
    QString status;
    QString detail;
    QString color;
};

struct StorageVolumeInfo {
    QString name;
    QString root;
    QString fileSystem;
    QString tag;
    QString typeText;
    QString usedText;
    QString totalText;
    QString freeText;
    QString percentText;
    qint64 totalBytes = 0;
    qint64 freeBytes = 0;
    qint64 usedBytes = 0;
    int freePercent = 0;
    int usedPercent = 0;
    double usedRatio = 0;
    // Starts false, so a default-built volume with zero sizes does not pass for a ready one.
    bool ready = false;
    bool systemVolume = false;
};

struct SystemInfoSnapshot {
    QList<StorageVolumeInfo> storageVolumes;
    int totalStorageCount = 0;
    CpuInfo cpu;
    MemoryInfo memory;
    NetworkInfo network;
    GuardInfo guard;
    HealthInfo health;
};

} // namespace system_info
