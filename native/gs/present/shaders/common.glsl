// What every presentation shader reads: the picture through its two samplers and the pass's numbers.
layout(std140, binding = 0) uniform Params {
    vec4 srcSize; // source width, height, 1 / width, 1 / height
    vec4 dstSize; // the size the picture is shown at, 0, 0
    vec4 prm;     // filter, sharpen amount, scanline strength, FXAA split
};
layout(binding = 0) uniform sampler2D srcPoint;
layout(binding = 1) uniform sampler2D srcLinear;
