// The smoke effect: the uniform record, the parameters' rules, the prepared-texture file
// and the computed silhouette texture, the processor-drawn frame and the controller's
// clock, preparation and idling.
#include "GemSmokeController.h"
#include "rules/GemSmoke.h"
#include "rules/GemSmokeFrame.h"
#include "rules/GemSmokeTexture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <cstring>

using namespace zenk;

namespace {

// Rebuilds a float from four little-endian bytes, so the checks read the record the same way on a
// host of either byte order. The offset counts bytes, not floats, and is not range-checked: the
// caller keeps offset + 4 within the record.
float floatAt(const QByteArray& record, int offset)
{
    const quint32 bits = qFromLittleEndian<quint32>(record.constData() + offset);
    float value;
    // Copying the bits avoids the undefined behaviour of reading an integer through a float
    // pointer.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Writes the value as four bytes, lowest first: 1000 becomes E8 03 00 00. The file header and the
// block lengths are both built from it.
QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// A raw-block stream holding `payload`.
QByteArray rawStream(const QByteArray& payload) { return "bvx-" + u32(quint32(payload.size())) + payload + "bvx$"; }

// Puts a 12-byte header (magic, width, height) in front of the stream. The size is not checked
// against the stream, which lets the rejection rows build files whose header and payload disagree.
QByteArray gemtex(quint32 width, quint32 height, const QByteArray& stream)
{
    return QByteArray("TMEG") + u32(width) + u32(height) + stream;
}

// Four 16-bit little-endian channels per pixel: 2 x 3 pixels give 24 values in 48 bytes. The step
// of 97 makes neighbouring values differ, so a shifted, swapped or dropped value shows up in a
// comparison.
QByteArray pixelsOf(quint32 width, quint32 height)
{
    QByteArray bytes;
    for (quint32 i = 0; i < width * height * 4; ++i) {
        QByteArray v(2, '\0');
        qToLittleEndian(quint16(i * 97 % 65536), v.data());
        bytes += v;
    }
    return bytes;
}

// The disc touches all four sides of the image, so a clear border found later comes from the code
// under test and not from the picture. Antialiasing gives the rim partial alpha.
QImage disc(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::black);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0, 0, side, side));
    return image;
}

// Pixels are stored row by row with four interleaved channels. Widening y first keeps the whole
// index calculation in std::size_t. There is no bounds check.
quint16 channel(const GemSmokeTextureData& d, int x, int y, int c) { return d.pixels[(std::size_t(y) * d.width + x) * 4 + c]; }

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data is no test of its
// own; it supplies the rows that the slot of the same name fetches. The class holds no members, so
// tests can share state only through files below the test root.
class UiSmokeTest : public QObject {
    Q_OBJECT
private slots:
    // Pins the byte offsets of the packed record. Colour slots of 16 bytes fill 0 to 95, two
    // further colours start at 96 and 112, and single floats follow from 128.
    void uniformRecordLayout()
    {
        GemSmokeParameters p = GemSmokeParameters::standard();
        p.offset = 0.25f;
        p.angle = 0.5f;
        const QByteArray record = packGemSmokeUniforms(p, QSizeF(600, 400), 2.0f, 1.5f);
        QCOMPARE(record.size(), 192);
        QCOMPARE(floatAt(record, 0), 0.976f);
        QCOMPARE(floatAt(record, 4), 0.2f);
        QCOMPARE(floatAt(record, 16), 0.906f);
        // The standard preset has two colours, so slots 2 to 5 have to be cleared. QCOMPARE's
        // float tolerance is relative, so an expected 0 accepts nothing but zero.
        for (int offset = 32; offset < 96; offset += 4)
            QCOMPARE(floatAt(record, offset), 0.0f);
        QCOMPARE(floatAt(record, 96), 0.941f);
        QCOMPARE(floatAt(record, 108), 1.0f);
        QCOMPARE(floatAt(record, 112), 0.98f);
        QCOMPARE(floatAt(record, 120), 0.961f);
        struct Field { int offset; float value; };
        // The size lands at 128 and 132, the last two arguments at 136 and 144, offset and angle
        // at 164 and 168, and the number of colours, stored as a float, at 176.
        const Field fields[] = {{128, 600}, {132, 400}, {136, 2.0f}, {140, 0.6f}, {144, 1.5f}, {148, 0.8f},
                                {152, 0.6f}, {156, 0.0f}, {160, 1.0f}, {164, 0.25f}, {168, 0.5f}, {172, 0.8f}, {176, 2.0f}};
        for (const Field& f : fields)
            QCOMPARE(floatAt(record, f.offset), f.value);
        // Twelve zero bytes fill the record up to 192, a multiple of 16.
        for (int offset = 180; offset < 192; offset += 4)
            QCOMPARE(floatAt(record, offset), 0.0f);
    }

