#line 1 2
// VudUrira2 car paint: a multi-lobe BRDF tinted by a (θf, θi) colour table,
// a flake BTF of one texture layer per (θi, θf) pair, and a clear coat.
// The decoder defines NUM_LOBES, THETA_FI_SLICE_LUT_SIZE, MODEL_CT or
// MODEL_GGX, and NO_FLAKES, CLEARCOAT_YMF and CLEARCOAT_YMF_NORMAL_ONLY as
// the material needs; the host defines its light counts and environment.

uniform sampler2D BRDFcolors;
uniform float CT_diffuse;
uniform float CT_coeffs[NUM_LOBES];
uniform float CT_F0s[NUM_LOBES];
uniform float CT_spreads[NUM_LOBES];

uniform sampler2DArray BTFflakes;
uniform vec2 flakes_uv_scale;
uniform int num_thetaF;
uniform int num_thetaI;
uniform int max_thetaI;
uniform int thetaFI_sliceLUT[THETA_FI_SLICE_LUT_SIZE];
uniform float btf_lightsigma_sqr;

#ifdef CLEARCOAT_YMF_NORMAL_ONLY
uniform sampler2D ClearcoatNormal;
uniform vec2 cc_uv_scale;
#endif
uniform float IOR;
uniform int cc_no_refraction = 0;
uniform float btf_flake_boost;
uniform float clearcoat_scale;
uniform float flake_scale;
uniform float brdf_scale;
#ifdef USE_CUBE_MAP
uniform samplerCube cubeMap;
#endif

// cos 89.9°: grazing directions reflect nothing.
#define CPA2_GRAZING_COS 0.00174532836589830883577820272085

#ifdef GEOMETRIC_NORMAL_TEST
#define CPA2_FRONT_FACING(w) ((w).z > 0.0)
#else
#define CPA2_FRONT_FACING(w) true
#endif

// Texture-space offsets of the θi slices that share a flake patch; the CPU
// flake evaluation reads the same table.
const float rnd_numbers[90] = float[90](
    0.23372696, 0.8823387, 0.48453254, 0.07937745, 0.6743741, 0.08151772, 0.51032066, 0.7493743,
    0.6765019, 0.5858516, 0.037327323, 0.41885048, 0.7854632, 0.94888973, 0.1448226, 0.9828116,
    0.0047927117, 0.07810995, 0.55755526, 0.76008856, 0.836582, 0.5743566, 0.6763516, 0.9535674,
    0.7144283, 0.78091973, 0.3316377, 0.29216638, 0.28588766, 0.6901585, 0.805456, 0.060219873,
    0.0967902, 0.57444555, 0.7029143, 0.36140764, 0.61031747, 0.4013195, 0.48692313, 0.34395966,
    0.040075924, 0.7565069, 0.25024018, 0.032680724, 0.06975968, 0.24208996, 0.10169695, 0.9291969,
    0.71759665, 0.18857248, 0.24339467, 0.7560654, 0.33798128, 0.59975815, 0.38876382, 0.06533194,
    0.86217505, 0.65697634, 0.62224054, 0.08151211, 0.83343554, 0.26617134, 0.5374211, 0.55899143,
    0.22896224, 0.038415268, 0.97672606, 0.32839915, 0.3867798, 0.44302964, 0.9824471, 0.51482916,
    0.37222824, 0.14197187, 0.7082817, 0.09112955, 0.77038336, 0.9127774, 0.17443164, 0.96083,
    0.33288306, 0.9878704, 0.77675694, 0.5663943, 0.13871233, 0.46961245, 0.19066805, 0.6614294,
    0.7996986, 0.9558978);

