#pragma once

#include <QObject>
#include <QString>

// Stand-ins for the host's appearance and language controllers, with the
// members the QML theme reads, writable so that a test can switch them.
class FakeAppearanceController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark MEMBER dark NOTIFY appearanceChanged)

public:
    bool dark = false;

signals:
    void appearanceChanged();
};

class FakeLanguageController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString current MEMBER current NOTIFY languageChanged)
    Q_PROPERTY(QString fontFamily MEMBER fontFamily NOTIFY languageChanged)

public:
    QString current = QStringLiteral("zh_CN");
    QString fontFamily = QStringLiteral("Microsoft YaHei UI");

    // Marks the text so a test sees that it went through the controller.
    Q_INVOKABLE QString savedText(const QString& label) const
    {
        return label.isEmpty() ? QString() : QStringLiteral("[%1]").arg(label);
    }

signals:
    void languageChanged();
};
