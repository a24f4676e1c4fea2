layout(location = 0) in vec2 position; // GS pixels
layout(location = 1) in float depth;   // GS Z / 2^32
layout(location = 2) in vec4 colour;   // 0..255
layout(location = 3) in vec3 stq;
layout(location = 4) in vec2 uv; // texels

noperspective out vec4 v_colour;
noperspective out vec3 v_stq;
noperspective out vec2 v_uv;

void main() {
    // GS rows are window rows: no flip, so texture row 0 is GS row 0.
    vec2 p = (position * target.z + target.w) / target.xy;
    gl_Position = vec4(2.0 * p - 1.0, depth, 1.0);
    v_colour = colour;
    v_stq = stq;
    v_uv = uv;
}
