#pragma once

#include "GemSmoke.h"
#include "GemSmokeTexture.h"

#include <QImage>
#include <QSize>

namespace zenk {

// One frame of the smoke drawn on the processor, the same formula the shader runs, for
// scene graphs without a GPU (software rendering). `edgeFade` fades the top and bottom
// bands of that fraction of the height to clear (0: no fade). Premultiplied ARGB.
QImage renderGemSmokeFrame(const GemSmokeTextureData& texture, const GemSmokeParameters& parameters, QSize pixels,
                           float time, float edgeFade);

// The silhouette sample the shader reads at texture coordinates (u, v) in 0…1 (bilinear;
// outside the texture: depth 1, coverage 0, soft depth 1, soft coverage 0).
QVector4D sampleGemSmokeTexture(const GemSmokeTextureData& texture, float u, float v);

// The smoke colour for one pixel (premultiplied RGBA in 0…1); `uv` is the pixel's place
// in the view (0…1, top left origin), `resolution` the view's pixel size.
QVector4D gemSmokePixel(const GemSmokeTextureData& texture, const GemSmokeParameters& p, float u, float v,
                        QSizeF resolution, float time, float imageAspect, float edgeFade);

} // namespace zenk
