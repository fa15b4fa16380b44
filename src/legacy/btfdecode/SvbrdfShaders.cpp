/*
 * Holds the GLSL fragment shader text that shades a surface from a texture of BRDF parameters,
 * split into three strings that belong together in the order they stand here, since GLSL needs
 * declarations before use. `shade_btf` is the entry point: it builds the surface frame and calls
 * `evaluateMaterial` for each light, which reads the texel and adds diffuse, specular and shadow
 * parts. `multMaterialLight` then weights the result by the light. MODEL, SHADOWMODEL,
 * GLOBAL_CHROMA and the two light counts must be defined ahead of the text, because they choose
 * the code that gets compiled.
 */
#include "legacy/btfdecode/SvbrdfShaders.h"

namespace KELMIRO::legacy::btfdecode::shaders {

// Directions given to `parabolicMap` lie on the upper hemisphere: (1, 0, 0) maps to (1, 0.5), and
// `fromParabolic` gets f = (1, 0), g = 2 and returns (1, 0, 0). `intoFrame` multiplies by the
// matrix from the right, meaning its transpose, which is the inverse only for orthonormal frames.
// `frameAlignedTo` changes its helper axis near x so that the cross product cannot vanish.
// `fresnelDielectric` returns 1 for total reflection (e < 0); cosI = 1 with eta = 1.5 gives a = b
// = -0.2 and so 0.04. The initialiser of `v3_tweak_color` is desktop GLSL; ES does not accept it.
const char* const commonText = R"glsl(
#define M_PI 3.14159265358979
#define M_PI_2 1.57079632679490
#define M_1_PI 0.318309886183791

// Stereographic square of the hemisphere and back.
vec2 parabolicMap(vec3 d) { return vec2(0.5) + 0.5 * d.xy / (1.0 + d.z); }
vec3 fromParabolic(vec2 p)
{
    vec2 f = 2.0 * (p - vec2(0.5));
    float g = dot(f, f) + 1.0;
    return vec3(2.0 * f / g, (1.0 - dot(f, f)) / g);
}
vec2 toPolar(vec3 d) { return vec2(acos(clamp(d.z, -1.0, 1.0)), atan(d.y, d.x)); }
vec3 fromPolar(vec2 a) { return vec3(sin(a.x) * cos(a.y), sin(a.x) * sin(a.y), cos(a.x)); }
// Yaw, pitch and roll of a frame whose columns are its axes.
vec3 eulerAngles(mat3 frame)
{
    return vec3(atan(frame[0].y, frame[0].x), asin(clamp(-frame[0].z, -1.0, 1.0)), atan(frame[1].z, frame[2].z));
}
vec3 rotateAboutAxis(vec3 v, vec3 axis, float angle)
{
    float c = cos(angle);
    float s = sin(angle);
    return v * c + cross(axis, v) * s + axis * dot(axis, v) * (1.0 - c);
}
mat3 frameAlignedTo(vec3 n)
{
    vec3 helper = abs(n.x) > 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 t = normalize(cross(helper, n));
    return mat3(t, cross(n, t), n);
}
vec3 intoFrame(mat3 frame, vec3 v) { return v * frame; }
vec3 outOfFrame(mat3 frame, vec3 v) { return frame * v; }

float fresnelDielectric(float cosI, float eta)
{
    float e = 1.0 - (1.0 - cosI * cosI) / (eta * eta);
    if (e < 0.0)
        return 1.0;
    float g = sqrt(e);
    float a = (g - eta * cosI) / (g + eta * cosI);
    float b = (cosI - eta * g) / (cosI + eta * g);
    return 0.5 * (a * a + b * b);
}
float fresnelSchlick(float cosI, float f0) { return clamp(f0 + (1.0 - f0) * pow(1.0 - cosI, 5.0), 0.0, 1.0); }

// Decorrelation modes 1 (YUV), 2 (YCbCr) and 3 (logarithmic Y).
vec3 yuvToRgb(vec3 yuv, int mode)
{
    if (mode == 1)
        return vec3(yuv.x + 1.13983 * yuv.z, yuv.x - 0.39465 * yuv.y - 0.58060 * yuv.z, yuv.x + 2.03211 * yuv.y);
    if (mode == 2)
        return vec3(yuv.x + 1.402 * yuv.z, yuv.x - 0.344136 * yuv.y - 0.714136 * yuv.z, yuv.x + 1.772 * yuv.y);
    if (mode == 3) {
        float y = exp(yuv.x);
        return vec3(y * (1.0 + 1.13983 * yuv.z), y * (1.0 - 0.39465 * yuv.y - 0.58060 * yuv.z),
                    y * (1.0 + 2.03211 * yuv.y));
    }
    return yuv;
}

uniform mat3 m3_material_to_render;
uniform mat3 m3_light_to_render;
uniform vec3 v3_tweak_color = vec3(1.0, 1.0, 1.0);
#ifdef USE_HUE_SHIFT
uniform float f_hue_shift;
#endif

vec3 multMaterialLight(vec3 material, vec3 light)
{
#ifdef SPECTRAL_CALC
    return (m3_material_to_render * material) * (m3_light_to_render * light) * v3_tweak_color;
#elif defined(USE_HUE_SHIFT)
    vec3 m = rotateAboutAxis(material, normalize(vec3(1.0)), f_hue_shift);
    return (m3_material_to_render * m) * (m3_light_to_render * light) * v3_tweak_color;
#else
    return (m3_material_to_render * material) * (m3_light_to_render * light) * v3_tweak_color;
#endif
}

in vec3 v_tangent_world;
in vec3 v_pos_world;
in vec3 v_normal_world;
in vec2 texCoord;
)glsl";

