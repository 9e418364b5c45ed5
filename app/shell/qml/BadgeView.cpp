#include "BadgeView.h"

#include <QColor>
#include <QPainter>

namespace zenk {

void BadgeView::paint(QPainter& painter, const QRectF& view)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The badge's own coordinates start at its bottom-left corner.
    const auto fromBottom = [&view](double x, double y, double height) {
        return QPointF(view.left() + x, view.bottom() - y - height);
    };
    const QRectF dot(fromBottom(3, 4, 10), QSizeF(10, 10));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 59, 48));
    painter.drawEllipse(dot);

    // The "!" of a 9-point system font set at (6, 4.5), drawn as its two strokes so it
    // looks the same with any installed font.
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(fromBottom(7.2, 7.4, 5.2), QSizeF(1.6, 5.2)), 0.8, 0.8);
    painter.drawEllipse(QRectF(fromBottom(7.1, 4.9, 1.8), QSizeF(1.8, 1.8)));
    painter.restore();
}

QImage BadgeView::render(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

} // namespace zenk
