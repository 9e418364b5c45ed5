#version 440
// The smoke in and around the icon's silhouette; the same formula as the processor's
// fallback (GemSmokeFrame.cpp). The silhouette comes as two opaque textures: depth,
// coverage and soft depth in red, green and blue of the first, soft coverage in the
// red of the second (opaque images reach the GPU unchanged, without premultiplying).

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 color0;
    vec4 color1;
    vec4 color2;
    vec4 color3;
    vec4 color4;
    vec4 color5;
    vec4 colorBack;
    vec4 colorInner;
    vec2 resolution;
    float time;
    float smokeScale;
    float imageAspect;
    float innerDistortion;
    float outerDistortion;
    float outerGlow;
    float innerGlow;
    float offset;
    float angle;
    float size;
    float colorCount;
    float edgeFade;
};

layout(binding = 1) uniform sampler2D silhouette;
layout(binding = 2) uniform sampler2D softCoverage;

vec4 stop(int i)
{
    if (i <= 0) return color0;
    if (i == 1) return color1;
    if (i == 2) return color2;
    if (i == 3) return color3;
    if (i == 4) return color4;
    return color5;
}

vec4 gradient(float n)
{
    int count = int(colorCount + 0.5);
    if (count == 0) return vec4(0.0);
    if (count == 1) return color0;
    float position = clamp(n, 0.0, 1.0) * float(count - 1);
    int i = min(int(floor(position)), count - 2);
    float f = position - float(i);
    return mix(stop(i), stop(i + 1), f * f * (3.0 - 2.0 * f));
}

void main()
{
    vec2 uv = qt_TexCoord0;
    float aspect = resolution.y > 0.0 ? resolution.x / resolution.y : 1.0;
    vec2 p = vec2((uv.x - 0.5) * aspect, uv.y - 0.5);
    float c = cos(angle), s = sin(angle);
    p = vec2(c * p.x - s * p.y, s * p.x + c * p.y - offset);

    float sz = max(size, 0.001);
    vec2 t = vec2(p.x / (sz * max(imageAspect, 0.001)), p.y / sz) + 0.5;
    vec4 sil = vec4(1.0, 0.0, 1.0, 0.0);
    if (t.x >= 0.0 && t.x <= 1.0 && t.y >= 0.0 && t.y <= 1.0) {
        sil.rgb = texture(silhouette, t).rgb;
        sil.a = texture(softCoverage, t).r;
    }
    float depth = sil.r, cover = sil.g, softDepth = sil.b, softCover = sil.a;

    vec2 q = p / max(smokeScale, 0.001);
    float distortion = mix(outerDistortion, innerDistortion, softCover);
    for (int i = 0; i < 5; i++) {
        float fi = float(i);
        q += distortion * 0.3 * vec2(sin(q.y * 1.7 + time * 1.3 + fi * 1.1), cos(q.x * 1.5 - time * 1.1 + fi * 0.7));
    }
    float n = 0.5 + 0.5 * sin(q.x * 1.2 + q.y * 0.8 + time);
    vec4 smoke = gradient(n);

    float innerAmount = clamp((1.0 - depth) * innerGlow, 0.0, 1.0);
    vec4 inside = mix(smoke, colorInner, innerAmount * 0.7);
    float glow = clamp((1.0 - softDepth) * outerGlow * (1.0 - cover), 0.0, 1.0);
    float amount = clamp(softCover + glow, 0.0, 1.0);
    vec4 colour = mix(colorBack, vec4(inside.rgb, 1.0), amount);
    if (edgeFade > 0.0)
        colour.a *= clamp(min(uv.y, 1.0 - uv.y) / edgeFade, 0.0, 1.0);
    fragColor = vec4(colour.rgb * colour.a, colour.a) * qt_Opacity;
}