// Model numbers must stay equal to the legacy ids, and each Ward family contiguous, as ranges
// select them. Three-channel parameters start at float 9, single-channel ones at 5; model 6 then
// has its shadow values from 10, and float 13 is layer 3, component 1. `specularTerm` already
// contains any cosine its model has, so only the diffuse part is multiplied by `cosL`. Lobes use
// directions in the texel's frame, shadows those of the texture frame. The polynomial shadow can
// only darken, through min(q, 0). `explicitShadow` clamps to 0..4 to stay inside its tile; L = (0,
// 0, 1) gives grid (2, 2), the centre.
const char* const svbrdfText = R"glsl(
#define Phong75 0
#define BlinnPhong77 1
#define PhongNormalized 2
#define BlinnPhongNormalized 3
#define PhongCosineLobe93 4
#define BlinnPhongNormalizedVRay 5
#define IsotropicWard92 6
#define IsotropicWardDuer06 7
#define IsotropicWardBalanced10 8
#define IsotropicWardVRay 9
#define AnisotropicWard92 10
#define AnisotropicWardDuer06 11
#define AnisotropicWardBalanced10 12
#define AnisotropicWardVRay 13
#define BlinnPhongCosineLobeLike 14
#define BlinnPhongNormalizedAS 15
#define AnisotropicBlinnPhongNormalizedAS 16
#define IsotropicCookTorrance 17
#define AnisotropicCookTorrance 18
#define IsotropicCookTorranceFSchlick 19
#define AnisotropicCookTorranceFSchlick 20

#define SM_None 0
#define SM_PTM 1
#define SM_CosLobes 2
#define SM_Explicit_5x5_Diffuse 3
#define SM_Explicit_5x5_Color 4
#define SMDiffuseClamp 0.002

uniform sampler2DArray svbrdfTex;
uniform float normalExaggeration;
#if GLOBAL_CHROMA
uniform float diffuseColor[3];
uniform float specularColor[3];
#define COLOR_VALUES 1
#else
#define COLOR_VALUES 3
#endif
#if SHADOWMODEL == SM_Explicit_5x5_Diffuse || SHADOWMODEL == SM_Explicit_5x5_Color
uniform sampler2D shadowTex;
uniform vec2 textureSize;
#endif

#if MODEL >= AnisotropicWard92 && MODEL <= AnisotropicWardVRay
#define NUM_PARAMS 3
#elif MODEL == AnisotropicBlinnPhongNormalizedAS || MODEL == IsotropicCookTorrance || MODEL == IsotropicCookTorranceFSchlick
#define NUM_PARAMS 2
#elif MODEL == AnisotropicCookTorrance || MODEL == AnisotropicCookTorranceFSchlick
#define NUM_PARAMS 4
#else
#define NUM_PARAMS 1
#endif
#define PARAMS_START (3 + 2 * COLOR_VALUES)
#define SHADOW_START (PARAMS_START + NUM_PARAMS)

