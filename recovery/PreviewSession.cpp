/*
 * Turns the bytes of one file into an image, text or playing media and announces each new state
 * through changed(). begin() empties the session and hands out a generation; accept() takes the
 * bytes for that generation and sends them, by kind, to the media player or to decode(). decode()
 * runs decodeBytes() on the pool with copies of the members, and its finished handler stores the
 * result on the GUI thread if nothing newer was asked for. The player's handlers ignore events the
 * session causes itself and queue their reaction. clear() raises every counter, which makes work
 * under way stale.
 */
#include "recovery/PreviewSession.h"
#include "recovery/RecoveryTranslation.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QImage>
#include <QImageReader>
#include <QPdfDocument>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "recovery/MediaBackend.h"
#include "recovery/OfficeContent.h"
#include "recovery/PreviewKinds.h"
#include "recovery/RtfText.h"
#include "recovery/TextContent.h"

namespace recovery {

namespace {

constexpr qint64 maxImagePixels = 80000000;
constexpr int hexDumpBytes = 4096;
const QByteArray ole2Signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

// What a pool job hands back to the GUI thread. An empty imageUrl means no picture; pages is
// filled only for office files, whose pages all arrive at once.
struct Decoded {
    QString imageUrl;
    QString text;
    QString message;
    QStringList pages;
    int pageCount = 0;
    // Content found inside an office file that is shown in its place, with the kind that
    // decodeBytes() reads it as; empty if there is none.
    QByteArray snapshot;
    QString snapshotKind;
};

// A null image gives an empty string, which the callers take as a failed decode or rendering.
QString imageUrl(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Qt refuses images above 256 MiB by default; every image of up to the
// accepted pixel count at 4 bytes a pixel has to fit.
void allowAcceptedImageSizes()
{
    static const bool raised = [] {
        // The limit is counted in whole MiB, so round up: 80,000,000 pixels take 320,000,000
        // bytes, about 305.2 MiB, and the limit becomes 306. It holds for the whole process, and
        // the static sets it once.
        const qint64 bytes = maxImagePixels * 4;
        QImageReader::setAllocationLimit(int((bytes + (1 << 20) - 1) >> 20));
        return true;
    }();
    Q_UNUSED(raised);
}

// Moves the reader to frame `page`; formats that cannot jump are read forward
// frame by frame.
bool moveToFrame(QImageReader& reader, int page)
{
    if (reader.jumpToImage(page))
        return true;
    // An image count of 0 means the format does not tell, so only a known count can rule the page
    // out before reading forward.
    if (page >= reader.imageCount() && reader.imageCount() > 0)
        return false;
    // Skipped frames are decoded at their own size, not scaled up to the box.
    const QSize fitted = reader.scaledSize();
    reader.setScaledSize(QSize());
    bool reached = true;
    // Reading `page` frames leaves the reader just before the wanted one: for page 2 it reads
    // frames 0 and 1, and the caller's next read() returns frame 2.
    for (int frame = 0; frame < page && reached; ++frame)
        reached = !reader.read().isNull();
    reader.setScaledSize(fitted);
    return reached;
}

QString imageFailure(QImageReader::ImageReaderError error)
{
    return error == QImageReader::UnsupportedFormatError ? trRecovery("此图像格式不支持预览。")
                                                         : trRecovery("图像数据不完整或已损坏，无法解码。");
}

Decoded decodeImage(QBuffer& buffer, const QString& suffix, int page)
{
    allowAcceptedImageSizes();
    Decoded result;
    if (!pngChunksFit(buffer.data())) {
        result.message = trRecovery("图像尺寸过大、数据不完整或当前解码器不支持该格式。");
        return result;
    }
    // With no format given, Qt picks the reader from the content. The suffix only helps to word
    // the failure below.
    QImageReader reader(&buffer, QByteArray());
    reader.setAutoTransform(true);
    // No installed reader knows these bytes: a format without a reader is
    // not damage, a known format that none of them recognises is.
    if (!reader.canRead()) {
        result.message = imageFormatReadable(suffix) ? imageFailure(QImageReader::InvalidDataError)
                                                     : imageFailure(QImageReader::UnsupportedFormatError);
        return result;
    }
    const QSize size = reader.size();
    // A format that cannot tell its size reports -1 by -1 and is refused here. The product is
    // taken in 64 bits so that large sides cannot overflow; 10000 x 8000 is exactly the limit and
    // still passes.
    if (size.width() < 0 || size.height() < 0 || qint64(size.width()) * size.height() > maxImagePixels) {
        result.message = trRecovery("图像尺寸过大、数据不完整或当前解码器不支持该格式。");
        return result;
    }
    // Scales while reading, in both directions: 4000 x 3000 is read at 1600 x 1200, and 100 x 100
    // grows to 1200 x 1200.
    reader.setScaledSize(size.scaled(1600, 1200, Qt::KeepAspectRatio));
    // Formats that do not report a count give 0 and are treated as one page.
    result.pageCount = std::max(reader.imageCount(), 1);
    if (page > 0 && !moveToFrame(reader, page)) {
        result.message = trRecovery("无法读取此图像页或帧。");
        return result;
    }
    result.imageUrl = imageUrl(reader.read());
    result.message = result.imageUrl.isEmpty() ? imageFailure(reader.error())
                                               : trRecovery("图片预览；可显示不代表文件完整。");
    return result;
}

// The document reads from `buffer` while it renders, so the buffer must stay open until this
// returns.
Decoded decodePdf(QBuffer& buffer, int page)
{
    Decoded result;
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() == QPdfDocument::Status::Ready) {
        result.pageCount = document.pageCount();
        // Page 0 of a document without pages ends here too, with neither picture nor message.
        if (page < 0 || page >= result.pageCount)
            return result;
        const QSizeF points = document.pagePointSize(page);
        // Page sizes come in points; only their ratio matters, as the longer side becomes 1400
        // pixels. A page of 595 x 842 points is rendered at 989 x 1400.
        const QSize size = QSize(qRound(points.width()), qRound(points.height())).scaled(1400, 1400, Qt::KeepAspectRatio);
        result.imageUrl = imageUrl(document.render(page, size));
        result.message = result.imageUrl.isEmpty() ? trRecovery("PDF 页面渲染失败。")
                                                   : trRecovery("PDF 只读预览；不执行文档脚本或外部链接。");
    } else if (document.error() == QPdfDocument::Error::IncorrectPassword) {
        result.message = trRecovery("PDF 已加密，暂不提供密码解锁预览。");
    } else {
        result.message = trRecovery("PDF 无法解析，数据可能不完整。");
    }
    return result;
}

Decoded decodeRtf(const QByteArray& bytes)
{
    Decoded result;
    // The signature has to stand at the very first byte; even a leading space fails the test.
    if (!bytes.startsWith("{\\rtf")) {
        result.message = trRecovery("RTF 文件头无效，无法提取内容。");
        return result;
    }
    bool invalid = false;
    result.text = rtfText(bytes, &invalid);
    result.message = trRecovery("RTF 文本提取（最多 10 万字符）；按文档代码页解码，不还原复杂排版，不执行嵌入对象。");
    if (invalid)
        result.message = trRecovery("%1检测到无效编码，部分字符可能替换显示。").arg(result.message);
    return result;
}

Decoded decodeText(const QByteArray& bytes, const QString& suffix, const QString& encoding)
{
    Decoded result;
    const TextContent content = readTextContent(bytes, suffix, encoding, 0);
    result.text = content.text;
    result.message = trRecovery("文本内容预览（最多 2 MB）；HTML/XML 显示源文本，不执行脚本或加载外链。编码：%1")
                         .arg(content.encoding);
    // The text stays in the result even when it looks binary or invalid, so the user can compare
    // encodings. A guessed encoding is mentioned only when neither applies.
    if (content.binary || content.invalid)
        result.message = trRecovery("内容可能损坏、不是纯文本或编码不匹配。请尝试切换文本编码；预览不会修改原文件。");
    else if (content.guessed)
        result.message = trRecovery("%1旧编码按系统设置推测；若显示异常，请切换文本编码。").arg(result.message);
    return result;
}

Decoded hexDump(const QByteArray& bytes)
{
    Decoded result;
    result.message = trRecovery("此格式尚无内容渲染器，以下仅为文件头十六进制检查，不代表文档预览。");
    const qsizetype end = std::min<qsizetype>(bytes.size(), hexDumpBytes);
    // Each line holds the offset as eight hex digits and up to 16 bytes, so the second line starts
    // with 00000010 and a full dump has 256 lines.
    for (qsizetype offset = 0; offset < end; offset += 16) {
        const QByteArray line = bytes.mid(offset, 16).toHex(' ');
        result.text += QStringLiteral("%1  %2\n")
                           .arg(offset, 8, 16, QLatin1Char('0'))
                           .arg(QString::fromLatin1(line));
    }
    return result;
}

// Declared ahead because decodeOffice() calls back into it for a snapshot.
Decoded decodeBytes(const QByteArray& bytes, const QString& kind, QString suffix, int page,
                    const PreviewCancelToken& token, quint32 tokenValue, const QString& encoding);

Decoded decodeOffice(const QByteArray& bytes, const QString& suffix, int page, const PreviewCancelToken& token,
                     quint32 tokenValue)
{
    // The leading bytes choose the reader, not the extension, so an old binary document with a
    // newer extension still reaches the legacy reader.
    const OfficeContent content = bytes.startsWith(ole2Signature)
                                      ? readLegacyOfficeContent(bytes, token, tokenValue)
                                      : readOfficeContent(bytes, suffix, false);
    if (content.error.isEmpty() && !content.snapshot.isEmpty()) {
        Decoded result = decodeBytes(content.snapshot, content.snapshotKind, QString(), page, token, tokenValue, {});
        // The notice replaces the message only when a picture came out; otherwise the decoder's
        // own failure text stays.
        if (!result.imageUrl.isEmpty())
            result.message = content.notice;
        result.snapshot = content.snapshot;
        result.snapshotKind = content.snapshotKind;
        return result;
    }
    Decoded result;
    // On an error the pages stay empty, so the page count is 0 and value(0) gives an empty text.
    if (content.error.isEmpty())
        result.pages = content.pages;
    result.pageCount = int(result.pages.size());
    result.text = result.pages.value(0);
    result.message = content.error.isEmpty() ? content.notice : content.error;
    return result;
}

// Runs on the pool thread and works on its arguments alone, never on session members. A kind not
// named here, such as "binary", ends in the hex dump.
Decoded decodeBytes(const QByteArray& bytes, const QString& kind, QString suffix, int page,
                    const PreviewCancelToken& token, quint32 tokenValue, const QString& encoding)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    if (kind == QLatin1String("image"))
        return decodeImage(buffer, suffix, page);
    if (kind == QLatin1String("pdf"))
        return decodePdf(buffer, page);
    if (kind == QLatin1String("office"))
        return decodeOffice(bytes, suffix, page, token, tokenValue);
    if (kind == QLatin1String("rtf"))
        return decodeRtf(bytes);
    if (kind == QLatin1String("text"))
        return decodeText(bytes, suffix, encoding);
    return hexDump(bytes);
}

bool isMediaKind(const QString& kind)
{
    return kind == QLatin1String("video") || kind == QLatin1String("audio");
}

} // namespace

