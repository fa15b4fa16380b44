// Common end of the BTF fragment shaders: local frame, clear coat, light
// loops and output. The model source ahead of it provides viewdata,
// precalcViewData and the light integral; the renderer provides its common
// library and the main function calling shade_btf().

#if defined(CLEARCOAT_TEXTURE) || defined(UNIFORM_CLEARCOAT)
#define HAS_CLEARCOAT 1
#endif

#if defined(CLEARCOAT_DSPBR_2020X) && defined(VOLUMETRIC)
#error "CLEARCOAT_DSPBR_2020X cannot be combined with VOLUMETRIC"
#endif

#ifndef SHADOWMODEL
#define SHADOWMODEL 0
#endif

// Both prefiltered maps replace the lights, unless a shadow model still
// needs them.
#if !(defined(USE_PREFILTERED_DIFFUSE_ENVMAP) && defined(USE_PREFILTERED_GAUSS_ENVMAPS)) || SHADOWMODEL != 0
#define BTF_LIGHT_LOOPS 1
#endif

#if defined(USE_PREFILTERED_DIFFUSE_ENVMAP) || defined(USE_PREFILTERED_GAUSS_ENVMAPS)
#define BTF_PREFILTERED 1
#endif

#if defined(CLEARCOAT_ROUGHNESS) && defined(USE_PREFILTERED_GAUSS_ENVMAPS_FOR_ROUGH_CC)
#define BTF_ROUGH_CC_PREFILTERED 1
#endif

#ifdef CLEARCOAT_TEXTURE
uniform sampler2DArray clearcoatTex;
uniform int cc_no_refraction = 0;
uniform vec2 cc_uv_scale = vec2(1.0, 1.0);
#endif
#if defined(UNIFORM_CLEARCOAT) && !defined(CLEARCOAT_TEXTURE)
uniform float IOR = 1.0;
uniform int cc_no_refraction = 0;
#endif
#ifdef USE_CUBE_MAP
uniform samplerCube cubeMap;
#endif
#ifdef BTF_ROUGH_CC_PREFILTERED
#define NUM_CC_INTEGRAL_THETA_ANGLES 19
uniform sampler2DArray cc_gaussianTex;
#endif

#ifndef BTF_HAS_TANGENT_OF_NORMAL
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
#endif

struct ClearcoatInfo
{
    float f_trans_out;
    float ior;
    vec3 cc_wo;
    vec3 cc_n;
    vec3 cc_t;
    vec3 cc_b;
    vec3 color;
};

struct ClearcoatParams
{
    float ior;
    vec3 normal;
    vec3 color;
    float roughness;
};

struct RoughCoatViewData
{
    vec3 n;
    vec3 t;
    vec3 b;
    vec3 V;
    float alpha;
    float ior;
    float F0;
#ifdef BTF_ROUGH_CC_PREFILTERED
    vec2 gauss;
    float reflect_integral;
    float offset_integral;
#endif
};

// Light directions below the surface count as above it for a volume.
bool btfVisible(vec3 w)
{
#if defined(GEOMETRIC_NORMAL_TEST) && !defined(VOLUMETRIC)
    return w.z > 0.0;
#else
    return true;
#endif
}

void precalcLocalSystem(out vec3 v, out vec3 t, out vec3 b, out vec3 n, out vec3 wo)
{
    v = normalize(v4_center_of_proj.xyz - v_pos_world * v4_center_of_proj.w);
    Surfel surfel = getSurfel(v);
    n = surfel.normal;
    t = safeNormalize(v_tangent_world, vec3(1.0, 0.0, 0.0));
    b = normalize(cross(n, t));
    t = normalize(cross(b, n)) * surfel.facing;
    wo = toSystem(t, b, n, v);
    wo.z = max(0.0, wo.z);
}

#ifdef HAS_CLEARCOAT
ClearcoatParams readClearcoatParams(vec2 cc_uv)
{
    ClearcoatParams p;
    p.ior = 1.0;
    p.normal = vec3(0.0, 0.0, 1.0);
    p.color = vec3(1.0);
    p.roughness = 0.0;
#ifdef CLEARCOAT_TEXTURE
    vec4 layer0 = texture(clearcoatTex, vec3(cc_uv, 0.0));
    p.normal = safeNormalize(layer0.xyz, vec3(0.0, 0.0, 1.0));
    p.ior = layer0.w;
#if defined(CLEARCOAT_ROUGHNESS) || defined(CLEARCOAT_COLOR)
    vec4 layer1 = texture(clearcoatTex, vec3(cc_uv, 1.0));
#if defined(CLEARCOAT_ROUGHNESS) && defined(CLEARCOAT_COLOR)
    p.color = layer1.xyz;
    p.roughness = layer1.w;
#elif defined(CLEARCOAT_ROUGHNESS)
    p.roughness = layer1.x;
#else
    p.color = layer1.xyz;
#endif
#endif
#else
    p.ior = IOR;
#endif
    return p;
}

