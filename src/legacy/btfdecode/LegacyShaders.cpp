/*
 * Supplies the shared GLSL opening as one string that is built once. A shader's own code is
 * appended after it and can call its functions. SPECTRAL_CALC and USE_HUE_SHIFT are tested by the
 * preprocessor inside the text, so a definition has to stand before it; with both defined,
 * SPECTRAL_CALC wins. The two m33 uniforms have no initial value, so the variants that use them
 * give black until the host sets them, whereas the tweak colour starts as white.
 */
#include "legacy/btfdecode/LegacyShaders.h"

namespace KELMIRO::legacy::btfdecode {

// The string is a function-local static: the first call builds it, also when several threads
// arrive together, and later calls return the same object. Callers get a const reference and need
// their own copy to append to.
const std::string& legacyShaderHead()
{
    // PMap and parabolicToCartesian undo each other: (1, 0, 0) maps to (1, 0.5) and back, and the
    // normal maps to (0.5, 0.5). toSystem multiplies by the transpose, which is the inverse only
    // because alignedLocalSys returns orthonormal axes; a tangent parallel to the normal is
    // replaced by a cross product with x or y. Fresnel at normal incidence with eta 1.5 gives rs =
    // -0.2 and rp = 0.2, hence 0.04. YuvNonLinear2Rgb knows modes 1 to 3 and returns pure red for
    // other values.
    static const std::string head = R"glsl(
#define M_PI 3.14159265358979323846
#define M_PI_2 1.57079632679489661923
#define M_1_PI 0.318309886183790671538

in vec3 v_tangent_world;
in vec3 v_pos_world;
in vec3 v_normal_world;
in vec2 texCoord;

// Stereographic square of a direction of the upper hemisphere.
vec2 PMap(vec3 v)
{
    return v.xy / (1.0 + v.z) * 0.5 + 0.5;
}

vec3 parabolicToCartesian(vec2 p)
{
    vec2 q = 2.0 * p - 1.0;
    float r2 = dot(q, q);
    return vec3(2.0 * q, 1.0 - r2) / (1.0 + r2);
}

// (theta, phi) of a unit direction.
vec2 cartesianToPolar(vec3 v)
{
    return vec2(acos(clamp(v.z, -1.0, 1.0)), atan(v.y, v.x));
}

vec3 polarToCartesian(vec2 a)
{
    return vec3(cos(a.y) * sin(a.x), sin(a.y) * sin(a.x), cos(a.x));
}

vec2 parabolicToPolar(vec2 p)
{
    return cartesianToPolar(parabolicToCartesian(p));
}

vec2 polarToParabolic(vec2 a)
{
    return PMap(polarToCartesian(a));
}

// Polar and azimuth angle of a direction, the azimuth in [0, 2 pi).
vec2 computeEulers(vec3 v)
{
    float phi = atan(v.y, v.x);
    if (phi < 0.0)
        phi += 2.0 * M_PI;
    return vec2(acos(clamp(v.z, -1.0, 1.0)), phi);
}

// Rotation about the normal (z) by angle.
vec3 rotate(vec3 v, float angle)
{
    float c = cos(angle);
    float s = sin(angle);
    return vec3(c * v.x - s * v.y, s * v.x + c * v.y, v.z);
}

// Orthonormal frame with z along the normal and x along the tangent's part
// orthogonal to it; the columns are the axes.
mat3 alignedLocalSys(vec3 normal, vec3 tangent)
{
    vec3 z = normalize(normal);
    vec3 x = tangent - dot(tangent, z) * z;
    x = dot(x, x) > 1e-12 ? normalize(x) : normalize(abs(z.x) < 0.9 ? cross(z, vec3(1.0, 0.0, 0.0)) : cross(z, vec3(0.0, 1.0, 0.0)));
    return mat3(x, cross(z, x), z);
}

vec3 toSystem(mat3 sys, vec3 v)
{
    return v * sys;
}

vec3 fromSystem(mat3 sys, vec3 v)
{
    return sys * v;
}

// Unpolarised Fresnel reflectance from air into a medium of index eta.
float fresnelReflectance(float cosIn, float eta)
{
    float c = clamp(cosIn, 0.0, 1.0);
    float sinT2 = (1.0 - c * c) / (eta * eta);
    if (sinT2 >= 1.0)
        return 1.0;
    float cosT = sqrt(1.0 - sinT2);
    float rs = (c - eta * cosT) / (c + eta * cosT);
    float rp = (eta * c - cosT) / (eta * c + cosT);
    return 0.5 * (rs * rs + rp * rp);
}

float fresnelTransmission(float cosIn, float eta)
{
    return 1.0 - fresnelReflectance(cosIn, eta);
}

vec3 YUV2RGB(vec3 yuv)
{
    return vec3(yuv.x + 1.13983 * yuv.z, yuv.x - 0.39465 * yuv.y - 0.5806 * yuv.z, yuv.x + 2.03211 * yuv.y);
}

vec3 YuvNonLinear2Rgb(vec3 yuv, int decorrelation)
{
    if (decorrelation == 1)
        return max(YUV2RGB(yuv), vec3(0.0));
    if (decorrelation == 2) {
        vec3 rgb = YUV2RGB(yuv);
        return rgb * rgb;
    }
    if (decorrelation == 3) {
        float y2 = yuv.x * yuv.x;
        return max(YUV2RGB(vec3(y2, yuv.y * y2, yuv.z * y2)), vec3(0.0));
    }
    return vec3(1.0, 0.0, 0.0);
}

uniform mat3 m33_light_to_rspace;
uniform mat3 m33_mat_to_rspace;
uniform vec3 v3_tweak_color = vec3(1.0, 1.0, 1.0);

#if defined(SPECTRAL_CALC)
uniform mat3 Mspec_X;
uniform mat3 Mspec_Y;
uniform mat3 Mspec_Z;

vec3 multMaterialLight(vec3 material, vec3 light)
{
    vec3 m = v3_tweak_color * material;
    return vec3(dot(m, Mspec_X * light), dot(m, Mspec_Y * light), dot(m, Mspec_Z * light));
}
#elif defined(USE_HUE_SHIFT)
uniform float f_hue_shift = 0.0;
uniform float f_contrast_scale = 1.0;
uniform float f_contrast_exp = 1.0;

vec3 rgb2hsv(vec3 c)
{
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-10;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

vec3 hsv2rgb(vec3 c)
{
    vec4 K = vec4(1.0, 2.0 / 3.0, 1.0 / 3.0, 3.0);
    vec3 p = abs(fract(c.xxx + K.xyz) * 6.0 - K.www);
    return c.z * mix(K.xxx, clamp(p - K.xxx, 0.0, 1.0), c.y);
}

vec3 multMaterialLight(vec3 material, vec3 light)
{
    vec3 hsv = rgb2hsv(m33_mat_to_rspace * (v3_tweak_color * material));
    hsv.x = fract(hsv.x + f_hue_shift);
    hsv.z = pow(f_contrast_scale * hsv.z, f_contrast_exp);
    return hsv2rgb(hsv) * (m33_light_to_rspace * light);
}
#else
vec3 multMaterialLight(vec3 material, vec3 light)
{
    return (m33_mat_to_rspace * (v3_tweak_color * material)) * (m33_light_to_rspace * light);
}
#endif
)glsl";
    // The reference stays valid until static objects are destroyed at program exit.
    return head;
}

} // namespace KELMIRO::legacy::btfdecode
