layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, binding = 1) uniform P {
    uvec4 rect;  // x, y, width, height in GS pixels
    uvec4 scale; // internal scale
};
layout(binding = 0) uniform sampler2D depth;
layout(std430, binding = 0) writeonly buffer Values {
    uint values[];
};

void main() {
    uvec2 ij = gl_GlobalInvocationID.xy;
    if (ij.x >= rect.z || ij.y >= rect.w)
        return;
    uint n = scale.x;
    ivec2 p = ivec2((rect.xy + ij) * n + n / 2u);
    float d = texelFetch(depth, clamp(p, ivec2(0), textureSize(depth, 0) - 1), 0).r;
    values[ij.y * rect.z + ij.x] = uint(min(d * 4294967296.0, 4294967040.0));
}
