#line 1 2
// SVBRDF model source: per-texel parameters from "svbrdfTex", the view data
// of a fragment and the light integral of the model family selected by the
// decoder's defines; prefiltered environment lighting and Gaussian lobes at
// the end.

#define SM_None 0
#define SM_PTM 1
#define SM_CosLobes 2
#define SM_Explicit_5x5_Diffuse 3
#define SM_Explicit_5x5_Color 4
#define SMDiffuseClamp 0.002
#define KELMIRO_CHARLIE_SHEEN_ALPHA_MIN 0.07
#define COS_89_5_DEGREES 0.00872653549837393496488821397358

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

#ifndef SHADOWMODEL
#define SHADOWMODEL SM_None
#endif
#ifndef NUM_GAUSSIAN_PARAMS
#define NUM_GAUSSIAN_PARAMS 0
#endif
#ifndef NUM_GAUSSIANS
#define NUM_GAUSSIANS 1
#endif
#ifndef NUM_GAUSSIAN_THETA_ANGLES
#define NUM_GAUSSIAN_THETA_ANGLES 1
#endif
#ifndef NUM_INTEGRAL_THETA_ANGLES
#define NUM_INTEGRAL_THETA_ANGLES 0
#endif

#if MODEL_IS_GGX_BASED && !defined(GGX_SMITH_G)
#if MODEL_IS_ENERGY_PRESERVING
#define GGX_SMITH_G 0
#else
#define GGX_SMITH_G 1
#endif
#endif

#if (defined(USE_PREFILTERED_GAUSS_ENVMAPS) || defined(FORCE_USING_GAUSSIAN2_APPROX)) && !defined(OLD_GAUSSIAN_MODEL)
#define USE_GAUSSIAN2_MODEL
#endif

#if defined(HAS_NORMALIZED_FRESNEL) && !defined(PARAM_SPECULARMODEL_FRESNEL)
#error "Normalized Fresnel needs a Fresnel parameter"
#endif
#if MODEL_IS_PHONG_BASED && defined(IS_ANISOTROPIC)
#error "Anisotropic Phong models are not supported"
#endif
#if MODEL_IS_COOKTORRANCE_BASED && defined(IS_ANISOTROPIC) && !defined(USE_PREFILTERED_GAUSS_ENVMAPS)
#error "Anisotropic Cook-Torrance models are not supported for lights"
#endif
// Ward variants by identifier: the groups of four (Ward92, Duer06,
// Balanced10, VRay) without Fresnel at 6 and 10, with Fresnel from 21 on.
#if MODEL_IS_WARD_BASED
#if MODEL >= IsotropicWard92 && MODEL <= AnisotropicWardVRay
#define WARD_VARIANT ((MODEL - IsotropicWard92) % 4)
#elif MODEL >= 21 && MODEL <= 44
#define WARD_VARIANT ((MODEL - 21) % 4)
#elif !MODEL_IS_WARD_BALANCED
#error "Unsupported Ward model"
#endif
#endif
#if defined(OLD_GAUSSIAN_MODEL) || defined(USE_GAUSSIAN2_MODEL)
#if !(NUM_GAUSSIAN_PARAMS == 4 || NUM_GAUSSIAN_PARAMS == 2 || (NUM_GAUSSIAN_PARAMS == 0 && NUM_INTEGRAL_THETA_ANGLES == 0))
#error "Unsupported Gaussian lobe representation"
#endif
#endif
#if NUM_INTEGRAL_THETA_ANGLES > 0 && defined(USE_PREFILTERED_GAUSS_ENVMAPS) && !MODEL_IS_GGX_BASED
#error "Integral angles are supported for GGX models only"
#endif
#if defined(OLD_GAUSSIAN_MODEL) && defined(HAS_COLORED_FRESNEL) && defined(USE_PREFILTERED_GAUSS_ENVMAPS)
#error "Colored Fresnel is not supported with the old Gaussian model"
#endif

uniform sampler2DArray svbrdfTex;
uniform float normalExaggeration = 0.0;
uniform vec2 textureSize = vec2(1.0, 1.0);
#if GLOBAL_CHROMA
uniform float diffuseColor[3];
uniform float specularColor[3];
#endif
#ifdef HAS_SHEEN
uniform sampler2D sheenETex;
#endif
#if SHADOWMODEL == SM_PTM || SHADOWMODEL == SM_CosLobes
uniform sampler2DArray shadowTex;
#elif SHADOWMODEL == SM_Explicit_5x5_Diffuse || SHADOWMODEL == SM_Explicit_5x5_Color
uniform sampler2D shadowTex;
#endif
#ifdef USE_PREFILTERED_DIFFUSE_ENVMAP
uniform samplerCube env_diffuse;
#endif
#if (defined(OLD_GAUSSIAN_MODEL) || defined(USE_GAUSSIAN2_MODEL)) && NUM_GAUSSIAN_PARAMS != 0
uniform sampler2DArray gaussianTex;
uniform vec4 gaussian_thetas;
#define SVBRDF_GAUSSIAN_TABLE 1
#endif

#define BTF_HAS_TANGENT_OF_NORMAL 1
// (n.z, 0, -n.x) normalised; (1, 0, 0) for a normal along +-y, as the CPU
// decoders build their tangent frames.
vec3 tangentOfNormal(vec3 n)
{
    vec3 t = vec3(n.z, 0.0, -n.x);
    if (t.x == 0.0 && t.z == 0.0)
        t = vec3(1.0, 0.0, 0.0);
    return normalize(t);
}

struct viewdata
{
    vec3 n;
    vec3 t;
    vec3 b;
    vec3 V;
    vec3 diffuse;
    vec3 specular;
    float alpha_iso;
#ifdef IS_ANISOTROPIC
    vec2 lobe;
    float rot_cos;
    float rot_sin;
#if MODEL_IS_WARD_BASED
    mat2 varAdjugate;
    float detVar;
#endif
#else
    float lobe;
#endif
#ifndef HAS_COLORED_FRESNEL
    float F0;
#endif
    float specularAmount;
#ifndef USE_PREFILTERED_GAUSS_ENVMAPS
    float invSpecNormFactor;
#endif
#if SHADOWMODEL == SM_PTM
    vec3 ptm_c1;
    vec3 ptm_c2;
#elif SHADOWMODEL == SM_CosLobes
    vec4 coslobe_p1;
    vec4 coslobe_p2;
#elif SHADOWMODEL == SM_Explicit_5x5_Diffuse || SHADOWMODEL == SM_Explicit_5x5_Color
    vec2 shadow_pix;
#endif
#if defined(OLD_GAUSSIAN_MODEL) || defined(USE_GAUSSIAN2_MODEL)
#if NUM_GAUSSIAN_PARAMS == 4
    vec4 gauss_lobes[NUM_GAUSSIANS * NUM_GAUSSIAN_THETA_ANGLES];
#if NUM_INTEGRAL_THETA_ANGLES > 0
    vec2 reflect_integral;
    vec2 offset_integral;
#endif
#elif NUM_GAUSSIAN_PARAMS == 2
    vec2 gauss_lobes[NUM_GAUSSIAN_THETA_ANGLES];
#if NUM_INTEGRAL_THETA_ANGLES > 0
    float reflect_integral;
    float offset_integral;
#endif
#else
    float gaussian_lobe;
#endif
#endif
#ifdef HAS_ALPHA
    float alpha;
#endif
    vec3 transmission_color;
#ifdef PARAM_COATING_INTERNALREFLAMOUNT
    float coating_internal_reflection_amount;
#endif
#ifdef HAS_SHEEN
    vec3 sheen_color;
    float sheen_roughness;
    float sheen_lambda_v;
    float sheen_4_cos_v;
    float sheen_albedo_scaling;
#endif
};

