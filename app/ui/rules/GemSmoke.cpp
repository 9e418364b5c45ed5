#include "GemSmoke.h"

#include <QtEndian>

#include <cstring>

namespace zenk {

const GemSmokeParameters& GemSmokeParameters::standard()
{
    static const GemSmokeParameters parameters = [] {
        GemSmokeParameters p;
        p.colors = {QVector4D(0.976f, 0.2f, 0.169f, 1.0f), QVector4D(0.906f, 0.902f, 0.875f, 1.0f)};
        p.colorBack = QVector4D(0.941f, 0.937f, 0.918f, 1.0f);
        p.colorInner = QVector4D(0.98f, 0.98f, 0.961f, 1.0f);
        p.innerDistortion = 0.8f;
        p.outerDistortion = 0.6f;
        p.outerGlow = 0.0f;
        p.innerGlow = 1.0f;
        p.offset = 0.0f;
        p.angle = 0.0f;
        p.size = 0.8f;
        p.scale = 0.6f;
        p.speed = 0.2f;
        return p;
    }();
    return parameters;
}

const GemSmokeParameters& GemSmokeParameters::transparent()
{
    static const GemSmokeParameters parameters = [] {
        GemSmokeParameters p = standard();
        p.colorBack = QVector4D(0, 0, 0, 0);
        return p;
    }();
    return parameters;
}

int gemSmokeColorCount(const GemSmokeParameters& parameters)
{
    return int(std::min<qsizetype>(parameters.colors.size(), gemSmokeColorSlots));
}

QVector4D gemSmokeColorSlot(const GemSmokeParameters& parameters, int slot)
{
    return slot >= 0 && slot < gemSmokeColorCount(parameters) ? parameters.colors.at(slot) : QVector4D();
}

namespace {

void putFloat(QByteArray& record, int offset, float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, record.data() + offset);
}

void putVector(QByteArray& record, int offset, const QVector4D& v)
{
    for (int i = 0; i < 4; ++i)
        putFloat(record, offset + 4 * i, v[i]);
}

} // namespace

QByteArray packGemSmokeUniforms(const GemSmokeParameters& p, QSizeF resolution, float time, float imageAspect)
{
    QByteArray record(gemSmokeUniformsSize, '\0');
    for (int slot = 0; slot < gemSmokeColorSlots; ++slot)
        putVector(record, 16 * slot, gemSmokeColorSlot(p, slot));
    putVector(record, 96, p.colorBack);
    putVector(record, 112, p.colorInner);
    putFloat(record, 128, float(resolution.width()));
    putFloat(record, 132, float(resolution.height()));
    putFloat(record, 136, time);
    putFloat(record, 140, p.scale);
    putFloat(record, 144, imageAspect);
    putFloat(record, 148, p.innerDistortion);
    putFloat(record, 152, p.outerDistortion);
    putFloat(record, 156, p.outerGlow);
    putFloat(record, 160, p.innerGlow);
    putFloat(record, 164, p.offset);
    putFloat(record, 168, p.angle);
    putFloat(record, 172, p.size);
    putFloat(record, 176, float(gemSmokeColorCount(p)));
    return record;
}

bool gemSmokeIsOpaque(const GemSmokeParameters& parameters) { return parameters.colorBack.w() >= 1.0f; }

float gemSmokeTime(float speed, double secondsSinceCreation) { return speed * float(secondsSinceCreation); }

std::optional<QSizeF> gemSmokeDrawableSize(QSizeF points, std::optional<double> windowScale)
{
    const double scale = windowScale.value_or(2.0);
    const QSizeF size(points.width() * scale, points.height() * scale);
    if (size.width() < 1 || size.height() < 1)
        return std::nullopt;
    return size;
}

bool gemSmokeFrameIsIdle(bool hasRenderer, bool hasTexture, bool windowVisible, double drawableWidth)
{
    return !hasRenderer || !hasTexture || !windowVisible || drawableWidth < 1;
}

} // namespace zenk
