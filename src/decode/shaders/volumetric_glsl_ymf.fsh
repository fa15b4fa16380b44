#line 1 2
// Homogeneous translucent volume under an optional clear coat, lit from the
// multi-flux tables: reflection and transmission per exit class, incident
// class and thickness, in XYZ. The clear coat itself is evaluated by the
// main BTF source that follows.

#ifndef VOLUMETRIC
#error "volumetric_glsl_ymf.fsh must be compiled with VOLUMETRIC defined"
#endif

uniform vec4 ExtinctionCoeffInAdaptiveBasis;
uniform mat3x4 AdaptiveBasisToTargetColorSpace;
uniform float SceneDepthUnitScale;

#ifndef DISABLE_MULTIFLUX
uniform sampler3D MultifluxR;
uniform sampler3D MultifluxT;
uniform sampler2D MultifluxAngleInterp;
uniform vec2 MultifluxThicknessRange;
uniform mat3 MultifluxColorTransform;
#endif

// Read by the renderer's transparency shader.
const float WeightMultifluxR = 1.0;
const float WeightMultifluxT = 1.0;
const float WeightDirectTransmission = 1.0;
const bool UseDepthWeightedTransparency = true;

struct viewdata
{
    vec3 n;
    vec3 t;
    vec3 b;
    vec3 V;
    float distFrontToBack;
    float thickness;
};

#define RenderingIntegralData vec3

void fillViewFrame(vec3 wo, vec3 normal, inout viewdata vd)
{
    vd.n = normal;
#ifdef VIEWER_NORMAL_CORRECTION
    if (dot(wo, vd.n) < 0.0)
        vd.n = normalize(cross(cross(wo, vd.n), wo));
#endif
    // (n.z, 0, -n.x) vanishes for a normal along +-y; (1, 0, 0) stands in,
    // as on the CPU.
    vec3 t = vec3(vd.n.z, 0.0, -vd.n.x);
    if (t.x == 0.0 && t.z == 0.0)
        t.x = 1.0;
    vd.t = normalize(t);
    vd.b = normalize(cross(vd.n, vd.t));
    vd.V = toSystem(vd.t, vd.b, vd.n, wo);
    vd.V.z = max(0.0, vd.V.z);
}

void precalcViewData(vec3 wo, out viewdata vd, vec2 uv)
{
    fillViewFrame(wo, vec3(0.0, 0.0, 1.0), vd);
    float back = unproject_depth(fetch(DepthOfTransparentBackface, gl_FragCoord.xy / vec2(v2i_screen_size)).r);
    float front = unproject_depth(gl_FragCoord.z);
    vd.distFrontToBack = abs(front - back) * SceneDepthUnitScale;
    vd.thickness = max(vd.distFrontToBack * vd.V.z, 0.0);
}

vec3 trilinear(vec3 c000, vec3 c100, vec3 c010, vec3 c110, vec3 c001, vec3 c101, vec3 c011, vec3 c111, vec3 w)
{
    vec3 c00 = mix(c000, c100, w.x);
    vec3 c10 = mix(c010, c110, w.x);
    vec3 c01 = mix(c001, c101, w.x);
    vec3 c11 = mix(c011, c111, w.x);
    return mix(mix(c00, c10, w.y), mix(c01, c11, w.y), w.z);
}

#ifndef DISABLE_MULTIFLUX

// The upper corner of the grazing class and of the last slice lies beyond
// the table with weight 0; clamping the index reads a texel that exists.
vec3 interp3D(sampler3D table, ivec3 p0, vec3 w)
{
    ivec3 last = textureSize(table, 0) - ivec3(1);
    ivec3 lo = clamp(p0, ivec3(0), last);
    ivec3 hi = clamp(p0 + ivec3(1), ivec3(0), last);
    return trilinear(texelFetch(table, ivec3(lo.x, lo.y, lo.z), 0).rgb, texelFetch(table, ivec3(hi.x, lo.y, lo.z), 0).rgb,
                     texelFetch(table, ivec3(lo.x, hi.y, lo.z), 0).rgb, texelFetch(table, ivec3(hi.x, hi.y, lo.z), 0).rgb,
                     texelFetch(table, ivec3(lo.x, lo.y, hi.z), 0).rgb, texelFetch(table, ivec3(hi.x, lo.y, hi.z), 0).rgb,
                     texelFetch(table, ivec3(lo.x, hi.y, hi.z), 0).rgb, texelFetch(table, ivec3(hi.x, hi.y, hi.z), 0).rgb,
                     w);
}