// Rotation axes of an anisotropic lobe in the model frame.
#ifdef IS_ANISOTROPIC
vec3 anisoX(viewdata vd) { return vec3(vd.rot_cos, -vd.rot_sin, 0.0); }
vec3 anisoY(viewdata vd) { return vec3(vd.rot_sin, vd.rot_cos, 0.0); }
#endif

// GGX building blocks.
float ggxInvSmithG1Dash(float c, float c2, float a2) { return c + sqrt(mix(c2, 1.0, a2)); }
float ggxSmithG1TermHalvedIso(float c, float a2)
{
    return a2 > FLT_MIN ? c / ggxInvSmithG1Dash(c, c * c, a2) : 0.5;
}
float ggxRossG(float cosV, float cosL, float a2V, float a2L)
{
    float cv = max(abs(cosV), ROSS_EPSILON);
    float cl = max(abs(cosL), ROSS_EPSILON);
    return 2.0 / (sqrt(1.0 + a2V * (1.0 - cv * cv) / (cv * cv)) + sqrt(1.0 + a2L * (1.0 - cl * cl) / (cl * cl)));
}
#ifdef IS_ANISOTROPIC
// The squared width of an anisotropic lobe along the projection of O; a
// negative value for a direction along the normal.
float ggxAnisoAlpha2(viewdata vd, vec3 O)
{
    vec3 O2 = sqr(vec3(dot(O, anisoX(vd)), dot(O, anisoY(vd)), O.z));
    vec2 a2 = sqr(vd.lobe);
    if (O2.x + O2.y > FLT_EPSILON)
        return (O2.x * a2.x + O2.y * a2.y) / (O2.x + O2.y);
    return -1.0;
}
float ggxInvSmithG1DashAniso(viewdata vd, vec3 O)
{
    float a2 = ggxAnisoAlpha2(vd, O);
    return a2 >= 0.0 ? ggxInvSmithG1Dash(O.z, O.z * O.z, a2) : 2.0;
}
float ggxSmithG1TermHalvedAniso(viewdata vd, vec3 O)
{
    float a2 = ggxAnisoAlpha2(vd, O);
    return a2 > FLT_MIN ? O.z / ggxInvSmithG1Dash(O.z, O.z * O.z, a2) : 0.5;
}
float ggxRossGAniso(viewdata vd, vec3 V, vec3 L)
{
    float mean = 0.5 * dot(sqr(vd.lobe), vec2(1.0));
    float a2V = ggxAnisoAlpha2(vd, V);
    float a2L = ggxAnisoAlpha2(vd, L);
    return ggxRossG(V.z, L.z, a2V >= 0.0 ? a2V : mean, a2L >= 0.0 ? a2L : mean);
}
float ggxTrowbridgeReitzAniso(viewdata vd, vec3 H)
{
    vec3 H2 = sqr(vec3(dot(H, anisoX(vd)), dot(H, anisoY(vd)), H.z));
    vec2 a2 = sqr(vd.lobe);
    vec3 w = vec3(a2.x > a2.y ? a2.y / a2.x : 1.0, a2.x < a2.y ? a2.x / a2.y : 1.0, min(a2.x, a2.y));
    return H2.z < 1.0 - FLT_EPSILON ? sqr(w.z / dot(H2, w)) : 1.0;
}
#endif

// The renderer's library holds only the four-argument fresnel; a Fresnel
// variant other than Schlick's takes the dielectric whose normal reflectance
// is F0.
float fresnelFromF0(float c, float F0)
{
    float s = sqrt(clamp(F0, 0.0, 0.999999));
    float eta = (1.0 + s) / (1.0 - s);
    float sinT2 = (1.0 - c * c) / (eta * eta);
    if (sinT2 >= 1.0)
        return 1.0;
    return fresnel(c, sqrt(1.0 - sinT2), 1.0, eta);
}

float getFresnel(viewdata vd, float c)
{
#if defined(HAS_COLORED_FRESNEL) || !defined(PARAM_SPECULARMODEL_FRESNEL)
    return 1.0;
#elif defined(HAS_FRESNEL_SCHLICK)
    return fresnelSchlick(c, vd.F0);
#else
    return fresnelFromF0(c, vd.F0);
#endif
}

#if MODEL_IS_ENERGY_PRESERVING
float epAlbedo(float c, float a)
{
    return 1.0 - 1.4594 * a * c * (-0.20277 + a * (2.772 + a * (-2.6175 + 0.73343 * a))) *
                     (3.09507 + c * (-9.11369 + c * (15.8884 + c * (-13.70343 + 4.51786 * c))));
}
float epAvgAlbedo(float a) { return 1.0 + a * (-0.113 + a * (-1.8695 + a * (2.2268 - 0.83397 * a))); }
float epFresnelAlbedo(float F0, float s) { return s * (0.047619 + 0.952381 * F0); }
float epDiffuseAlbedo(float c, float a, float F0)
{
    return mix(F0 + (1.0 - F0) * pow(1.0 - c, 5.0), 0.04762 + 0.95238 * F0, 1.0 - pow(1.0 - a, 5.0));
}
float epDiffuseAvgAlbedo(float a, float F0) { return max(0.0, F0 + (-0.33263 * a - 0.072359) * (1.0 - F0) * F0); }
float epC1(float cosL, float cosV, float a)
{
    float denominator = 1.0 - min(epAvgAlbedo(a), 1.0);
    float numerator = clamp(1.0 - epAlbedo(cosV, a), 0.0, 1.0) * clamp(1.0 - epAlbedo(cosL, a), 0.0, 1.0);
#ifdef EP_SANITY
    if (denominator < 1e-5 || numerator < 1e-5)
        return 0.0;
#endif
    return max(0.0, numerator / denominator / M_PI);
}
float epC2(float F0, float s, float Ebar)
{
    float f = min(epFresnelAlbedo(F0, s), 1.0);
    float denominator = 1.0 - f * Ebar;
#ifdef EP_SANITY
    if (denominator < 1e-5)
        return 0.0;
#endif
    return f * f * (1.0 - Ebar) / denominator;
}
float epB(float cosV, float cosL, float a, float F0)
{
    float Dbar = max(0.0, 1.0 - epDiffuseAvgAlbedo(a, F0));
    if (Dbar < 1e-5)
        return 0.0;
    return max(0.0, 1.0 - epDiffuseAlbedo(cosV, a, F0)) * max(0.0, 1.0 - epDiffuseAlbedo(cosL, a, F0)) / Dbar;
}
float epAlpha0(viewdata vd)
{
#ifdef IS_ANISOTROPIC
    return sqrt(vd.lobe.x * vd.lobe.y);
#else
    return vd.lobe;
#endif
}
float epDiffusePreservation(viewdata vd, float cosL)
{
    return mix(1.0, epB(vd.V.z, cosL, epAlpha0(vd), max3(vd.specular)), vd.specularAmount);
}
#endif

