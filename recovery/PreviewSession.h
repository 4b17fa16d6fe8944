#pragma once

#include <QAudioOutput>
#include <QBuffer>
#include <QByteArray>
#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include "recovery/LegacyOfficeContent.h"

namespace recovery {

// The content preview of one found file at a time: decodes images, PDF pages,
// office pages, RTF, text and hex dumps on a private one-thread pool, and plays
// audio and video from memory. Every member runs on the GUI thread; stale work
// is dropped by comparing counters, never by locks.
class PreviewSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    Q_PROPERTY(QString imageUrl READ imageUrl NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString textEncoding READ textEncoding NOTIFY changed)
    Q_PROPERTY(QStringList textEncodings READ textEncodings CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(int page READ page NOTIFY changed)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY changed)
    Q_PROPERTY(QMediaPlayer* player READ player CONSTANT)
    Q_PROPERTY(QAudioOutput* audio READ audio CONSTANT)

public:
    explicit PreviewSession(QObject* parent = nullptr);
    ~PreviewSession() override;

    QString kind() const { return m_kind; }
    QString imageUrl() const { return m_imageUrl; }
    QString text() const { return m_text; }
    QString message() const { return m_message; }
    QString textEncoding() const { return m_textEncoding; }
    QStringList textEncodings() const;
    bool busy() const { return m_busy; }
    int page() const { return m_page; }
    int pageCount() const { return m_pageCount; }
    QMediaPlayer* player() { return &m_player; }
    QAudioOutput* audio() { return &m_audio; }

    Q_INVOKABLE void setTextEncoding(const QString& encoding);
    Q_INVOKABLE void showPage(int page);
    Q_INVOKABLE void attachVideo(QObject* output);
    Q_INVOKABLE void play();
    Q_INVOKABLE void seek(qlonglong position);
    Q_INVOKABLE void pause();

    // For the recovery controller, on the GUI thread.
    quint32 begin();
    void accept(quint32 generation, QByteArray data, const QString& suffix, const QString& error);
    void clear();

signals:
    void changed();

private:
    void decode();
    void reloadMedia();
    bool isMedia() const;
    void onPlayerError(QMediaPlayer::Error error, const QString& errorString);
    void onMediaStatus(QMediaPlayer::MediaStatus status);
    void queueMediaFollowUp(bool reload);

    quint32 m_generation = 0;
    quint64 m_decodeSerial = 0;
    QString m_kind;
    QString m_suffix;
    QString m_imageUrl;
    QString m_text;
    QString m_message;
    QString m_textEncoding;
    QString m_snapshotNotice;
    QStringList m_pages;
    QByteArray m_bytes;
    int m_page = 0;
    int m_pageCount = 0;
    bool m_busy = false;
    bool m_resettingMedia = false;
    bool m_mediaNeedsReload = false;
    quint64 m_mediaSerial = 0;
    bool m_decodeRunning = false;
    bool m_decodePending = false;

    // Declared last and in this order: destroyed first, player before audio,
    // buffer, token and pool. The media environment must be in place before
    // the first media object exists.
    QThreadPool m_pool;
    PreviewCancelToken m_cancelToken;
    QBuffer m_mediaBuffer;
    bool m_mediaEnvironmentSet;
    QAudioOutput m_audio;
    QMediaPlayer m_player;
};

} // namespace recovery
