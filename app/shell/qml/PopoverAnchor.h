#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QQuickItem;
class QQuickWindow;
class QWindow;

namespace zenk {

// The item of that object name in `root`'s visual tree (what loaders, repeaters and
// delegates made included, which are not always its object children), or null.
QQuickItem* findQuickItem(QQuickItem* root, const QString& name);

// Where a popover of `size` goes under `anchor`, its right edge at the anchor's (or its
// left edge, `alignLeft`), 4 points below it, kept inside `bounds`.
QPointF popoverPositionBelow(const QRectF& anchor, const QSizeF& size, const QRectF& bounds, bool alignLeft = false);

// Makes `popover` (a window of its own) belong to `parent`, the window whose button
// opened it: the window system keeps it with and above its parent. Where windows may be
// placed (X11), it goes under the button named `buttonName`; on Wayland the compositor
// places it near its parent.
void attachPopoverWindow(QWindow* popover, QQuickWindow* parent, const QString& buttonName);

} // namespace zenk
