#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zenk {

// The silhouette texture the smoke shader reads: per pixel (rows top to bottom) R depth
// (1 outside and on the edge, 0 at the deepest point inside), G coverage (the image's
// alpha), B depth blurred widely, A coverage blurred slightly; each 0…65535.
struct GemSmokeTextureData {
    quint32 width = 0;
    quint32 height = 0;
    std::vector<quint16> pixels; // 4 per pixel
    bool operator==(const GemSmokeTextureData&) const = default;
};

// The prepared-texture file "<name>.gemtex": "TMEG", width and height (u32 LE, not 0,
// product at most 4096²), then the pixels compressed as an LZFSE stream.
inline constexpr quint32 gemTexMagic = 0x47454D54;
inline constexpr quint64 gemTexMaxPixels = 16777216;

// Debian ships no LZFSE library: this reads the stream format's uncompressed blocks
// ("bvx-" … "bvx$"); a stream with compressed blocks yields none, and the caller then
// computes the texture from the image instead.
std::optional<QByteArray> decodeLzfseStream(const QByteArray& stream);
// None when the file is 12 bytes or shorter, the magic differs, a side is 0, there are
// too many pixels, the payload cannot be decompressed or is not width × height × 8 bytes.
std::optional<GemSmokeTextureData> decodeGemTex(const QByteArray& bytes);

// Output size for an image of `points` and a short side S: aspect a = w / max(h, 1);
// a ≥ 1 gives round(a·S) × S, else S × round(S/a).
QSize gemSmokeOutputSize(QSizeF points, int shortSide);
// The depth solve's size: the output scaled so its short side is 512.
QSize gemSmokeWorkingSize(QSize output);

// The image drawn into an X × Y bitmap inset by ceil(2.5 %) on every side; the alpha
// byte of every pixel.
std::vector<quint8> gemSmokeAlphaMask(const QImage& image, int width, int height);
// 255 outside the shape and on its rim, falling toward 0 at the deepest inside point
// (32 red-black over-relaxation sweeps of Laplacian u = -0.01).
std::vector<quint8> gemSmokeInteriorDepthMap(const std::vector<quint8>& mask, int width, int height);
// A row pass then a column pass of `kernel` with taps `step` pixels apart, clamped at the
// borders, divided by the kernel's sum.
std::vector<float> gemSmokeSeparableBlur(const std::vector<float>& values, int width, int height, int step,
                                         const std::vector<float>& kernel);
// The texture computed from an image whose size in points is `points`; none when the
// image is empty or a bitmap cannot be made.
std::optional<GemSmokeTextureData> prepareGemSmokeTextureData(const QImage& image, QSizeF points, int shortSide);
inline constexpr int gemSmokeShortSide = 1024;

// The prepared file of `resourceName` in `resourceDir` when it exists and decodes, else
// the texture computed from the image at the short side 1024.
std::optional<GemSmokeTextureData> loadGemSmokeTextureData(const QImage& image, QSizeF points,
                                                           const QString& resourceName, const QString& resourceDir);

// The pixels as a 16-bit-per-channel image for the scene graph (not premultiplied: the
// channels are data, not colour).
QImage gemSmokeTextureImage(const GemSmokeTextureData& data);

} // namespace zenk