// Texel i holds the class index of the cosine i / (width - 1); the
// coordinate puts that cosine on the texel's centre.
vec4 mfGetAngleLerpData(float mu)
{
    float width = float(textureSize(MultifluxAngleInterp, 0).x);
    float s = texture(MultifluxAngleInterp, vec2((mu * (width - 1.0) + 0.5) / width, 0.5)).r;
    float i = floor(s);
    return vec4(i, s - i, 0.0, 0.0);
}

// Slice z holds the midpoint of the z-th of S intervals evenly spaced in
// log(1 + t) over the range; the fractional slice index of a thickness puts
// each midpoint exactly on its slice.
vec2 mfGetThicknessLerpData(sampler3D table, float thickness)
{
    float S = float(textureSize(table, 0).z);
    float tmin = MultifluxThicknessRange.x;
    float tmax = MultifluxThicknessRange.y;
    float t = clamp(thickness, tmin, tmax);
    float span = log(tmax + 1.0) - log(tmin + 1.0);
    float u = (log(t + 1.0) - log(tmin + 1.0)) / span;
    float midpointOffset = S * log(0.5 * (1.0 + exp(span / S))) / span;
    float T = clamp(u * S - midpointOffset, 0.0, S - 1.0);
    float i = floor(T);
    return vec2(i, T - i);
}

vec3 mfEvaluateFlux(sampler3D table, float cosView, float cosLight, float thickness)
{
    vec4 a = mfGetAngleLerpData(abs(cosView));
    vec4 l = mfGetAngleLerpData(abs(cosLight));
    vec2 d = mfGetThicknessLerpData(table, thickness);
    ivec3 p0 = ivec3(int(a.x), int(l.x), int(d.x));
    vec3 w = clamp(vec3(a.y, l.y, d.y), 0.0, 1.0);
    return max(vec3(0.0), interp3D(table, p0, w));
}

vec3 multMultifluxLight(vec3 mf, vec3 light)
{
    return (mf * MultifluxColorTransform) * (light * m33_light_to_rspace);
}

#else

vec3 mfEvaluateFlux(sampler3D table, float cosView, float cosLight, float thickness)
{
    return vec3(0.0);
}

vec3 multMultifluxLight(vec3 mf, vec3 light)
{
    return mf * light * m33_light_to_rspace;
}

#endif

RenderingIntegralData renderingIntegralInit()
{
    return vec3(0.0);
}

void renderingIntegralAdd(inout RenderingIntegralData data, viewdata vd, vec3 L, float transmission, vec3 E,
                          float solidAngle, vec2 uv)
{
#ifndef DISABLE_MULTIFLUX
    if (vd.V.z < 0.0)
        return;
    if (L.z >= 0.0)
        data += WeightMultifluxR * multMultifluxLight(mfEvaluateFlux(MultifluxR, vd.V.z, L.z, vd.thickness), E);
    else
        data += WeightMultifluxT * multMultifluxLight(mfEvaluateFlux(MultifluxT, vd.V.z, L.z, vd.thickness), E);
#endif
}

void renderingIntegralAddScaled(inout RenderingIntegralData data, float scale, RenderingIntegralData other)
{
    data += scale * other;
}

vec3 renderingIntegralGetResult(RenderingIntegralData data, viewdata vd)
{
    return data;
}

#ifdef USE_PREFILTERED_GAUSS_ENVMAPS
// An uncoated material under prefiltered Gaussian environments gets quad
// lights as diffuse irradiance without view data; the tables need the view
// angle and the thickness, so the volume takes no light from this path.
void renderingIntegralAddDiffuse(inout RenderingIntegralData data, float irradianceFactor, vec3 radiance)
{
}
#endif

vec3 surfelGetModelNormal(Surfel surfel, viewdata vd, vec3 t, vec3 b, vec3 n)
{
    return surfel.normal;
}

#if defined(USE_PREFILTERED_DIFFUSE_ENVMAP) || defined(USE_PREFILTERED_GAUSS_ENVMAPS)
// The volume takes no environment lighting.
vec3 btf_prefiltered(viewdata vd, vec2 uv, vec3 n, vec3 t, vec3 b, vec3 v)
{
    return vec3(0.0);
}
#endif
