// One triangle over the viewport, no vertex buffer. uv runs 0..1 across the viewport, v downwards;
// yDir is -1 for passes into a texture, so the texture's row 0 is the picture's top.
layout(location = 0) uniform float yDir;
out vec2 uv;

void main() {
    int i = gl_VertexID;
    uv = vec2(float((i << 1) & 2), float(i & 2));
    gl_Position = vec4(uv.x * 2.0 - 1.0, yDir * (1.0 - uv.y * 2.0), 0.0, 1.0);
}
