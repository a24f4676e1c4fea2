// The game's picture scaled into its place: a box filter when it is larger than its place, else the
// chosen filter; then sharpening and scanlines.
in vec2 uv;
layout(location = 0) out vec4 outColor;

vec3 Fetch(vec2 at) {
    vec2 ratio = srcSize.xy / dstSize.xy;
    if (max(ratio.x, ratio.y) > 1.05) {
        ivec2 n = clamp(ivec2(ceil(ratio)), ivec2(1), ivec2(4));
        vec3 sum = vec3(0.0);
        for (int j = 0; j < n.y; ++j)
            for (int i = 0; i < n.x; ++i) {
                vec2 o = (vec2(i, j) + 0.5) / vec2(n) - 0.5;
                sum += textureLod(srcLinear, at + o * ratio * srcSize.zw, 0.0).rgb;
            }
        return sum / float(n.x * n.y);
    }
    if (prm.x < 0.5) {
        // Sharp bilinear: each texel flat, its edges blended over one output pixel.
        vec2 t = at * srcSize.xy;
        vec2 scale = max(floor(dstSize.xy / srcSize.xy), vec2(1.0));
        vec2 f = fract(t) - 0.5;
        vec2 r = 0.5 - 0.5 / scale;
        f = (f - clamp(f, -r, r)) * scale + 0.5;
        return textureLod(srcLinear, (floor(t) + f) * srcSize.zw, 0.0).rgb;
    }
    if (prm.x < 1.5)
        return textureLod(srcLinear, at, 0.0).rgb;
    return textureLod(srcPoint, at, 0.0).rgb;
}

void main() {
    vec3 col = Fetch(uv);
    if (prm.y > 0.0) {
        vec3 n = Fetch(uv + vec2(srcSize.z, 0.0)) + Fetch(uv - vec2(srcSize.z, 0.0)) +
                 Fetch(uv + vec2(0.0, srcSize.w)) + Fetch(uv - vec2(0.0, srcSize.w));
        col = clamp(col + (col - n / 4.0) * prm.y, 0.0, 1.0);
    }
    float amount = prm.z * clamp(dstSize.y / srcSize.y - 1.5, 0.0, 1.0);
    if (amount > 0.0) {
        float s = 0.5 + 0.5 * cos(6.2831853 * (fract(uv.y * srcSize.y) - 0.5));
        col = col * mix(1.0, s, amount) * (1.0 + 0.25 * amount);
    }
    outColor = vec4(clamp(col, 0.0, 1.0), 1.0);
}
