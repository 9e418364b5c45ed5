/*
 * Produces the four-channel silhouette texture in one of two ways: by decoding a prepared file, or
 * by computing it from an image's alpha. The computed path draws the image at two sizes, solves a
 * depth field on the working mask, scales that field to the output size, joins it with the
 * full-size coverage and blurs both. Either way the result is the same 16-bit pixel layout, which
 * a separate step copies into an image. Failures come back as an empty optional, an empty vector
 * or a null image, and no state is kept between calls.
 */
#include "GemSmokeTexture.h"

#include <QFile>
#include <QPainter>
#include <QtEndian>

#include <cstring>

#include <cmath>
#include <limits>

namespace zenk {

namespace {

constexpr quint32 blockRaw = 0x2d787662;   // "bvx-"
constexpr quint32 blockEnd = 0x24787662;   // "bvx$"

// Does not check the range: the caller must first make sure that four bytes are left at `offset`.
quint32 u32At(const QByteArray& bytes, qsizetype offset) { return qFromLittleEndian<quint32>(bytes.constData() + offset); }

} // namespace

// Moves `at` past each block's header and body and succeeds only on reaching the end marker. A
// stream that stops after a complete raw block still yields none; bytes after the end marker are
// ignored.
std::optional<QByteArray> decodeLzfseStream(const QByteArray& stream)
{
    QByteArray out;
    qsizetype at = 0;
    while (true) {
        if (stream.size() - at < 4)
            return std::nullopt;
        const quint32 magic = u32At(stream, at);
        at += 4;
        if (magic == blockEnd)
            return out;
        if (magic != blockRaw || stream.size() - at < 4)
            return std::nullopt;
        const quint32 length = u32At(stream, at);
        at += 4;
        // Comparing the length with what is left, instead of adding it to `at`, cannot overflow.
        // The check must come before the append, which reads that many bytes.
        if (quint64(stream.size() - at) < length)
            return std::nullopt;
        out.append(stream.constData() + at, qsizetype(length));
        at += qsizetype(length);
    }
}

std::optional<GemSmokeTextureData> decodeGemTex(const QByteArray& bytes)
{
    if (bytes.size() <= 12 || u32At(bytes, 0) != gemTexMagic)
        return std::nullopt;
    const quint32 width = u32At(bytes, 4);
    const quint32 height = u32At(bytes, 8);
    // The product is taken in 64 bits: in 32 bits 65536 × 65536 would wrap to 0 and pass the
    // limit.
    if (width == 0 || height == 0 || quint64(width) * height > gemTexMaxPixels)
        return std::nullopt;
    const auto payload = decodeLzfseStream(bytes.mid(12));
    // A 2 × 3 texture needs exactly 48 bytes. The loop below relies on this equality to stay
    // inside the payload.
    if (!payload || quint64(payload->size()) != quint64(width) * height * 8)
        return std::nullopt;
    GemSmokeTextureData data;
    data.width = width;
    data.height = height;
    data.pixels.resize(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < data.pixels.size(); ++i)
        data.pixels[i] = qFromLittleEndian<quint16>(payload->constData() + 2 * i);
    return data;
}

QSize gemSmokeOutputSize(QSizeF points, int shortSide)
{
    const double w = points.width();
    const double h = points.height();
    // With a short side of 1024, 300 × 200 points give a = 1.5 and 1536 × 1024; 200 × 300 points
    // give 1024 × 1536.
    const double a = h > 1 ? w / h : w;
    if (a >= 1)
        return QSize(int(std::round(a * shortSide)), shortSide);
    return QSize(shortSide, int(std::round(shortSide / a)));
}

QSize gemSmokeWorkingSize(QSize output)
{
    // An output of 1536 × 1024 gives f = 0.5 and a working size of 768 × 512.
    const double f = 512.0 / std::min(output.width(), output.height());
    return QSize(int(std::round(f * output.width())), int(std::round(f * output.height())));
}

std::vector<quint8> gemSmokeAlphaMask(const QImage& image, int width, int height)
{
    QImage bitmap(width, height, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        return {};
    bitmap.fill(Qt::transparent);
    // A width of 1024 gives 25.6, so 26 clear pixels on each side, and the image is stretched over
    // the remaining 972.
    const int insetX = int(std::ceil(0.025 * width));
    const int insetY = int(std::ceil(0.025 * height));
    {
        // The inner scope ends the painter before the bitmap's rows are read.
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QRectF(insetX, insetY, width - 2 * insetX, height - 2 * insetY), image);
    }
    std::vector<quint8> mask(std::size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        const uchar* row = bitmap.constScanLine(y);
        // This format stores the bytes as R, G, B, A on every platform, so byte 3 is alpha.
        for (int x = 0; x < width; ++x)
            mask[std::size_t(y) * width + x] = row[4 * x + 3];
    }
    return mask;
}

// Only pixels whose eight neighbours are also covered are solved. The rest keep u = 0 and act as
// the fixed boundary from which the values rise.
std::vector<quint8> gemSmokeInteriorDepthMap(const std::vector<quint8>& mask, int width, int height)
{
    const std::size_t count = std::size_t(width) * height;
    auto inside = [&](int x, int y) { return mask[std::size_t(y) * width + x] != 0; };

    std::vector<int> interior;
    interior.reserve(count / 2);
    // Leaving out the outermost rows and columns keeps the neighbour reads here and in the sweeps
    // below inside the arrays.
    for (int y = 1; y + 1 < height; ++y) {
        for (int x = 1; x + 1 < width; ++x) {
            bool all = true;
            for (int dy = -1; dy <= 1 && all; ++dy)
                for (int dx = -1; dx <= 1 && all; ++dx)
                    all = inside(x + dx, y + dy);
            if (all)
                interior.push_back(y * width + x);
        }
    }
    std::vector<int> even, odd;
    even.reserve(interior.size() / 2 + 1);
    odd.reserve(interior.size() / 2 + 1);
    // Splits the pixels like a chessboard: direct neighbours have opposite parity, so the order
    // within one list does not affect the result.
    for (int index : interior)
        ((index / width + index % width) % 2 == 0 ? even : odd).push_back(index);

    std::vector<float> u(count, 0.0f);
    for (int sweep = 0; sweep < 32; ++sweep) {
        for (const auto* list : {&even, &odd}) {
            for (int i : *list) {
                const float s = u[i + 1] + u[i - 1] + u[i - width] + u[i + width];
                // Steps 1.9 times as far as the neighbour average asks, hence the -0.9 share of
                // the old value. With everything at 0, the first pixel becomes 0.01 × 0.25 × 1.9 =
                // 0.00475.
                u[i] = ((s + 0.01f) * 0.25f) * 1.9f - 0.9f * u[i];
            }
        }
    }
    // A tiny positive start keeps the division below defined when the shape is too thin to have
    // interior pixels; its u values are then 0 and each pixel gets 255.
    float m = std::numeric_limits<float>::min();
    for (int i : interior)
        m = std::max(m, u[i]);

    std::vector<quint8> depth(count, 255);
    for (std::size_t i = 0; i < count; ++i) {
        if (mask[i] != 0) {
            // Half the peak gives 127.5, rounded to 128; the peak itself gives 0.
            const float v = std::round((1.0f - u[i] / m) * 255.0f);
            depth[i] = quint8(std::clamp(v, 0.0f, 255.0f));
        }
    }
    return depth;
}

std::vector<float> gemSmokeSeparableBlur(const std::vector<float>& values, int width, int height, int step,
                                         const std::vector<float>& kernel)
{
    const int n = int(kernel.size());
    const int c = n / 2;
    float sum = 0;
    for (float k : kernel)
        sum += k;
    std::vector<float> rows(values.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float acc = 0;
            // Nine taps with a step of 10 reach from -40 to 40 pixels. At x = 5 the four leftmost
            // taps fall outside and all read column 0.
            for (int k = 0; k < n; ++k)
                acc += kernel[k] * values[std::size_t(y) * width + std::clamp(x + step * (k - c), 0, width - 1)];
            rows[std::size_t(y) * width + x] = acc / sum;
        }
    }
    std::vector<float> out(values.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float acc = 0;
            for (int k = 0; k < n; ++k)
                acc += kernel[k] * rows[std::size_t(std::clamp(y + step * (k - c), 0, height - 1)) * width + x];
            out[std::size_t(y) * width + x] = acc / sum;
        }
    }
    return out;
}