// (diffuse + specular, diffuse, specular) of the lobes for directions below
// the coat, cosine-weighted by wi.z. The spreads never fall below what the
// light's angular size blurs anyway.
vec3 BRDF_BRIGHTNESS(vec3 wi, vec3 wo, float lightsize)
{
    float d = cc_no_refraction != 0 ? 0.8 : 0.6;
    float Hz = cos(clamp(lightsize * 0.5, 0.0, M_PI_2 - 0.001));
    float Hz2 = Hz * Hz;
    float min_spread = sqrt(max(0.0, (Hz2 - 1.0) / (Hz2 * log(d))));

    vec3 h = normalize(wi + wo);
    float N_V = wo.z;
    float N_L = wi.z;
    float N_H = h.z;
    float H_V = dot(wo, h);
    if (N_V < CPA2_GRAZING_COS || N_L < CPA2_GRAZING_COS)
        return vec3(0.0);

    float y = CT_diffuse * M_1_PI * N_L;
    float z = 0.0;
#if defined(MODEL_CT)
    float G = min(1.0, min(2.0 * N_H * N_V / H_V, 2.0 * N_H * N_L / H_V));
    float N_H2 = N_H * N_H;
    for (int l = 0; l < NUM_LOBES; ++l) {
        float m = max(min_spread, CT_spreads[l]);
        float m2 = m * m;
        float D = exp((N_H2 - 1.0) / (N_H2 * m2)) / (m2 * N_H2 * N_H2);
        z += CT_coeffs[l] * D * fresnelSchlick(H_V, CT_F0s[l]) * G / (M_PI * N_V);
    }
#elif defined(MODEL_GGX)
    for (int l = 0; l < NUM_LOBES; ++l) {
        float alpha = max(min_spread, CT_spreads[l]);
        float a = alpha * alpha;
        if (a <= 0.0 || CT_F0s[l] <= 0.0)
            continue;
        float gV = 0.5;
        float gL = 0.5;
        if (a > FLT_MIN) {
            gV = N_V / (N_V + sqrt(mix(N_V * N_V, 1.0, a)));
            gL = N_L / (N_L + sqrt(mix(N_L * N_L, 1.0, a)));
        }
        float G = 4.0 * gV * gL;
        float D = ggxTrowbridgeReitzIso(N_H, a);
        z += CT_coeffs[l] * fresnelSchlick(H_V, CT_F0s[l]) * D * G * (0.25 * M_1_PI) / (a * N_V);
    }
#else
#error "VudUrira2 shader needs MODEL_CT or MODEL_GGX"
#endif
    return vec3(y + z, y, z);
}

// Colour table at (θf, θi) of the half vector.
vec3 cpa2Color(vec3 h, vec3 wi)
{
    float thetaF = acos(clamp(h.z, -1.0, 1.0));
    float thetaI = acos(clamp(dot(h, wi), -1.0, 1.0));
    return texture(BRDFcolors, vec2(thetaF / M_PI_2, thetaI / M_PI_2)).rgb;
}

vec3 BRDF(vec3 wo, vec3 wi, float lightsize)
{
    vec3 h = normalize(wi + wo);
    return brdf_scale * BRDF_BRIGHTNESS(wi, wo, lightsize).x * cpa2Color(h, wi);
}

// Diffuse and specular parts weighted by the solid angle omega; .w carries
// the weights the quad-light normalisation sums.
void BRDF_weighted(vec3 wo, vec3 wi, float lightsize, float omega, out vec4 diffuse, out vec4 specular)
{
    vec3 h = normalize(wi + wo);
    vec3 b = BRDF_BRIGHTNESS(wi, wo, lightsize);
    vec3 color = cpa2Color(h, wi);
    diffuse = vec4(color * brdf_scale * b.y, wi.z) * omega;
    specular = vec4(color * brdf_scale * b.z, brdf_scale * b.z) * omega;
}

// One flake layer, 0 where the slice or θf step is not stored.
vec3 cpa2FlakeFetch(vec2 uv, int slice, int thetaF, vec2 duvdx, vec2 duvdy)
{
    if (slice < 0 || slice >= max_thetaI || thetaF < 0)
        return vec3(0.0);
    int layer = thetaFI_sliceLUT[slice] + thetaF;
    if (layer >= thetaFI_sliceLUT[slice + 1])
        return vec3(0.0);
    return textureGrad(BTFflakes, vec3(uv, float(layer)), duvdx, duvdy).rgb;
}

