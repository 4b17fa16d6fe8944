#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Takes the file URLs that the program hands to the desktop (Qt.openUrlExternally,
// QDesktopServices::openUrl) so that a test sees them and no file manager starts.
class UrlRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList urls READ urls NOTIFY urlsChanged)

public:
    using QObject::QObject;

    QStringList urls() const { return m_urls; }
    Q_INVOKABLE void clear()
    {
        m_urls.clear();
        emit urlsChanged();
    }
    // Without the recorder the offscreen desktop has no launcher at all.
    Q_INVOKABLE void setRecording(bool recording)
    {
        if (recording)
            QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
        else
            QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    // The local path of a URL as the desktop would open it.
    Q_INVOKABLE QString localPath(const QString& url) const { return QUrl(url).toLocalFile(); }

public slots:
    void open(const QUrl& url)
    {
        m_urls.append(url.toString(QUrl::FullyEncoded));
        emit urlsChanged();
    }

signals:
    void urlsChanged();

private:
    QStringList m_urls;
};