std::optional<GemSmokeTextureData> prepareGemSmokeTextureData(const QImage& image, QSizeF points, int shortSide)
{
    if (image.isNull() || shortSide < 1)
        return std::nullopt;
    const QSize output = gemSmokeOutputSize(points, shortSide);
    const QSize working = gemSmokeWorkingSize(output);
    if (output.isEmpty() || working.isEmpty())
        return std::nullopt;
    const int W = output.width(), H = output.height();
    const int Ww = working.width(), Hw = working.height();

    const auto workingMask = gemSmokeAlphaMask(image, Ww, Hw);
    const auto outputMask = gemSmokeAlphaMask(image, W, H);
    if (workingMask.empty() || outputMask.empty())
        return std::nullopt;
    const auto depth = gemSmokeInteriorDepthMap(workingMask, Ww, Hw);

    QImage depthImage(Ww, Hw, QImage::Format_Grayscale8);
    if (depthImage.isNull())
        return std::nullopt;
    // Copied row by row because QImage pads scan lines to a multiple of four bytes, while the
    // depth vector is tightly packed.
    for (int y = 0; y < Hw; ++y)
        std::memcpy(depthImage.scanLine(y), depth.data() + std::size_t(y) * Ww, std::size_t(Ww));
    const QImage upscaled = depthImage.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_Grayscale8);
    if (upscaled.isNull())
        return std::nullopt;

    const std::size_t count = std::size_t(W) * H;
    std::vector<float> red(count), green(count);
    for (int y = 0; y < H; ++y) {
        const uchar* row = upscaled.constScanLine(y);
        for (int x = 0; x < W; ++x) {
            const std::size_t j = std::size_t(y) * W + x;
            const quint8 a = outputMask[j];
            // Smooth scaling blends depth across the outline, so pixels without coverage at the
            // output size are set back to 1.
            red[j] = a != 0 ? row[x] / 255.0f : 1.0f;
            green[j] = a / 255.0f;
        }
    }
    const auto blue = gemSmokeSeparableBlur(red, W, H, 10, {1, 8, 28, 56, 70, 56, 28, 8, 1});
    const auto alpha = gemSmokeSeparableBlur(green, W, H, 1, {1, 2, 1});

    // The cast drops the fraction: 0.5 × 65535 = 32767.5 is stored as 32767.
    auto quantise = [](float v) { return quint16(std::clamp(v, 0.0f, 1.0f) * 65535.0f); };
    GemSmokeTextureData data;
    data.width = quint32(W);
    data.height = quint32(H);
    data.pixels.resize(count * 4);
    for (std::size_t j = 0; j < count; ++j) {
        data.pixels[4 * j] = quantise(red[j]);
        data.pixels[4 * j + 1] = quantise(green[j]);
        data.pixels[4 * j + 2] = quantise(std::min(blue[j], 1.0f));
        data.pixels[4 * j + 3] = quantise(std::min(alpha[j], 1.0f));
    }
    return data;
}

