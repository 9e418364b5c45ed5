/*
 * Finds a button by object name, computes a spot below it in screen coordinates and moves the
 * popover there.
 */
#include "PopoverAnchor.h"

#include "shell/WindowPlacement.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>

namespace zenk {

QQuickItem* findQuickItem(QQuickItem* root, const QString& name)
{
    // Searches depth first, an item before its children, so the first match wins when names
    // repeat.
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findQuickItem(child, name))
            return found;
    return nullptr;
}

QPointF popoverPositionBelow(const QRectF& anchor, const QSizeF& size, const QRectF& bounds, bool alignLeft)
{
    // An anchor from 100 to 130 and a width of 200 give x = -70 when right-aligned; bounds
    // starting at 0 move it to 0.
    qreal x = alignLeft ? anchor.left() : anchor.right() - size.width();
    qreal y = anchor.bottom() + 4;
    if (!bounds.isEmpty()) {
        // The inner maximum keeps the upper limit from falling below the lower, which std::clamp
        // requires. A popover larger than the bounds starts at their top-left corner.
        x = std::clamp(x, bounds.left(), std::max(bounds.left(), bounds.right() - size.width()));
        y = std::clamp(y, bounds.top(), std::max(bounds.top(), bounds.bottom() - size.height()));
    }
    return {x, y};
}

void attachPopoverWindow(QWindow* popover, QQuickWindow* parent, const QString& buttonName)
{
    if (!popover || !parent || popover == parent)
        return;
    QQuickItem* button = findQuickItem(parent->contentItem(), buttonName);
    // Asked again from elsewhere (another popover in front): it stays with its window.
    if (!button && popover->transientParent())
        return;
    popover->setTransientParent(parent);
    // The parent is already set by now; a missing or hidden button only skips the placing.
    if (!button || !button->isVisible() || !platformReportsWindowPositions(QGuiApplication::platformName()))
        return;
    const QRectF local(0, 0, button->width(), button->height());
    const QRectF global(button->mapToGlobal(local.topLeft()), local.size());
    const QScreen* screen = parent->screen();
    // Without a screen the bounds are empty, which turns the clamping off.
    const QPointF at = popoverPositionBelow(global, popover->size(), screen ? QRectF(screen->availableGeometry()) : QRectF(),
                                            true);
    popover->setPosition(at.toPoint());
}

} // namespace zenk
