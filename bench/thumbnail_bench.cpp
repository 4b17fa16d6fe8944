// thumbnail-bench: the recovery controller's thumbnails of every file of a
// folder beside the usual command-line thumbnailers on the same files.
//
//   thumbnail-bench DIR [--edge N]
//
// Each file becomes a found file whose bytes come from memory; the
// controller's grid asks for all of them at once, so its two workers read,
// render, scale and store them as they do for a scan. The reference runs, two
// at a time, `convert FILE -thumbnail NxN png:-` for images,
// `pdftoppm -f 1 -l 1 -scale-to N -png FILE` for PDF and
// `ffmpeg -i FILE -frames:v 1 -vf scale=... -f image2pipe -c:v png -` for
// video. One line per kind:
//   kind=K files=N seconds=S reference_seconds=R ratio=S/R
// (reference_seconds and ratio are "-" where the tool is missing). Exit
// status: 0 done, 2 bad arguments.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <map>

#include "app/recovery/ClientController.h"
#include "recovery/PreviewKinds.h"

namespace {

struct Sample {
    QString path;
    QByteArray bytes;
};

using Samples = std::map<QString, QList<Sample>>;

// Only the kinds a reference tool thumbnails.
QString benchKind(const QString& suffix)
{
    const QString kind = recovery::previewKind(suffix);
    return kind == QLatin1String("image") || kind == QLatin1String("pdf") || kind == QLatin1String("video") ? kind
                                                                                                            : QString();
}

Samples collect(const QString& folder)
{
    Samples samples;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
        const QString kind = benchKind(info.suffix().toLower());
        QFile file(info.absoluteFilePath());
        if (kind.isEmpty() || !file.open(QIODevice::ReadOnly))
            continue;
        samples[kind].append({info.absoluteFilePath(), file.readAll()});
    }
    return samples;
}

double controllerSeconds(const QList<Sample>& samples, int edge)
{
    QTemporaryDir cache;
    ovk::ClientControllerSeams seams;
    seams.listDevices = [](bool*) { return QList<ovk::DeviceItem>(); };
    seams.thumbnailRoot = cache.path();
    QHash<quintptr, QByteArray> bytesById;
    QList<ovk::RecoveryFileItem> items;
    for (int i = 0; i < samples.size(); ++i) {
        ovk::RecoveryFileItem item;
        item.fileId = reinterpret_cast<void*>(quintptr(0x1000 + 16 * i));
        item.name = QFileInfo(samples[i].path).fileName();
        item.type = QFileInfo(samples[i].path).suffix().toUpper();
        item.size = quint64(samples[i].bytes.size());
        item.path = QStringLiteral("bench/");
        bytesById.insert(quintptr(item.fileId), samples[i].bytes);
        items.append(item);
    }
    seams.readBytes = [&bytesById](const ovk::RecoveryFileItem& item, quint64 limit, bool* complete,
                                   const std::function<bool()>&) {
        const QByteArray& bytes = bytesById[quintptr(item.fileId)];
        *complete = quint64(bytes.size()) <= limit;
        return bytes.left(qsizetype(limit));
    };
    ovk::ClientController controller(nullptr, seams);
    controller.resultModel()->appendBatch(items);
    QElapsedTimer timer;
    timer.start();
    controller.setThumbnailViewport(0, int(items.size()) - 1, edge);
    QTest::qWaitFor([&] { return controller.thumbnailJobCount() == 0; }, 24 * 3600 * 1000);
    return double(timer.nsecsElapsed()) / 1e9;
}

QStringList referenceCommand(const QString& kind, const QString& path, int edge)
{
    const QString n = QString::number(edge);
    if (kind == QLatin1String("image"))
        return {QStringLiteral("convert"), path, QStringLiteral("-thumbnail"), n + 'x' + n, QStringLiteral("png:-")};
    if (kind == QLatin1String("pdf"))
        return {QStringLiteral("pdftoppm"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                QStringLiteral("1"), QStringLiteral("-scale-to"), n, QStringLiteral("-png"), path};
    return {QStringLiteral("ffmpeg"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
            QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
            QStringLiteral("scale=%1:%1:force_original_aspect_ratio=decrease").arg(n), QStringLiteral("-f"),
            QStringLiteral("image2pipe"), QStringLiteral("-c:v"), QStringLiteral("png"), QStringLiteral("-")};
}

// Seconds for the reference tool over every sample, two processes at a time;
// negative when the tool is missing.
double referenceSeconds(const QString& kind, const QList<Sample>& samples, int edge)
{
    const QString tool = referenceCommand(kind, QString(), edge).first();
    if (QStandardPaths::findExecutable(tool).isEmpty())
        return -1;
    QElapsedTimer timer;
    timer.start();
    QList<QProcess*> running;
    int next = 0;
    const auto launch = [&] {
        QStringList command = referenceCommand(kind, samples[next++].path, edge);
        auto* process = new QProcess;
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(command.takeFirst(), command);
        running.append(process);
    };
    while (next < samples.size() || !running.isEmpty()) {
        while (running.size() < 2 && next < samples.size())
            launch();
        QProcess* first = running.takeFirst();
        if (!first->waitForFinished(60000))
            first->kill();
        first->waitForFinished();
        delete first;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

int usage(const char* message)
{
    std::fprintf(stderr, "thumbnail-bench: %s\nusage: thumbnail-bench DIR [--edge N]\n", message);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ovk::registerRecoveryMetaTypes();
    const QStringList args = QCoreApplication::arguments();
    QString folder;
    int edge = 320;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--edge") && i + 1 < args.size()) {
            bool number = false;
            edge = args[++i].toInt(&number);
            if (!number || edge < 1)
                return usage("--edge needs a positive number");
        } else if (args[i].startsWith(QLatin1String("--")) || !folder.isEmpty()) {
            return usage("unknown argument");
        } else {
            folder = args[i];
        }
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return usage("DIR must be a folder");
    // The controller keeps its edge within 160..480; the reference gets the same.
    edge = std::clamp(edge, 160, 480);
    for (const auto& [kind, samples] : collect(folder)) {
        const double seconds = controllerSeconds(samples, edge);
        const double reference = referenceSeconds(kind, samples, edge);
        if (reference < 0)
            std::printf("kind=%s files=%lld seconds=%.3f reference_seconds=- ratio=-\n", qPrintable(kind),
                        static_cast<long long>(samples.size()), seconds);
        else
            std::printf("kind=%s files=%lld seconds=%.3f reference_seconds=%.3f ratio=%.2f\n", qPrintable(kind),
                        static_cast<long long>(samples.size()), seconds, reference,
                        reference > 0 ? seconds / reference : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
