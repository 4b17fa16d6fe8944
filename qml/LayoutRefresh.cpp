/*
 * Climbs the parent chain from an item, polishing each layout, and stops at the first ancestor
 * that is not one.
 */
#include "LayoutRefresh.h"

#include <QQuickItem>

void LayoutRefresh::around(QQuickItem* item) const
{
    for (QQuickItem* at = item; at; at = at->parentItem()) {
        const bool layout = at->inherits("QQuickLayout");
        if (layout)
            at->polish();
        if (at != item && !layout)
            break;
    }
}
