#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QVariantAnimation>

#include "WindowPresence.h"

namespace zenk {

// The shared window background of the first-run and what's-new windows, painted: the
// 3 x 3 colour mesh in mesh red, the three radial spots near the top (multiplied), and
// the grey noise tile laid over everything with soft light at 0.18. While `shouldAnimate`
// the mesh and spots move between their two positions, 3 s each way, for as long as the
// item is visible and its window can be seen (not hidden, minimised or covered); the
// movement pauses otherwise and goes on from where it stood.
class MeshGradientBackground : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool shouldAnimate READ shouldAnimate WRITE setShouldAnimate NOTIFY flagsChanged)
    Q_PROPERTY(bool showsNoise READ showsNoise WRITE setShowsNoise NOTIFY flagsChanged)
    Q_PROPERTY(bool showsTopSpots READ showsTopSpots WRITE setShowsTopSpots NOTIFY flagsChanged)
    // 0: the positions at rest, 1: the moved ones.
    Q_PROPERTY(double phase READ phase NOTIFY phaseChanged)
public:
    explicit MeshGradientBackground(QQuickItem* parent = nullptr);

    bool shouldAnimate() const { return m_shouldAnimate; }
    void setShouldAnimate(bool value);
    bool showsNoise() const { return m_showsNoise; }
    void setShowsNoise(bool value);
    bool showsTopSpots() const { return m_showsTopSpots; }
    void setShowsTopSpots(bool value);
    double phase() const { return m_phase; }

    void paint(QPainter* painter) override;

    // The 128 x 128 grey noise tile (8 bits per pixel, no alpha), made once.
    static const QImage& noiseImage();
    // The mesh for a phase, rendered at a small size and scaled up smoothly.
    static QImage meshImage(double phase, const QSize& size);

signals:
    void flagsChanged();
    void phaseChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void componentComplete() override;

private:
    // Runs or pauses the movement as the flags, the item and its window say.
    void updateAnimation();
    bool moves() const;

    bool m_shouldAnimate = true;
    bool m_showsNoise = true;
    bool m_showsTopSpots = true;
    double m_phase = 0;
    QVariantAnimation m_animation;
    WindowPresence m_presence;
};

} // namespace zenk