vec3 flake_btf(vec3 wo, vec3 wi, vec2 texCoordXY, float lightsize)
{
#ifdef NO_FLAKES
    return vec3(0.0);
#else
    lightsize *= 0.8;
    float s = exp(-lightsize * lightsize / (2.0 * btf_lightsigma_sqr));

    // Derivatives before the scrambling, whose jumps would break the mip
    // selection.
    vec2 uv = flakes_uv_scale * texCoordXY;
    vec2 duvdx = dFdx(uv);
    vec2 duvdy = dFdy(uv);

    if ((int(floor(uv.y)) & 1) == 0)
        uv.x += 0.5;
    else if (int(abs(uv.x)) % 3 == 0)
        uv.y = 1.0 - uv.y;
    else
        uv.x = 1.0 - uv.x;

    vec3 h = normalize(wi + wo);
    float thetaF = acos(clamp(h.z, -1.0, 1.0));
    float thetaI = acos(clamp(dot(h, wi), -1.0, 1.0));
    float N = float(num_thetaF);
    float fF = N * thetaF / M_PI_2;
    float fI = N * thetaI / M_PI_2;
    int lowF = int(floor(fF));
    int highF = lowF + 1;
    int lowI = int(floor(fI));
    int highI = lowI + 1;
    float wF = fF - float(lowF);
    float wI = fI - float(lowI);

    vec2 uvLow = uv;
    vec2 uvHigh = uv;
    vec2 oLow = vec2(0.0);
    vec2 oHigh = vec2(0.0);
    if (num_thetaI < num_thetaF) {
        // The table repeats, as in the CPU evaluation.
        oLow = vec2(rnd_numbers[(2 * lowI) % 90], rnd_numbers[(2 * lowI + 1) % 90]);
        oHigh = vec2(rnd_numbers[(2 * highI) % 90], rnd_numbers[(2 * highI + 1) % 90]);
        if ((lowI & 1) != 0)
            uvLow = uvLow.yx;
        if ((highI & 1) != 0)
            uvHigh = uvHigh.yx;
        lowI = int(floor(float(lowI) * float(num_thetaI) / N));
        highI = int(floor(float(highI) * float(num_thetaI) / N));
    }
    uvLow += oLow;
    uvHigh += oHigh;

    vec3 vLow = mix(cpa2FlakeFetch(uvLow, lowI, lowF, duvdx, duvdy), cpa2FlakeFetch(uvLow, lowI, highF, duvdx, duvdy),
                    wF);
    vec3 vHigh = mix(cpa2FlakeFetch(uvHigh, highI, lowF, duvdx, duvdy),
                     cpa2FlakeFetch(uvHigh, highI, highF, duvdx, duvdy), wF);
    vec3 v = (1.0 - wI) * vLow + wI * vHigh;

    if (btf_flake_boost != 0.0) {
        vec3 r = flake_scale * v;
        vec3 boosted = mix(r + btf_flake_boost * r, r, lessThan(r, vec3(0.0)));
        return s * boosted;
    }
    return flake_scale * s * v;
#endif
}

// A light direction through the coat: its transmission and the refracted
// direction in the shading frame. ccT, ccB, ccN is the coat frame in world
// space; without a textured coat it is the shading frame itself.
float cpa2LightThroughCoat(vec3 lightWorld, vec3 t, vec3 b, vec3 n, vec3 ccT, vec3 ccB, vec3 ccN, float eta,
                           inout vec3 wi_trans)
{
    vec3 wc = toSystem(ccT, ccB, ccN, lightWorld);
    if (wc.z <= 0.0)
        return 0.0;
    vec3 refracted;
    float R;
    refractionDirAndRefl(wc, 1.0, eta, refracted, R);
    float T_in = 1.0 - R;
    if (cc_no_refraction == 0) {
        T_in *= wc.z / refracted.z;
        wi_trans = toSystem(t, b, n, fromSystem(ccT, ccB, ccN, refracted));
    }
    return T_in;
}

vec4 shade_btf()
{
    vec3 v = normalize(v4_center_of_proj.xyz - v_pos_world * v4_center_of_proj.w);
    Surfel surfel = getSurfel(v);
    vec3 n = surfel.normal;
    vec3 t = safeNormalize(v_tangent_world, vec3(1.0, 0.0, 0.0));
    vec3 b = normalize(cross(n, t));
    t = normalize(cross(b, n)) * surfel.facing;

    vec3 wo = toSystem(t, b, n, v);
    vec3 wo_trans = wo;
    float T_out = 1.0;
    vec3 sum = vec3(0.0);
    float eta = 1.0;
    vec2 uv = texCoord.xy;

    // The coat frame in world space.
    vec3 ccT = t;
    vec3 ccB = b;
    vec3 ccN = n;
#ifdef CLEARCOAT_YMF
    vec2 cc_uv = cc_uv_scale * uv;
    float cc_color_scale = clearcoat_scale;
    eta = IOR;
    vec3 ccNormal = normalize(texture(ClearcoatNormal, cc_uv).xyz);
    if (eta != 1.0) {
        ccN = normalize(fromSystem(t, b, n, ccNormal));
        alignedLocalSys(ccN, t, ccT, ccB);
        vec3 mirror;
        float R_out;
        if (dot(ccN, v) <= 0.0) {
            mirror = -v;
            R_out = 1.0;
        } else {
            mirror = reflect(-v, ccN);
            vec3 refracted;
            refractionDirAndRefl(toSystem(ccT, ccB, ccN, v), 1.0, eta, refracted, R_out);
            if (cc_no_refraction == 0)
                wo_trans = toSystem(t, b, n, fromSystem(ccT, ccB, ccN, refracted));
        }
        T_out = 1.0 - R_out;
#ifdef USE_CUBE_MAP
        sum += cc_color_scale * R_out * texture(cubeMap, parallaxCorrectedReflexionVector(mirror)).rgb;
#endif
    }
#else
    eta = IOR;
    if (eta != 1.0) {
        vec3 refracted;
        float R_out;
        refractionDirAndRefl(wo, 1.0, eta, refracted, R_out);
        if (cc_no_refraction == 0)
            wo_trans = refracted;
        T_out = 1.0 - R_out;
#ifdef USE_CUBE_MAP
        sum += R_out * texture(cubeMap, parallaxCorrectedReflexionVector(reflect(-v, n))).rgb;
#endif
    }
#endif

    if (wo.z <= 0.0)
        return vec4(sum, 1.0);

// One point, spot, surfel or directional light.
#define CPA2_SHADE_LIGHT(light)                                                                                 \
    {                                                                                                          \
        vec3 wi = toSystem(t, b, n, light.direction);                                                          \
        vec3 wi_trans = wi;                                                                                    \
        float T_in = 1.0;                                                                                      \
        if (eta != 1.0 && CPA2_FRONT_FACING(wi))                                                               \
            T_in = cpa2LightThroughCoat(light.direction, t, b, n, ccT, ccB, ccN, eta, wi_trans);               \
        if (T_in > 0.0 && CPA2_FRONT_FACING(wi_trans))                                                         \
            sum += multMaterialLight(T_out * T_in *                                                            \
                                         (BRDF(wo_trans, wi_trans, light.size) +                               \
                                          flake_btf(wo_trans, wi_trans, uv, light.size)),                      \
                                     light.irradiance);                                                        \
    }

#if defined(NUM_POINT_LIGHTS) && NUM_POINT_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_POINT_LIGHTS; ++i) {
        Light light = extractPointLightParams(i, surfel);
        CPA2_SHADE_LIGHT(light)
    }