RoughCoatViewData roughCoatViewData(ClearcoatParams p, vec3 wo, vec2 cc_uv)
{
    RoughCoatViewData r;
    vec3 n = p.normal;
#ifdef VIEWER_NORMAL_CORRECTION
    if (dot(n, wo) < 0.0)
        n = normalize(cross(cross(wo, n), wo));
#endif
    r.n = n;
    r.t = tangentOfNormal(n);
    r.b = normalize(cross(n, r.t));
    r.V = toSystem(r.t, r.b, r.n, wo);
    r.V.z = max(0.0, r.V.z);
    r.alpha = p.roughness;
    r.ior = p.ior;
    r.F0 = sqr(p.ior - 1.0) / sqr(p.ior + 1.0);
#ifdef BTF_ROUGH_CC_PREFILTERED
    vec2 scales = texture(cc_gaussianTex, vec3(cc_uv, 0.0)).xy;
    r.gauss = vec2(r.alpha * scales.x, scales.y);
    float thetaS = 18.0 / M_PI_2 * acos(clamp(r.V.z, 0.0, 1.0));
    float ti = min(floor(thetaS), 17.0);
    vec2 integrals = mix(texture(cc_gaussianTex, vec3(cc_uv, 1.0 + ti)).xy,
                         texture(cc_gaussianTex, vec3(cc_uv, 2.0 + ti)).xy, thetaS - ti);
    r.reflect_integral = integrals.x;
    r.offset_integral = integrals.y;
#endif
    return r;
}

#ifdef BTF_ROUGH_CC_PREFILTERED
vec3 roughCoatPrefiltered(RoughCoatViewData r, vec3 t, vec3 b, vec3 n, vec3 ccNormalWorld)
{
    float cosThetaD = max(0.001, r.V.z);
    vec3 mirrorLocal = 2.0 * r.V.z * vec3(0.0, 0.0, 1.0) - r.V;
    vec3 mirrorSurface = fromSystem(r.t, r.b, r.n, mirrorLocal);
    vec3 mirrorWorld = fromSystem(t, b, n, mirrorSurface);
    float sigma1 = max(LOD_0_SIGMA, r.gauss.x);
    float sigma2 = cosThetaD * sigma1;
    float sigma = 0.5 * (sigma1 + sigma2);
    float lod = sigma > 0.0 ? max(0.0, log2(sigma / LOD_0_SIGMA)) : 0.0;
    float shadowValue = getGlobalShadow(v_pos_world, ccNormalWorld);
    vec4 env = textureLod(env_gauss, parallaxCorrectedReflexionVector(mirrorWorld), lod);
    vec3 radiance = shadowValue * env.rgb;
#ifdef HAS_AMBIENT
    radiance += (1.0 - env.a) * v_ambient_radiance;
#endif
    float weight = r.gauss.y * fresnelSchlick(cosThetaD, r.F0) * sqrt(gaussIntegral(sigma1) * gaussIntegral(sigma2));
    vec3 sum = weight * radiance;
    if (weight > 0.0)
        sum /= weight;
    sum *= r.reflect_integral;
    if (r.offset_integral > 0.0) {
        float lambda = (r.alpha - GGX_OFFSET_ALPHA_MIN) / (GGX_OFFSET_ALPHA_MAX - GGX_OFFSET_ALPHA_MIN);
        lambda += (sqr(lambda - 0.5) - 0.25) * GGX_OFFSET_MID_LINEARITY_CORRECTION;
        vec3 dir = parallaxCorrectedReflexionVector(ccNormalWorld);
        vec3 offsetRadiance = mix(texture(env_ggx_offset_min, dir).rgb, texture(env_ggx_offset_max, dir).rgb,
                                  clamp(lambda, 0.0, 1.0));
        sum += r.offset_integral * getGlobalShadow(v_pos_world, ccNormalWorld) * offsetRadiance;
    }
    return multMaterialLight(vec3(1.0), sum);
}
#elif defined(CLEARCOAT_ROUGHNESS)
// GGX lobe of the coat under the point and directional lights. A model's
// shadow term is not added here: the base's light integral already holds it
// for every light.
void roughCoatAddLight(RoughCoatViewData r, vec3 L, vec3 E, float omega, inout vec3 specular,
                       inout float consumed)
{
    if (dot(r.n, L) < 0.0)
        return;
    vec3 Lc = vec3(dot(r.t, L), dot(r.b, L), dot(r.n, L));
    vec3 H = safeNormalize(Lc + r.V, vec3(0.0, 0.0, 1.0));
    float a2 = r.alpha * r.alpha;
    float D = ggxTrowbridgeReitzIso(H.z, a2);
    float G = ggxRossGIso(r.V.z, Lc.z, a2);
    float lobe = G * D;
    if (D > 0.0) {
        float lobeN = min(lobe / (4.0 * M_PI * a2 * max(r.V.z, ROSS_EPSILON)), 1.0 / omega);
        specular += fresnelSchlick(dot(r.V, H), r.F0) * lobeN * E;
#ifdef PBL_FULL_ENV_ENERGY_CONSERVATION
        consumed += lobeN * omega;
#endif
    }
}

