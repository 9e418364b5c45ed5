/*
 * Works out the whole look and motion of a burst in advance. particles draws the direction,
 * distance, colour, shape, turn and delay of each particle from a seeded generator, and forView
 * turns the list into maps for QML. Nothing is kept between calls except the two constant tables.
 */
#include "wizard/CelebrationBurst.h"

#include <QRandomGenerator>
#include <QVariantMap>

#include <cmath>
#include <numbers>

namespace zenk {

const QStringList& CelebrationBurst::palette()
{
    // Bright, and apart from each other on light and dark backgrounds alike.
    static const QStringList colors{QStringLiteral("#f9332b"), QStringLiteral("#ffb15c"), QStringLiteral("#ffd60a"),
                                     QStringLiteral("#34c759"), QStringLiteral("#0a84ff"), QStringLiteral("#bf5af2"),
                                     QStringLiteral("#ff375f")};
    return colors;
}

const QStringList& CelebrationBurst::shapes()
{
    static const QStringList all{QStringLiteral("circle"), QStringLiteral("square"), QStringLiteral("triangle"),
                                 QStringLiteral("strip")};
    return all;
}

QList<CelebrationBurst::Particle> CelebrationBurst::particles(quint32 seed)
{
    QRandomGenerator random(seed);
    QList<Particle> out;
    out.reserve(particleCount);
    for (int i = 0; i < particleCount; ++i) {
        // The order of the draws is part of the result: adding, removing or moving one changes the
        // values after it for the same seed.
        const double degrees = openingAngle + random.generateDouble() * (closingAngle - openingAngle);
        // Most particles travel far; a few stay near the centre, which fills the fan.
        const double distance = radius * std::sqrt(0.15 + 0.85 * random.generateDouble());
        const double radians = degrees * std::numbers::pi / 180.0;
        Particle p;
        // The y is negated because the angle is counter-clockwise while the view's y grows
        // downwards. At 60 degrees and a distance of 300 the point is about (150, -260), up and to
        // the right.
        p.burst = QPointF(std::cos(radians) * distance, -std::sin(radians) * distance);
        // bounded leaves out its upper limit, so the index stays inside the table.
        p.color = palette().at(int(random.bounded(quint32(palette().size()))));
        p.shape = shapes().at(int(random.bounded(quint32(shapes().size()))));
        // The draw lies in [0, 1), which gives -540 up to just under 540 degrees; a draw of 0.75
        // turns the particle by 270.
        p.rotation = (random.generateDouble() * 2 - 1) * 540;
        p.delayMs = int(random.bounded(120u));
        out.append(p);
    }
    return out;
}

QVariantList CelebrationBurst::forView(const QList<Particle>& particles)
{
    QVariantList out;
    out.reserve(particles.size());
    for (const Particle& p : particles)
        out.append(QVariantMap{{QStringLiteral("x"), p.burst.x()},
                               {QStringLiteral("y"), p.burst.y()},
                               {QStringLiteral("fall"), p.fall},
                               {QStringLiteral("color"), p.color},
                               {QStringLiteral("shape"), p.shape},
                               {QStringLiteral("rotation"), p.rotation},
                               {QStringLiteral("delay"), p.delayMs},
                               {QStringLiteral("size"), particleSize},
                               {QStringLiteral("burstMs"), burstMs},
                               {QStringLiteral("fallMs"), fallMs}});
    return out;
}

} // namespace zenk