    void colourSlots_data()
    {
        QTest::addColumn<int>("colours");
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("two") << 2 << 2;
        QTest::newRow("six") << 6 << 6;
        // Six slots of 16 bytes end at byte 96, where the next colour begins, so the seventh and
        // eighth colours must be dropped and the stored count capped at 6.
        QTest::newRow("eight") << 8 << 6;
    }
    void colourSlots()
    {
        QFETCH(int, colours);
        QFETCH(int, count);
        GemSmokeParameters p = GemSmokeParameters::standard();
        p.colors.clear();
        // Each colour gets its own non-zero red, 0.1 for the first up to 0.8 for the eighth, so a
        // filled slot cannot be mistaken for an empty or a neighbouring one.
        for (int i = 0; i < colours; ++i)
            p.colors << QVector4D(float(i + 1) / 10, 0, 0, 1);
        const QByteArray record = packGemSmokeUniforms(p, QSizeF(1, 1), 0, 1);
        QCOMPARE(floatAt(record, 176), float(count));
        for (int slot = 0; slot < 6; ++slot)
            QCOMPARE(floatAt(record, 16 * slot), slot < count ? float(slot + 1) / 10 : 0.0f);
    }

    void parameterRules()
    {
        QCOMPARE(GemSmokeParameters::transparent().colorBack, QVector4D(0, 0, 0, 0));
        QCOMPARE(GemSmokeParameters::transparent().colors, GemSmokeParameters::standard().colors);
        QCOMPARE(GemSmokeParameters::standard().speed, 0.2f);
        GemSmokeParameters p = GemSmokeParameters::standard();
        QVERIFY(gemSmokeIsOpaque(p));
        // Even a back colour just short of full alpha counts as not opaque; rounding it up to 1
        // would break this.
        p.colorBack.setW(0.999f);
        QVERIFY(!gemSmokeIsOpaque(p));
        QVERIFY(!gemSmokeIsOpaque(GemSmokeParameters::transparent()));
        QCOMPARE(gemSmokeTime(0.2f, 10.0), 2.0f);
        QCOMPARE(gemSmokeDrawableSize(QSizeF(300, 200), 2.0), std::optional<QSizeF>(QSizeF(600, 400)));
        // Without a known scale the size is doubled, the same result as for an explicit scale of
        // 2.
        QCOMPARE(gemSmokeDrawableSize(QSizeF(300, 200), std::nullopt), std::optional<QSizeF>(QSizeF(600, 400)));
        QCOMPARE(gemSmokeDrawableSize(QSizeF(300, 200), 1.0), std::optional<QSizeF>(QSizeF(300, 200)));
        QCOMPARE(gemSmokeDrawableSize(QSizeF(0, 200), 2.0), std::nullopt);
        // A height of 0.2 points at scale 2 is 0.4 pixels. Less than one pixel counts as no
        // drawable, just like a side of zero.
        QCOMPARE(gemSmokeDrawableSize(QSizeF(300, 0.2), 2.0), std::nullopt);
    }

    void idleFrames_data()
    {
        QTest::addColumn<bool>("renderer");
        QTest::addColumn<bool>("texture");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("idle");
        QTest::newRow("drawing") << true << true << true << 600.0 << false;
        QTest::newRow("no renderer") << false << true << true << 600.0 << true;
        QTest::newRow("no texture") << true << false << true << 600.0 << true;
        QTest::newRow("hidden") << true << true << false << 600.0 << true;
        // Everything is ready here except the size: a width of 0.5 is above zero but below one
        // pixel, so the frame is still skipped.
        QTest::newRow("empty drawable") << true << true << true << 0.5 << true;
    }
    void idleFrames()
    {
        QFETCH(bool, renderer);
        QFETCH(bool, texture);
        QFETCH(bool, visible);
        QFETCH(double, width);
        QFETCH(bool, idle);
        // Any single missing condition is enough to idle; each idle row changes just one value of
        // the drawing row.
        QCOMPARE(gemSmokeFrameIsIdle(renderer, texture, visible, width), idle);
    }