PreviewSession::PreviewSession(QObject* parent)
    : QObject(parent)
    , m_cancelToken(std::make_shared<std::atomic<quint32>>(0))
    , m_mediaEnvironmentSet(chooseMediaBackend())
{
    // One thread keeps this session's decodes strictly one after another.
    m_pool.setMaxThreadCount(1);
    m_audio.setVolume(0.5f);
    m_player.setAudioOutput(&m_audio);
    connect(&m_player, &QMediaPlayer::errorOccurred, this, &PreviewSession::onPlayerError);
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, &PreviewSession::onMediaStatus);
}

PreviewSession::~PreviewSession()
{
    // Cuts off the listeners first, because clear() emits changed() and they must not read a
    // session that is being destroyed.
    disconnect(this, nullptr, nullptr, nullptr);
    clear(); // also stops a running legacy-office helper through the token
    // Waits without a time limit. The watchers are children of the session and go after this, so a
    // late result is not delivered.
    m_pool.waitForDone(-1);
}

QStringList PreviewSession::textEncodings() const
{
    return previewTextEncodings();
}

bool PreviewSession::isMedia() const
{
    return isMediaKind(m_kind);
}

// The caller must return this number to accept(). Busy and message are set after clear(), which
// resets both.
quint32 PreviewSession::begin()
{
    clear();
    m_busy = true;
    m_message = trRecovery("正在读取预览…");
    emit changed();
    return m_generation;
}

