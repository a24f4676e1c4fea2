// The draw constants, std140: the renderer fills them as one 144-byte block.
layout(std140, binding = 0) uniform C {
    vec4 target;  // width and height in internal pixels, scale, half-pixel shift (sprites 0.5)
    uvec4 texi;   // tme, fst, tfx, tcc
    uvec4 wrap;   // wms, wmt, bilinear, source conversion (1 CT16 target, 2 CT24 view)
    uvec4 region; // minu, maxu, minv, maxv
    vec4 texs;    // declared width and height in texels, source scale
    uvec4 atest;  // ate, atst, aref, pass selection (0 all, 1 passing, 2 failing)
    ivec4 blend;  // on, coefficient of C in the source part, constant of the source part, C selector
    vec4 blendf;  // FIX / 128, TA0, TA1, AEM
    uvec4 misc;   // FBA, 16-bit target, source part is C x Cs, source is a GPU target
};
