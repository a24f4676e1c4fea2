noperspective in vec4 v_colour;
noperspective in vec3 v_stq;
noperspective in vec2 v_uv;

layout(binding = 0) uniform sampler2D tex;

layout(location = 0, index = 0) out vec4 out0;
// The blender's second source: alpha is the C factor.
layout(location = 0, index = 1) out vec4 out1;

// Every fetch stays inside the texture GL holds, whatever its declared size.
vec4 stored(ivec2 p) {
    ivec2 size = textureSize(tex, 0);
    return texelFetch(tex, clamp(p, ivec2(0), size - 1), 0);
}

int wrap_axis(int v, uint mode, int size, int lo, int hi) {
    if (mode == 0u)
        v &= size - 1;
    else if (mode == 1u)
        v = clamp(v, 0, size - 1);
    else if (mode == 2u)
        v = clamp(v, lo, hi);
    else
        v = (v & lo) | hi;
    return v & (size - 1);
}

ivec4 decoded(ivec2 p) {
    ivec2 size = ivec2(texs.xy);
    p.x = wrap_axis(p.x, wrap.x, size.x, int(region.x), int(region.y));
    p.y = wrap_axis(p.y, wrap.y, size.y, int(region.z), int(region.w));
    return ivec4(floor(stored(p) * 255.0 + 0.5));
}

// p in internal pixels: CLAMP's wrap modes act on whole GS texels, the position inside one stays.
ivec4 from_target(ivec2 p) {
    int n = int(texs.z);
    ivec2 size = ivec2(texs.xy);
    ivec2 q = ivec2(floor((vec2(p) + 0.5) / float(n)));
    ivec2 inside = p - q * n;
    q.x = wrap_axis(q.x, wrap.x, size.x, int(region.x), int(region.y));
    q.y = wrap_axis(q.y, wrap.y, size.y, int(region.z), int(region.w));
    vec4 s = stored(q * n + inside);
    ivec4 t = ivec4(ivec3(floor(s.rgb * 255.0 + 0.5)), int(floor(s.a * 128.0 + 0.5)));
    bool black = blendf.w != 0.0 && t.rgb == ivec3(0);
    if (wrap.w == 1u) {
        t.rgb &= ~7;
        t.a = t.a >= 128 ? int(blendf.z) : black ? 0 : int(blendf.y);
    } else if (wrap.w == 2u) {
        t.a = black ? 0 : int(blendf.y);
    }
    return t;
}

ivec4 texel(ivec2 p) {
    return misc.w != 0u ? from_target(p) : decoded(p);
}

// (first x (256 - w) + second x w) / 256, rounded down, as the software kernel filters.
ivec4 lerp(ivec4 a, ivec4 b, int w) {
    return (a * (256 - w) + b * w) >> 8;
}

ivec4 sample_texture() {
    vec2 st;
    if (texi.y != 0u)
        st = v_uv;
    else
        st = v_stq.z == 0.0 ? vec2(0.0) : v_stq.xy / v_stq.z * texs.xy;
    if (misc.w != 0u)
        st = (st - 0.5) * texs.z + 0.5;
    if (wrap.z == 0u)
        return texel(ivec2(floor(st)));
    vec2 f = st - 0.5;
    vec2 base = floor(f);
    ivec2 w = min(ivec2((f - base) * 256.0), ivec2(255));
    ivec2 b = ivec2(base);
    ivec4 top = lerp(texel(b), texel(b + ivec2(1, 0)), w.x);
    ivec4 bottom = lerp(texel(b + ivec2(0, 1)), texel(b + ivec2(1, 1)), w.x);
    return lerp(top, bottom, w.y);
}

bool alpha_passes(int a) {
    int ref = int(atest.z);
    switch (atest.y) {
    case 0u: return false;
    case 1u: return true;
    case 2u: return a < ref;
    case 3u: return a <= ref;
    case 4u: return a == ref;
    case 5u: return a >= ref;
    case 6u: return a > ref;
    default: return a != ref;
    }
}

void main() {
    ivec4 c = ivec4(floor(v_colour));
    if (texi.x != 0u) {
        ivec4 t = sample_texture();
        bool tcc = texi.w != 0u;
        if (texi.z == 0u) {
            c = ivec4(min((t.rgb * c.rgb) >> 7, ivec3(255)), tcc ? min((t.a * c.a) >> 7, 255) : c.a);
        } else if (texi.z == 1u) {
            c = ivec4(t.rgb, tcc ? t.a : c.a);
        } else {
            c = ivec4(min(((t.rgb * c.rgb) >> 7) + c.a, ivec3(255)), tcc ? min(t.a + c.a, 255) : c.a);
        }
    } else {
        c = clamp(c, 0, 255);
    }
    if (atest.x != 0u && atest.w != 0u) {
        bool pass = alpha_passes(c.a);
        if ((atest.w == 1u && !pass) || (atest.w == 2u && pass))
            discard;
    }
    float k = blend.w == 0 ? float(c.a) / 128.0 : blend.w == 2 ? blendf.x : 1.0;
    vec3 rgb = vec3(c.rgb);
    if (blend.x != 0) {
        float sc = misc.z != 0u ? k : float(blend.y) * k + float(blend.z);
        rgb *= sc;
    } else if (misc.y != 0u) {
        rgb = vec3(ivec3(rgb) & ~7);
    }
    int a = c.a;
    if (misc.x != 0u && a < 128)
        a += 128;
    // A 16-bit pixel keeps only bit 7 of alpha, which destination alpha and DATE then read.
    if (misc.y != 0u)
        a &= 128;
    out0 = vec4(rgb / 255.0, min(float(a) / 128.0, 1.0));
    out1 = vec4(0.0, 0.0, 0.0, k);
}