void PreviewSession::accept(quint32 generation, QByteArray data, const QString& suffix, const QString& error)
{
    // A newer begin() or clear() has raised the generation, so these bytes belong to a file no
    // longer shown.
    if (generation != m_generation)
        return;
    // Cleared before the media are loaded, as play() and seek() refuse while busy; decode() sets
    // it again.
    m_busy = false;
    if (!error.isEmpty()) {
        m_message = error;
        emit changed();
        return;
    }
    m_suffix = suffix.toLower();
    m_kind = previewKind(m_suffix);
    m_bytes = std::move(data);
    if (isMedia())
        reloadMedia();
    else
        decode();
}

void PreviewSession::clear()
{
    // Stopping and detaching the player can emit its signals at once, and the handlers must ignore
    // them. The old value is put back at the end, so a nested call does not lift the guard of its
    // caller.
    const bool wasResetting = m_resettingMedia;
    m_resettingMedia = true;
    m_mediaNeedsReload = false;
    ++m_mediaSerial;

    // The running job holds the token's earlier value, so raising it cancels that job and not the
    // next one, which starts with the new value.
    m_cancelToken->fetch_add(1);
    ++m_generation;
    ++m_decodeSerial;
    // m_decodeRunning stays as it is: the old job may still occupy the pool, and its finished
    // handler resets the flag.
    m_decodePending = false;

    m_player.stop();
    // The player has to let go of the buffer before it is closed and emptied.
    m_player.setSourceDevice(nullptr, QUrl());
    m_mediaBuffer.close();
    m_mediaBuffer.setData(QByteArray());

    m_bytes.clear();
    m_pages.clear();
    m_imageUrl.clear();
    m_text.clear();
    m_kind.clear();
    m_message.clear();
    m_snapshotNotice.clear();
    m_textEncoding.clear();
    m_busy = false;
    m_page = 0;
    m_pageCount = 0;
    emit changed();
    m_resettingMedia = wasResetting;
}

