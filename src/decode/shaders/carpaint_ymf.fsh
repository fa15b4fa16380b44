#line 1 2
// First-generation car paint: Cook-Torrance lobes under a refracting binder,
// tinted by a (θh, θd, φd) colour table, plus a flake BTF assembled from
// measured patches through a synthesis map and interpolated over the
// measured view and light directions. The decoder defines NUM_LOBES and, as
// the material needs, NO_FLAKES and AREA_FORESHORTENING; the host defines
// its light counts and environment.

// Patch lookups pass explicit derivatives, so the atlas keeps its mip levels.
#define MIPMAP_PATCHES

uniform sampler3D BRDFcolors;
uniform sampler2D BTFpatches;
uniform sampler2D BTFsynth;
uniform sampler2D BTFLightIndicesAndWeights;

uniform float IOR;
uniform float CT_diffuse;
uniform float CT_coeffs[NUM_LOBES];
uniform float CT_F0s[NUM_LOBES];
uniform float CT_spreads[NUM_LOBES];

uniform int btf_num_light_dirs;
uniform int btf_num_view_dirs;
uniform ivec2 btf_patch_size;
uniform ivec2 btf_patchtex_size;
uniform ivec2 btf_synth_size;
uniform ivec2 btf_synthtex_size;
uniform float btf_view_parab_dist;
uniform float btf_lightsigma_sqr;
uniform int btf_flake_boost;
#ifdef AREA_FORESHORTENING
uniform float btf_view_polar_dist;
#endif
uniform float clearcoat_scale;
uniform float flake_scale;
uniform float brdf_scale;
#ifdef USE_CUBE_MAP
uniform samplerCube cubeMap;
#endif

// cos 89.9°: grazing directions reflect nothing.
#define CARPAINT_GRAZING_COS 0.00174532836589830883577820272085
// e^(-1/2), where the view-weight bell reaches the next view.
#define CARPAINT_EXP_MINUS_HALF 0.606530659712633

// (diffuse + specular, diffuse, specular) of the lobes for directions inside
// the binder, cosine-weighted by wi.z. The spreads never fall below what the
// light's angular size blurs anyway.
vec3 CT(vec3 wi, vec3 wo, float lightsize)
{
    float Hz = cos(clamp(lightsize * 0.5, 0.0, M_PI_2 - 0.001));
    float Hz2 = Hz * Hz;
    float min_spread = sqrt(max(0.0, (Hz2 - 1.0) / (Hz2 * log(0.6))));

    vec3 h = normalize(wi + wo);
    if (wo.z < CARPAINT_GRAZING_COS || wi.z < CARPAINT_GRAZING_COS)
        return vec3(0.0);
    float N_H = h.z;
    float N_H2 = N_H * N_H;
    float H_V = dot(wo, h);
    float G = min(1.0, min(2.0 * N_H * wo.z / H_V, 2.0 * N_H * wi.z / H_V));
    float y = CT_diffuse * M_1_PI * wi.z;
    float z = 0.0;
    for (int l = 0; l < NUM_LOBES; ++l) {
        float m = max(min_spread, CT_spreads[l]);
        float m2 = m * m;
        float D = exp((N_H2 - 1.0) / (N_H2 * m2)) / (m2 * N_H2 * N_H2);
        float F = CT_F0s[l] + (1.0 - CT_F0s[l]) * pow(1.0 - H_V, 5.0);
        z += CT_coeffs[l] * D * F * G / (M_PI * wo.z);
    }
    return vec3(y + z, y, z);
}

// Colour table over the half angle and the light's polar angles about the
// half vector (directions outside the binder).
vec3 colorisotropic(vec3 wi, vec3 wo)
{
    vec3 h = normalize(wi + wo);
    vec3 u;
    vec3 w;
    alignedLocalSys(h, vec3(0.0, 0.0, -1.0), u, w);
    vec3 d = toSystem(u, w, h, wi);
    float thetaH = acos(clamp(h.z, -1.0, 1.0));
    vec2 polar = polar_from_cartesian(d);
    if (polar.y < 0.0)
        polar.y += 2.0 * M_PI;
    return texture(BRDFcolors, vec3(thetaH / M_PI_2, polar.x / M_PI_2, polar.y / (2.0 * M_PI))).rgb;
}

vec3 BRDF(vec3 wo, vec3 wi, vec3 wo_trans, float lightsize)
{
    vec3 wi_trans;
    float R_in;
    refractionDirAndRefl(wi, 1.0, IOR, wi_trans, R_in);
    float T_in = 1.0 - R_in;
    float value = clamp(brdf_scale * CT(wi_trans, wo_trans, lightsize).x * T_in * wi.z / wi_trans.z, 0.0, 1000.0);
    return value * colorisotropic(wi, wo);
}

