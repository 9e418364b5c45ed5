#include "BadgeView.h"

#include <QColor>
#include <QFont>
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

    QFont font = painter.font();
    font.setPixelSize(9);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The mark's box starts at (6, 4.5) from the bottom-left and reaches up the dot.
    const QRectF markBox(fromBottom(6, 4.5, 10), QSizeF(4, 10));
    painter.drawText(markBox.adjusted(-2, 0, 2, 0), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("!"));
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