void PreviewSession::decode()
{
    m_busy = true;
    emit changed();
    // Requests made during a job merge into one. Three encoding changes while a job runs lead to a
    // single further job, which uses the last encoding.
    if (m_decodeRunning) {
        m_decodePending = true;
        return;
    }
    m_decodeRunning = true;
    m_decodePending = false;
    const quint64 serial = ++m_decodeSerial;
    const quint32 generation = m_generation;

    auto* watcher = new QFutureWatcher<Decoded>(this);
    // Connected before setFuture(), so that even a job that ends at once is noticed.
    connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher, generation, serial] {
        const Decoded result = watcher->result();
        watcher->deleteLater();
        // Reset before the staleness test, since a dropped result also frees the slot for the
        // pending request.
        m_decodeRunning = false;
        if (generation == m_generation && serial == m_decodeSerial) {
            m_busy = false;
            m_imageUrl = result.imageUrl;
            m_text = result.text;
            m_message = result.message;
            m_pages = result.pages;
            m_pageCount = result.pageCount;
            // From here on the snapshot is the file: its bytes and kind replace the office
            // document, so showPage() decodes further pages straight from it.
            if (!result.snapshot.isEmpty()) {
                m_bytes = result.snapshot;
                m_kind = result.snapshotKind;
                m_snapshotNotice = result.message;
            } else if (!m_snapshotNotice.isEmpty()) {
                // A later page of a snapshot comes back with the plain image or PDF message. The
                // office notice replaces it, or follows it if the page failed.
                m_message = result.imageUrl.isEmpty() ? result.message + QLatin1Char(' ') + m_snapshotNotice
                                                      : m_snapshotNotice;
            }
            emit changed();
        }
        if (m_decodePending)
            decode();
    });
    // The arguments are copied here on the GUI thread, so members may change while the job runs.
    // The token itself is shared; its present value marks this job.
    watcher->setFuture(QtConcurrent::run(&m_pool, decodeBytes, m_bytes, m_kind, m_suffix, m_page, m_cancelToken,
                                         m_cancelToken->load(), m_textEncoding));
}

void PreviewSession::showPage(int page)
{
    if (m_busy || page < 0 || page >= m_pageCount || page == m_page)
        return;
    m_page = page;
    // Office pages are already in memory and need no job; PDF pages and image frames are decoded
    // one at a time.
    if (m_kind == QLatin1String("office")) {
        m_text = m_pages.value(page);
        emit changed();
    } else if (m_kind == QLatin1String("pdf") || m_kind == QLatin1String("image")) {
        decode();
    }
}

void PreviewSession::setTextEncoding(const QString& encoding)
{
    if (m_kind != QLatin1String("text") || encoding == m_textEncoding)
        return;
    if (!encoding.isEmpty() && !previewTextEncodings().contains(encoding))
        return;
    m_textEncoding = encoding;
    // decode() returns early while a job runs and leaves the serial alone, so it is raised here to
    // drop the result in the old encoding.
    ++m_decodeSerial;
    decode();
}

