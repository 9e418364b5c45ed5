#pragma once

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQuickPaintedItem>

namespace zenk {

// What the painted site pictures (favicon tiles, previews) share: following the view model
// they show, and drawing its image centred with the aspect kept.

// Points `shown` at `candidate` (when it is a Model) and repaints `item` whenever the
// model's picture changes. False when it is the model already shown.
template<typename Model>
bool followImageModel(QPointer<Model>& shown, QObject* candidate, QQuickPaintedItem* item)
{
    auto* model = qobject_cast<Model*>(candidate);
    if (model == shown)
        return false;
    if (shown)
        QObject::disconnect(shown, nullptr, item, nullptr);
    shown = model;
    if (shown)
        QObject::connect(shown, &Model::changed, item, [item] { item->update(); });
    item->update();
    return true;
}

// Draws `image` into `target` scaled to fit inside it, or to fill it (clipped by the item).
inline void drawImageCentred(QPainter* painter, const QImage& image, const QSizeF& target, bool fill)
{
    if (image.isNull() || target.isEmpty())
        return;
    const qreal across = target.width() / image.width(), down = target.height() / image.height();
    const qreal scale = fill ? std::max(across, down) : std::min(across, down);
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    const QRectF rect(QPointF((target.width() - drawn.width()) / 2, (target.height() - drawn.height()) / 2), drawn);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(rect, image);
}

} // namespace zenk
