// The overlay picture as it is, premultiplied alpha included.
in vec2 uv;
layout(location = 0) out vec4 outColor;

void main() {
    outColor = textureLod(srcPoint, uv, 0.0);
}