std::optional<GemSmokeTextureData> loadGemSmokeTextureData(const QImage& image, QSizeF points,
                                                           const QString& resourceName, const QString& resourceDir)
{
    if (!resourceName.isEmpty() && !resourceName.contains(QLatin1Char('/')) && !resourceName.contains(QLatin1String(".."))) {
        QFile file(resourceDir + QLatin1Char('/') + resourceName + QLatin1String(".gemtex"));
        if (file.open(QIODevice::ReadOnly)) {
            // A decoded file keeps its own width and height, and `points` plays no part. If
            // decoding fails, control falls through to the computation.
            if (auto data = decodeGemTex(file.readAll()))
                return data;
        }
    }
    return prepareGemSmokeTextureData(image, points, gemSmokeShortSide);
}

QImage gemSmokeTextureImage(const GemSmokeTextureData& data)
{
    QImage image(int(data.width), int(data.height), QImage::Format_RGBA64);
    if (image.isNull())
        return image;
    for (quint32 y = 0; y < data.height; ++y) {
        // Needs width × 4 values per row in `data.pixels`, already in the channel order of
        // Format_RGBA64, so the bytes can be copied unchanged.
        auto* row = reinterpret_cast<quint16*>(image.scanLine(int(y)));
        std::memcpy(row, data.pixels.data() + std::size_t(y) * data.width * 4, std::size_t(data.width) * 8);
    }
    return image;
}

} // namespace zenk
