#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include "tests/Patience.h"

// A fresh user for each program run: HOME and the XDG folders under one
// temporary folder, the offscreen platform and Qt Quick's software renderer.
class ProgramHome {
public:
    ProgramHome()
    {
        for (const char* folder : {"home", "config", "data", "cache", "runtime"})
            QDir().mkpath(path(folder));
        QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment = QProcessEnvironment::systemEnvironment();
        for (const QString& name : environment.keys()) {
            if (name.startsWith(QLatin1String("VEMTRA_")) || name.startsWith(QLatin1String("XDG_")))
                environment.remove(name);
        }
        environment.insert(QStringLiteral("HOME"), path("home"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        // The review runs' watchdogs are for a person waiting; a loaded test
        // machine may need longer.
        environment.insert(QStringLiteral("VEMTRA_UI_WATCHDOG_MS"), QString::number(vemtra_test::kPatienceMs));
    }

    QString path(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
    QString root() const { return dir.path(); }
    void set(const QString& name, const QString& value) { environment.insert(name, value); }
    void unset(const QString& name) { environment.remove(name); }

    void start(QProcess& process, const QString& program, const QStringList& arguments) const
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
    }

    // Runs to the end (or kills after the limit) and returns the exit code;
    // -2 when it had to be killed.
    int run(const QString& program, const QStringList& arguments, int limitMs = vemtra_test::kPatienceMs,
            QByteArray* output = nullptr) const
    {
        QProcess process;
        start(process, program, arguments);
        if (!process.waitForFinished(limitMs)) {
            process.kill();
            process.waitForFinished();
            return -2;
        }
        if (output)
            *output = process.readAll();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
    }

private:
    QTemporaryDir dir;
    QProcessEnvironment environment;
};

// Waits until the predicate holds or the limit passes.
template <typename Predicate>
bool waitFor(Predicate predicate, int limitMs)
{
    for (int waited = 0; waited < limitMs; waited += 50) {
        if (predicate())
            return true;
        QThread::msleep(50);
    }
    return predicate();
}

inline QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