#ifdef HAS_SHEEN
float sheenE(float r, float mu) { return texture(sheenETex, vec2(r, mu)).r; }
float sheenL(float x, float r)
{
    float lambda = sqr(1.0 - r);
    vec3 P = mix(vec3(21.5473, 3.82987, 0.19823), vec3(25.3245, 3.32435, 0.16801), lambda);
    vec2 Q = mix(vec2(-1.97760, -4.32054), vec2(-1.27393, -4.85967), lambda);
    return P.x / (1.0 + P.y * pow(x, P.z)) + Q.x * x + Q.y;
}
float sheenLambda(float mu, float r)
{
    return exp(mu < 0.5 ? sheenL(mu, r) : 2.0 * sheenL(0.5, r) - sheenL(1.0 - mu, r));
}
float sheenD(float cosH, float r) { return (2.0 + 1.0 / r) * pow(max(0.0, 1.0 - cosH * cosH), 0.5 / r) / (2.0 * M_PI); }
#endif

// Ward's normalisation of one light; H = L + V unnormalised.
float wardNormalization(float cosL, vec3 V, vec3 H)
{
#if MODEL_IS_WARD_BALANCED
    float h4 = sqr(sqr(H.z));
    return h4 > FLT_MIN ? cosL * dot(H, H) / h4 : 0.25 / max(0.0, V.z);
#elif defined(WARD_VARIANT) && WARD_VARIANT == 3
    return 0.25 / max(cosL, max(1e-6, V.z));
#elif defined(WARD_VARIANT) && WARD_VARIANT == 1
    return 0.25 / max(0.1, V.z);
#else
    return 0.25 * sqrt(cosL / max(0.1, V.z));
#endif
}

void precalcViewData(vec3 wo, out viewdata vd, vec2 uv)
{
    readBrdfParams(uv);
#ifdef PARAM_DIFFUSEMODEL_NORMAL
    vec3 n = normalize(PARAM_DIFFUSEMODEL_NORMAL);
#else
    vec3 n = vec3(0.0, 0.0, 1.0);
#endif
    if (normalExaggeration != 0.0) {
        float theta = acos(clamp(n.z, -1.0, 1.0));
        float phi = atan(n.y, n.x);
        theta = pow(theta / M_PI_2, 1.0 - normalExaggeration) * M_PI_2;
        n = vec3(sin(theta) * cos(phi), sin(theta) * sin(phi), cos(theta));
    }
#ifdef VIEWER_NORMAL_CORRECTION
    if (dot(n, wo) < 0.0)
        n = normalize(cross(cross(wo, n), wo));
#endif
    vd.n = n;
    vd.t = tangentOfNormal(n);
    vd.b = normalize(cross(n, vd.t));
    vd.V = toSystem(vd.t, vd.b, vd.n, wo);
    vd.V.z = max(0.0, vd.V.z);

#ifdef PARAM_DIFFUSEMODEL_COLOR
    vd.diffuse = vec3(PARAM_DIFFUSEMODEL_COLOR);
#else
    vd.diffuse = vec3(0.0);
#endif
#ifdef PARAM_SPECULARMODEL_COLOR
    vd.specular = vec3(PARAM_SPECULARMODEL_COLOR);
#else
    vd.specular = vec3(0.0);
#endif
#if GLOBAL_CHROMA
    vd.diffuse *= vec3(diffuseColor[0], diffuseColor[1], diffuseColor[2]);
    vd.specular *= vec3(specularColor[0], specularColor[1], specularColor[2]);
#endif
#if defined(HAS_COLORED_FRESNEL) && defined(PARAM_SPECULARMODEL_FRESNEL)
    vd.specular *= PARAM_SPECULARMODEL_FRESNEL;
#elif defined(HAS_NORMALIZED_FRESNEL)
    vd.specular /= PARAM_SPECULARMODEL_FRESNEL;
#endif

#ifdef IS_ANISOTROPIC
#ifdef PARAM_SPECULARMODEL_LOBE
    vec2 lobe = vec2(PARAM_SPECULARMODEL_LOBE);
#else
    vec2 lobe = vec2(1.0, 0.0);
#endif
    float alphaIso = lobe.x;
    float a = abs(lobe.y);
    // Without a rotation parameter the lobe stays unrotated.
    float c2phi = 1.0;
    float s2phi = 0.0;
#ifdef PARAM_SPECULARMODEL_ANISOROT
    vec2 r = vec2(PARAM_SPECULARMODEL_ANISOROT);
    float rl = length(r);
    if (rl > 0.0) {
        c2phi = r.x / rl;
        s2phi = r.y / rl;
    }
#ifdef ANISOTROPY_DIRECTION_ANTIALIASING
    a *= rl;
#endif
#endif
    float c2 = clamp(0.5 * c2phi + 0.5, 0.0, 1.0);
    float s2 = 1.0 - c2;
    float ax = alphaIso * (1.0 - a);
    float ay = alphaIso / (1.0 - a);
    if (lobe.y < 0.0) {
        float swap = ax;
        ax = ay;
        ay = swap;
    }
    vd.lobe = vec2(ax, ay);
    vd.rot_cos = sqrt(c2);
    vd.rot_sin = s2phi < 0.0 ? -sqrt(s2) : sqrt(s2);
#if MODEL_IS_WARD_BASED
    float ax2 = ax * ax;
    float ay2 = ay * ay;
    float k = 0.5 * s2phi * (ax2 - ay2);
    vd.detVar = ax2 * ay2;
    vd.varAdjugate = mat2(ax2 * s2 + ay2 * c2, k, k, ax2 * c2 + ay2 * s2);
#endif
    vd.alpha_iso = alphaIso;
#else
#ifdef PARAM_SPECULARMODEL_LOBE
    vd.lobe = float(PARAM_SPECULARMODEL_LOBE);
#else
    vd.lobe = 1.0;
#endif
    vd.alpha_iso = vd.lobe;
#endif

#ifndef HAS_COLORED_FRESNEL
#ifdef PARAM_SPECULARMODEL_FRESNEL
    vd.F0 = float(PARAM_SPECULARMODEL_FRESNEL);
#else
    vd.F0 = 1.0;
#endif
#endif
#ifdef PARAM_COMPENSATIONMODEL_SPECULARAMOUNT
    vd.specularAmount = PARAM_COMPENSATIONMODEL_SPECULARAMOUNT;
#else
    vd.specularAmount = 1.0;
#endif

#ifndef USE_PREFILTERED_GAUSS_ENVMAPS
    vd.invSpecNormFactor = 1.0;
#if (MODEL_IS_WARD_BASED || MODEL_IS_GGX_BASED) && !defined(OLD_GAUSSIAN_MODEL)
    vd.invSpecNormFactor = M_PI * vd.alpha_iso * vd.alpha_iso;
#if MODEL_IS_GGX_BASED
#if GGX_SMITH_G
#ifdef IS_ANISOTROPIC
    vd.invSpecNormFactor *= ggxInvSmithG1DashAniso(vd, vd.V);
#else
    vd.invSpecNormFactor *= ggxInvSmithG1Dash(vd.V.z, vd.V.z * vd.V.z, vd.lobe * vd.lobe);
#endif
#else
    vd.invSpecNormFactor *= 4.0 * max(vd.V.z, ROSS_EPSILON);
#endif
#endif
#endif
#endif

#if SHADOWMODEL == SM_PTM
    vd.ptm_c1 = texture(shadowTex, vec3(uv, 0.0)).xyz;
    vd.ptm_c2 = texture(shadowTex, vec3(uv, 1.0)).xyz;
#elif SHADOWMODEL == SM_CosLobes
    vd.coslobe_p1 = texture(shadowTex, vec3(uv, 0.0));
    vd.coslobe_p2 = texture(shadowTex, vec3(uv, 1.0));
#elif SHADOWMODEL == SM_Explicit_5x5_Diffuse || SHADOWMODEL == SM_Explicit_5x5_Color
    vd.shadow_pix = floor(fract(uv) * textureSize) / textureSize;
#endif

#if defined(OLD_GAUSSIAN_MODEL) || defined(USE_GAUSSIAN2_MODEL)
#if NUM_GAUSSIAN_PARAMS == 4
    for (int i = 0; i < NUM_GAUSSIANS * NUM_GAUSSIAN_THETA_ANGLES; ++i)
        vd.gauss_lobes[i] = texture(gaussianTex, vec3(uv, float(i)));
#elif NUM_GAUSSIAN_PARAMS == 2
    for (int i = 0; i < NUM_GAUSSIAN_THETA_ANGLES; ++i) {
        vec2 p = texture(gaussianTex, vec3(uv, float(i * NUM_GAUSSIANS))).xy;
        vd.gauss_lobes[i] = vec2(vd.alpha_iso * p.x, p.y);
    }
#else
    vd.gaussian_lobe = vd.alpha_iso * M_SQRT2;
#endif
#if NUM_GAUSSIAN_PARAMS != 0 && NUM_INTEGRAL_THETA_ANGLES > 0
    float firstIntegral = float(NUM_GAUSSIANS * NUM_GAUSSIAN_THETA_ANGLES);
#if NUM_INTEGRAL_THETA_ANGLES == 1
    vec4 integrals = texture(gaussianTex, vec3(uv, firstIntegral));
#else
    float thetaS = float(NUM_INTEGRAL_THETA_ANGLES - 1) / M_PI_2 * acos(clamp(vd.V.z, 0.0, 1.0));
    float ti = min(floor(thetaS), float(NUM_INTEGRAL_THETA_ANGLES - 2));
    vec4 integrals = mix(texture(gaussianTex, vec3(uv, firstIntegral + ti)),
                         texture(gaussianTex, vec3(uv, firstIntegral + ti + 1.0)), thetaS - ti);
#endif
#if NUM_GAUSSIAN_PARAMS == 4
    vd.reflect_integral = integrals.xy;
    vd.offset_integral = integrals.zw;
#else
    vd.reflect_integral = integrals.x;
    vd.offset_integral = integrals.y;
#endif
#endif
#endif

#ifdef HAS_ALPHA
#ifdef PARAM_TRANSPARENCY_ALPHA
    vd.alpha = PARAM_TRANSPARENCY_ALPHA;
#else
    vd.alpha = 1.0;
#endif
#endif
#ifdef PARAM_TRANSMISSION_COLOR
    vd.transmission_color = vec3(PARAM_TRANSMISSION_COLOR);
#else
    vd.transmission_color = vec3(0.0);
#endif
#ifdef PARAM_COATING_INTERNALREFLAMOUNT
    vd.coating_internal_reflection_amount = PARAM_COATING_INTERNALREFLAMOUNT;
#endif
#ifdef HAS_SHEEN
#ifdef PARAM_SHEENMODEL_COLOR
    vd.sheen_color = vec3(PARAM_SHEENMODEL_COLOR);
#else
    vd.sheen_color = vec3(0.0);
#endif
#ifdef PARAM_SHEENMODEL_LOBE
    vd.sheen_roughness = max(float(PARAM_SHEENMODEL_LOBE), KELMIRO_CHARLIE_SHEEN_ALPHA_MIN);
#else
    vd.sheen_roughness = KELMIRO_CHARLIE_SHEEN_ALPHA_MIN;
#endif
    vd.sheen_lambda_v = sheenLambda(vd.V.z, vd.sheen_roughness);
    vd.sheen_4_cos_v = 4.0 * max(vd.V.z, 1e-6);
    vd.sheen_albedo_scaling = 1.0 - max3(vd.sheen_color) * sheenE(vd.sheen_roughness, vd.V.z);
#endif
}