vec3 roughCoatLights(RoughCoatViewData r, vec3 t, vec3 b, vec3 n)
{
    Surfel surfel = getSurfel(normalize(v4_center_of_proj.xyz - v_pos_world * v4_center_of_proj.w));
    vec3 specular = vec3(0.0);
    float consumed = 0.0;
#if defined(NUM_POINT_LIGHTS) && NUM_POINT_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_POINT_LIGHTS; ++i) {
        Light light = extractPointLightParams(i, surfel);
        roughCoatAddLight(r, toSystem(t, b, n, light.direction), light.irradiance, light.size, specular, consumed);
    }
#endif
#if defined(NUM_DIR_LIGHTS) && NUM_DIR_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_DIR_LIGHTS; ++i) {
        Light light = extractDirLightParams(i, surfel);
        roughCoatAddLight(r, toSystem(t, b, n, light.direction), light.irradiance, light.size, specular, consumed);
    }
#endif
#ifdef PBL_FULL_ENV_ENERGY_CONSERVATION
    float s = 1.0 / max(1.0, consumed);
#else
    float s = 1.0;
#endif
    return multMaterialLight(vec3(1.0), specular * s);
}
#endif

// The view side of the coat: its reflection, and the view direction
// refracted into it (wo changes unless refraction is switched off).
vec3 clearcoatViewSide(vec3 v, vec3 t, vec3 b, vec3 n, inout vec3 wo, out ClearcoatInfo cci)
{
#ifdef CLEARCOAT_TEXTURE
    vec2 cc_uv = cc_uv_scale * texCoord.xy;
#else
    vec2 cc_uv = vec2(0.0);
#endif
    ClearcoatParams p = readClearcoatParams(cc_uv);
    cci.f_trans_out = 1.0;
    cci.ior = p.ior;
    cci.cc_t = vec3(1.0, 0.0, 0.0);
    cci.cc_b = vec3(0.0, 1.0, 0.0);
    cci.cc_n = vec3(0.0, 0.0, 1.0);
    cci.cc_wo = v;
    cci.color = p.color;
    vec3 reflection = vec3(0.0);
    if (p.ior != 1.0) {
#ifdef CLEARCOAT_ROUGHNESS
        RoughCoatViewData rough = roughCoatViewData(p, wo, cc_uv);
#endif
        vec3 ccNormal = fromSystem(t, b, n, p.normal);
        alignedLocalSys(ccNormal, t, cci.cc_t, cci.cc_b);
        cci.cc_n = ccNormal;
        vec3 cc_wo = toSystem(cci.cc_t, cci.cc_b, ccNormal, v);
        vec3 mirrorDir;
        float R;
        if (cc_wo.z <= 0.0) {
            mirrorDir = -v;
            R = 1.0;
            cci.f_trans_out = 0.0;
        } else {
            mirrorDir = reflect(-v, ccNormal);
            vec3 refracted;
            refractionDirAndRefl(cc_wo, 1.0, p.ior, refracted, R);
            if (cc_no_refraction == 0) {
                cc_wo = refracted;
                wo = toSystem(t, b, n, fromSystem(cci.cc_t, cci.cc_b, ccNormal, refracted));
            }
#ifndef CLEARCOAT_DSPBR_2020X
            cci.f_trans_out = 1.0 - R;
#endif
        }
        cci.cc_wo = cc_wo;
#if !defined(CLEARCOAT_ROUGHNESS)
#ifdef USE_CUBE_MAP
        reflection = R * texture(cubeMap, parallaxCorrectedReflexionVector(mirrorDir)).rgb;
#endif
#elif defined(BTF_ROUGH_CC_PREFILTERED)
#ifdef USE_CUBE_MAP
        if (rough.alpha < 0.0015 || dot(ccNormal, v) < 0.0)
            reflection = R * texture(cubeMap, parallaxCorrectedReflexionVector(mirrorDir)).rgb;
        else
#endif
            reflection = roughCoatPrefiltered(rough, t, b, n, ccNormal);
#else
        reflection = roughCoatLights(rough, t, b, n);
#endif
    }
    return reflection;
}
#endif

