#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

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
    Q_PROPERTY(QString selected MEMBER selected NOTIFY selectionChanged)
    Q_PROPERTY(QStringList codes MEMBER codes CONSTANT)
    Q_PROPERTY(QStringList names MEMBER names CONSTANT)

public:
    QString current = QStringLiteral("zh_CN");
    QString fontFamily = QStringLiteral("Microsoft YaHei UI");
    QString selected = QStringLiteral("zh_CN");
    QStringList codes{QStringLiteral("zh_CN"), QStringLiteral("en_US"), QStringLiteral("ja_JP")};
    QStringList names{QStringLiteral("简体中文"), QStringLiteral("English"), QStringLiteral("日本語")};

    // Marks the text so a test sees that it went through the controller.
    Q_INVOKABLE QString savedText(const QString& label) const
    {
        return label.isEmpty() ? QString() : QStringLiteral("[%1]").arg(label);
    }

signals:
    void languageChanged();
    void selectionChanged();
};