#if SHADOWMODEL != SM_None
vec3 shadow(viewdata vd, vec3 L)
{
#if SHADOWMODEL == SM_PTM
    vec2 l = L.xy;
    float s = min(dot(vec3(l.x * l.x, l.y * l.y, l.x * l.y), vd.ptm_c1) + dot(vec3(l, 1.0), vd.ptm_c2), 0.0);
    return max(vd.diffuse * (1.0 - L.z), vec3(SMDiffuseClamp)) * s;
#elif SHADOWMODEL == SM_CosLobes
    vec4 p1 = vd.coslobe_p1;
    vec4 p2 = vd.coslobe_p2;
    float s = p1.w * pow(max(0.0, dot(L, vec3(p1.xy, sqrt(max(0.0, 1.0 - dot(p1.xy, p1.xy)))))), p1.z) +
              p2.w * pow(max(0.0, dot(L, vec3(p2.xy, sqrt(max(0.0, 1.0 - dot(p2.xy, p2.xy)))))), p2.z);
    return max(vd.diffuse * L.z, vec3(SMDiffuseClamp)) * s;
#else
    vec2 q = clamp(PMap(L) * 5.0, vec2(0.5), vec2(4.5));
    vec4 texel = texture(shadowTex, vd.shadow_pix + q / textureSize / 5.0);
#if SHADOWMODEL == SM_Explicit_5x5_Color
    // The colour form holds one shadow factor per channel.
    vec3 s = texel.rgb;
#else
    vec3 s = vec3(texel.r);
#endif
    return max(vd.diffuse * (1.0 - L.z), vec3(SMDiffuseClamp)) * s;
#endif
}
#endif

float gaussLobe(float mu, float w, float sigma)
{
    if (sigma <= 0.0)
        return 0.0;
    return w * exp(-0.5 * sqr(mu / sigma)) / max(FLT_MIN, gaussIntegral(sigma));
}

#if defined(OLD_GAUSSIAN_MODEL) || defined(USE_GAUSSIAN2_MODEL)
#if NUM_GAUSSIAN_PARAMS == 4
#define GAUSS_LOBE_COUNT NUM_GAUSSIANS
#else
#define GAUSS_LOBE_COUNT 1
#endif
// Lobe g for the view's theta: (mean x, mean y, width, scale); the lobes
// of two values and the single width lie on the normal.
vec4 gaussLobeAt(viewdata vd, int angle, int g)
{
#if NUM_GAUSSIAN_PARAMS == 4
    return vd.gauss_lobes[angle * NUM_GAUSSIANS + g];
#elif NUM_GAUSSIAN_PARAMS == 2
    return vec4(0.0, 0.0, vd.gauss_lobes[angle]);
#else
    // The single width as an explicit (width, scale) pair; the scale
    // cancels in the division by the weight sum.
    return vec4(0.0, 0.0, vd.gaussian_lobe, 1.0);
#endif
}
vec4 gaussLobeMixed(viewdata vd, int g)
{
#if NUM_GAUSSIAN_THETA_ANGLES > 1 && NUM_GAUSSIAN_PARAMS != 0
    float theta = clamp(acos(clamp(vd.V.z, 0.0, 1.0)), gaussian_thetas[0],
                        gaussian_thetas[NUM_GAUSSIAN_THETA_ANGLES - 1]);
    for (int k = 0; k < NUM_GAUSSIAN_THETA_ANGLES - 1; ++k) {
        float t0 = gaussian_thetas[k];
        float t1 = gaussian_thetas[k + 1];
        if (theta <= t1) {
            float w = t1 > t0 ? (theta - t0) / (t1 - t0) : 0.0;
            return mix(gaussLobeAt(vd, k, g), gaussLobeAt(vd, k + 1, g), w);
        }
    }
    return gaussLobeAt(vd, NUM_GAUSSIAN_THETA_ANGLES - 1, g);
#else
    return gaussLobeAt(vd, 0, g);
#endif
}
#endif