#ifdef BTF_LIGHT_LOOPS
// One light through the coat into the model's light integral.
void btfShadeLight(inout RenderingIntegralData rdata, viewdata vd, vec3 t, vec3 b, vec3 n, Light light, vec2 uv,
                   ClearcoatInfo cci)
{
    vec3 wi = toSystem(t, b, n, light.direction);
#ifndef HAS_CLEARCOAT
    if (btfVisible(wi))
        renderingIntegralAdd(rdata, vd, wi, 1.0, light.irradiance, light.size, uv);
#else
    if (cci.f_trans_out <= 0.0)
        return;
    float f_trans_in = 1.0;
    vec3 wi_trans = wi;
    float omega = light.size;
    float irradianceFactor = cci.f_trans_out;
    if (cci.ior != 1.0 && btfVisible(wi)) {
#ifdef CLEARCOAT_DSPBR_2020X
        f_trans_in = 1.0 - max(fresnelSchlick(max(0.0, dot(cci.cc_n, light.direction)), 0.04),
                               fresnelSchlick(max(0.0, cci.cc_wo.z), 0.04));
#else
#ifdef UNIFORM_CLEARCOAT
        vec3 wi_c = wi;
#else
        vec3 wi_c = toSystem(cci.cc_t, cci.cc_b, cci.cc_n, light.direction);
#endif
#ifdef VOLUMETRIC
        bool below = wi_c.z < 0.0;
        wi_c.z = abs(wi_c.z);
#endif
        if (wi_c.z <= 0.0) {
            f_trans_in = 0.0;
        } else {
            vec3 refracted;
            float R;
            refractionDirAndRefl(wi_c, 1.0, cci.ior, refracted, R);
            f_trans_in = 1.0 - R;
            if (cc_no_refraction == 0) {
                f_trans_in *= wi_c.z / refracted.z;
                float invIor2 = 1.0 / (cci.ior * cci.ior);
                omega *= invIor2;
#ifdef CLEARCOAT_SOLID_ANGLE_COMPRESSION
                irradianceFactor *= invIor2;
#endif
#ifdef VOLUMETRIC
                if (below)
                    refracted.z = -refracted.z;
#endif
#ifdef UNIFORM_CLEARCOAT
                wi_trans = refracted;
#else
                wi_trans = toSystem(t, b, n, fromSystem(cci.cc_t, cci.cc_b, cci.cc_n, refracted));
#endif
            }
        }
#endif
    }
    if (f_trans_in > 0.0 && btfVisible(wi_trans))
        renderingIntegralAdd(rdata, vd, wi_trans, f_trans_in, irradianceFactor * light.irradiance, omega, uv);
#endif
}

#define shade(rdata, vd, t, b, n, light, uv) btfShadeLight(rdata, vd, t, b, n, light, uv, cc_info)

vec3 btfLightIntegral(viewdata vd, vec3 v, vec3 t, vec3 b, vec3 n, vec2 uv, ClearcoatInfo cc_info)
{
    Surfel surfel = getSurfel(v);
    RenderingIntegralData rdata = renderingIntegralInit();
#if defined(NUM_POINT_LIGHTS) && NUM_POINT_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_POINT_LIGHTS; ++i) {
        Light light = extractPointLightParams(i, surfel);
        shade(rdata, vd, t, b, n, light, uv);
    }
#endif
#if defined(NUM_SPOT_LIGHTS) && NUM_SPOT_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_SPOT_LIGHTS; ++i) {
        Light light = extractSpotLightParams(i, surfel);
        shade(rdata, vd, t, b, n, light, uv);
    }
#endif
#if defined(NUM_SURFEL_LIGHTS) && NUM_SURFEL_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_SURFEL_LIGHTS; ++i) {
        Light light = extractSurfelLightParams(i, surfel);
        shade(rdata, vd, t, b, n, light, uv);
    }
