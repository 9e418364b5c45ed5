#pragma once

#include <QImage>
#include <QRectF>

class QPainter;

namespace zenk {

// The alert mark over the status icon: a red dot with a white "!". `view` is the
// badge's frame in the painter's coordinates; the dot and the mark sit where the badge
// draws them in its own bottom-left based coordinates, whatever the frame's size.
class BadgeView {
public:
    BadgeView() = delete;
    static void paint(QPainter& painter, const QRectF& view);
    // The badge alone, `size` device-independent pixels, transparent elsewhere.
    static QImage render(const QSize& size = QSize(16, 17));
};

} // namespace zenk