// Texel coordinates run like the CPU lookup: v upwards.
vec2 svbrdfCoord() { return vec2(texCoord.x, -texCoord.y); }

float texelValue(int i)
{
    vec4 layer = texture(svbrdfTex, vec3(svbrdfCoord(), float(i / 4)));
    return layer[i % 4];
}

vec3 exaggerate(vec3 n, float k)
{
    if (k == 0.0)
        return n;
    float theta = acos(clamp(n.z, -1.0, 1.0));
    float phi = atan(n.y, n.x);
    float tilted = pow(theta / M_PI_2, 1.0 - k) * M_PI_2;
    return vec3(cos(phi) * sin(tilted), sin(phi) * sin(tilted), cos(tilted));
}

float wardFactor(float cosL, float nv, float hh, float c)
{
#if MODEL == IsotropicWard92 || MODEL == AnisotropicWard92
    return 0.25 * sqrt(cosL / max(nv, 0.1));
#elif MODEL == IsotropicWardDuer06 || MODEL == AnisotropicWardDuer06
    return 0.25 / max(nv, 0.1);
#elif MODEL == IsotropicWardBalanced10 || MODEL == AnisotropicWardBalanced10
    return hh * cosL / (c * c * c * c);
#else
    return 0.25 / max(max(nv, 1e-6), cosL);
#endif
}

// The model's specular value for directions in the texel's frame (normal
// along z), p the model parameters.
float specularTerm(vec3 L, vec3 V, float p[4])
{
    float cosL = max(L.z, 0.0);
    float nv = V.z;
    vec3 H = L + V;
    float hh = dot(H, H);
    float c = H.z;
    vec3 Hn = hh > 0.0 ? H / sqrt(hh) : H;
#if MODEL == Phong75 || MODEL == PhongNormalized || MODEL == PhongCosineLobe93
    float r = dot(vec3(-L.x, -L.y, L.z), V);
#if MODEL == Phong75
    float e = p[0];
    float norm = M_1_PI;
#elif MODEL == PhongNormalized
    float e = exp2(p[0]);
    float norm = (e + 1.0) * 0.5 * M_1_PI;
#else
    float e = exp2(p[0]);
    float norm = (e + 2.0) * 0.5 * M_1_PI;
#endif
    float lobe = r > 0.0 ? pow(r, e) : 0.0;
#if MODEL == PhongCosineLobe93
    lobe *= cosL;
#endif
    return lobe * norm;
#elif MODEL == BlinnPhong77 || MODEL == BlinnPhongNormalized || MODEL == BlinnPhongNormalizedVRay || MODEL == BlinnPhongCosineLobeLike
    if (c <= 0.0)
        return 0.0;
#if MODEL == BlinnPhong77
    float e = p[0];
    float norm = M_1_PI;
#elif MODEL == BlinnPhongNormalized
    float e = exp2(p[0]);
    float norm = (e + 2.0) * 0.125 * M_1_PI;
#elif MODEL == BlinnPhongNormalizedVRay
    float e = exp2(p[0]);
    float norm = (e + 1.0) * 0.125 * M_1_PI;
#else
    float e = exp2(p[0]);
    float norm = (e + 6.0) * 0.125 * M_1_PI;
#endif
    float lobe = pow(c / sqrt(hh), e);
#if MODEL == BlinnPhongNormalizedVRay
    lobe /= max(dot(V, Hn), 1e-6);
#elif MODEL == BlinnPhongCosineLobeLike
    lobe *= cosL;
#endif
    return lobe * norm;
#elif MODEL == BlinnPhongNormalizedAS || MODEL == AnisotropicBlinnPhongNormalizedAS
    if (c <= 0.0)
        return 0.0;
#if MODEL == BlinnPhongNormalizedAS
    float e = exp2(p[0]);
    float norm = (e + 1.0) * 0.125 * M_1_PI;
#else
    float nu = exp2(p[0]);
    float nw = exp2(p[1]);
    float e = Hn.z < 1.0 ? (Hn.x * Hn.x * nu + Hn.y * Hn.y * nw) / (1.0 - Hn.z * Hn.z) : 0.0;
    float norm = sqrt((nu + 1.0) * (nw + 1.0)) * 0.125 * M_1_PI;
#endif
    return pow(Hn.z, e) / (max(max(nv, 1e-6), cosL) * max(dot(V, Hn), 1e-6)) * norm;
#elif MODEL >= IsotropicWard92 && MODEL <= IsotropicWardVRay
    if (c <= 0.0)
        return 0.0;
    float a = 1.0 / (p[0] * p[0]);
    return exp((1.0 - hh / (c * c)) * a) * wardFactor(cosL, nv, hh, c) * a * M_1_PI;
#elif MODEL >= AnisotropicWard92 && MODEL <= AnisotropicWardVRay
    if (c <= 0.0)
        return 0.0;
    float d = p[0] * p[0] * p[2] * p[2] - p[1] * p[1];
    vec3 m = vec3(p[2] * p[2], -p[1], p[0] * p[0]) / d;
    float s0 = H.x / c;
    float s1 = H.y / c;
    float E = exp(-(s0 * s0 * m.x + 2.0 * s0 * s1 * m.y + s1 * s1 * m.z));
    return E * wardFactor(cosL, nv, hh, c) * M_1_PI / sqrt(d);
#else
    float nh = max(Hn.z, 0.0);
    float vh = max(dot(V, Hn), 0.0);
    float nvc = max(nv, 0.0);
    float g = clamp(2.0 * nh * min(cosL, nvc) / vh, 0.0, 1.0);
    float nh2 = nh * nh;
#if MODEL == IsotropicCookTorrance || MODEL == IsotropicCookTorranceFSchlick
    float m2 = p[0] * p[0];
    float D = exp((nh2 - 1.0) / (m2 * nh2)) / (m2 * nh2 * nh2);
    float fresnelParameter = p[1];
#else
    float D = c > 0.0 ? exp(-((H.x / c) * (H.x / c) / (p[1] * p[1]) + (H.y / c) * (H.y / c) / (p[2] * p[2]))) /
                            (p[1] * p[2] * nh2 * nh2)
                      : 0.0;
    float fresnelParameter = p[3];
#endif
#if MODEL == IsotropicCookTorrance || MODEL == AnisotropicCookTorrance
    float F = vh < 0.008 ? 1.0 : fresnelDielectric(vh, fresnelParameter);
#else
    float F = fresnelSchlick(vh, fresnelParameter);
#endif
    return D * F * g / (M_PI * nvc);
#endif
}