#ifdef OLD_GAUSSIAN_MODEL
vec2 oldGaussianSpecular(viewdata vd, vec3 L, float factor)
{
    vec3 R = vec3(-vd.V.x, -vd.V.y, vd.V.z);
    vec3 X, Y;
    alignedLocalSys(R, vec3(1.0, 0.0, 0.0), X, Y);
    vec3 l = vec3(dot(L, X), dot(L, Y), dot(L, R));
    float value = 0.0;
    for (int g = 0; g < GAUSS_LOBE_COUNT; ++g) {
        vec4 lobe = gaussLobeMixed(vd, g);
        vec3 d = vec3(lobe.xy, sqrt(max(0.0, 1.0 - dot(lobe.xy, lobe.xy))));
        value += gaussLobe(acos(clamp(dot(l, d), 0.0, 1.0)), lobe.w, lobe.z);
    }
    return vec2(factor * value);
}
#endif

#ifdef USE_GAUSSIAN2_MODEL
// Integral of a Gaussian2 lobe of widths sigma1 and sigma2 (cos θd sigma1
// for the mirror lobe); `height` is the z of the mirror direction Lbar, the
// lobe centre's cosine to the normal, which Ward's blend reduces by (it
// equals cos θd only for a half vector on the normal).
float gaussian2LobeIntegral(float sigma1, float sigma2, float cosThetaD, float height)
{
#if MODEL_IS_WARD_BASED
    float sigma = sqrt(sigma1 * sigma2);
    float s1 = sqrt(gaussIntegral(sigma1) / M_PI);
    float f = max(0.0, s1 - 0.25 * height);
    s1 -= 0.5 * f * f / max(s1, FLT_MIN);
    float alpha0 = sigma1 / M_SQRT2;
    float lambda = alpha0 > 0.0 ? min(5.0 * alpha0, 0.5) * sin(M_PI_2 * min(cosThetaD / alpha0, 1.0)) : 0.0;
    return mix(gaussIntegral(sigma), s1 * sqrt(M_PI * gaussIntegral(sigma2)), lambda);
#else
    return sqrt(gaussIntegral(sigma1) * gaussIntegral(sigma2));
#endif
}

float gaussian2Normalization(viewdata vd, vec3 Lbar, float cosThetaD, vec3 Hbar)
{
#if MODEL_IS_WARD_BASED
    return wardNormalization(max(0.001, Lbar.z), vd.V, Hbar * (2.0 * cosThetaD));
#elif MODEL_IS_GGX_BASED
    return ggxSmithG1TermHalvedIso(max(Lbar.z, 0.0), vd.alpha_iso * vd.alpha_iso);
#else
    return 1.0;
#endif
}

#if defined(FORCE_USING_GAUSSIAN2_APPROX) && FORCE_USING_GAUSSIAN2_APPROX == 1
float gaussian2Angle(vec3 a, vec3 b)
{
    return atan(length(cross(a, b)), dot(a, b));
}

// One lobe around the mean half vector Hbar for a light (mode 1): an
// anisotropic lobe around the mirror direction Lbar, of width sigma1 along
// the great circle through V and Lbar and sigma2 = c2 sigma1 across it. The
// cross offset is measured between L and Lbar turned onto the cone of
// half-angle 2 acos(c2) around V, where the mirror lobe of a half vector at
// θd = acos(c2) would lie. c2 starts from cos θd of the light's own half
// vector and is raised towards the lobe's cosine (less so at grazing angles)
// and towards 1 near retro-reflection.
float gaussian2LightLobe(viewdata vd, vec3 L, vec3 Hbar, float sigma1, float s)
{
    float cosVHbar = dot(vd.V, Hbar);
    if (cosVHbar < 0.0)
        return 0.0;
    vec3 Lbar = 2.0 * cosVHbar * Hbar - vd.V;
    if (Lbar.z < 0.0)
        return 0.0;
    vec3 H = safeNormalize(L + vd.V, vec3(0.0, 0.0, 1.0));
    float cosThetaD = max(0.0, dot(vd.V, H));
    float c2 = 0.1 * cosThetaD;
    float excess = abs(0.5 * (cosThetaD + cosVHbar)) - c2;
    if (excess > 0.0)
        c2 += min(10.0 * max(vd.V.z, L.z), 1.0) * excess;
    float m = max(cosThetaD, cosVHbar);
    if (m > 0.9)
        c2 += 10.0 * (m - 0.9) * (m - c2);
    c2 = min(c2, 1.0);
    float sigma2 = c2 * sigma1;
    if (sigma1 <= 0.0 || sigma2 <= 0.0)
        return 0.0;
    // Axes towards L and Lbar; a degenerate one only occurs with c2 = 1,
    // where the cone closes and the choice does not matter.
    float cone = 2.0 * acos(c2);
    vec3 P = rotate(vd.V, safeNormalize(cross(vd.V, L), vec3(1.0, 0.0, 0.0)), cone);
    vec3 Pbar = rotate(vd.V, safeNormalize(cross(vd.V, Lbar), vec3(1.0, 0.0, 0.0)), cone);
    float along = gaussian2Angle(vd.V, L) - gaussian2Angle(vd.V, Lbar);
    float across = gaussian2Angle(P, Pbar);
    float I = gaussian2LobeIntegral(sigma1, sigma2, cosThetaD, Lbar.z);
    float value = I * exp(-0.5 * (sqr(along / sigma1) + sqr(across / sigma2))) /
                  max(FLT_MIN, gaussIntegral(sqrt(sigma1 * sigma2)));
    value *= gaussian2Normalization(vd, L, cosThetaD, H) * s;
#if !defined(HAS_COLORED_FRESNEL) && defined(PARAM_SPECULARMODEL_FRESNEL)
#if MODEL_IS_WARD_BASED
    value *= getFresnel(vd, max(cosThetaD, WARD_FRESNEL_INTEGRAL_GUESS_MIN_COS_THETA));
#else
    value *= getFresnel(vd, cosThetaD);
#endif
#endif
    return value;
}
#else
// One lobe around the mean half vector Hbar for a light (mode 2).
float gaussian2LightLobe(viewdata vd, vec3 L, vec3 Hbar, float sigma1, float s)
{
    float cosThetaD = dot(vd.V, Hbar);
    if (cosThetaD < 0.0)
        return 0.0;
    vec3 Lbar = 2.0 * cosThetaD * Hbar - vd.V;
    if (Lbar.z < 0.0)
        return 0.0;
    float sigma2 = cosThetaD * sigma1;
    float sigma = sqrt(cosThetaD) * sigma1;
    float I = gaussian2LobeIntegral(sigma1, sigma2, cosThetaD, Lbar.z);
    float value = gaussLobe(acos(clamp(dot(L, Lbar), 0.0, 1.0)), I, sigma) * gaussian2Normalization(vd, Lbar, cosThetaD, Hbar) * s;
#if !defined(HAS_COLORED_FRESNEL) && defined(PARAM_SPECULARMODEL_FRESNEL)
#if MODEL_IS_WARD_BASED
    value *= getFresnel(vd, max(cosThetaD, WARD_FRESNEL_INTEGRAL_GUESS_MIN_COS_THETA));
#else
    value *= getFresnel(vd, cosThetaD);
#endif
#endif
    return value;
}
#endif

