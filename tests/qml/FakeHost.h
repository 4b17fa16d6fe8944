#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Stand-ins for the host's appearance and language controllers, with every
// member they show QML, writable so that a test can switch them.
class FakeAppearanceController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark MEMBER dark NOTIFY appearanceChanged)
    Q_PROPERTY(QString mode MEMBER mode NOTIFY appearanceChanged)

public:
    bool dark = false;
    QString mode = QStringLiteral("light");

signals:
    void appearanceChanged();
};

class FakeLanguageController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString current MEMBER current NOTIFY languageChanged)
    Q_PROPERTY(QString fontFamily MEMBER fontFamily NOTIFY languageChanged)
    Q_PROPERTY(QString selected MEMBER selected NOTIFY selectionChanged)
    Q_PROPERTY(bool restartRequired MEMBER restartRequired NOTIFY selectionChanged)
    Q_PROPERTY(int switches MEMBER switches NOTIFY languageChanged)
    Q_PROPERTY(QStringList codes MEMBER codes CONSTANT)
    Q_PROPERTY(QStringList names MEMBER names CONSTANT)

public:
    QString current = QStringLiteral("zh_CN");
    QString fontFamily = QStringLiteral("Microsoft YaHei UI");
    QString selected = QStringLiteral("zh_CN");
    bool restartRequired = false;
    int switches = 0;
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