    // ---- the prepared file ----
    void gemtexRejections_data()
    {
        QTest::addColumn<QByteArray>("file");
        // A valid stream for 2 x 3 pixels: one block with the 48 bytes the header calls for. Most
        // rows damage this stream or its header in one place.
        const QByteArray good = rawStream(pixelsOf(2, 3));
        QTest::newRow("12 bytes") << gemtex(2, 3, {});
        QTest::newRow("shorter") << QByteArray("TMEG");
        QTest::newRow("magic reversed") << (QByteArray("GEMT") + u32(2) + u32(3) + good);
        QTest::newRow("width 0") << gemtex(0, 3, good);
        QTest::newRow("height 0") << gemtex(2, 0, good);
        QTest::newRow("5000 x 5000") << gemtex(5000, 5000, good);
        // 47 bytes, and 49 in the next row, against the 48 needed: the payload has to match the
        // header's size exactly, with neither padding nor truncation. The block length is correct
        // in both rows, so the stream itself stays well formed.
        QTest::newRow("one byte short") << gemtex(2, 3, rawStream(pixelsOf(2, 3).chopped(1)));
        QTest::newRow("one byte long") << gemtex(2, 3, rawStream(pixelsOf(2, 3) + 'x'));
        // mid(4) removes the original block tag, so only the tag differs from the valid stream.
        QTest::newRow("compressed block") << gemtex(2, 3, "bvx2" + good.mid(4));
        // Cuts off the four-byte end marker. The payload is complete, yet the stream must still be
        // refused.
        QTest::newRow("no end marker") << gemtex(2, 3, good.chopped(4));
        // The block claims 1000 bytes while 48 follow, so its length has to be checked against the
        // remaining input before anything is copied.
        QTest::newRow("block longer than file") << gemtex(2, 3, "bvx-" + u32(1000) + pixelsOf(2, 3));
    }
    void gemtexRejections()
    {
        QFETCH(QByteArray, file);
        QCOMPARE(decodeGemTex(file), std::nullopt);
    }

    void gemtexAccepted()
    {
        // The split after 10 bytes falls inside the second pixel, as a pixel takes 8 bytes. Blocks
        // therefore have to be joined before the payload is read as pixels.
        const QByteArray payload = pixelsOf(2, 3);
        // Two raw blocks make one payload.
        const QByteArray stream = "bvx-" + u32(10) + payload.left(10) + "bvx-" + u32(quint32(payload.size() - 10)) + payload.mid(10) + "bvx$";
        const auto data = decodeGemTex(gemtex(2, 3, stream));
        QVERIFY(data);
        QCOMPARE(data->width, 2u);
        QCOMPARE(data->height, 3u);
        QCOMPARE(data->pixels.size(), std::size_t(24));
        for (std::size_t i = 0; i < data->pixels.size(); ++i)
            QCOMPARE(data->pixels[i], quint16(i * 97 % 65536));
        // 4096 x 4096 is the largest accepted size (the header alone is checked here).
        QCOMPARE(decodeGemTex(gemtex(4096, 4097, rawStream("x"))), std::nullopt);
    }

    void preparedFileIsPreferredAndABadOneFallsBackToComputing()
    {
        const QString dir = test::testRoot() + "/gemtex";
        test::mustWriteFile(dir + "/Good.gemtex", gemtex(2, 3, rawStream(pixelsOf(2, 3))));
        test::mustWriteFile(dir + "/Bad.gemtex", gemtex(2, 3, rawStream(pixelsOf(2, 3).chopped(1))));
        const QImage image = disc(64);
        // The width tells which path was taken: 2 comes from the prepared file, 1024 from
        // computing the texture out of the image.
        const auto good = loadGemSmokeTextureData(image, QSizeF(64, 64), "Good", dir);
        QVERIFY(good);
        QCOMPARE(good->width, 2u);
        const auto bad = loadGemSmokeTextureData(image, QSizeF(64, 64), "Bad", dir);
        QVERIFY(bad);
        QCOMPARE(bad->width, 1024u);
        const auto missing = loadGemSmokeTextureData(image, QSizeF(64, 64), "Missing", dir);
        QVERIFY(missing);
        QCOMPARE(missing->width, 1024u);
        // A name that leaves the folder is not looked up.
        test::mustWriteFile(test::testRoot() + "/Outside.gemtex", gemtex(2, 3, rawStream(pixelsOf(2, 3))));
        // The outside file exists and is valid, so a lookup that followed the name would return
        // width 2. Getting 1024 shows it was not used.
        QCOMPARE(loadGemSmokeTextureData(image, QSizeF(64, 64), "../Outside", dir)->width, 1024u);
    }