vec3 gaussian2MeanHalfVector(viewdata vd, vec2 xy)
{
    vec3 H = vec3(xy, sqrt(max(0.0, 1.0 - dot(xy, xy))));
#if defined(IS_ANISOTROPIC) && defined(PARAM_SPECULARMODEL_ANISOROT)
    H = vec3(vd.rot_cos * H.x - vd.rot_sin * H.y, vd.rot_sin * H.x + vd.rot_cos * H.y, H.z);
#endif
    return H;
}

#ifdef FORCE_USING_GAUSSIAN2_APPROX
// The lobes of one light; gaussian2LightLobe is that of the chosen mode.
vec2 gaussian2Specular(viewdata vd, vec3 L, float factor, float omega)
{
    vec4 first = gaussLobeMixed(vd, 0);
    float withFresnel = gaussian2LightLobe(vd, L, vec3(0.0, 0.0, 1.0), first.z, first.w);
    float plain = withFresnel;
#if NUM_GAUSSIAN_PARAMS == 4
    for (int g = 1; g < GAUSS_LOBE_COUNT; ++g) {
        vec4 lobe = gaussLobeMixed(vd, g);
        vec3 H = gaussian2MeanHalfVector(vd, lobe.xy);
        vec3 M = gaussian2MeanHalfVector(vd, -lobe.xy);
        float v = gaussian2LightLobe(vd, L, H, lobe.z, lobe.w) + gaussian2LightLobe(vd, L, M, lobe.z, lobe.w);
        withFresnel += v;
        plain += v;
    }
#endif
    vec2 value = factor * vec2(withFresnel, plain);
    if (value.x > 0.0)
        value /= max(value.y * omega, vd.invSpecNormFactor);
    return value;
}
#endif
#endif

#ifndef USE_PREFILTERED_GAUSS_ENVMAPS
// (with Fresnel, without Fresnel) of one light, both times the factor.
vec2 specularTerm(viewdata vd, vec3 L, float factor, float omega)
{
    float cosL = L.z;
#if defined(OLD_GAUSSIAN_MODEL)
    return oldGaussianSpecular(vd, L, factor);
#elif defined(FORCE_USING_GAUSSIAN2_APPROX)
    return gaussian2Specular(vd, L, factor, omega);
#elif MODEL_IS_WARD_BASED
    vec3 H = L + vd.V;
    float e = H.x * H.x + H.y * H.y;
    float expval;
#ifdef IS_ANISOTROPIC
    float et = dot(H.xy, vd.varAdjugate * H.xy);
    expval = et > 0.0 ? exp(-et / (H.z * H.z * vd.detVar)) : (e <= 0.0 ? 1.0 : 0.0);
#else
    expval = e > 0.0 ? exp(-e / (H.z * H.z * vd.lobe * vd.lobe)) : 1.0;
#endif
#ifdef PBL_SPECULAR_ANTIALIASING
    vec3 R = vec3(-L.x, -L.y, L.z);
    float c = dot(vd.V, R);
    expval = max(expval, exp(-M_PI_2 * max(0.0, 1.0 - c * c) / (c * c * omega)));
#endif
    if (expval == 0.0)
        return vec2(0.0);
    float w = wardNormalization(cosL, vd.V, H);
#ifdef PBL_SPECULAR_ANTIALIASING
    float lobe = min(factor * w / vd.invSpecNormFactor, 1.0 / omega) * expval;
#else
    float lobe = min(factor * w * expval / vd.invSpecNormFactor, 1.0 / omega);
#endif
    return vec2(lobe * getFresnel(vd, dot(vd.V, normalize(H))), lobe);
#elif MODEL_IS_BLINNPHONG_BASED
    vec3 H = L + vd.V;
    if (H.z <= 0.0)
        return vec2(0.0);
    vec3 Hn = normalize(H);
    float c = Hn.z;
#ifdef IS_ANISOTROPIC
    vec2 ex = exp2(vd.lobe);
    float exponent = Hn.z < 1.0 ? (ex.x * Hn.x * Hn.x + ex.y * Hn.y * Hn.y) / (1.0 - Hn.z * Hn.z) : 0.0;
#elif MODEL == BlinnPhong77
    float exponent = vd.lobe;
#else
    float exponent = exp2(vd.lobe);
#endif
    float k;
#if MODEL == BlinnPhongNormalized
    k = (exponent + 2.0) / (8.0 * M_PI);
#elif MODEL == BlinnPhongNormalizedVRay
    k = (exponent + 1.0) / (8.0 * M_PI) / max(1e-6, dot(vd.V, Hn));
#elif MODEL == BlinnPhongCosineLobeLike
    k = (exponent + 6.0) / (8.0 * M_PI) * cosL;
#elif MODEL == BlinnPhongNormalizedAS
    k = (exponent + 1.0) / (8.0 * M_PI) / (max(1e-6, dot(vd.V, Hn)) * max(max(1e-6, vd.V.z), cosL));
#elif MODEL == AnisotropicBlinnPhongNormalizedAS && defined(IS_ANISOTROPIC)
    k = sqrt((ex.x + 1.0) * (ex.y + 1.0)) / (8.0 * M_PI) / (max(1e-6, dot(vd.V, Hn)) * max(max(1e-6, vd.V.z), cosL));
#else
    k = M_1_PI;
#endif
    return vec2(factor * pow(c, exponent) * k);
#elif MODEL_IS_PHONG_BASED
    vec3 R = vec3(-L.x, -L.y, L.z);
    float c = dot(R, vd.V);
    if (c <= 0.0)
        return vec2(0.0);
#if MODEL == Phong75
    float exponent = vd.lobe;
    float k = M_1_PI;
#else
    float exponent = exp2(vd.lobe);
#if MODEL == PhongNormalized
    float k = (exponent + 1.0) / (2.0 * M_PI);
#elif MODEL == PhongCosineLobe93
    float k = (exponent + 2.0) / (2.0 * M_PI) * cosL;
#else
    float k = M_1_PI;
#endif
#endif
    return vec2(factor * pow(c, exponent) * k);
#elif MODEL_IS_COOKTORRANCE_BASED && !defined(IS_ANISOTROPIC)
    vec3 H = safeNormalize(L + vd.V, vec3(0.0, 0.0, 1.0));
    float cosV = vd.V.z;
    float cosH = H.z;
    if (cosV < COS_89_5_DEGREES || cosH < COS_89_5_DEGREES)
        return vec2(0.0);
    float G = clamp(2.0 * cosH / dot(vd.V, H) * min(cosV, cosL), 0.0, 1.0);
    float a2 = vd.lobe * vd.lobe;
    float cosH2 = cosH * cosH;
    float D = exp((cosH2 - 1.0) / (cosH2 * a2)) / (a2 * cosH2 * cosH2);
    float lobe = factor * D * G / (M_PI * cosV);
    return vec2(getFresnel(vd, dot(vd.V, H)) * lobe, lobe);
#elif MODEL_IS_GGX_BASED
    vec3 H = safeNormalize(L + vd.V, vec3(0.0, 0.0, 1.0));
#ifdef IS_ANISOTROPIC
    float D = ggxTrowbridgeReitzAniso(vd, H);
#if GGX_SMITH_G
    float G = ggxSmithG1TermHalvedAniso(vd, L);
#else
    float G = ggxRossGAniso(vd, vd.V, L);
#endif
#else
    float a2 = vd.lobe * vd.lobe;
    float D = ggxTrowbridgeReitzIso(H.z, a2);
#if GGX_SMITH_G
    float G = ggxSmithG1TermHalvedIso(cosL, a2);
#else
    float G = ggxRossGIso(vd.V.z, cosL, a2);
#endif
#endif
    G *= factor;
#ifdef PBL_SPECULAR_ANTIALIASING
    vec3 R = vec3(-L.x, -L.y, L.z);
    float c = dot(vd.V, R);
    D = max(D, exp(-M_PI_2 * max(0.0, 1.0 - c * c) / (c * c * omega)));
#endif
    if (D <= 0.0)
        return vec2(0.0);
#ifdef PBL_SPECULAR_ANTIALIASING
    float lobe = min(G / vd.invSpecNormFactor, 1.0 / omega) * D;
#else
    float lobe = min(G * D / vd.invSpecNormFactor, 1.0 / omega);
#endif
#ifdef HAS_COLORED_FRESNEL
    return vec2(lobe);
#else
    return vec2(getFresnel(vd, dot(vd.V, H)) * lobe, lobe);
#endif
#else
    return vec2(0.0);
#endif
}
#endif

