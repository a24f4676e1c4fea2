// The non-black part of a movie picture, every fourth pixel each way. All four words are minimums, so
// one clear value (all ones) starts a measurement; the maximums are kept complemented.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(std430, binding = 0) buffer Bounds {
    uint bounds[4];
};

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy) * 4;
    ivec2 size = textureSize(srcPoint, 0);
    if (p.x >= size.x || p.y >= size.y)
        return;
    vec3 t = texelFetch(srcPoint, p, 0).rgb;
    if (max(t.r, max(t.g, t.b)) < 0.1)
        return;
    atomicMin(bounds[0], uint(p.x));
    atomicMin(bounds[1], uint(p.y));
    atomicMin(bounds[2], ~uint(p.x));
    atomicMin(bounds[3], ~uint(p.y));
}