#if SHADOWMODEL == SM_Explicit_5x5_Diffuse || SHADOWMODEL == SM_Explicit_5x5_Color
// Bilinear lookup in the texel's 5 x 5 tile of the shadow atlas.
vec3 explicitShadow(vec3 L)
{
    vec2 cell = floor(fract(svbrdfCoord()) * textureSize + vec2(0.5));
    ivec2 tile = ivec2(mod(cell, textureSize)) * 5;
    float s = 1.0 / (L.z + 1.0);
    vec2 grid = clamp((s * L.xy * 0.5 + vec2(0.5)) * 5.0 - vec2(0.5), vec2(0.0), vec2(4.0));
    ivec2 i0 = ivec2(grid);
    ivec2 i1 = min(i0 + ivec2(1), ivec2(4));
    vec2 f = grid - vec2(i0);
    vec3 v00 = texelFetch(shadowTex, tile + ivec2(i0.x, i0.y), 0).rgb;
    vec3 v10 = texelFetch(shadowTex, tile + ivec2(i1.x, i0.y), 0).rgb;
    vec3 v01 = texelFetch(shadowTex, tile + ivec2(i0.x, i1.y), 0).rgb;
    vec3 v11 = texelFetch(shadowTex, tile + ivec2(i1.x, i1.y), 0).rgb;
    vec3 v = mix(mix(v00, v10, f.x), mix(v01, v11, f.x), f.y);
#if SHADOWMODEL == SM_Explicit_5x5_Diffuse || GLOBAL_CHROMA
    return vec3(v.r);
#else
    return v;
#endif
}
#endif

