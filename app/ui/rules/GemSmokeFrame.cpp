#include "GemSmokeFrame.h"

#include <cmath>

namespace zenk {

namespace {

float mixf(float a, float b, float t) { return a + (b - a) * t; }
QVector4D mix4(const QVector4D& a, const QVector4D& b, float t) { return a + (b - a) * t; }
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

QVector4D gradient(const GemSmokeParameters& p, float n)
{
    const int count = gemSmokeColorCount(p);
    if (count == 0)
        return QVector4D();
    if (count == 1)
        return gemSmokeColorSlot(p, 0);
    const float position = clamp01(n) * float(count - 1);
    const int i = std::min(int(std::floor(position)), count - 2);
    const float f = position - float(i);
    const float smooth = f * f * (3.0f - 2.0f * f);
    return mix4(gemSmokeColorSlot(p, i), gemSmokeColorSlot(p, i + 1), smooth);
}

} // namespace

QVector4D sampleGemSmokeTexture(const GemSmokeTextureData& texture, float u, float v)
{
    if (texture.width == 0 || texture.height == 0 || u < 0 || u > 1 || v < 0 || v > 1)
        return QVector4D(1, 0, 1, 0);
    const float x = u * float(texture.width) - 0.5f;
    const float y = v * float(texture.height) - 0.5f;
    const int x0 = std::clamp(int(std::floor(x)), 0, int(texture.width) - 1);
    const int y0 = std::clamp(int(std::floor(y)), 0, int(texture.height) - 1);
    const int x1 = std::min(x0 + 1, int(texture.width) - 1);
    const int y1 = std::min(y0 + 1, int(texture.height) - 1);
    const float fx = clamp01(x - float(x0));
    const float fy = clamp01(y - float(y0));
    auto at = [&](int px, int py) {
        const std::size_t i = (std::size_t(py) * texture.width + px) * 4;
        return QVector4D(texture.pixels[i], texture.pixels[i + 1], texture.pixels[i + 2], texture.pixels[i + 3]) / 65535.0f;
    };
    return mix4(mix4(at(x0, y0), at(x1, y0), fx), mix4(at(x0, y1), at(x1, y1), fx), fy);
}

QVector4D gemSmokePixel(const GemSmokeTextureData& texture, const GemSmokeParameters& p, float u, float v,
                        QSizeF resolution, float time, float imageAspect, float edgeFade)
{
    const float aspect = resolution.height() > 0 ? float(resolution.width() / resolution.height()) : 1.0f;
    float px = (u - 0.5f) * aspect;
    float py = v - 0.5f;
    const float c = std::cos(p.angle), s = std::sin(p.angle);
    const float rx = c * px - s * py;
    const float ry = s * px + c * py - p.offset;
    px = rx;
    py = ry;

    const float size = std::max(p.size, 0.001f);
    const float tu = px / (size * std::max(imageAspect, 0.001f)) + 0.5f;
    const float tv = py / size + 0.5f;
    const QVector4D silhouette = sampleGemSmokeTexture(texture, tu, tv);
    const float depth = silhouette.x(), cover = silhouette.y(), softDepth = silhouette.z(), softCover = silhouette.w();

    const float scale = std::max(p.scale, 0.001f);
    float qx = px / scale, qy = py / scale;
    const float distortion = mixf(p.outerDistortion, p.innerDistortion, softCover);
    for (int i = 0; i < 5; ++i) {
        const float fi = float(i);
        const float dx = std::sin(qy * 1.7f + time * 1.3f + fi * 1.1f);
        const float dy = std::cos(qx * 1.5f - time * 1.1f + fi * 0.7f);
        qx += distortion * 0.3f * dx;
        qy += distortion * 0.3f * dy;
    }
    const float n = 0.5f + 0.5f * std::sin(qx * 1.2f + qy * 0.8f + time);
    const QVector4D smoke = gradient(p, n);

    const float innerAmount = clamp01((1.0f - depth) * p.innerGlow);
    const QVector4D inside = mix4(smoke, p.colorInner, innerAmount * 0.7f);
    const float glow = clamp01((1.0f - softDepth) * p.outerGlow * (1.0f - cover));
    const float amount = clamp01(softCover + glow);
    QVector4D colour = mix4(p.colorBack, QVector4D(inside.x(), inside.y(), inside.z(), 1.0f), amount);
    if (edgeFade > 0)
        colour.setW(colour.w() * clamp01(std::min(v, 1.0f - v) / edgeFade));
    return QVector4D(colour.x() * colour.w(), colour.y() * colour.w(), colour.z() * colour.w(), colour.w());
}

QImage renderGemSmokeFrame(const GemSmokeTextureData& texture, const GemSmokeParameters& parameters, QSize pixels,
                           float time, float edgeFade)
{
    if (pixels.isEmpty())
        return {};
    QImage frame(pixels, QImage::Format_ARGB32_Premultiplied);
    const float imageAspect = texture.height > 0 ? float(texture.width) / float(texture.height) : 1.0f;
    const QSizeF resolution(pixels);
    for (int y = 0; y < pixels.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
        const float v = (float(y) + 0.5f) / float(pixels.height());
        for (int x = 0; x < pixels.width(); ++x) {
            const float u = (float(x) + 0.5f) / float(pixels.width());
            const QVector4D c = gemSmokePixel(texture, parameters, u, v, resolution, time, imageAspect, edgeFade);
            auto byte = [](float f) { return int(std::lround(clamp01(f) * 255.0f)); };
            row[x] = qRgba(byte(c.x()), byte(c.y()), byte(c.z()), byte(c.w()));
        }
    }
    return frame;
}

} // namespace zenk
