#pragma once

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>

#include <array>
#include <cstdint>

namespace zenk {

// The numbers behind the shared chrome of the first-run and what's-new windows: the
// step dots, the mesh background with its top spots, and the grey noise laid over it.
// The views only draw what these say.
class OnboardingChrome {
public:
    OnboardingChrome() = delete;

    // --- palette (sRGB components 0..1) ---
    struct Rgb {
        double red, green, blue;
    };
    static constexpr Rgb accentRed{0.976, 0.2, 0.169};
    static constexpr Rgb secondaryGrey{86.0 / 255.0, 84.0 / 255.0, 84.0 / 255.0};
    static constexpr Rgb meshRed{0.992, 0.298, 0.218};

    // --- progress dots ---
    struct Dot {
        bool current = false;   // the wide dot (92 points; the others 28)
        bool reached = false;   // accent red; after the current one black at 0.16
        int width = 28;
    };
    // One dot per step position; `currentIndex` comes from progressIndex().
    static QList<Dot> dots(int count, int currentIndex);
    // "Step 2 of 5" (the row's accessibility value).
    static QString progressDescription(int currentIndex, int count);

    // --- mesh gradient: 3 x 3 points, row by row from the top left ---
    struct MeshPoint {
        QPointF position;  // unit coordinates, y downwards
        double alpha;      // mesh red at this opacity (0: clear)
    };
    static std::array<MeshPoint, 9> meshPoints(bool animating);
    // The mesh's colour at a unit position: the bilinear blend of the surrounding
    // points' colours (premultiplied alpha of mesh red).
    static double meshAlphaAt(const std::array<MeshPoint, 9>& points, double x, double y);

    struct Spot {
        double size;       // side of the spot's square, a fraction of the larger side
        double intensity;  // opacity of mesh red at the centre
        QPointF centre;    // fractions of width and height
    };
    static std::array<Spot, 3> topSpots(bool animating);

    // --- texts ---
    // Rich text of a fixed text whose `backtick` pairs are inline code: the rest escaped,
    // line feeds as breaks.
    static QString inlineCodeHtml(const QString& text);
    static QString escapedHtml(const QString& text);

    // --- noise ---
    static constexpr int noiseSide = 128;
    static constexpr std::uint64_t noiseSeed = 0x5A454E4B;  // "ZENK" read big-endian
    // One output of the SplitMix64 generator; `state` advances by the golden-ratio step.
    static std::uint64_t splitMix64(std::uint64_t& state);
    // The 16384 grey bytes of the noise tile, rows top down: byte j is the low byte of
    // the (j + 1)-th output after seeding with noiseSeed. Built once, shared.
    static const QByteArray& noiseBytes();
};

} // namespace zenk
