#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QVector4D>

#include <optional>

namespace zenk {

// The settings of the smoke effect that swirls in and around the application's icon.
struct GemSmokeParameters {
    QList<QVector4D> colors; // at most the first six reach the shader
    QVector4D colorBack;
    QVector4D colorInner;
    float innerDistortion = 0;
    float outerDistortion = 0;
    float outerGlow = 0;
    float innerGlow = 0;
    float offset = 0;
    float angle = 0;
    float size = 0;
    float scale = 0;
    float speed = 0; // animation time per second of real time

    static const GemSmokeParameters& standard();
    // The standard set on a clear background.
    static const GemSmokeParameters& transparent();
    bool operator==(const GemSmokeParameters&) const = default;
};

inline constexpr int gemSmokeColorSlots = 6;
inline constexpr int gemSmokeUniformsSize = 192;

// The number of colour slots in use: min(colours, 6).
int gemSmokeColorCount(const GemSmokeParameters& parameters);
// Colour slot i (0…5): the colour, or zero past the end of the list.
QVector4D gemSmokeColorSlot(const GemSmokeParameters& parameters, int slot);

// The 192-byte little-endian uniform record both shader stages read: six colour slots,
// background and inner colours (16-byte vectors), then resolution, time, scale, image
// aspect, the distortions and glows, offset, angle, size and the colour count as floats,
// padded with zeros.
QByteArray packGemSmokeUniforms(const GemSmokeParameters& parameters, QSizeF resolution, float time, float imageAspect);

// The view is opaque exactly when the background colour is fully opaque.
bool gemSmokeIsOpaque(const GemSmokeParameters& parameters);
// The animation time: speed × seconds since the view was created, in single precision.
float gemSmokeTime(float speed, double secondsSinceCreation);
// The pixel size to draw at: points × scale (2 without a window), none when either side
// is below 1.
std::optional<QSizeF> gemSmokeDrawableSize(QSizeF points, std::optional<double> windowScale);
// A frame is idle (polled again after gemSmokeIdlePollMs) without a renderer or a
// silhouette texture, while the window is not visible, or when the drawable is empty.
bool gemSmokeFrameIsIdle(bool hasRenderer, bool hasTexture, bool windowVisible, double drawableWidth);
inline constexpr int gemSmokeIdlePollMs = 100;

} // namespace zenk