struct RenderingIntegralData
{
    vec3 shadowSum;
    vec3 diffuseSum;
    vec3 specularSum;
    float consumed;
    vec3 multipleScatteringSum;
    vec3 sheenSum;
};

RenderingIntegralData renderingIntegralInit()
{
    RenderingIntegralData d;
    d.shadowSum = vec3(0.0);
    d.diffuseSum = vec3(0.0);
    d.specularSum = vec3(0.0);
    d.consumed = 0.0;
    d.multipleScatteringSum = vec3(0.0);
    d.sheenSum = vec3(0.0);
    return d;
}

void renderingIntegralAdd(inout RenderingIntegralData d, viewdata vd, vec3 L, float factor, vec3 E, float omega,
                          vec2 uv)
{
#if SHADOWMODEL != SM_None
    if (L.z > 0.001)
        d.shadowSum += multMaterialLight(shadow(vd, L), E);
#endif
    float cosL = dot(vd.n, L);
    if (cosL < 0.0)
        return;
    float dFactor = cosL * factor;
#ifndef USE_PREFILTERED_DIFFUSE_ENVMAP
#if MODEL_IS_ENERGY_PRESERVING
    d.diffuseSum += dFactor * M_1_PI * E * epDiffusePreservation(vd, cosL);
#else
    d.diffuseSum += dFactor * M_1_PI * E;
#endif
#endif
#ifndef USE_PREFILTERED_GAUSS_ENVMAPS
    vec3 Lm = vec3(dot(vd.t, L), dot(vd.b, L), cosL);
    vec2 s = specularTerm(vd, Lm, factor, omega);
#ifdef HAS_COLORED_FRESNEL
    vec3 S = materialToRSpace(vd.specular);
    float cosD = dot(normalize(vd.V + Lm), vd.V);
    vec3 coloredFresnel = clamp(S + (vec3(1.0) - S) * pow(1.0 - cosD, 5.0), 0.0, 1.0);
    d.specularSum += coloredFresnel * lightToRSpace(s.y * E);
#else
    d.specularSum += s.x * E;
#endif
    d.consumed += s.y * omega;
#if MODEL_IS_ENERGY_PRESERVING
    d.multipleScatteringSum += epC1(Lm.z, vd.V.z, epAlpha0(vd)) * dFactor * E;
#endif
#ifdef HAS_SHEEN
    vec3 Hs = normalize(vd.V + Lm);
    float sheen = min(sheenD(Hs.z, vd.sheen_roughness) * factor /
                          ((1.0 + vd.sheen_lambda_v + sheenLambda(Lm.z, vd.sheen_roughness)) * vd.sheen_4_cos_v),
                      1.0 / omega);
    d.sheenSum += sheen * E;
#endif
#endif
}

void renderingIntegralAddDiffuse(inout RenderingIntegralData d, float f, vec3 radiance)
{
    d.diffuseSum += f * radiance;
}

void renderingIntegralAddScaled(inout RenderingIntegralData d, float f, RenderingIntegralData other)
{
    d.shadowSum += f * other.shadowSum;
    d.diffuseSum += f * other.diffuseSum;
#ifndef HAS_COLORED_FRESNEL
#ifdef PBL_FULL_ENV_ENERGY_CONSERVATION
    float fs = other.consumed > 0.0 ? min(f, 1.0 / other.consumed) : f;
    d.consumed += fs * other.consumed;
#else
    float fs = f;
#endif
    d.specularSum += fs * other.specularSum;
#endif
}

vec3 renderingIntegralGetResult(RenderingIntegralData d, viewdata vd)
{
    vec3 result = d.shadowSum;
#ifndef USE_PREFILTERED_DIFFUSE_ENVMAP
    result += multMaterialLight(vd.diffuse, d.diffuseSum);
#endif
#ifndef USE_PREFILTERED_GAUSS_ENVMAPS
#ifdef PBL_FULL_ENV_ENERGY_CONSERVATION
    float s = 1.0 / max(1.0, d.consumed);
#else
    float s = 1.0;
#endif
#ifdef HAS_COLORED_FRESNEL
    result += vd.specularAmount * d.specularSum * s;
#else
    result += multMaterialLight(vd.specular, d.specularSum * s);
#endif
#if MODEL_IS_ENERGY_PRESERVING
    vec3 S = materialToRSpace(vd.specular);
    float Ebar = 1.0 - min(epAvgAlbedo(epAlpha0(vd)), 1.0);
    vec3 C2 = vec3(epC2(S.r, vd.specularAmount, Ebar), epC2(S.g, vd.specularAmount, Ebar),
                   epC2(S.b, vd.specularAmount, Ebar));
    result += C2 * lightToRSpace(d.multipleScatteringSum) * s;
#endif
#ifdef HAS_SHEEN
    result = result * vd.sheen_albedo_scaling + multMaterialLight(vd.sheen_color, d.sheenSum);
#endif
#endif
    return result;
}

vec3 surfelGetModelNormal(Surfel surfel, viewdata vd, vec3 t, vec3 b, vec3 n)
{
    return fromSystem(t, b, n, vd.n);
}

#if defined(USE_PREFILTERED_DIFFUSE_ENVMAP) || defined(USE_PREFILTERED_GAUSS_ENVMAPS)
vec3 envGaussRadiance(vec3 direction, float sigma, float shadowValue)
{
    float lod = sigma > 0.0 ? max(0.0, log2(sigma / LOD_0_SIGMA)) : 0.0;
    vec4 env = textureLod(env_gauss, parallaxCorrectedReflexionVector(direction), lod);
    vec3 radiance = shadowValue * env.rgb;
#ifdef HAS_AMBIENT
    radiance += (1.0 - env.a) * v_ambient_radiance;
#endif
    return radiance;
}