void PreviewSession::reloadMedia()
{
    if (!isMedia())
        return;
    const bool wasResetting = m_resettingMedia;
    m_resettingMedia = true;
    m_mediaNeedsReload = false;
    // Makes a follow-up queued before this reload drop itself.
    ++m_mediaSerial;
    m_player.setSourceDevice(nullptr, QUrl());
    // QBuffer ignores setData() while open, so it is closed first, after the player has been
    // detached.
    m_mediaBuffer.close();
    m_mediaBuffer.setData(m_bytes);
    m_mediaBuffer.open(QIODevice::ReadOnly);
    m_message = trRecovery("点击播放；解码能力取决于文件编码和平台，损坏文件可能无法播放。");
    // Nothing is opened at this URL; its extension only hints at the format of the buffer.
    m_player.setSourceDevice(&m_mediaBuffer, QUrl(QStringLiteral("memory:/preview.") + m_suffix, QUrl::TolerantMode));
    emit changed();
    m_resettingMedia = wasResetting;
}

void PreviewSession::play()
{
    if (!isMedia() || m_busy || m_bytes.isEmpty())
        return;
    // Covers a play() that comes before the queued follow-up has run, as well as a retry after an
    // error.
    if (m_mediaNeedsReload || m_player.error() != QMediaPlayer::NoError
        || m_player.mediaStatus() == QMediaPlayer::EndOfMedia)
        reloadMedia();
    m_player.play();
}

void PreviewSession::pause()
{
    m_player.pause();
}

void PreviewSession::seek(qlonglong position)
{
    if (!isMedia() || m_busy)
        return;
    // After an error or the end, only a seek to the start loads the media again; other positions
    // are ignored.
    if (m_mediaNeedsReload) {
        if (position <= 0)
            reloadMedia();
        return;
    }
    if (m_player.isSeekable())
        m_player.setPosition(std::clamp<qlonglong>(position, 0, m_player.duration()));
}

void PreviewSession::attachVideo(QObject* output)
{
    if (m_player.videoOutput() == output)
        return;
    // Playback stays paused after the switch until play() is called.
    m_player.pause();
    m_player.setVideoOutput(output);
}

void PreviewSession::onPlayerError(QMediaPlayer::Error error, const QString& errorString)
{
    if (error == QMediaPlayer::NoError || !isMedia() || m_resettingMedia)
        return;
    // The player's own text is English and varies by back-end: the user
    // reads the kind of failure in their language.
    Q_UNUSED(errorString);
    switch (error) {
    case QMediaPlayer::FormatError:
        m_message = trRecovery("播放失败：当前解码器不支持此媒体格式，或文件已损坏。");
        break;
    case QMediaPlayer::ResourceError:
        m_message = trRecovery("播放失败：无法读取媒体数据，文件可能不完整。");
        break;
    case QMediaPlayer::AccessDeniedError:
        m_message = trRecovery("播放失败：没有读取此媒体的权限。");
        break;
    default:
        m_message = trRecovery("播放失败：文件可能不完整或当前解码器不支持。");
        break;
    }
    emit changed();
    // Gives this event its own serial, so that a follow-up queued by an earlier event no longer
    // matches.
    ++m_mediaSerial;
    m_mediaNeedsReload = true;
    queueMediaFollowUp(false);
}

void PreviewSession::onMediaStatus(QMediaPlayer::MediaStatus status)
{
    if (status != QMediaPlayer::EndOfMedia || !isMedia() || m_resettingMedia)
        return;
    ++m_mediaSerial;
    m_mediaNeedsReload = true;
    queueMediaFollowUp(true);
}

// After an error the player is stopped; after the end the media are loaded
// again so that the next play starts from the beginning. Either only while
// nothing newer has happened.
void PreviewSession::queueMediaFollowUp(bool reload)
{
    const quint32 generation = m_generation;
    const quint64 serial = m_mediaSerial;
    // Queued, so that the player is not stopped or given a new source from within its own signal.
    QMetaObject::invokeMethod(
        this,
        [this, generation, serial, reload] {
            if (generation != m_generation || serial != m_mediaSerial || !m_mediaNeedsReload)
                return;
            if (reload) {
                reloadMedia();
                return;
            }
            // m_mediaNeedsReload stays true after an error, which makes the next play() load the
            // media again.
            const bool wasResetting = m_resettingMedia;
            m_resettingMedia = true;
            m_player.stop();
            m_resettingMedia = wasResetting;
        },
        Qt::QueuedConnection);
}

} // namespace recovery
