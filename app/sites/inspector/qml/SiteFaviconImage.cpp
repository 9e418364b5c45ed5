/*
 * Paints a favicon model's image, scaled to fit whole and centred, and repaints when the model
 * reports a change.
 */
#include "SiteFaviconImage.h"

#include "sites/inspector/SiteFaviconViewModel.h"

#include <QPainter>

namespace zenk {

SiteFaviconImage::SiteFaviconImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QObject *SiteFaviconImage::favicon() const
{
    return m_favicon;
}

void SiteFaviconImage::setFavicon(QObject *favicon)
{
    // The cast gives null for an object of another type, which then clears the favicon.
    auto *model = qobject_cast<SiteFaviconViewModel *>(favicon);
    if (model == m_favicon)
        return;
    // Dropping the old connection first keeps the previous model from triggering repaints here.
    if (m_favicon)
        disconnect(m_favicon, nullptr, this, nullptr);
    m_favicon = model;
    if (m_favicon)
        connect(m_favicon, &SiteFaviconViewModel::changed, this, [this] { update(); });
    emit faviconChanged();
    update();
}

void SiteFaviconImage::paint(QPainter *painter)
{
    if (!m_favicon || !m_favicon->image())
        return;
    const QImage &image = *m_favicon->image();
    const QSizeF target = size();
    if (image.isNull() || target.isEmpty())
        return;
    // The smaller ratio fits the whole image: 64x32 in a 32x32 item gives 0.5, drawn as 32x16 at
    // (0, 8).
    const qreal scale = std::min(target.width() / image.width(), target.height() / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    const QRectF rect(QPointF((target.width() - drawn.width()) / 2, (target.height() - drawn.height()) / 2), drawn);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(rect, image);
}

} // namespace zenk
