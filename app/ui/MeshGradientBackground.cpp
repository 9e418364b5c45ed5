#include "MeshGradientBackground.h"

#include "ui/rules/OnboardingChrome.h"

#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

#include <algorithm>
#include <array>
#include <cstring>

namespace zenk {

namespace {

QColor meshRed(double alpha)
{
    const auto c = OnboardingChrome::meshRed;
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(alpha));
}

template <typename T>
T between(const T& a, const T& b, double t)
{
    return a + (b - a) * t;
}

} // namespace

MeshGradientBackground::MeshGradientBackground(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(3000);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_phase = value.toDouble();
        emit phaseChanged();
        update();
    });
    // Auto-reversing: every finished leg runs back the other way.
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        m_animation.setDirection(m_animation.direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                         : QAbstractAnimation::Forward);
        if (moves())
            m_animation.start();
    });
    connect(&m_presence, &WindowPresence::shownChanged, this, &MeshGradientBackground::updateAnimation);
}

void MeshGradientBackground::setShouldAnimate(bool value)
{
    if (m_shouldAnimate == value)
        return;
    m_shouldAnimate = value;
    emit flagsChanged();
    if (!value) {
        m_animation.stop();
        m_phase = 0;
        emit phaseChanged();
        update();
    } else if (isComponentComplete()) {
        updateAnimation();
    }
}

void MeshGradientBackground::setShowsNoise(bool value)
{
    if (m_showsNoise == value)
        return;
    m_showsNoise = value;
    emit flagsChanged();
    update();
}

void MeshGradientBackground::setShowsTopSpots(bool value)
{
    if (m_showsTopSpots == value)
        return;
    m_showsTopSpots = value;
    emit flagsChanged();
    update();
}

void MeshGradientBackground::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    m_presence.setWindow(window());
    updateAnimation();
}

void MeshGradientBackground::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange)
        m_presence.setWindow(value.window);
    if (change == ItemVisibleHasChanged || change == ItemSceneChange)
        updateAnimation();
}

bool MeshGradientBackground::moves() const
{
    return m_shouldAnimate && isComponentComplete() && isVisible() && m_presence.shown();
}

void MeshGradientBackground::updateAnimation()
{
    if (!moves()) {
        if (m_animation.state() == QAbstractAnimation::Running)
            m_animation.pause();
        return;
    }
    if (m_animation.state() == QAbstractAnimation::Paused)
        m_animation.resume();
    else if (m_animation.state() == QAbstractAnimation::Stopped)
        m_animation.start();
}

const QImage& MeshGradientBackground::noiseImage()
{
    static const QImage image = [] {
        const QByteArray& bytes = OnboardingChrome::noiseBytes();
        const int side = OnboardingChrome::noiseSide;
        QImage grey(side, side, QImage::Format_Grayscale8);
        for (int y = 0; y < side; ++y)
            std::memcpy(grey.scanLine(y), bytes.constData() + y * side, size_t(side));
        return grey;
    }();
    return image;
}

QImage MeshGradientBackground::meshImage(double phase, const QSize& size)
{
    const auto rest = OnboardingChrome::meshPoints(false);
    const auto moved = OnboardingChrome::meshPoints(true);
    std::array<OnboardingChrome::MeshPoint, 9> points;
    for (int i = 0; i < 9; ++i)
        points[i] = {between(rest[i].position, moved[i].position, phase), rest[i].alpha};
    // The mesh is smooth: a coarse raster scaled up with smoothing looks the same.
    const int w = std::max(2, std::min(size.width(), 96));
    const int h = std::max(2, std::min(size.height(), 64));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double alpha = OnboardingChrome::meshAlphaAt(points, (x + 0.5) / w, (y + 0.5) / h);
            line[x] = meshRed(alpha).rgba();
            line[x] = qPremultiply(line[x]);
        }
    }
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void MeshGradientBackground::paint(QPainter* painter)
{
    const QSize area = size().toSize();
    if (area.isEmpty())
        return;
    painter->drawImage(QPoint(0, 0), meshImage(m_phase, area));

    if (m_showsTopSpots) {
        const double w = area.width();
        const double h = area.height();
        const double longest = std::max(w, h);
        const auto rest = OnboardingChrome::topSpots(false);
        const auto moved = OnboardingChrome::topSpots(true);
        painter->save();
        painter->setCompositionMode(QPainter::CompositionMode_Multiply);
        for (int i = 0; i < 3; ++i) {
            const QPointF at = between(rest[i].centre, moved[i].centre, m_phase);
            const QPointF centre(at.x() * w, at.y() * h);
            const double radius = rest[i].size * longest / 2;
            QRadialGradient gradient(centre, radius);
            gradient.setColorAt(0, meshRed(rest[i].intensity));
            gradient.setColorAt(0.5, meshRed(0.45 * rest[i].intensity));
            gradient.setColorAt(1, meshRed(0));
            painter->fillRect(QRectF(centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius)), gradient);
        }
        painter->restore();
    }

    if (m_showsNoise) {
        painter->save();
        painter->setOpacity(0.18);
        painter->setCompositionMode(QPainter::CompositionMode_SoftLight);
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter->drawTiledPixmap(QRect(QPoint(0, 0), area), QPixmap::fromImage(noiseImage()));
        painter->restore();
    }
}

} // namespace zenk
