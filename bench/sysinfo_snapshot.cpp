// sysinfo-snapshot [--samples N] [--interval-ms M]: takes N + 1 snapshots of
// this machine M ms apart, as the home page does every 1800 ms, and prints the
// last one with the median and maximum time of a snapshot as one JSON object.
// The time that df -B1 and free -b take for the same figures goes to stderr.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system_info/SystemInfoProvider.h"

namespace {

// The loop stops one short of the last argument, so a name given last without a value falls back
// like an absent one. The first match wins. Text that is no number and negative values both become
// 0, so "--samples -3" gives 0.
int optionValue(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::max(0, std::atoi(argv[i + 1]));
    return fallback;
}

QJsonObject snapshotJson(const system_info::SystemInfoSnapshot& s)
{
    // Byte counts are stored as doubles, which hold whole numbers exactly up to 2^53, or 8 PiB.
    QJsonArray volumes;
    for (const auto& v : s.storageVolumes)
        volumes.append(QJsonObject{{"name", v.name},
                                   {"root", v.root},
                                   {"fileSystem", v.fileSystem},
                                   {"tag", v.tag},
                                   {"typeText", v.typeText},
                                   {"totalBytes", double(v.totalBytes)},
                                   {"freeBytes", double(v.freeBytes)},
                                   {"systemVolume", v.systemVolume}});
    return QJsonObject{
        {"volumes", volumes},
        {"totalStorageCount", s.totalStorageCount},
        {"cpu", QJsonObject{{"usagePercent", s.cpu.usagePercent}, {"clockText", s.cpu.clockText}}},
        {"memory", QJsonObject{{"totalBytes", double(s.memory.totalBytes)},
                               {"availableBytes", double(s.memory.availableBytes)}}},
        {"network", QJsonObject{{"uploadBytesPerSecond", double(s.network.uploadBytesPerSecond)},
                                {"downloadBytesPerSecond", double(s.network.downloadBytesPerSecond)}}},
        {"health", QJsonObject{{"title", s.health.title},
                               {"status", s.health.status},
                               {"detail", s.health.detail},
                               {"color", s.health.color}}},
    };
}

// Milliseconds a reference tool takes, -1 when it cannot be run.
double toolMs(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QElapsedTimer timer;
    // The clock starts before the launch, so the cost of creating the process is part of the
    // figure.
    timer.start();
    process.start(program, arguments);
    // The wait fails both when the program cannot be started and when it is still running after 5
    // s. The second wait collects the killed process before QProcess is destroyed.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int samples = optionValue(argc, argv, "--samples", 10);
    const int intervalMs = optionValue(argc, argv, "--interval-ms", 100);

    system_info::SystemInfoProvider provider;
    system_info::SystemInfoSnapshot snapshot;
    std::vector<double> times;
    // The bound is inclusive, so even "--samples 0" takes one snapshot; the median and
    // sorted.back() below need at least one time.
    for (int i = 0; i <= samples; ++i) {
        // The pause comes before each snapshot but the first and outside the timer, so the
        // interval is not in the measured times.
        if (i > 0)
            QThread::msleep(intervalMs);
        QElapsedTimer timer;
        timer.start();
        snapshot = provider.refresh(0);
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    // The default 10 samples give 11 times and the median is sorted[5]; with 4 times it is the
    // mean of sorted[1] and sorted[2].
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;

    QJsonObject result = snapshotJson(snapshot);
    result.insert("refreshMs", QJsonObject{{"median", median}, {"max", sorted.back()}});
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);

    // The tools run once each, after the JSON is written. Their times go to stderr so that stdout
    // holds nothing but the JSON object.
    std::fprintf(stderr, "refresh(0): median %.3f ms, max %.3f ms; df -B1: %.3f ms, free -b: %.3f ms\n", median,
                 sorted.back(), toolMs("df", {"-B1"}), toolMs("free", {"-b"}));
    return 0;
}
