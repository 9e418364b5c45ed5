#include "ui/rules/OnboardingChrome.h"

#include <algorithm>
#include <cmath>

namespace zenk {

QList<OnboardingChrome::Dot> OnboardingChrome::dots(int count, int currentIndex)
{
    QList<Dot> result;
    for (int i = 0; i < count; ++i) {
        Dot dot;
        dot.current = i == currentIndex;
        dot.reached = i <= currentIndex;
        dot.width = dot.current ? 92 : 28;
        result.append(dot);
    }
    return result;
}

QString OnboardingChrome::progressDescription(int currentIndex, int count)
{
    return QStringLiteral("Step %1 of %2").arg(currentIndex + 1).arg(count);
}

QString OnboardingChrome::escapedHtml(const QString& text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

QString OnboardingChrome::inlineCodeHtml(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('`'));
    QString html;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Odd parts lie between a pair of backticks; a lone backtick at the end stays text.
        const bool code = i % 2 == 1 && i + 1 < parts.size();
        if (i % 2 == 1 && !code)
            html += QLatin1Char('`');
        html += code ? QStringLiteral("<code>") + escapedHtml(parts.at(i)) + QStringLiteral("</code>") : escapedHtml(parts.at(i));
    }
    return html;
}

std::array<OnboardingChrome::MeshPoint, 9> OnboardingChrome::meshPoints(bool animating)
{
    // At rest the middle point of the right column sits on the bottom-right corner.
    return {{
        {{0, 0}, 0},
        {{0.5, 0}, 0},
        {{animating ? 0.4 : 0.9, 0}, 0},
        {{0, 0.5}, 0},
        {{animating ? 0.1 : 0.8, 0.5}, 0.2},
        {{1, animating ? 0.1 : 1.0}, 0},
        {{0, 1}, 0.6},
        {{0.5, 1}, 0.8},
        {{1, 1}, 0.3},
    }};
}

namespace {

// Inverse of the bilinear map of one cell (corners a b / c d), by Newton steps: the
// cell's local coordinates of the point, or none when it lies outside.
bool cellCoordinates(QPointF a, QPointF b, QPointF c, QPointF d, QPointF p, double& u, double& v)
{
    u = 0.5;
    v = 0.5;
    for (int i = 0; i < 12; ++i) {
        const QPointF top = a + (b - a) * u;
        const QPointF bottom = c + (d - c) * u;
        const QPointF at = top + (bottom - top) * v;
        const QPointF du = (b - a) * (1 - v) + (d - c) * v;
        const QPointF dv = bottom - top;
        const double det = du.x() * dv.y() - du.y() * dv.x();
        if (std::abs(det) < 1e-12)
            break;
        const QPointF r = p - at;
        u += (r.x() * dv.y() - r.y() * dv.x()) / det;
        v += (du.x() * r.y() - du.y() * r.x()) / det;
    }
    // Only a converged solution inside the cell counts (a folded cell may leave Newton
    // far away from the point).
    const QPointF top = a + (b - a) * u;
    const QPointF bottom = c + (d - c) * u;
    const QPointF at = top + (bottom - top) * v;
    const double eps = 1e-6;
    if (std::abs(at.x() - p.x()) > 1e-6 || std::abs(at.y() - p.y()) > 1e-6)
        return false;
    return u >= -eps && u <= 1 + eps && v >= -eps && v <= 1 + eps;
}

} // namespace

double OnboardingChrome::meshAlphaAt(const std::array<MeshPoint, 9>& points, double x, double y)
{
    const QPointF p(x, y);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            const MeshPoint& a = points[row * 3 + column];
            const MeshPoint& b = points[row * 3 + column + 1];
            const MeshPoint& c = points[(row + 1) * 3 + column];
            const MeshPoint& d = points[(row + 1) * 3 + column + 1];
            double u = 0;
            double v = 0;
            if (!cellCoordinates(a.position, b.position, c.position, d.position, p, u, v))
                continue;
            u = std::clamp(u, 0.0, 1.0);
            v = std::clamp(v, 0.0, 1.0);
            const double top = a.alpha + (b.alpha - a.alpha) * u;
            const double bottom = c.alpha + (d.alpha - c.alpha) * u;
            return top + (bottom - top) * v;
        }
    }
    return 0;
}

std::array<OnboardingChrome::Spot, 3> OnboardingChrome::topSpots(bool animating)
{
    return {{
        {0.46, 0.2, animating ? QPointF(0.32, 0.10) : QPointF(0.26, 0.17)},
        {0.38, 0.16, animating ? QPointF(0.56, 0.14) : QPointF(0.62, 0.08)},
        {0.34, 0.13, animating ? QPointF(0.82, 0.20) : QPointF(0.76, 0.13)},
    }};
}

std::uint64_t OnboardingChrome::splitMix64(std::uint64_t& state)
{
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

const QByteArray& OnboardingChrome::noiseBytes()
{
    // A function-local static: built once, safe when two threads ask at the same time.
    static const QByteArray bytes = [] {
        QByteArray buffer(noiseSide * noiseSide, Qt::Uninitialized);
        std::uint64_t state = noiseSeed;
        for (qsizetype j = 0; j < buffer.size(); ++j)
            buffer[j] = char(splitMix64(state) & 0xFF);
        return buffer;
    }();
    return bytes;
}

} // namespace zenk
