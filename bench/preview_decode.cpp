// preview-decode: runs the preview's text, RTF and office readers on one file
// and prints what they made of it, so tests and shell checks can drive them.
//
//   preview-decode text [--encoding NAME] [--codepage N] FILE
//   preview-decode rtf FILE
//   preview-decode office [--thumbnail] FILE
//   preview-decode show [--encoding NAME] [--page N] [--play-ms MS] [--image-out PNG] FILE
//
// `show` drives one preview session offscreen as the window does (begin,
// accept with the bytes and the file's suffix, then the encoding and page when
// given) and prints "kind=K page_count=N page=P image=WxH|-", "message=TEXT"
// and the shown text. Audio and video are played for MS ms (default 2000) and
// the first line is "kind=K duration_ms=D position_ms=P error=0|1".
//
// Exit status: 0 the file was read, 1 it cannot be read, 2 bad arguments.

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

#include "recovery/OfficeContent.h"
#include "recovery/PreviewSession.h"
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
               "       preview-decode office [--thumbnail] FILE\n"
               "       preview-decode show [--encoding NAME] [--page N] [--play-ms MS] [--image-out PNG] FILE\n",
               stderr);
    return exitUsage;
}

// Writes by length and not as a C string, so a zero byte in the decoded text does not cut the
// output short. No line break is added.
void write(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

void writeLine(const QString& line)
{
    write(line.toUtf8() + '\n');
}

// Nothing comes back for a missing path, a directory or a file that cannot be opened. An empty
// file gives a present but empty array, so callers test the optional itself and not the size of
// the bytes.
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
        // An option that stands last has no value, fails this test and falls through to the path
        // branch, whose check for leading dashes sends it to usage(). The value itself is taken as
        // it is, even when it begins with two dashes.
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
    // The suffix is what follows the last dot, in lower case: Notes.TXT is read as txt, a.tar.gz
    // as gz.
    const recovery::TextContent content =
        recovery::readTextContent(*bytes, QFileInfo(path).suffix().toLower(), encoding, codePage);
    // One arg() call fills the four places in a single pass, so a percent sign in the encoding
    // name is not taken for a place marker.
    writeLine(QStringLiteral("encoding=%1 invalid=%2 binary=%3 guessed=%4")
                  .arg(content.encoding, flag(content.invalid), flag(content.binary), flag(content.guessed)));
    write(content.text.toUtf8());
    // Reports that the file was read: invalid or binary content shows in the flags above and
    // leaves the status at 0.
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
    // Both lines are printed even when empty, so they are present before the first page. A reader
    // error is reported here and does not change the exit status.
    writeLine(QStringLiteral("error=") + content.error);
    writeLine(QStringLiteral("notice=") + content.notice);
    for (qsizetype k = 0; k < content.pages.size(); ++k) {
        writeLine(QStringLiteral("--- page %1").arg(k + 1));
        writeLine(content.pages.at(k));
    }
    return exitRead;
}

// What show was asked for. A page of -1 and a null encoding mean the option was not given, and
// runShow() then leaves out that step.
struct ShowOptions {
    QString encoding;
    int page = -1;
    int playMs = 2000;
    QString imageOut;
    QString path;
};

std::optional<ShowOptions> showOptions(const QStringList& args)
{
    ShowOptions options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (arg == QLatin1String("--encoding") && hasValue)
            options.encoding = args.at(++i);
        else if (arg == QLatin1String("--page") && hasValue)
            options.page = args.at(++i).toInt(&ok);
        else if (arg == QLatin1String("--play-ms") && hasValue)
            options.playMs = args.at(++i).toInt(&ok);
        else if (arg == QLatin1String("--image-out") && hasValue)
            options.imageOut = args.at(++i);
        else if (options.path.isEmpty() && !arg.startsWith(QLatin1String("--")))
            options.path = arg;
        else
            return std::nullopt;
        // Runs after each argument, so a number that does not parse or is out of range stops at
        // once. --page -1 passes and means the same as no page.
        if (!ok || options.page < -1 || options.playMs < 0)
            return std::nullopt;
    }
    if (options.path.isEmpty())
        return std::nullopt;
    return options;
}