#endif
#if defined(NUM_QUAD_LIGHTS) && NUM_QUAD_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_QUAD_LIGHTS; ++i) {
        vec3 N = surfelGetModelNormal(surfel, vd, t, b, n);
        float f = quadLightIrradianceFactor(i, v_pos_world, N);
        if (f <= 0.0)
            continue;
#if defined(USE_PREFILTERED_GAUSS_ENVMAPS) && SHADOWMODEL == 0 && !defined(HAS_CLEARCOAT)
        renderingIntegralAddDiffuse(rdata, f, v_quadlight_radiances[i]);
#else
        RenderingIntegralData quad = renderingIntegralInit();
        float e = 0.0;
        for (int j = 0; j < 4; ++j) {
            vec3 l = normalize(v_quadlight_vertices[4 * i + j] - v_pos_world);
            vec3 previous = normalize(v_quadlight_vertices[4 * i + (j + 3) % 4] - v_pos_world);
            vec3 next = normalize(v_quadlight_vertices[4 * i + (j + 1) % 4] - v_pos_world);
            float omega = hsSolidAngle(previous, l, next);
            Light corner;
            corner.direction = l;
            corner.irradiance = omega * v_quadlight_radiances[i];
            corner.size = abs(omega);
            shade(quad, vd, t, b, n, corner, uv);
            e += max(0.0, dot(N, l)) * omega;
        }
        if (e > 0.0)
            renderingIntegralAddScaled(rdata, f / e, quad);
#endif
    }
#endif
#if defined(NUM_DIR_LIGHTS) && NUM_DIR_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_DIR_LIGHTS; ++i) {
        Light light = extractDirLightParams(i, surfel);
        shade(rdata, vd, t, b, n, light, uv);
    }
#endif
    return renderingIntegralGetResult(rdata, vd);
}
#endif

vec3 shade_cc_and_compute_viewdata(out viewdata vd, out ClearcoatInfo cci)
{
    vec3 v, t, b, n, wo;
    precalcLocalSystem(v, t, b, n, wo);
    vec3 reflection = vec3(0.0);
#ifdef HAS_CLEARCOAT
    reflection = clearcoatViewSide(v, t, b, n, wo, cci);
#else
    cci.f_trans_out = 1.0;
#endif
    precalcViewData(wo, vd, texCoord.xy);
    return reflection;
}

vec4 shade_btf(out viewdata vd, out ClearcoatInfo cci)
{
    vec3 v, t, b, n, wo;
    precalcLocalSystem(v, t, b, n, wo);
    vec3 reflection = vec3(0.0);
#ifdef HAS_CLEARCOAT
    reflection = clearcoatViewSide(v, t, b, n, wo, cci);
#else
    cci.f_trans_out = 1.0;
    cci.ior = 1.0;
    cci.cc_wo = v;
    cci.cc_n = vec3(0.0, 0.0, 1.0);
    cci.cc_t = vec3(1.0, 0.0, 0.0);
    cci.cc_b = vec3(0.0, 1.0, 0.0);
    cci.color = vec3(1.0);
#endif
    vec2 uv = texCoord.xy;
    precalcViewData(wo, vd, uv);
    vec3 sum = vec3(0.0);
#ifdef BTF_PREFILTERED
    sum += btf_prefiltered(vd, uv, n, t, b, v);
#endif
#ifdef BTF_LIGHT_LOOPS
    sum += btfLightIntegral(vd, v, t, b, n, uv, cci);
#endif
#ifdef HAS_CLEARCOAT
#ifdef CLEARCOAT_COLOR
    sum *= materialToRSpace(cci.color * cci.color);
#endif
#ifdef PARAM_COATING_INTERNALREFLAMOUNT
    sum *= 1.0 + vd.coating_internal_reflection_amount;
#endif
    sum += reflection;
#endif
#ifdef HAS_ALPHA
    float alpha = clamp(vd.alpha, 0.0, 1.0);
#else
    float alpha = 1.0;
#endif
    return vec4(sum, alpha);
}

vec4 shade_btf()
{
    viewdata vd;
    ClearcoatInfo cci;
    return shade_btf(vd, cci);
}

vec3 shade_debug_checkerboard()
{
    bool u = mod(texCoord.x, 1.0) < 0.5;
    bool v = mod(texCoord.y, 1.0) < 0.5;
    return u == v ? vec3(1.0) : vec3(0.0);
}
