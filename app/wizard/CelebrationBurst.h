#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace zenk {

// The burst of particles over a build that has just succeeded. The particles leave the
// centre upwards inside a fan between the opening and closing angles (measured from the
// rightward horizontal, counter-clockwise), stop within the radius, then fall by the rain
// height while they fade out. Every particle is decided here; the view only moves them.
struct CelebrationBurst {
    static constexpr int particleCount = 100;
    static constexpr double particleSize = 10;
    static constexpr double rainHeight = 600;
    static constexpr double openingAngle = 60;
    static constexpr double closingAngle = 120;
    static constexpr double radius = 300;
    // How long the particles are on screen: the burst out, then the fall.
    static constexpr int burstMs = 450;
    static constexpr int fallMs = 1600;
    static constexpr int lifetimeMs = burstMs + fallMs + 300;

    struct Particle {
        QPointF burst;   // where the burst leaves it, from the centre (y grows downwards)
        double fall = rainHeight;
        QString color;   // "#rrggbb"
        QString shape;   // "circle", "square", "triangle" or "strip"
        double rotation = 0;  // degrees turned while it falls
        int delayMs = 0;      // a small stagger, so the burst does not look stamped
    };

    static const QStringList& palette();
    static const QStringList& shapes();
    // One burst; the same seed gives the same burst.
    static QList<Particle> particles(quint32 seed);
    // The view's form: {x, y, fall, color, shape, rotation, delay, size, burstMs, fallMs}.
    static QVariantList forView(const QList<Particle>& particles);
};

} // namespace zenk
