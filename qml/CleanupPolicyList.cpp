/*
 * Follows one source object: setting it moves the change subscription over and reloads at once,
 * and later notifications run the same reload.
 */
#include "CleanupPolicyList.h"

#include <QJSValue>
#include <QMetaMethod>
#include <QMetaProperty>

namespace {

const char kProperty[] = "cleanupPolicies";

} // namespace

void CleanupPolicyList::setSource(QObject* source)
{
    if (m_source == source)
        return;
    QObject::disconnect(m_notify);
    m_source = source;
    if (source) {
        const QMetaObject* meta = source->metaObject();
        const int index = meta->indexOfProperty(kProperty);
        const QMetaMethod notify = index >= 0 ? meta->property(index).notifySignal() : QMetaMethod();
        // The property is known by name only, so two QMetaMethods are joined; reload() has to stay
        // a slot to be found here.
        if (notify.isValid())
            m_notify = connect(source, notify, this, staticMetaObject.method(staticMetaObject.indexOfSlot("reload()")));
    }
    reload();
    emit sourceChanged();
}

void CleanupPolicyList::reload()
{
    // A null or destroyed source yields an invalid variant, which becomes an empty list.
    QVariant value = m_source ? m_source->property(kProperty) : QVariant();
    // A list a script set arrives as a script value.
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    setGroups(value.toList());
}
