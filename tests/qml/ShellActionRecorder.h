#pragma once

#include <QObject>
#include <QStringList>

// Takes the cleanup controller's shell actions (open, reveal, properties,
// system tools) so that a test sees them and nothing is started.
class ShellActionRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList actions READ actions NOTIFY actionsChanged)

public:
    using QObject::QObject;

    QStringList actions() const { return m_actions; }
    Q_INVOKABLE void clear()
    {
        m_actions.clear();
        emit actionsChanged();
    }
    // "kind path", in the order the controller asked for them.
    void record(const QString& kind, const QString& path)
    {
        m_actions.append(kind + QLatin1Char(' ') + path);
        emit actionsChanged();
    }

signals:
    void actionsChanged();

private:
    QStringList m_actions;
};