#endif
#if defined(NUM_SPOT_LIGHTS) && NUM_SPOT_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_SPOT_LIGHTS; ++i) {
        Light light = extractSpotLightParams(i, surfel);
        CPA2_SHADE_LIGHT(light)
    }
#endif
#if defined(NUM_SURFEL_LIGHTS) && NUM_SURFEL_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_SURFEL_LIGHTS; ++i) {
        Light light = extractSurfelLightParams(i, surfel);
        CPA2_SHADE_LIGHT(light)
    }
#endif
#if defined(NUM_QUAD_LIGHTS) && NUM_QUAD_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_QUAD_LIGHTS; ++i) {
        float factor = quadLightIrradianceFactor(i, v_pos_world, n);
        if (factor <= 0.0)
            continue;
        vec3 diffuse = vec3(0.0);
        vec3 specular = vec3(0.0);
        float diffuseWeights = 0.0;
        float specularWeights = 0.0;
        for (int j = 0; j < 4; ++j) {
            vec3 l = normalize(v_quadlight_vertices[4 * i + j] - v_pos_world);
            vec3 lPrev = normalize(v_quadlight_vertices[4 * i + (j + 3) % 4] - v_pos_world);
            vec3 lNext = normalize(v_quadlight_vertices[4 * i + (j + 1) % 4] - v_pos_world);
            float omega = hsSolidAngle(lPrev, l, lNext);
            vec3 wi_trans = toSystem(t, b, n, l);
            float T_in = 1.0;
            if (eta != 1.0)
                T_in = cpa2LightThroughCoat(l, t, b, n, ccT, ccB, ccN, eta, wi_trans);
            vec4 d;
            vec4 s;
            BRDF_weighted(wo_trans, wi_trans, f_quadlight_sizes[i], omega, d, s);
            diffuse += T_in * d.rgb;
            specular += T_in * s.rgb;
            diffuseWeights += d.w;
            specularWeights += s.w;
        }
        if (diffuseWeights > 0.0) {
            float k_d = factor / diffuseWeights;
            float k_s = k_d * specularWeights <= 1.0 ? k_d : 1.0 / specularWeights;
            sum += multMaterialLight(T_out * (k_d * diffuse + k_s * specular), v_quadlight_radiances[i]);
        }
    }
#endif
#if defined(NUM_DIR_LIGHTS) && NUM_DIR_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_DIR_LIGHTS; ++i) {
        Light light = extractDirLightParams(i, surfel);
        CPA2_SHADE_LIGHT(light)
    }
#endif
#undef CPA2_SHADE_LIGHT

#ifdef NUM_SH_LEVELS
    if (brdf_scale > 0.0) {
        vec3 shT;
        vec3 shB;
        alignedLocalSys(n, -v, shT, shB);
        float tv = acos(clamp(wo.z, -1.0, 1.0)) * M_1_PI * 0.5 + 0.5 / float(NUM_SH_THETAS);
        float coeffs[NUM_SH_COEFFS];
        for (int i = 0; i < NUM_SH_COEFFS; ++i)
            coeffs[i] = texture(brdf_SH_coeffs, vec2(tv, (0.5 + float(i)) / float(NUM_SH_COEFFS))).r;
        sum += brdf_scale * evaluateSHLighting(coeffs, env_SH_coeffs, shT, shB, n);
    }
#endif

    return vec4(sum, 1.0);
}