// Connects before it looks at busy(), and enters the loop only while work is going on: an idle
// session might send no further signal to end it. There is no time limit.
void waitUntilIdle(recovery::PreviewSession& session)
{
    QEventLoop loop;
    QObject::connect(&session, &recovery::PreviewSession::changed, &loop, [&] {
        if (!session.busy())
            loop.quit();
    });
    if (session.busy())
        loop.exec();
}

// Keeps the event loop running for the time given, which a plain sleep would not; the media player
// needs its events delivered to play.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Gives a null image for a URL that is not PNG data, and also when the data does not decode.
// runShow() prints a dash for both.
QImage shownImage(const recovery::PreviewSession& session)
{
    const QString prefix = QStringLiteral("data:image/png;base64,");
    if (!session.imageUrl().startsWith(prefix))
        return {};
    return QImage::fromData(QByteArray::fromBase64(session.imageUrl().mid(prefix.size()).toLatin1()), "PNG");
}

int runShow(const QStringList& args)
{
    const std::optional<ShowOptions> options = showOptions(args);
    if (!options)
        return usage();
    const auto bytes = readFile(options->path);
    if (!bytes)
        return exitUnreadable;

    recovery::PreviewSession session;
    // The value from begin() goes straight to accept(). The suffix keeps its case here, unlike in
    // runText() and runOffice().
    session.accept(session.begin(), *bytes, QFileInfo(options->path).suffix(), QString());
    waitUntilIdle(session);
    if (!options->encoding.isNull()) {
        session.setTextEncoding(options->encoding);
        waitUntilIdle(session);
    }
    // Pages from 0 up are passed on without an upper check; the page= field prints the page the
    // session reports afterwards.
    if (options->page >= 0) {
        session.showPage(options->page);
        waitUntilIdle(session);
    }

    const QString kind = session.kind();
    if (kind == QLatin1String("audio") || kind == QLatin1String("video")) {
        session.play();
        wait(options->playMs);
        QMediaPlayer* player = session.player();
        // Paused before the figures are read, so printing them does not race with playback. A
        // player error shows as error=1 and the status stays 0.
        session.pause();
        writeLine(QStringLiteral("kind=%1 duration_ms=%2 position_ms=%3 error=%4")
                      .arg(kind)
                      .arg(player->duration())
                      .arg(player->position())
                      .arg(flag(player->error() != QMediaPlayer::NoError)));
    } else {
        const QImage image = shownImage(session);
        const QString size = image.isNull() ? QStringLiteral("-")
                                            : QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
        writeLine(QStringLiteral("kind=%1 page_count=%2 page=%3 image=%4")
                      .arg(kind)
                      .arg(session.pageCount())
                      .arg(session.page())
                      .arg(size));
        // Without an image the option has no effect. A failed write ends here with status 1, after
        // the kind line but before the message and the text.
        if (!options->imageOut.isEmpty() && !image.isNull() && !image.save(options->imageOut, "PNG")) {
            std::fprintf(stderr, "preview-decode: cannot write %s\n", qPrintable(options->imageOut));
            return exitUnreadable;
        }
    }
    writeLine(QStringLiteral("message=") + session.message());
    write(session.text().toUtf8());
    return exitRead;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    if (QByteArray(argv[1]) == "show") {
        // The session needs a GUI application (fonts, PDF, media), shown nowhere.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The platform plugin is chosen in this constructor, so the variable has to be set before
        // it. arguments() leaves out options that Qt took for itself; mid(2) drops the program
        // name and the word show.
        QGuiApplication app(argc, argv);
        return runShow(app.arguments().mid(2));
    }
    // No application object exists on this path, so the arguments are converted from argv by hand.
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