    // ---- the computed texture ----
    void sizes_data()
    {
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<QSize>("output");
        QTest::addColumn<QSize>("working");
        QTest::newRow("square") << QSizeF(300, 300) << QSize(1024, 1024) << QSize(512, 512);
        // Only the proportions of the point size matter: 16 x 16 gives the same texture as 300 x
        // 300.
        QTest::newRow("tiny square") << QSizeF(16, 16) << QSize(1024, 1024) << QSize(512, 512);
        QTest::newRow("twice as wide") << QSizeF(200, 100) << QSize(2048, 1024) << QSize(1024, 512);
        QTest::newRow("twice as high") << QSizeF(100, 200) << QSize(1024, 2048) << QSize(512, 1024);
        QTest::newRow("height 1 point: aspect is the width") << QSizeF(3, 1) << QSize(3072, 1024) << QSize(1536, 512);
        // The plain ratio 2 / 0.5 would be 4 and give a width of 4096. With the height taken as at
        // least 1 the aspect is 2, hence 2048.
        QTest::newRow("height 0.5: aspect is the width") << QSizeF(2, 0.5) << QSize(2048, 1024) << QSize(1024, 512);
    }
    void sizes()
    {
        QFETCH(QSizeF, points);
        QFETCH(QSize, output);
        QFETCH(QSize, working);
        // The shorter side becomes 1024 and the longer one follows the aspect; the working size is
        // half of the output in both directions.
        QCOMPARE(gemSmokeOutputSize(points, 1024), output);
        QCOMPARE(gemSmokeWorkingSize(output), working);
    }

    void depthMapOfADisc()
    {
        const int side = 64;
        const auto mask = gemSmokeAlphaMask(disc(256), side, side);
        QCOMPARE(mask.size(), std::size_t(side * side));
        // The 2.5 % inset keeps the border clear.
        for (int i = 0; i < side; ++i) {
            // Index i walks along the top row, and side * i in the next check walks down the left
            // column.
            QCOMPARE(mask[i], quint8(0));
            QCOMPARE(mask[std::size_t(side) * i], quint8(0));
        }
        QVERIFY(mask[32 * side + 32] > 250);
        const auto depth = gemSmokeInteriorDepthMap(mask, side, side);
        const auto deepest = *std::min_element(depth.begin(), depth.end());
        // The map is scaled so that its deepest point is exactly 0, while the outside is 255.
        QCOMPARE(deepest, quint8(0));
        // The middle pixel need not be the minimum itself, so it gets a small tolerance.
        QVERIFY(depth[std::size_t(32) * side + 32] < 10);
        QCOMPARE(depth[0], quint8(255));
        // Depth rises from the centre to the rim along a row.
        for (int x = 33; x < 58; ++x)
            QVERIFY2(depth[32 * side + x] >= depth[32 * side + x - 1], qPrintable(QString::number(x)));
    }

    void thinShapesHaveNoInterior()
    {
        // A two-pixel line: inside pixels but no interior: all 255, no division by zero.
        const int w = 16, h = 8;
        std::vector<quint8> mask(w * h, 0);
        // Rows 3 and 4 are set for x from 2 to 13. Row 3 borders the empty row 2 and row 4 the
        // empty row 5, so every set pixel touches the outside.
        for (int x = 2; x < 14; ++x)
            mask[3 * w + x] = mask[4 * w + x] = 255;
        const auto depth = gemSmokeInteriorDepthMap(mask, w, h);
        for (quint8 d : depth)
            QCOMPARE(d, quint8(255));
    }

