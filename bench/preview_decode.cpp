// preview-decode: runs the preview's text, RTF and office readers on one file
// and prints what they made of it, so tests and shell checks can drive them.
//
//   preview-decode text [--encoding NAME] [--codepage N] FILE
//   preview-decode rtf FILE
//   preview-decode office [--thumbnail] FILE
//
// Exit status: 0 the file was read, 1 it cannot be read, 2 bad arguments.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

#include "recovery/OfficeContent.h"
#include "recovery/RtfText.h"
#include "recovery/TextContent.h"

namespace {

constexpr int exitRead = 0;
constexpr int exitUnreadable = 1;
constexpr int exitUsage = 2;

int usage()
{
    std::fputs("usage: preview-decode text [--encoding NAME] [--codepage N] FILE\n"
               "       preview-decode rtf FILE\n"
               "       preview-decode office [--thumbnail] FILE\n",
               stderr);
    return exitUsage;
}

void write(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

void writeLine(const QString& line)
{
    write(line.toUtf8() + '\n');
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "preview-decode: cannot read %s\n", qPrintable(path));
        return std::nullopt;
    }
    return file.readAll();
}

const char* flag(bool value)
{
    return value ? "1" : "0";
}

int runText(const QStringList& args)
{
    QString encoding;
    quint32 codePage = 0;
    QString path;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--encoding") && i + 1 < args.size()) {
            encoding = args.at(++i);
        } else if (arg == QLatin1String("--codepage") && i + 1 < args.size()) {
            bool ok = false;
            codePage = args.at(++i).toUInt(&ok);
            if (!ok)
                return usage();
        } else if (path.isEmpty() && !arg.startsWith(QLatin1String("--"))) {
            path = arg;
        } else {
            return usage();
        }
    }
    if (path.isEmpty())
        return usage();
    const auto bytes = readFile(path);
    if (!bytes)
        return exitUnreadable;
    const recovery::TextContent content =
        recovery::readTextContent(*bytes, QFileInfo(path).suffix().toLower(), encoding, codePage);
    writeLine(QStringLiteral("encoding=%1 invalid=%2 binary=%3 guessed=%4")
                  .arg(content.encoding, flag(content.invalid), flag(content.binary), flag(content.guessed)));
    write(content.text.toUtf8());
    return exitRead;
}

int runRtf(const QStringList& args)
{
    if (args.size() != 1 || args.first().startsWith(QLatin1String("--")))
        return usage();
    const auto bytes = readFile(args.first());
    if (!bytes)
        return exitUnreadable;
    bool invalid = false;
    const QString text = recovery::rtfText(*bytes, &invalid);
    writeLine(QStringLiteral("invalid=%1").arg(flag(invalid)));
    write(text.toUtf8());
    return exitRead;
}

int runOffice(const QStringList& args)
{
    bool thumbnail = false;
    QString path;
    for (const QString& arg : args) {
        if (arg == QLatin1String("--thumbnail"))
            thumbnail = true;
        else if (path.isEmpty() && !arg.startsWith(QLatin1String("--")))
            path = arg;
        else
            return usage();
    }
    if (path.isEmpty())
        return usage();
    const auto bytes = readFile(path);
    if (!bytes)
        return exitUnreadable;
    const recovery::OfficeContent content =
        recovery::readOfficeContent(*bytes, QFileInfo(path).suffix().toLower(), thumbnail);
    const QString kind = content.snapshot.isEmpty() ? QStringLiteral("-") : content.snapshotKind;
    writeLine(QStringLiteral("pages=%1 snapshot=%2 snapshot_bytes=%3")
                  .arg(content.pages.size())
                  .arg(kind)
                  .arg(content.snapshot.size()));
    writeLine(QStringLiteral("error=") + content.error);
    writeLine(QStringLiteral("notice=") + content.notice);
    for (qsizetype k = 0; k < content.pages.size(); ++k) {
        writeLine(QStringLiteral("--- page %1").arg(k + 1));
        writeLine(content.pages.at(k));
    }
    return exitRead;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    QStringList args;
    for (int i = 2; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const QByteArray command = argv[1];
    if (command == "text")
        return runText(args);
    if (command == "rtf")
        return runRtf(args);
    if (command == "office")
        return runOffice(args);
    return usage();
}
