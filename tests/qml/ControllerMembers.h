#pragma once

#include <QHash>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QSet>
#include <QStringList>

#include "app/cleanup/SystemCleanupController.h"
#include "app/host/AppearanceController.h"
#include "app/host/FeedbackController.h"
#include "app/host/LanguageController.h"
#include "app/host/SettingsController.h"
#include "app/host/ShellIntegration.h"
#include "app/host/TrayController.h"
#include "app/recovery/ClientController.h"
#include "app/recovery/RecoveryResultModel.h"
#include "app/repair/DataRepairController.h"
#include "system_info/SystemInfoController.h"

// Holds a stand-in of a controller or host service (a QML object or a C++
// fake) against the real one's meta-object, so that a page or window tested
// on the stand-in reads and calls only what the program's object has, and
// finds everything it has.
class ControllerMembers : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Every difference as one line naming the member: "missing property
    // busy", "extra invokable refresh", "signal done takes 2 arguments, the
    // stand-in's 0". Members only a test drives (`testOnly`, and names
    // beginning with an underscore) are no difference; a test-only name the
    // stand-in lacks, or that the controller has, is one.
    Q_INVOKABLE QStringList differences(QObject* standIn, const QString& controller,
                                        const QStringList& testOnly = {}) const
    {
        const QMetaObject* real = controllerMeta(controller);
        if (!standIn || !real)
            return {QStringLiteral("no stand-in or no controller named %1").arg(controller)};
        const Members expected = members(*real);
        const Members actual = members(*standIn->metaObject());
        QStringList lines;
        compareSets(QStringLiteral("property"), expected.properties, actual.properties, testOnly, &lines);
        compareSets(QStringLiteral("invokable"), expected.invokables, actual.invokables, testOnly, &lines);
        // A QML property brings its own change signal; only the signals the
        // stand-in declares beyond those can be extra.
        QSet<QString> declared;
        for (auto it = actual.signalArity.cbegin(); it != actual.signalArity.cend(); ++it) {
            const bool notifier = it.key().endsWith(QLatin1String("Changed"))
                && actual.properties.contains(it.key().chopped(int(qstrlen("Changed"))));
            if (!notifier || expected.signalArity.contains(it.key()))
                declared.insert(it.key());
        }
        compareSets(QStringLiteral("signal"), QSet<QString>(expected.signalArity.keyBegin(), expected.signalArity.keyEnd()),
                    declared, testOnly, &lines);
        for (auto it = expected.signalArity.cbegin(); it != expected.signalArity.cend(); ++it) {
            if (actual.signalArity.contains(it.key()) && actual.signalArity.value(it.key()) != it.value())
                lines.append(QStringLiteral("signal %1 takes %2 arguments, the stand-in's %3")
                                 .arg(it.key())
                                 .arg(it.value())
                                 .arg(actual.signalArity.value(it.key())));
        }
        for (const QString& name : testOnly) {
            if (expected.properties.contains(name) || expected.invokables.contains(name)
                || expected.signalArity.contains(name))
                lines.append(QStringLiteral("test-only %1 is a controller member").arg(name));
            else if (!actual.properties.contains(name) && !actual.invokables.contains(name)
                     && !actual.signalArity.contains(name))
                lines.append(QStringLiteral("test-only %1 is not in the stand-in").arg(name));
        }
        lines.sort();
        return lines;
    }

private:
    struct Members {
        QSet<QString> properties;
        QSet<QString> invokables;
        QHash<QString, int> signalArity;
    };

    static const QMetaObject* controllerMeta(const QString& name)
    {
        static const QHash<QString, const QMetaObject*> metas{
            {QStringLiteral("cleanup"), &ovk::SystemCleanupController::staticMetaObject},
            {QStringLiteral("recovery"), &ovk::ClientController::staticMetaObject},
            {QStringLiteral("recoveryResults"), &ovk::RecoveryResultModel::staticMetaObject},
            {QStringLiteral("repair"), &ovk::DataRepairController::staticMetaObject},
            {QStringLiteral("tray"), &ovk::TrayController::staticMetaObject},
            {QStringLiteral("shell"), &ovk::ShellIntegration::staticMetaObject},
            {QStringLiteral("settings"), &ovk::SettingsController::staticMetaObject},
            {QStringLiteral("feedback"), &ovk::FeedbackController::staticMetaObject},
            {QStringLiteral("systemInfo"), &ovk::SystemInfoController::staticMetaObject},
            {QStringLiteral("language"), &ovk::LanguageController::staticMetaObject},
            {QStringLiteral("appearance"), &ovk::AppearanceController::staticMetaObject},
        };
        return metas.value(name, nullptr);
    }

    // The members a class adds to QObject's; QML sees no others.
    static Members members(const QMetaObject& meta)
    {
        const QMetaObject& base = QObject::staticMetaObject;
        Members found;
        for (int i = base.propertyCount(); i < meta.propertyCount(); ++i)
            found.properties.insert(QString::fromLatin1(meta.property(i).name()));
        for (int i = base.methodCount(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            const QString name = QString::fromLatin1(method.name());
            if (method.methodType() == QMetaMethod::Signal)
                found.signalArity.insert(name, method.parameterCount());
            else if (method.access() == QMetaMethod::Public)
                found.invokables.insert(name);
        }
        return found;
    }

    static void compareSets(const QString& kind, const QSet<QString>& expected, const QSet<QString>& actual,
                            const QStringList& testOnly, QStringList* lines)
    {
        for (const QString& name : expected) {
            if (!actual.contains(name))
                lines->append(QStringLiteral("missing %1 %2").arg(kind, name));
        }
        for (const QString& name : actual) {
            if (!expected.contains(name) && !name.startsWith(QLatin1Char('_')) && !testOnly.contains(name))
                lines->append(QStringLiteral("extra %1 %2").arg(kind, name));
        }
    }
};
