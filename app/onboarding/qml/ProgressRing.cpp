#include "ProgressRing.h"

#include "onboarding/OnboardingChrome.h"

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
    const QRectF circle((width() - side) / 2 + pen / 2, (height() - side) / 2 + pen / 2, side - pen, side - pen);
    painter->setRenderHint(QPainter::Antialiasing);
    QColor track = m_color;
    track.setAlphaF(0.15f);
    painter->setPen(QPen(track, pen));
    painter->drawEllipse(circle);
    painter->setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt's angles run counter-clockwise in 1/16 degree from three o'clock.
    painter->drawArc(circle, 90 * 16, -int(m_value * 360 * 16));
}

StudioSiteMock::StudioSiteMock(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void StudioSiteMock::setSaturation(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    if (qFuzzyCompare(value + 1, m_saturation + 1))
        return;
    m_saturation = value;
    emit saturationChanged();
    update();
}

QColor StudioSiteMock::desaturated(const QColor& color, double saturation)
{
    const double luma = 0.2126 * color.redF() + 0.7152 * color.greenF() + 0.0722 * color.blueF();
    const auto mix = [&](double channel) { return float(luma + (channel - luma) * saturation); };
    return QColor::fromRgbF(mix(color.redF()), mix(color.greenF()), mix(color.blueF()), color.alphaF());
}

void StudioSiteMock::paint(QPainter* painter)
{
    const auto tone = [this](const QColor& c) { return desaturated(c, m_saturation); };
    const auto accent = OnboardingChrome::accentRed;
    const QColor red = QColor::fromRgbF(float(accent.red), float(accent.green), float(accent.blue));
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF frame(1, 1, width() - 2, height() - 2);

    // The window with its title bar and the three window dots.
    painter->setPen(QPen(QColor(0, 0, 0, 30), 1));
    painter->setBrush(Qt::white);
    painter->drawRoundedRect(frame, 14, 14);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(245, 245, 247));
    painter->drawRoundedRect(QRectF(frame.left(), frame.top(), frame.width(), 34), 14, 14);
    const QColor dots[3] = {QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)};
    for (int i = 0; i < 3; ++i) {
        painter->setBrush(tone(dots[i]));
        painter->drawEllipse(QPointF(frame.left() + 18 + i * 16, frame.top() + 17), 5, 5);
    }

    // The site on the left: a hero block, a headline and lines of text.
    const QRectF site(frame.left() + 16, frame.top() + 50, frame.width() * 0.58, frame.height() - 66);
    QLinearGradient hero(site.topLeft(), site.topRight());
    hero.setColorAt(0, tone(QColor(99, 102, 241)));
    hero.setColorAt(1, tone(QColor(236, 72, 153)));
    painter->setBrush(hero);
    painter->drawRoundedRect(QRectF(site.left(), site.top(), site.width(), site.height() * 0.42), 10, 10);
    painter->setBrush(QColor(30, 30, 30));
    painter->drawRoundedRect(QRectF(site.left(), site.top() + site.height() * 0.5, site.width() * 0.7, 12), 4, 4);
    painter->setBrush(QColor(0, 0, 0, 40));
    for (int i = 0; i < 4; ++i)
        painter->drawRoundedRect(QRectF(site.left(), site.top() + site.height() * 0.6 + i * 18, site.width() * (0.9 - i * 0.12), 8),
                                 3, 3);

    // The Studio panel on the right: an agent's messages and the prompt field.
    const QRectF panel(site.right() + 14, site.top(), frame.right() - site.right() - 30, site.height());
    painter->setBrush(QColor(250, 250, 250));
    painter->setPen(QPen(QColor(0, 0, 0, 25), 1));
    painter->drawRoundedRect(panel, 10, 10);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tone(red));
    painter->drawEllipse(QPointF(panel.left() + 18, panel.top() + 20), 7, 7);
    painter->setBrush(QColor(0, 0, 0, 45));
    painter->drawRoundedRect(QRectF(panel.left() + 32, panel.top() + 15, panel.width() * 0.55, 10), 4, 4);
    QColor bubble = tone(red);
    bubble.setAlphaF(0.12f);
    painter->setBrush(bubble);
    painter->drawRoundedRect(QRectF(panel.left() + 12, panel.top() + 44, panel.width() - 24, 54), 8, 8);
    painter->setBrush(QColor(0, 0, 0, 30));
    painter->drawRoundedRect(QRectF(panel.left() + 12, panel.top() + 110, panel.width() - 24, 40), 8, 8);
    painter->setPen(QPen(tone(red), 1.5));
    painter->setBrush(Qt::white);
    painter->drawRoundedRect(QRectF(panel.left() + 10, panel.bottom() - 46, panel.width() - 20, 34), 8, 8);
}

} // namespace zenk
