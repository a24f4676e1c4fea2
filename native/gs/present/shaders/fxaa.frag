// Edge smoothing at the picture's own size: uv meets texel centres.
in vec2 uv;
layout(location = 0) out vec4 outColor;

const float kStep[11] = float[](1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.0, 2.0, 2.0, 4.0, 8.0);

float Luma(vec3 c) {
    return dot(c, vec3(0.299, 0.587, 0.114));
}

float LumaAt(vec2 p) {
    return Luma(textureLod(srcLinear, p, 0.0).rgb);
}

void main() {
    vec2 px = srcSize.zw;
    vec3 M = textureLod(srcPoint, uv, 0.0).rgb;
    float lM = Luma(M);
    float lN = LumaAt(uv + vec2(0.0, -px.y));
    float lS = LumaAt(uv + vec2(0.0, px.y));
    float lW = LumaAt(uv + vec2(-px.x, 0.0));
    float lE = LumaAt(uv + vec2(px.x, 0.0));
    float lMax = max(lM, max(max(lN, lS), max(lW, lE)));
    float lMin = min(lM, min(min(lN, lS), min(lW, lE)));
    float range = lMax - lMin;
    if (range < max(0.0312, lMax * 0.125) || (prm.w > 0.5 && uv.x < 0.5)) {
        outColor = vec4(M, 1.0);
        return;
    }
    float lNW = LumaAt(uv + vec2(-px.x, -px.y));
    float lNE = LumaAt(uv + vec2(px.x, -px.y));
    float lSW = LumaAt(uv + vec2(-px.x, px.y));
    float lSE = LumaAt(uv + vec2(px.x, px.y));

    float sub = clamp(abs((2.0 * (lN + lS + lW + lE) + lNW + lNE + lSW + lSE) / 12.0 - lM) / range, 0.0, 1.0);
    sub = smoothstep(0.0, 1.0, sub);
    sub = sub * sub * 0.75;

    float edgeH = abs(lNW + lNE - 2.0 * lN) + 2.0 * abs(lW + lE - 2.0 * lM) + abs(lSW + lSE - 2.0 * lS);
    float edgeV = abs(lNW + lSW - 2.0 * lW) + 2.0 * abs(lN + lS - 2.0 * lM) + abs(lNE + lSE - 2.0 * lE);
    bool horizontal = edgeH >= edgeV;

    float l1 = horizontal ? lN : lW;
    float l2 = horizontal ? lS : lE;
    float g1 = abs(l1 - lM);
    float g2 = abs(l2 - lM);
    float across = horizontal ? px.y : px.x;
    float lEdge, gScaled;
    if (g1 >= g2) {
        across = -across;
        lEdge = (l1 + lM) / 2.0;
        gScaled = g1 / 4.0;
    } else {
        lEdge = (l2 + lM) / 2.0;
        gScaled = g2 / 4.0;
    }

    vec2 edge = uv;
    if (horizontal)
        edge.y += across / 2.0;
    else
        edge.x += across / 2.0;
    vec2 along = horizontal ? vec2(px.x, 0.0) : vec2(0.0, px.y);
    vec2 p1 = edge - along;
    vec2 p2 = edge + along;
    float e1 = LumaAt(p1) - lEdge;
    float e2 = LumaAt(p2) - lEdge;
    bool end1 = abs(e1) >= gScaled;
    bool end2 = abs(e2) >= gScaled;
    for (int k = 0; k < 11; ++k) {
        if (!end1) {
            p1 -= along * kStep[k];
            e1 = LumaAt(p1) - lEdge;
            end1 = abs(e1) >= gScaled;
        }
        if (!end2) {
            p2 += along * kStep[k];
            e2 = LumaAt(p2) - lEdge;
            end2 = abs(e2) >= gScaled;
        }
    }

    float d1 = horizontal ? uv.x - p1.x : uv.y - p1.y;
    float d2 = horizontal ? p2.x - uv.x : p2.y - uv.y;
    bool nearer1 = d1 < d2;
    float offset = 0.5 - min(d1, d2) / (d1 + d2);
    bool bends = ((nearer1 ? e1 : e2) < 0.0) != (lM < lEdge);
    float amount = max(bends ? offset : 0.0, sub);

    vec2 at = uv;
    if (horizontal)
        at.y += amount * across;
    else
        at.x += amount * across;
    outColor = vec4(textureLod(srcLinear, at, 0.0).rgb, 1.0);
}
