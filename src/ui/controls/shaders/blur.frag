#version 440
// One pass of a separable Gaussian blur of sigma 5 over 21 taps: run once
// along x and once along y. The weights are exp(-i^2 / 2 sigma^2), summing
// to one over the 21 taps.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    // One pixel along the pass's direction, in texture coordinates.
    vec2 texelStep;
};
layout(binding = 1) uniform sampler2D source;

const float weights[11] = float[11](0.08271847, 0.08108053, 0.07635877, 0.06909227, 0.06006593, 0.05017129,
                                    0.04026340, 0.03104516, 0.02299882, 0.01636988, 0.01119473);

void main()
{
    vec4 sum = texture(source, qt_TexCoord0) * weights[0];
    for (int i = 1; i < 11; ++i) {
        vec2 offset = texelStep * float(i);
        sum += (texture(source, qt_TexCoord0 + offset) + texture(source, qt_TexCoord0 - offset)) * weights[i];
    }
    fragColor = sum * qt_Opacity;
}