// Diffuse and specular parts weighted by the solid angle omega; .w carries
// the weights the quad-light normalisation sums.
void BRDF_weighted(vec3 wo, vec3 wi, vec3 wo_trans, float lightsize, float omega, out vec4 diffuse,
                   out vec4 specular)
{
    diffuse = vec4(0.0);
    specular = vec4(0.0);
    vec3 wi_trans;
    float R_in;
    refractionDirAndRefl(wi, 1.0, IOR, wi_trans, R_in);
    if (wi.z < CARPAINT_GRAZING_COS || wi_trans.z < CARPAINT_GRAZING_COS || wo_trans.z < CARPAINT_GRAZING_COS)
        return;
    float T_in = 1.0 - R_in;
    vec3 lobes = CT(wi_trans, wo_trans, lightsize);
    float d = brdf_scale * lobes.y;
    float s = brdf_scale * lobes.z;
    vec3 color = colorisotropic(wi, wo) * T_in * wi.z / wi_trans.z;
    diffuse = vec4(color * d, wi_trans.z) * omega;
    specular = vec4(color * s, s) * omega;
}

// Position in the patch atlas for a view and a light index at texc.
vec2 CalcPatchLookup(int iView, int iLight, vec2 texc)
{
#ifdef AREA_FORESHORTENING
    float c = cos(float(iView) * btf_view_polar_dist);
#else
    float c = 1.0;
#endif
    vec2 synth = vec2(btf_synth_size);
    vec2 s = texc * synth;
    vec2 cell = floor(s);
    vec2 p = s - cell;

    int rows = int(c * synth.y);
    int x = int(mod(cell.x, synth.x));
    int y = int(mod(cell.y, synth.y));
    int k = min(y * btf_synth_size.x + x, btf_synth_size.x * rows - 1);

    if (k % 3 == 0)
        p = p.yx;
    if (k % 2 == 0)
        p.x = 1.0 - p.x;
    if (k % 4 == 0)
        p.y = 1.0 - p.y;

    vec2 synthtex = vec2(btf_synthtex_size);
    int j = iView * btf_num_light_dirs + iLight;
    int r = j / btf_synthtex_size.x;
    int q = j - r * btf_synthtex_size.x;
    vec2 at = vec2((float(q) + 0.5) / synthtex.x,
                   (float(k + r * btf_synth_size.x * btf_synth_size.y) + 0.5) / synthtex.y);
    vec2 patchCell = floor(texture(BTFsynth, at).xy * 255.0 + 0.5);
    vec2 patchScale = vec2(btf_patch_size) / vec2(btf_patchtex_size);
    return patchCell * patchScale + clamp(p, 0.005, 0.995) * patchScale;
}

vec3 carpaintPatch(vec2 position, vec2 dx, vec2 dy)
{
#ifdef MIPMAP_PATCHES
    return textureGrad(BTFpatches, position, dx, dy).rgb;
#else
    return texture(BTFpatches, position).rgb;
#endif
}

vec3 flake_btf(vec3 wo, vec3 wi, vec2 wo_polar, int i1, float f1, int i2, float f2, vec2 texc, float lightsize,
               vec2 dx, vec2 dy)
{
#ifdef NO_FLAKES
    return vec3(0.0);
#else
    if (wi.z <= 0.0)
        return vec3(0.0);
    lightsize *= 0.8;
    float s = exp(-lightsize * lightsize / (2.0 * btf_lightsigma_sqr));

    // The light table is measured with the view along azimuth 0.
    vec2 m = PMap(rotate(wi, vec3(0.0, 0.0, 1.0), -wo_polar.y));
    vec3 index2 = texture(BTFLightIndicesAndWeights, vec2(m.x, m.y * 0.5)).xyz;
    vec3 weight2 = texture(BTFLightIndicesAndWeights, vec2(m.x, m.y * 0.5 + 0.5)).xyz;
    vec3 index1 = index2;
    vec3 weight1 = weight2;
    if (i1 == 0) {
        // The straight-down view sees every azimuth alike: its light table is
        // read along the radius.
        float radial = 0.5 + length(m - vec2(0.5));
        index1 = texture(BTFLightIndicesAndWeights, vec2(radial, 0.25)).xyz;
        weight1 = texture(BTFLightIndicesAndWeights, vec2(radial, 0.75)).xyz;
    }

    vec3 result = vec3(0.0);
    for (int l = 0; l < 3; ++l) {
        result += f1 * weight1[l] * carpaintPatch(CalcPatchLookup(i1, int(index1[l] + 0.5), texc), dx, dy);
        result += f2 * weight2[l] * carpaintPatch(CalcPatchLookup(i2, int(index2[l] + 0.5), texc), dx, dy);
    }
    if (btf_flake_boost != 0)
        result = mix(result + 5.0 * result * result, result, lessThan(result, vec3(0.0)));
    return flake_scale * s * result;
#endif
}

// Bell-shaped blend weight of a linear view factor x in [0, 1].
float carpaintViewWeight(float x)
{
    float y = (exp(-0.5 * x * x) - CARPAINT_EXP_MINUS_HALF) / (1.0 - CARPAINT_EXP_MINUS_HALF);
    return 1.0 - y * y * y * y;
}