    void blurClampsAtTheBorders()
    {
        // One bright first column: a 3-tap blur keeps 0.75 in it (the tap left of it
        // samples the column again) and 0.25 in the second.
        const int w = 5, h = 2;
        std::vector<float> v(w * h, 0);
        // Both rows start with the bright value, so the vertical pass changes nothing and the
        // results show the horizontal pass alone.
        v[0] = v[w] = 1;
        // The weights add up to 4. The first column gets (1 + 2 + 0) / 4 = 0.75 and the second (1
        // + 0 + 0) / 4 = 0.25.
        const auto out = gemSmokeSeparableBlur(v, w, h, 1, {1, 2, 1});
        QCOMPARE(out[0], 0.75f);
        QCOMPARE(out[1], 0.25f);
        QCOMPARE(out[2], 0.0f);
        QCOMPARE(out[w], 0.75f);
        // A constant field stays constant, also with wide steps.
        std::vector<float> flat(w * h, 0.5f);
        // With a step of 10 on a 5 x 2 field, every tap but the middle one falls outside and must
        // be clamped. If those taps were dropped, only 70 of the total weight of 256 would remain
        // and the value would fall below 0.5.
        for (float f : gemSmokeSeparableBlur(flat, w, h, 10, {1, 8, 28, 56, 70, 56, 28, 8, 1}))
            QCOMPARE(f, 0.5f);
    }

    void transparentImageGivesTheOutsideEverywhere()
    {
        QImage clear(40, 40, QImage::Format_ARGB32_Premultiplied);
        clear.fill(Qt::transparent);
        const auto data = prepareGemSmokeTextureData(clear, QSizeF(40, 40), 64);
        // An empty silhouette is a valid input: it yields a texture rather than no result.
        QVERIFY(data);
        QCOMPARE(data->width, 64u);
        // Steps through whole pixels. Channel 0 is the depth, 1 the coverage and 2 the soft depth,
        // so outside reads as full depth values with no coverage.
        for (std::size_t i = 0; i < data->pixels.size(); i += 4) {
            QCOMPARE(data->pixels[i], quint16(65535));
            QCOMPARE(data->pixels[i + 1], quint16(0));
            QCOMPARE(data->pixels[i + 2], quint16(65535));
            QCOMPARE(data->pixels[i + 3], quint16(0));
        }
    }

    void discTextureIsDeepInTheMiddle()
    {
        const auto data = prepareGemSmokeTextureData(disc(200), QSizeF(200, 200), 1024);
        QVERIFY(data);
        QCOMPARE(data->width, 1024u);
        QCOMPARE(data->height, 1024u);
        QVERIFY(channel(*data, 512, 512, 0) < 2000);      // depth near 0 in the centre
        QCOMPARE(channel(*data, 512, 512, 1), quint16(65535)); // covered
        QCOMPARE(channel(*data, 3, 3, 0), quint16(65535));      // outside
        QCOMPARE(channel(*data, 3, 3, 1), quint16(0));
        // Row 40 lies just inside the upper rim, as the 2.5 % inset takes about 26 of the 1024
        // rows. The soft depth there must be larger than in the centre.
        QVERIFY(channel(*data, 512, 512, 2) < channel(*data, 512, 40, 2)); // soft depth follows
        // Deterministic: the same image gives the same pixels.
        QVERIFY(*data == *prepareGemSmokeTextureData(disc(200), QSizeF(200, 200), 1024));
    }

    void processorFrameShowsTheSilhouette()
    {
        const auto data = prepareGemSmokeTextureData(disc(100), QSizeF(100, 100), 128);
        QVERIFY(data);
        GemSmokeParameters p = GemSmokeParameters::transparent();
        // The last two arguments are the time and the edge fade. Later frames vary the preset, the
        // fade or the time against this one.
        const QImage frame = renderGemSmokeFrame(*data, p, QSize(80, 60), 1.0f, 0.0f);
        QCOMPARE(frame.size(), QSize(80, 60));
        QCOMPARE(qAlpha(frame.pixel(40, 30)), 255); // inside the icon
        QCOMPARE(qAlpha(frame.pixel(1, 30)), 0);    // clear background outside it
        // The opaque preset paints its background outside.
        const QImage opaque = renderGemSmokeFrame(*data, GemSmokeParameters::standard(), QSize(80, 60), 1.0f, 0.0f);
        QCOMPARE(qAlpha(opaque.pixel(1, 30)), 255);
        // The edge fade clears the top and bottom rows.
        const QImage faded = renderGemSmokeFrame(*data, GemSmokeParameters::standard(), QSize(80, 60), 1.0f, 0.15f);
        // The limit of 40 leaves room for a small remainder in the first row; the middle row must
        // stay untouched by the fade.
        QVERIFY(qAlpha(faded.pixel(40, 0)) < 40);
        QCOMPARE(qAlpha(faded.pixel(40, 30)), 255);
        // Time moves the smoke.
        const QImage later = renderGemSmokeFrame(*data, p, QSize(80, 60), 3.0f, 0.0f);
        QVERIFY(later != frame);
    }

