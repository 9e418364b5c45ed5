#pragma once

// The keyboard focus as a user sees it: how a control looks while it holds the focus,
// compared with the same place of the window once the focus has moved on. A control whose
// pixels do not change shows no focus at all.
#include <QImage>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QString>
#include <QStringList>

namespace zenk::test {

struct FocusLook {
    QString name;
    QRect rect; // in the grabbed image's pixels
    QImage focused;
};

// The part of the window a control covers, with a margin for a ring drawn around it; an
// empty rectangle for a control outside the window.
inline QRect focusArea(QQuickItem* item, const QImage& image)
{
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).adjusted(-3, -3, 3, 3);
    const qreal ratio = image.devicePixelRatio();
    const QRect pixels(QPointF(scene.topLeft() * ratio).toPoint(), QPointF(scene.bottomRight() * ratio).toPoint());
    return pixels.intersected(image.rect());
}

// What the focused control looks like now.
inline FocusLook focusLook(QQuickWindow* window, QQuickItem* item, const QString& name)
{
    const QImage image = window->grabWindow();
    const QRect rect = focusArea(item, image);
    return {name, rect, rect.isEmpty() ? QImage() : image.copy(rect)};
}

// The names of the controls that look the same without the focus as with it (and of
// those that were outside the window, where nobody sees them). Call once the focus is
// elsewhere.
inline QStringList focusNotShown(QQuickWindow* window, const QList<FocusLook>& looks)
{
    const QImage now = window->grabWindow();
    QStringList unchanged;
    for (const FocusLook& look : looks)
        if (look.rect.isEmpty() || now.copy(look.rect) == look.focused)
            unchanged << look.name;
    return unchanged;
}

} // namespace zenk::test
