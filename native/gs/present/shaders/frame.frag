// The game's picture scaled into its place: a box filter when it is larger than its place, else the
// chosen filter; then sharpening and scanlines.
in vec2 uv;
layout(location = 0) out vec4 outColor;

// PATH picks one way of fetching for every pixel (0 box filter, 1 sharp bilinear, 2 bilinear,
// 3 nearest) and SHARPEN and SCANLINES say whether those run at all; a program built without them
// decides everything from Params. Software renderers run every branch of a shader, uniform or not, so
// the presenter builds the variant each frame needs.
#ifndef PATH
#define PATH -1
#endif
#ifndef SHARPEN
#define SHARPEN 1
#endif
#ifndef SCANLINES
#define SCANLINES 1
#endif

vec3 FetchBox(vec2 at, vec2 ratio) {
    ivec2 n = clamp(ivec2(ceil(ratio)), ivec2(1), ivec2(4));
    vec3 sum = vec3(0.0);
    for (int j = 0; j < n.y; ++j)
        for (int i = 0; i < n.x; ++i) {
            vec2 o = (vec2(i, j) + 0.5) / vec2(n) - 0.5;
            sum += textureLod(srcLinear, at + o * ratio * srcSize.zw, 0.0).rgb;
        }
    return sum / float(n.x * n.y);
}

// Sharp bilinear: each texel flat, its edges blended over one output pixel.
vec3 FetchSharp(vec2 at) {
    vec2 t = at * srcSize.xy;
    vec2 scale = max(floor(dstSize.xy / srcSize.xy), vec2(1.0));
    vec2 f = fract(t) - 0.5;
    vec2 r = 0.5 - 0.5 / scale;
    f = (f - clamp(f, -r, r)) * scale + 0.5;
    return textureLod(srcLinear, (floor(t) + f) * srcSize.zw, 0.0).rgb;
}

vec3 Fetch(vec2 at) {
    vec2 ratio = srcSize.xy / dstSize.xy;
#if PATH == 0
    return FetchBox(at, ratio);
#elif PATH == 1
    return FetchSharp(at);
#elif PATH == 2
    return textureLod(srcLinear, at, 0.0).rgb;
#elif PATH == 3
    return textureLod(srcPoint, at, 0.0).rgb;
#else
    if (max(ratio.x, ratio.y) > 1.05)
        return FetchBox(at, ratio);
    if (prm.x < 0.5)
        return FetchSharp(at);
    if (prm.x < 1.5)
        return textureLod(srcLinear, at, 0.0).rgb;
    return textureLod(srcPoint, at, 0.0).rgb;
#endif
}

void main() {
    vec3 col = Fetch(uv);
    if (SHARPEN != 0 && prm.y > 0.0) {
        vec3 n = Fetch(uv + vec2(srcSize.z, 0.0)) + Fetch(uv - vec2(srcSize.z, 0.0)) +
                 Fetch(uv + vec2(0.0, srcSize.w)) + Fetch(uv - vec2(0.0, srcSize.w));
        col = clamp(col + (col - n / 4.0) * prm.y, 0.0, 1.0);
    }
    float amount = prm.z * clamp(dstSize.y / srcSize.y - 1.5, 0.0, 1.0);
    if (SCANLINES != 0 && amount > 0.0) {
        float s = 0.5 + 0.5 * cos(6.2831853 * (fract(uv.y * srcSize.y) - 0.5));
        col = col * mix(1.0, s, amount) * (1.0 + 0.25 * amount);
    }
    outColor = vec4(clamp(col, 0.0, 1.0), 1.0);
}
