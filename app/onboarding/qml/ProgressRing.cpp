/*
 * Paints a progress ring scaled to the item's smaller side, repainting only when the clamped value
 * or the colour really changes.
 */
#include "ProgressRing.h"

#include "ui/rules/OnboardingChrome.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace zenk {

ProgressRing::ProgressRing(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ProgressRing::setValue(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    // qFuzzyCompare is unreliable when one side is 0, so both are shifted by 1.
    if (qFuzzyCompare(value + 1, m_value + 1))
        return;
    m_value = value;
    emit valueChanged();
    update();
}

void ProgressRing::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void ProgressRing::paint(QPainter* painter)
{
    const double side = std::min(width(), height());
    const double pen = std::max(2.0, side / 10);
    // The pen straddles the outline, so the circle is inset by half its width to keep the stroke
    // within the item.
    const QRectF circle((width() - side) / 2 + pen / 2, (height() - side) / 2 + pen / 2, side - pen, side - pen);
    painter->setRenderHint(QPainter::Antialiasing);
    QColor track = m_color;
    track.setAlphaF(0.15f);
    painter->setPen(QPen(track, pen));
    painter->drawEllipse(circle);
    // A value of 0.25 gives a span of -1440, a quarter turn clockwise from the top.
    painter->setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt's angles run counter-clockwise in 1/16 degree from three o'clock.
    painter->drawArc(circle, 90 * 16, -int(m_value * 360 * 16));
}

} // namespace zenk
