/*
 * Queues calls to QML functions by name and runs them from a zero-length timer. post() merges or
 * appends a request and starts the timer if none is waiting; runPending() takes the whole queue
 * and hands each call to callIfAlive(), which checks the owner, finds the function, converts the
 * arguments and invokes it.
 */
#include "LateCall.h"

#include <QMetaMethod>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTimer>
#include <QtDebug>
#include <array>
#include <utility>

namespace {

constexpr int kMostArguments = 4;

QMetaMethod findMethod(const QObject* owner, const QByteArray& name, int argumentCount)
{
    const QMetaObject* meta = owner->metaObject();
    // Methods of derived types have higher indexes, so searching from the end finds an override
    // before the one it hides.
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() == name && method.parameterCount() == argumentCount)
            return method;
    }
    return {};
}

bool livesInQml(QObject* owner)
{
    // An unloaded item may wait for its deletion with its context already
    // torn down; its compiled functions cannot run then.
    const QQmlContext* context = qmlContext(owner);
    return context && context->isValid();
}

} // namespace

void LateCall::post(QObject* owner, const QString& method, const QVariantList& arguments)
{
    if (!owner)
        return;
    const QByteArray name = method.toUtf8();
    for (Pending& waiting : m_pending) {
        if (waiting.owner == owner && waiting.method == name) {
            // The merged call keeps its first place in the queue; only its arguments are new.
            waiting.arguments = arguments;
            return;
        }
    }
    m_pending.append({owner, name, arguments});
    if (!m_scheduled) {
        m_scheduled = true;
        QTimer::singleShot(0, this, &LateCall::runPending);
    }
}

void LateCall::runPending()
{
    // Cleared before any call runs, so that a post() made by one of them starts a timer of its
    // own.
    m_scheduled = false;
    // Calls may post new ones; those wait for the next turn, as with
    // Qt.callLater.
    const QList<Pending> due = std::exchange(m_pending, {});
    for (const Pending& call : due)
        callIfAlive(call);
}

void LateCall::callIfAlive(const Pending& call)
{
    // Null when the owner was destroyed while waiting, perhaps by a call earlier in the same
    // batch.
    QObject* owner = call.owner.data();
    if (!owner || !livesInQml(owner))
        return;
    if (call.arguments.size() > kMostArguments) {
        qWarning("LateCall: %s takes at most %d arguments here", call.method.constData(), kMostArguments);
        return;
    }
    const QMetaMethod method = findMethod(owner, call.method, int(call.arguments.size()));
    if (!method.isValid()) {
        qWarning("LateCall: %s has no function %s with %d arguments", owner->metaObject()->className(),
                 call.method.constData(), int(call.arguments.size()));
        return;
    }
    std::array<QVariant, kMostArguments> values;
    std::array<QGenericArgument, kMostArguments> generic;
    for (int i = 0; i < int(call.arguments.size()); ++i) {
        const QMetaType wanted = method.parameterMetaType(i);
        // Untyped QML parameters are QVariants: the variant itself is passed, not the value inside
        // it.
        if (wanted.id() == QMetaType::QVariant) {
            values[i] = call.arguments[i];
            generic[i] = QGenericArgument("QVariant", &values[i]);
            continue;
        }
        values[i] = call.arguments[i];
        if (!values[i].convert(wanted)) {
            qWarning("LateCall: argument %d of %s does not fit", i, call.method.constData());
            return;
        }
        generic[i] = QGenericArgument(wanted.name(), values[i].constData());
    }
    // The arguments point into the local values, so the call must finish before this returns.
    // Unused places stay empty, which invoke() takes as the end of the arguments.
    method.invoke(owner, Qt::DirectConnection, generic[0], generic[1], generic[2], generic[3]);
}
