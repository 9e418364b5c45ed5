/*
 * Paints a preview model's image, scaled to cover the whole item and centred, and repaints when
 * the model reports a change.
 */
#include "SitePreviewImage.h"

#include "sites/inspector/SitePreviewViewModel.h"

#include <QPainter>

namespace zenk {

SitePreviewImage::SitePreviewImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QObject *SitePreviewImage::preview() const
{
    return m_preview;
}

void SitePreviewImage::setPreview(QObject *preview)
{
    // An object of another type casts to null and so counts as no preview.
    auto *model = qobject_cast<SitePreviewViewModel *>(preview);
    if (model == m_preview)
        return;
    if (m_preview)
        disconnect(m_preview, nullptr, this, nullptr);
    m_preview = model;
    if (m_preview)
        connect(m_preview, &SitePreviewViewModel::changed, this, [this] { update(); });
    emit previewChanged();
    update();
}

void SitePreviewImage::paint(QPainter *painter)
{
    if (!m_preview || !m_preview->image())
        return;
    const QImage &image = *m_preview->image();
    const QSizeF target = size();
    // Also keeps a zero image width or height out of the divisions below.
    if (image.isNull() || target.isEmpty())
        return;
    // The larger ratio leaves no gaps: 200x100 in a 100x100 item gives 1, drawn at (-50, 0) with
    // 50 beyond each side.
    const qreal scale = std::max(target.width() / image.width(), target.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    const QRectF rect(QPointF((target.width() - drawn.width()) / 2, (target.height() - drawn.height()) / 2), drawn);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(rect, image);
}

} // namespace zenk
