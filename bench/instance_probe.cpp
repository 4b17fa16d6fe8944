// instance-probe: one start of the single-instance guard from a shell.
//
//   instance-probe [--ready-after MS] [--serve MS] DATA_DIR [REQUEST...]
//
// Prints "start=N". On 2 it prints "error=TEXT" and exits 1; on 1 it exits 0.
// On 0 it prints "server=PATH", declares itself ready after --ready-after MS,
// prints "activate" and "launch JSON" for each message handed over, and exits
// 0 after --serve MS.

#include "app/host/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>

namespace {

void printLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool readMilliseconds(const QString& text, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= 0;
}

int usage()
{
    std::fputs("usage: instance-probe [--ready-after MS] [--serve MS] DATA_DIR [REQUEST...]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    int readyAfter = 0;
    int serve = 0;
    while (arguments.size() >= 2 && (arguments[0] == QLatin1String("--ready-after") || arguments[0] == QLatin1String("--serve"))) {
        int& target = arguments[0] == QLatin1String("--serve") ? serve : readyAfter;
        if (!readMilliseconds(arguments[1], target))
            return usage();
        arguments.remove(0, 2);
    }
    if (arguments.isEmpty())
        return usage();
    const QString dataDirectory = arguments.takeFirst();

    ovk::SingleInstance instance(dataDirectory);
    const int result = instance.start(0, arguments);
    printLine("start=" + QByteArray::number(result));
    if (result == 2) {
        printLine("error=" + instance.errorText().toUtf8());
        return 1;
    }
    if (result == 1)
        return 0;

    printLine("server=" + QFile::encodeName(instance.listeningPath()));
    QObject::connect(&instance, &ovk::SingleInstance::activationRequested, [] { printLine("activate"); });
    QObject::connect(&instance, &ovk::SingleInstance::launchRequested, [](const QStringList& request) {
        printLine("launch " + QJsonDocument(QJsonArray::fromStringList(request)).toJson(QJsonDocument::Compact));
    });
    QTimer::singleShot(readyAfter, &instance, &ovk::SingleInstance::setActivationReady);
    QTimer::singleShot(serve, &app, &QCoreApplication::quit);
    return app.exec();
}