vec4 shade_btf()
{
    vec3 v = normalize(v4_center_of_proj.xyz - v_pos_world * v4_center_of_proj.w);
    Surfel surfel = getSurfel(v);
    vec3 n = surfel.normal;
    vec3 t = safeNormalize(v_tangent_world, vec3(1.0, 0.0, 0.0));
    vec3 b = normalize(cross(n, t));
    t = normalize(cross(b, n)) * surfel.facing;
    vec3 r = reflect(-v, n);
    vec3 wo = toSystem(t, b, n, v);

    vec3 wo_trans;
    float R_out;
    refractionDirAndRefl(wo, 1.0, IOR, wo_trans, R_out);
    float T_out = 1.0 - R_out;
#ifdef USE_CUBE_MAP
    vec3 sum = clearcoat_scale * R_out * texture(cubeMap, parallaxCorrectedReflexionVector(r)).rgb;
#else
    vec3 sum = vec3(0.0);
#endif
    if (wo.z <= 0.0)
        return vec4(sum, 1.0);

    vec2 wo_polar = polar_from_cartesian(wo);
    float f = length(PMap(wo) - vec2(0.5)) / btf_view_parab_dist;
    int i1 = int(floor(f));
    int i2 = i1 + 1;
    float f1 = 1.0 - fract(f);
    float f2 = fract(f);
    if (i1 >= btf_num_view_dirs) {
        i1 = btf_num_view_dirs - 1;
        i2 = i1;
        f1 = 0.0;
        f2 = 0.0;
    } else if (i2 >= btf_num_view_dirs) {
        i2 = i1;
        f2 = 0.0;
    }
    f1 = carpaintViewWeight(f1);
    f2 = carpaintViewWeight(f2);

    vec2 uv = texCoord.xy;
    vec2 patchUV = uv * vec2(btf_synth_size) * vec2(btf_patch_size) / vec2(btf_patchtex_size);
    vec2 dx = dFdx(patchUV);
    vec2 dy = dFdy(patchUV);

// One point, spot, surfel or directional light; the flakes are not seen
// through the binder's transmission.
#define CARPAINT_SHADE_LIGHT(light)                                                                             \
    {                                                                                                          \
        vec3 wi = toSystem(t, b, n, light.direction);                                                          \
        if (wi.z > 0.001)                                                                                      \
            sum += multMaterialLight(T_out * BRDF(wo, wi, wo_trans, light.size) +                              \
                                         flake_btf(wo, wi, wo_polar, i1, f1, i2, f2, uv, light.size, dx, dy), \
                                     light.irradiance);                                                        \
    }

#if defined(NUM_POINT_LIGHTS) && NUM_POINT_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_POINT_LIGHTS; ++i) {
        Light light = extractPointLightParams(i, surfel);
        CARPAINT_SHADE_LIGHT(light)
    }
#endif
#if defined(NUM_SPOT_LIGHTS) && NUM_SPOT_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_SPOT_LIGHTS; ++i) {
        Light light = extractSpotLightParams(i, surfel);
        CARPAINT_SHADE_LIGHT(light)
    }
#endif
#if defined(NUM_SURFEL_LIGHTS) && NUM_SURFEL_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_SURFEL_LIGHTS; ++i) {
        Light light = extractSurfelLightParams(i, surfel);
        CARPAINT_SHADE_LIGHT(light)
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
        vec3 centre = vec3(0.0);
        for (int j = 0; j < 4; ++j) {
            vec3 corner = v_quadlight_vertices[4 * i + j];
            centre += 0.25 * corner;
            vec3 l = normalize(corner - v_pos_world);
            vec3 lPrev = normalize(v_quadlight_vertices[4 * i + (j + 3) % 4] - v_pos_world);
            vec3 lNext = normalize(v_quadlight_vertices[4 * i + (j + 1) % 4] - v_pos_world);
            float omega = hsSolidAngle(lPrev, l, lNext);
            vec4 d;
            vec4 s;
            BRDF_weighted(wo, toSystem(t, b, n, l), wo_trans, f_quadlight_sizes[i], omega, d, s);
            diffuse += d.rgb;
            specular += s.rgb;
            diffuseWeights += d.w;
            specularWeights += s.w;
        }
        if (diffuseWeights > 0.0) {
            float k_d = factor / diffuseWeights;
            float k_s = k_d * specularWeights <= 1.0 ? k_d : 1.0 / specularWeights;
            vec3 wi = toSystem(t, b, n, normalize(centre - v_pos_world));
            vec3 flakes = flake_btf(wo, wi, wo_polar, i1, f1, i2, f2, uv, f_quadlight_sizes[i], dx, dy);
            sum += multMaterialLight(T_out * (k_d * diffuse + k_s * specular) + flakes, v_quadlight_radiances[i]);
        }
    }
#endif
#if defined(NUM_DIR_LIGHTS) && NUM_DIR_LIGHTS > 0
#pragma optionNV(unroll none)
    for (int i = 0; i < NUM_DIR_LIGHTS; ++i) {
        Light light = extractDirLightParams(i, surfel);
        CARPAINT_SHADE_LIGHT(light)
    }
#endif
#undef CARPAINT_SHADE_LIGHT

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