    // ---- the controller ----
    void controllerClockAndRunning()
    {
        GemSmokeController controller;
        double seconds = 10;
        // The lambda refers to the local variable, which makes the time fixed and the results
        // exact.
        controller.setClock([&seconds] { return seconds; });
        // The default speed is 0.2, so ten seconds on the clock give a time of 2.
        QCOMPARE(controller.time(), double(2.0f));
        controller.setSpeed(0.5);
        // Time is the clock multiplied by the current speed, not a running sum, so a new speed
        // takes effect on the whole elapsed time: 10 * 0.5 = 5.
        QCOMPARE(controller.time(), 5.0);
        controller.setViewWidth(300);
        controller.setViewHeight(200);
        QCOMPARE(controller.resolution(), QSizeF(600, 400)); // no window: scale 2
        controller.setWindowScale(1);
        QCOMPARE(controller.resolution(), QSizeF(300, 200));
        controller.setWindowVisible(true);
        // Size and visibility are set by now, so the missing texture alone keeps it from running.
        QVERIFY(!controller.running()); // no texture yet
        controller.setPreset("transparent");
        QVERIFY(!controller.opaque());
        QCOMPARE(controller.speed(), 0.5); // a preset keeps the adjusted speed and scale
        controller.setPreset("standard");
        QVERIFY(controller.opaque());
    }

    void controllerPreparesOnceAndRunsWhenVisible()
    {
        // The folder must not yet contain copy.png, because QFile::copy further down refuses to
        // overwrite a file.
        const QString dir = test::testRoot() + "/smoke";
        const QString imagePath = dir + "/icon.png";
        QDir().mkpath(dir);
        QVERIFY(disc(64).save(imagePath));
        GemSmokeController controller;
        controller.setResourceDir(dir);
        controller.setImageSource(QUrl::fromLocalFile(imagePath));
        QCOMPARE(controller.preparations(), 0); // nothing before the component is complete
        controller.componentComplete();
        QCOMPARE(controller.preparations(), 1);
        controller.setImageSource(QUrl::fromLocalFile(imagePath));
        controller.componentComplete();
        QCOMPARE(controller.preparations(), 1); // the same request again starts nothing
        // The spy is attached after the preparation has started. This works only because the
        // signal arrives through the event loop, which does not run before wait().
        QSignalSpy textures(&controller, &GemSmokeController::textureChanged);
        // wait() returns as soon as the signal arrives; the 20 seconds are only an upper limit.
        QVERIFY(textures.wait(20000));
        QVERIFY(controller.hasTexture());
        QCOMPARE(controller.texture()->width, 1024u);
        QCOMPARE(controller.imageAspect(), 1.0);
        QVERIFY(controller.silhouetteSource().toString().startsWith("image://zenkgemsmoke/"));

        // The texture alone is not enough: the view has no size yet and the window has not been
        // made visible.
        QVERIFY(!controller.running());
        controller.setViewWidth(100);
        controller.setViewHeight(100);
        controller.setWindowVisible(true);
        QVERIFY(controller.running());
        QSignalSpy frames(&controller, &GemSmokeController::frame);
        QVERIFY(frames.wait(2000));
        controller.setWindowVisible(false); // covered: idle from the next frame
        QVERIFY(!controller.running());
        // Drops the frames counted while it was visible, so that the count after the pause covers
        // the hidden time only.
        frames.clear();
        QTest::qWait(100);
        QCOMPARE(frames.count(), 0);
        controller.setWindowVisible(true);
        QVERIFY(controller.running());

        // A new image (even the same picture) prepares again.
        QVERIFY(QFile::copy(imagePath, dir + "/copy.png"));
        // The picture is identical but the URL is new, so a request is recognised by its source
        // and not by its pixels. As the component is already complete, the preparation starts at
        // once.
        controller.setImageSource(QUrl::fromLocalFile(dir + "/copy.png"));
        QCOMPARE(controller.preparations(), 2);
        QVERIFY(textures.wait(20000));
    }
};

// The class with Q_OBJECT is defined in this source, so the generated moc code has to be included
// here, after the class.
QTEST_MAIN(UiSmokeTest)
#include "tst_ui_smoke.moc"