// The texel's colour for view and light directions in the texture frame.
vec3 evaluateMaterial(vec3 V, vec3 L)
{
    vec3 n = exaggerate(normalize(vec3(texelValue(0), texelValue(1), texelValue(2))), normalExaggeration);
    vec3 t = normalize(cross(vec3(0.0, 1.0, 0.0), n));
    vec3 b = cross(n, t);
    mat3 frame = mat3(t, b, n);
    vec3 localL = L * frame;
    vec3 localV = V * frame;
#if GLOBAL_CHROMA
    vec3 kd = vec3(diffuseColor[0], diffuseColor[1], diffuseColor[2]) * texelValue(3);
    vec3 ks = vec3(specularColor[0], specularColor[1], specularColor[2]) * texelValue(4);
#else
    vec3 kd = vec3(texelValue(3), texelValue(4), texelValue(5));
    vec3 ks = vec3(texelValue(6), texelValue(7), texelValue(8));
#endif
    float p[4];
    for (int i = 0; i < 4; ++i)
        p[i] = i < NUM_PARAMS ? texelValue(PARAMS_START + i) : 0.0;
    float cosL = max(localL.z, 0.0);
    vec3 value = kd * cosL * M_1_PI + ks * specularTerm(localL, localV, p);
#if SHADOWMODEL == SM_PTM
    float q = texelValue(SHADOW_START) * L.x * L.x + texelValue(SHADOW_START + 1) * L.y * L.y +
              texelValue(SHADOW_START + 2) * L.x * L.y + texelValue(SHADOW_START + 3) * L.x +
              texelValue(SHADOW_START + 4) * L.y + texelValue(SHADOW_START + 5);
    value += max(L.z * kd, vec3(SMDiffuseClamp)) * min(q, 0.0);
#elif SHADOWMODEL == SM_Explicit_5x5_Diffuse || SHADOWMODEL == SM_Explicit_5x5_Color
    value += max((1.0 - L.z) * kd, vec3(SMDiffuseClamp)) * explicitShadow(L);
#endif
    return value;
}
)glsl";

// The tangent is made orthogonal to the interpolated normal first, because `toViewer * frame` is a
// change of basis only for orthonormal axes. Seen from behind, n and b are both negated, which
// keeps the frame right-handed and lights the back like the front. With w = 1 the centre of
// projection is a point; with w = 0 its xyz is a viewing direction shared by all fragments. Lights
// at or below a height of 0.001 add nothing. Point lights fall off with the squared distance, held
// at 1e-12 or more so that the division stays finite.
const char* const btfMainText = R"glsl(uniform vec4 v4_center_of_proj;
#ifdef USE_ENV_SH
uniform vec3 env_SH_coeffs[9];
#endif
#ifdef USE_CUBEMAP
uniform samplerCube cubeMap;
#endif

vec4 shade_btf()
{
    vec3 n = normalize(v_normal_world);
    vec3 t = normalize(v_tangent_world - dot(v_tangent_world, n) * n);
    vec3 b = cross(n, t);
    vec3 toViewer = normalize(v4_center_of_proj.xyz - v_pos_world * v4_center_of_proj.w);
    if (dot(toViewer, n) < 0.0) {
        n = -n;
        b = -b;
    }
    mat3 frame = mat3(t, b, n);
    vec3 V = toViewer * frame;
    if (V.z <= 0.0)
        return vec4(0.0, 0.0, 0.0, 1.0);
    vec3 sum = vec3(0.0);
#if NUM_DIR_LIGHTS > 0
    for (int i = 0; i < NUM_DIR_LIGHTS; ++i) {
        vec3 L = normalize(v_dirlight_dirs[i]) * frame;
        if (L.z > 0.001)
            sum += multMaterialLight(evaluateMaterial(V, L), v_dirlight_irradiances[i]);
    }
#endif
#if NUM_POINT_LIGHTS > 0
    for (int i = 0; i < NUM_POINT_LIGHTS; ++i) {
        vec3 d = v_ptlight_pos[i] - v_pos_world;
        float distance2 = max(dot(d, d), 1e-12);
        vec3 L = normalize(d) * frame;
        if (L.z > 0.001)
            sum += multMaterialLight(evaluateMaterial(V, L), v_ptlight_intensities[i] / distance2);
    }
#endif
    return vec4(sum, 1.0);
}
)glsl";

} // namespace KELMIRO::legacy::btfdecode::shaders
