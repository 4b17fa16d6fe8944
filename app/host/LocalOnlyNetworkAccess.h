#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

namespace ovk {

// The window's QML engine loads only what the program carries or the user's
// own files: texts shown as rich text (helper pages of found documents among
// them) must not reach out to the network through an image or a link.
// Requests for any scheme other than qrc:, file: and data: fail at once.
class LocalOnlyNetworkAccessFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;

    static bool isLocalUrl(const QUrl& url);
};

} // namespace ovk