#if defined(USE_PREFILTERED_GAUSS_ENVMAPS) && defined(USE_GAUSSIAN2_MODEL)
// Weighted radiance of one Gaussian2 lobe; its share of the weight sum in
// `weight`.
vec3 gaussian2EnvLobe(viewdata vd, vec3 Hbar, float sigma1, float s, vec3 t, vec3 b, vec3 n, float shadowValue,
                      inout float weightSum)
{
    float cosThetaD = dot(vd.V, Hbar);
    vec3 Lbar = 2.0 * cosThetaD * Hbar - vd.V;
    if (Hbar.z < 1.0 && Lbar.z < 0.0)
        return vec3(0.0);
    cosThetaD = max(0.001, cosThetaD);
    vec3 LbarWorld = fromSystem(t, b, n, fromSystem(vd.t, vd.b, vd.n, Lbar));
    sigma1 = max(LOD_0_SIGMA, sigma1);
    float sigma2 = cosThetaD * sigma1;
#if MODEL_IS_GGX_BASED
    float sigma = 0.5 * (sigma1 + sigma2);
#else
    float sigma = sqrt(cosThetaD) * sigma1;
#endif
    vec3 radiance = envGaussRadiance(LbarWorld, sigma, shadowValue);
    float I = gaussian2LobeIntegral(sigma1, sigma2, cosThetaD, Lbar.z);
#if MODEL_IS_WARD_BASED
    float normalization = wardNormalization(max(0.001, Lbar.z), vd.V, Hbar * (2.0 * cosThetaD));
#elif MODEL_IS_GGX_BASED && NUM_INTEGRAL_THETA_ANGLES == 0
#if GGX_SMITH_G
    float normalization = ggxSmithG1TermHalvedIso(max(Lbar.z, 0.0), vd.alpha_iso * vd.alpha_iso);
#else
    float normalization = ggxRossGIso(vd.V.z, Lbar.z, vd.alpha_iso * vd.alpha_iso) / (4.0 * max(vd.V.z, ROSS_EPSILON));
#endif
#else
    float normalization = 1.0;
#endif
#if MODEL_IS_WARD_BASED
    float cosF = max(cosThetaD, WARD_FRESNEL_INTEGRAL_GUESS_MIN_COS_THETA);
#else
    float cosF = cosThetaD;
#endif
#if defined(HAS_COLORED_FRESNEL)
    float F = fresnelSchlick(cosF, max3(vd.specular));
#elif defined(PARAM_SPECULARMODEL_FRESNEL)
    float F = getFresnel(vd, cosF);
#if MODEL_IS_WARD_BASED && defined(HAS_NORMALIZED_FRESNEL)
    F /= vd.F0;
#endif
#else
    float F = 1.0;
#endif
    float weight = s * F * normalization * I;
#if MODEL_IS_GGX_BASED && NUM_INTEGRAL_THETA_ANGLES > 0
    weightSum += weight;
#else
    weightSum += s * normalization * 2.0 * M_PI * sigma1 * sigma1;
#endif
    return weight * radiance;
}
#endif

vec3 btf_prefiltered(viewdata vd, vec2 uv, vec3 n, vec3 t, vec3 b, vec3 v)
{
    vec3 N = fromSystem(t, b, n, vd.n);
    float shadowValue = getGlobalShadow(v_pos_world, N);
    vec3 sum = vec3(0.0);
#ifdef USE_PREFILTERED_DIFFUSE_ENVMAP
    vec4 irradiance = texture(env_diffuse, parallaxCorrectedReflexionVector(N));
    vec3 total = shadowValue * irradiance.rgb;
#ifdef HAS_AMBIENT
    total += (M_PI - irradiance.a) * v_ambient_radiance;
#endif
    vec3 color = vd.diffuse;
#if MODEL_IS_ENERGY_PRESERVING
    color *= epDiffusePreservation(vd, vd.V.z);
#endif
    sum += multMaterialLight(color * M_1_PI, total);
#endif
#ifdef USE_PREFILTERED_GAUSS_ENVMAPS
    vec3 radiance = vec3(0.0);
#if defined(OLD_GAUSSIAN_MODEL)
    vec3 r = reflect(-v, N);
    vec3 X, Y;
    alignedLocalSys(r, fromSystem(t, b, n, vd.t), X, Y);
    for (int g = 0; g < GAUSS_LOBE_COUNT; ++g) {
        vec4 lobe = gaussLobeMixed(vd, g);
        vec3 d = fromSystem(X, Y, r, vec3(lobe.xy, sqrt(max(0.0, 1.0 - dot(lobe.xy, lobe.xy)))));
        sum += multMaterialLight(lobe.w * vd.specular, envGaussRadiance(d, lobe.z, shadowValue));
    }
#else
    float weightSum = 0.0;
    vec4 first = gaussLobeMixed(vd, 0);
    radiance += gaussian2EnvLobe(vd, vec3(0.0, 0.0, 1.0), first.z, first.w, t, b, n, shadowValue, weightSum);
#if NUM_GAUSSIAN_PARAMS == 4
    for (int g = 1; g < GAUSS_LOBE_COUNT; ++g) {
        vec4 lobe = gaussLobeMixed(vd, g);
        radiance += gaussian2EnvLobe(vd, gaussian2MeanHalfVector(vd, lobe.xy), lobe.z, lobe.w, t, b, n, shadowValue,
                                     weightSum);
        radiance += gaussian2EnvLobe(vd, gaussian2MeanHalfVector(vd, -lobe.xy), lobe.z, lobe.w, t, b, n, shadowValue,
                                     weightSum);
    }
#endif
    if (weightSum > 0.0)
        radiance /= weightSum;
#if MODEL_IS_GGX_BASED && NUM_INTEGRAL_THETA_ANGLES > 0 && NUM_GAUSSIAN_PARAMS != 0
#if NUM_GAUSSIAN_PARAMS == 4 && defined(IS_ANISOTROPIC)
    vec2 W = sqr(vec2(dot(vd.V, anisoX(vd)), dot(vd.V, anisoY(vd))));
    float reflection = W.x + W.y > FLT_EPSILON
        ? sqrt((W.x * sqr(vd.reflect_integral.x) + W.y * sqr(vd.reflect_integral.y)) / (W.x + W.y))
        : vd.reflect_integral.x;
    float offset = W.x + W.y > FLT_EPSILON
        ? sqrt((W.x * sqr(vd.offset_integral.x) + W.y * sqr(vd.offset_integral.y)) / (W.x + W.y))
        : vd.offset_integral.x;
#elif NUM_GAUSSIAN_PARAMS == 4
    float reflection = vd.reflect_integral.x;
    float offset = vd.offset_integral.x;
#else
    float reflection = vd.reflect_integral;
    float offset = vd.offset_integral;
#endif
#ifdef IS_ANISOTROPIC
    float alpha0 = sqrt(vd.lobe.x * vd.lobe.y);
#else
    float alpha0 = vd.lobe;
#endif
    float lambda = (alpha0 - GGX_OFFSET_ALPHA_MIN) / (GGX_OFFSET_ALPHA_MAX - GGX_OFFSET_ALPHA_MIN);
    lambda += (sqr(lambda - 0.5) - 0.25) * GGX_OFFSET_MID_LINEARITY_CORRECTION;
    vec3 dir = parallaxCorrectedReflexionVector(N);
    vec4 offsetLookup = mix(texture(env_ggx_offset_min, dir), texture(env_ggx_offset_max, dir), clamp(lambda, 0.0, 1.0));
    vec3 offsetRadiance = shadowValue * offsetLookup.rgb;
#ifdef HAS_AMBIENT
    offsetRadiance += (1.0 - offsetLookup.a) * v_ambient_radiance;
#endif
#ifdef HAS_COLORED_FRESNEL
    radiance = multMaterialLight(vd.specular * reflection + vec3(offset), radiance);
#else
    radiance *= reflection;
    if (offset > 0.0)
        radiance += offset * offsetRadiance;
#endif
#endif
#if MODEL_IS_ENERGY_PRESERVING
    float k = vd.specularAmount;
#else
    float k = 1.0;
#endif
#if defined(HAS_COLORED_FRESNEL)
    sum += k * radiance;
#elif defined(HAS_NORMALIZED_FRESNEL)
    sum += k * multMaterialLight(vd.specular * vd.F0, radiance);
#else
    sum += k * multMaterialLight(vd.specular, radiance);
#endif
#endif
#endif
#ifdef HAS_SHEEN
    sum *= vd.sheen_albedo_scaling;
#endif
    return sum;
}
#endif
