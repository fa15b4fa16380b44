/*
 * Wraps the GLSL text of a texture decoder into complete shaders, so that tests can compile, link
 * and draw it. RendererSwitches turns a renderer configuration into macros, and hostFragmentSource
 * joins these with the host library, the decoder text and a main function. The result goes either
 * in batches to the compile check, or through OpenGL to be linked or drawn as a flat patch whose
 * float pixels are read back. Linking and drawing need a current OpenGL context with its functions
 * loaded. pairwiseCover is independent of this and picks a small set of option combinations.
 */
#include "decode/testing/ShaderHost.h"

#include "mview/GLSLShader.h"
#include "mview/GLSLShaderProgram.h"
#include "utils/testing/GlslCompile.h"

#include <GL/glew.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace KELMIRO::decode::shader_testing {

namespace {

// Declares what the decoder text may call or read, and therefore precedes it. Light arrays and
// their extract functions exist only where the matching count macro is positive, so the macros
// must come earlier still. The version line is left to the assembling functions, as it has to open
// the source. Point-like lights are reduced to direction, irradiance and solid angle: intensity 8
// at distance 2 gives irradiance 8 / 4 = 2. The colour conversions return their input and the
// global shadow is 1, so neither alters a rendered value.
const char* const hostLibrary = R"glsl(
#define M_PI 3.14159265358979323846
#define M_PI_2 1.57079632679489661923
#define M_1_PI 0.318309886183790671538
#define M_SQRT2 1.41421356237309504880
#define FLT_MIN 1.175494351e-38
#define FLT_EPSILON 1.192092896e-07
#define ROSS_EPSILON (1e-5 * FLT_EPSILON)
#define LOD_0_SIGMA (0.125 * M_PI / 180.0)
#define GAUSSIAN2_INTEGRAL_GUESS_MIN_COS_THETA 0.001
#define WARD_FRESNEL_INTEGRAL_GUESS_MIN_COS_THETA 0.25881904510252076234889883762405
#define GGX_OFFSET_ALPHA_MIN 0.15
#define GGX_OFFSET_ALPHA_MAX 0.6
#define GGX_OFFSET_MID_LINEARITY_CORRECTION (0.158 / (0.18444739282131195 - 0.53253060579299927))

in vec3 texCoord;
in vec3 v_pos_world;
in vec3 v_tangent_world;
// w = 1: camera position; w = 0: direction towards the camera.
uniform vec4 v4_center_of_proj = vec4(0.0, 0.0, 1.0, 0.0);
#ifdef HAS_AMBIENT
uniform vec3 v_ambient_radiance = vec3(0.0);
#endif
#if defined(NUM_QUAD_LIGHTS) && NUM_QUAD_LIGHTS > 0
uniform vec3 v_quadlight_vertices[4 * NUM_QUAD_LIGHTS];
uniform vec3 v_quadlight_radiances[NUM_QUAD_LIGHTS];
uniform float f_quadlight_sizes[NUM_QUAD_LIGHTS];
#endif

uniform samplerCube env_gauss;
uniform samplerCube env_ggx_offset_min;
uniform samplerCube env_ggx_offset_max;
uniform mat3 m33_light_to_rspace = mat3(1.0);
uniform ivec2 v2i_screen_size = ivec2(1, 1);
uniform sampler2D DepthOfTransparentBackface;

struct Surfel
{
    vec3 position;
    vec3 normal;
    float facing;
};

struct Light
{
    vec3 direction;
    vec3 irradiance;
    float size;
};

float sqr(float x) { return x * x; }
vec2 sqr(vec2 x) { return x * x; }
vec3 sqr(vec3 x) { return x * x; }
float max3(vec3 v) { return max(v.x, max(v.y, v.z)); }

vec3 toSystem(vec3 t, vec3 b, vec3 n, vec3 a) { return vec3(dot(t, a), dot(b, a), dot(n, a)); }
vec3 fromSystem(vec3 t, vec3 b, vec3 n, vec3 a) { return a.x * t + a.y * b + a.z * n; }

vec3 safeNormalize(vec3 v, vec3 fallback)
{
    float l = length(v);
    return l > 0.0 ? v / l : fallback;
}

void alignedLocalSys(vec3 n, vec3 hint, out vec3 x, out vec3 y)
{
    if (abs(dot(hint, n)) > 0.99999)
        x = abs(n.x) < 0.9 ? normalize(vec3(0.0, -n.z, n.y)) : normalize(vec3(n.z, 0.0, -n.x));
    else
        x = normalize(hint - dot(hint, n) * n);
    y = cross(n, x);
}

// Both cosines and both indices.
float fresnel(float cosI, float cosT, float n1, float n2)
{
    float rs = (n1 * cosI - n2 * cosT) / (n1 * cosI + n2 * cosT);
    float rp = (n1 * cosT - n2 * cosI) / (n1 * cosT + n2 * cosI);
    return clamp(0.5 * (rs * rs + rp * rp), 0.0, 1.0);
}

void refractionDirAndRefl(vec3 w, float eta1, float eta2, out vec3 w_t, out float R)
{
    w_t = -refract(-w, vec3(0.0, 0.0, 1.0), eta1 / eta2);
    R = w_t == vec3(0.0) ? 1.0 : fresnel(w.z, w_t.z, eta1, eta2);
}

float fresnelSchlick(float c, float F0) { return clamp(F0 + (1.0 - F0) * pow(1.0 - c, 5.0), 0.0, 1.0); }

float ggxTrowbridgeReitzIso(float cosThetaH, float a2)
{
    float c2 = cosThetaH * cosThetaH;
    return c2 < 1.0 - FLT_EPSILON ? sqr(a2 / mix(1.0, a2, c2)) : 1.0;
}

float ggxRossGIso(float cosV, float cosL, float a2)
{
    float cv = max(abs(cosV), ROSS_EPSILON);
    float cl = max(abs(cosL), ROSS_EPSILON);
    float tv2 = (1.0 - cv * cv) / (cv * cv);
    float tl2 = (1.0 - cl * cl) / (cl * cl);
    return 2.0 / (sqrt(1.0 + a2 * tv2) + sqrt(1.0 + a2 * tl2));
}

float gaussIntegral(float sigma)
{
    if (sigma <= 0.02)
        return 2.0 * M_PI * sigma * sigma;
    float p = (((0.099737905375732 * sigma + 0.007946787210079) * sigma + 0.158426269593893) * sigma +
               0.000009700369243) * sigma + 0.159154921978428;
    return max(0.0, 2.0 * M_PI - 1.0 / p);
}

vec2 PMap(vec3 d) { return 0.5 * d.xy / (1.0 + d.z) + vec2(0.5); }
vec2 polar_from_cartesian(vec3 d) { return vec2(acos(clamp(d.z, -1.0, 1.0)), atan(d.y, d.x)); }
vec3 rotate(vec3 v, vec3 axis, float angle)
{
    float c = cos(angle);
    float s = sin(angle);
    return v * c + cross(axis, v) * s + axis * dot(axis, v) * (1.0 - c);
}

vec3 multMaterialLight(vec3 material, vec3 light) { return material * light; }
vec3 materialToRSpace(vec3 c) { return c; }
vec3 lightToRSpace(vec3 c) { return c; }

// The patch lies in the xy plane, its normal facing the viewer.
Surfel getSurfel(vec3 v)
{
    Surfel s;
    s.position = v_pos_world;
    s.facing = v.z >= 0.0 ? 1.0 : -1.0;
    s.normal = vec3(0.0, 0.0, s.facing);
    return s;
}

float getGlobalShadow(vec3 position, vec3 normal) { return 1.0; }
vec3 parallaxCorrectedReflexionVector(vec3 d) { return d; }

// Point-like lights: intensity over squared distance, solid angle of a
// disc of the light's radius.
Light pointLikeLight(vec3 position, vec3 intensity, float radius, Surfel s)
{
    Light light;
    vec3 d = position - s.position;
    float d2 = max(dot(d, d), FLT_MIN);
    light.direction = d * inversesqrt(d2);
    light.irradiance = intensity / d2;
    light.size = max(M_PI * radius * radius / d2, 1e-6);
    return light;
}

#if defined(NUM_POINT_LIGHTS) && NUM_POINT_LIGHTS > 0
uniform vec3 pointLightPositions[NUM_POINT_LIGHTS];
uniform vec3 pointLightIntensities[NUM_POINT_LIGHTS];
uniform float pointLightRadii[NUM_POINT_LIGHTS];
Light extractPointLightParams(int i, Surfel s)
{
    return pointLikeLight(pointLightPositions[i], pointLightIntensities[i], pointLightRadii[i], s);
}
#endif
#if defined(NUM_SPOT_LIGHTS) && NUM_SPOT_LIGHTS > 0
uniform vec3 spotLightPositions[NUM_SPOT_LIGHTS];
uniform vec3 spotLightAxes[NUM_SPOT_LIGHTS];
uniform float spotLightCosCutoffs[NUM_SPOT_LIGHTS];
uniform vec3 spotLightIntensities[NUM_SPOT_LIGHTS];
Light extractSpotLightParams(int i, Surfel s)
{
    Light light = pointLikeLight(spotLightPositions[i], spotLightIntensities[i], 0.0, s);
    if (dot(-light.direction, spotLightAxes[i]) < spotLightCosCutoffs[i])
        light.irradiance = vec3(0.0);
    return light;
}
#endif
#if defined(NUM_SURFEL_LIGHTS) && NUM_SURFEL_LIGHTS > 0
uniform vec3 surfelLightPositions[NUM_SURFEL_LIGHTS];
uniform vec3 surfelLightNormals[NUM_SURFEL_LIGHTS];
uniform vec3 surfelLightRadiances[NUM_SURFEL_LIGHTS];
uniform float surfelLightAreas[NUM_SURFEL_LIGHTS];
Light extractSurfelLightParams(int i, Surfel s)
{
    Light light;
    vec3 d = surfelLightPositions[i] - s.position;
    float d2 = max(dot(d, d), FLT_MIN);
    light.direction = d * inversesqrt(d2);
    light.size = max(surfelLightAreas[i] * max(0.0, dot(-light.direction, surfelLightNormals[i])) / d2, 1e-6);
    light.irradiance = surfelLightRadiances[i] * light.size;
    return light;
}
#endif
#if defined(NUM_DIR_LIGHTS) && NUM_DIR_LIGHTS > 0
uniform vec3 dirLightDirections[NUM_DIR_LIGHTS];
uniform vec3 dirLightIrradiances[NUM_DIR_LIGHTS];
uniform float dirLightSizes[NUM_DIR_LIGHTS];
Light extractDirLightParams(int i, Surfel s)
{
    Light light;
    light.direction = normalize(dirLightDirections[i]);
    light.irradiance = dirLightIrradiances[i];
    light.size = dirLightSizes[i];
    return light;
}
#endif

// The interior angle of the spherical polygon at `current`, less a right
// angle: summed over a quad's corners, its solid angle.
float hsSolidAngle(vec3 previous, vec3 current, vec3 next)
{
    vec3 a = safeNormalize(cross(current, previous), vec3(0.0));
    vec3 b = safeNormalize(cross(current, next), vec3(0.0));
    return acos(clamp(dot(a, b), -1.0, 1.0)) - M_PI_2;
}

#if defined(NUM_QUAD_LIGHTS) && NUM_QUAD_LIGHTS > 0
// Projected solid angle of quad i seen from `position` about `normal`.
float quadLightIrradianceFactor(int i, vec3 position, vec3 normal)
{
    float sum = 0.0;
    for (int j = 0; j < 4; ++j) {
        vec3 a = normalize(v_quadlight_vertices[4 * i + j] - position);
        vec3 b = normalize(v_quadlight_vertices[4 * i + (j + 1) % 4] - position);
        vec3 c = cross(a, b);
        float l = length(c);
        if (l > 0.0)
            sum += acos(clamp(dot(a, b), -1.0, 1.0)) * dot(c / l, normal);
    }
    return max(0.0, 0.5 * abs(sum));
}
#endif

#if defined(NUM_SH_COEFFS) && NUM_SH_COEFFS > 0
uniform vec3 env_SH_coeffs[NUM_SH_COEFFS];
// Environment radiance projected on the brdf's coefficients, the frame
// only choosing the environment's rotation (none here).
vec3 evaluateSHLighting(float brdf[NUM_SH_COEFFS], vec3 env[NUM_SH_COEFFS], vec3 t, vec3 b, vec3 n)
{
    vec3 sum = vec3(0.0);
    for (int i = 0; i < NUM_SH_COEFFS; ++i)
        sum += brdf[i] * env[i];
    return sum;
}
#endif

float unproject_depth(float depth) { return depth; }
vec4 fetch(sampler2D s, vec2 uv) { return texture(s, uv); }
)glsl";

// Calls shade_btf, which the decoder text has to define, so this part goes last. gl_FragColor is
// one reason for the compatibility profile.
const char* const hostMain = R"glsl(
void main()
{
    gl_FragColor = shade_btf();
}
)glsl";

// The patch corners arrive as clip coordinates from -1 to 1. Corner (-1, 1) gets texture
// coordinate (0, 1) and, at the default patch size, world position (-0.5, 0.5, 0). gl_Vertex takes
// the positions of the immediate-mode calls in renderPatch and needs the compatibility profile.
const char* const hostVertex = R"glsl(#version 450 compatibility
uniform vec2 patchSize = vec2(1.0, 1.0);
out vec3 texCoord;
out vec3 v_pos_world;
out vec3 v_tangent_world;
void main()
{
    vec2 p = gl_Vertex.xy;
    texCoord = vec3(0.5 * p + vec2(0.5), 0.0);
    v_pos_world = vec3(0.5 * p * patchSize, 0.0);
    v_tangent_world = vec3(1.0, 0.0, 0.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)glsl";

// A count of zero or less leaves the macro undefined instead of defining it as 0, so a plain
// #ifdef also sees the feature as absent.
void appendCount(std::string& out, const char* name, int count)
{
    if (count > 0)
        out += "#define " + std::string(name) + " " + std::to_string(count) + "\n";
}

// The macro gets no value, so shader code has to test it with #ifdef or defined(); a bare #if on
// it would not compile.
void appendFlag(std::string& out, const char* name, bool set)
{
    if (set)
        out += "#define " + std::string(name) + "\n";
}

} // namespace

std::string RendererSwitches::defines() const
{
    // A switch added here belongs in name() as well, or two variants with different sources would
    // share one name.
    std::string out;
    appendCount(out, "NUM_POINT_LIGHTS", pointLights);
    appendCount(out, "NUM_SPOT_LIGHTS", spotLights);
    appendCount(out, "NUM_SURFEL_LIGHTS", surfelLights);
    appendCount(out, "NUM_QUAD_LIGHTS", quadLights);
    appendCount(out, "NUM_DIR_LIGHTS", dirLights);
    appendFlag(out, "USE_CUBE_MAP", cubeMap);
    appendFlag(out, "USE_PREFILTERED_DIFFUSE_ENVMAP", prefilteredDiffuse);
    appendFlag(out, "USE_PREFILTERED_GAUSS_ENVMAPS", prefilteredGauss);
    appendFlag(out, "USE_PREFILTERED_GAUSS_ENVMAPS_FOR_ROUGH_CC", prefilteredRoughCoat);
    appendFlag(out, "GEOMETRIC_NORMAL_TEST", geometricNormalTest);
    appendFlag(out, "VIEWER_NORMAL_CORRECTION", viewerNormalCorrection);
    appendFlag(out, "PBL_FULL_ENV_ENERGY_CONSERVATION", fullEnvEnergyConservation);
    appendFlag(out, "PBL_SPECULAR_ANTIALIASING", specularAntialiasing);
    appendFlag(out, "HAS_AMBIENT", ambient);
    // This number is a mode rather than a count, but the same rule suits it: 0 leaves the macro
    // out, while 1 or 2 selects an approximation.
    appendCount(out, "FORCE_USING_GAUSSIAN2_APPROX", gaussian2Approx);
    return out;
}

std::string RendererSwitches::name() const
{
    // The five digits are point, spot, surfel, quad and directional lights in that order, so the
    // second entry of rendererVariants() starts with "lights 21112". They run together without a
    // separator, so counts of 10 or more would make the name ambiguous. glslangFailures uses the
    // name to tell results apart.
    std::string out = "lights " + std::to_string(pointLights) + std::to_string(spotLights) +
                      std::to_string(surfelLights) + std::to_string(quadLights) + std::to_string(dirLights);
    if (cubeMap)
        out += " cube";
    if (prefilteredDiffuse)
        out += " prefiltered-diffuse";
    if (prefilteredGauss)
        out += " prefiltered-gauss";
    if (prefilteredRoughCoat)
        out += " prefiltered-rough-coat";
    if (geometricNormalTest)
        out += " normal-test";
    if (viewerNormalCorrection)
        out += " viewer-correction";
    if (fullEnvEnergyConservation)
        out += " energy-conservation";
    if (specularAntialiasing)
        out += " antialiasing";
    if (ambient)
        out += " ambient";
    if (gaussian2Approx > 0)
        out += " gaussian2-approx-" + std::to_string(gaussian2Approx);
    return out;
}

// The list is a hand-picked sample, not the product of the switches, because each entry multiplies
// the number of sources compiled for every decoder text.
std::vector<RendererSwitches> rendererVariants()
{
    std::vector<RendererSwitches> variants;
    variants.emplace_back();

    // Every light kind, with the renderer's shading switches.
    RendererSwitches all;
    // Two point and two directional lights give arrays with more than one element, so indexing
    // beyond the first light is compiled too.
    all.pointLights = 2;
    all.spotLights = 1;
    all.surfelLights = 1;
    all.quadLights = 1;
    all.dirLights = 2;
    all.geometricNormalTest = true;
    all.viewerNormalCorrection = true;
    all.fullEnvEnergyConservation = true;
    all.specularAntialiasing = true;
    variants.push_back(all);

    // Takes the cube map without any prefiltered map; the last variant combines it with them.
    RendererSwitches cube;
    cube.pointLights = 1;
    cube.quadLights = 1;
    cube.dirLights = 1;
    cube.cubeMap = true;
    variants.push_back(cube);

    RendererSwitches diffuse;
    diffuse.dirLights = 1;
    diffuse.quadLights = 1;
    diffuse.prefilteredDiffuse = true;
    // Ambient light is switched on here and carried into the two variants copied from this one.
    diffuse.ambient = true;
    variants.push_back(diffuse);

    RendererSwitches gauss = diffuse;
    // Switched off again so that the Gauss maps are compiled without the prefiltered diffuse map;
    // the next variant has both.
    gauss.prefilteredDiffuse = false;
    gauss.prefilteredGauss = true;
    variants.push_back(gauss);

    RendererSwitches both = gauss;
    both.prefilteredDiffuse = true;
    // The rough-coat switch appears in this variant alone, together with the Gauss maps inherited
    // from the copy.
    both.prefilteredRoughCoat = true;
    both.cubeMap = true;
    variants.push_back(both);
    return variants;
}

std::vector<RendererSwitches> gaussian2ApproximationVariants()
{
    std::vector<RendererSwitches> variants;
    // Mode 0 is left out because it defines no macro. Apart from the mode, the two variants are
    // the same.
    for (int mode : {1, 2}) {
        RendererSwitches approx;
        approx.pointLights = 1;
        approx.quadLights = 1;
        approx.dirLights = 1;
        approx.fullEnvEnergyConservation = true;
        approx.gaussian2Approx = mode;
        variants.push_back(approx);
    }
    return variants;
}

std::string hostFragmentSource(const std::string& decoderText, const RendererSwitches& switches)
{
    return "#version 450 compatibility\n" + switches.defines() + hostLibrary + "#line 1 1\n" + decoderText +
           "\n#line 1 3\n" + hostMain;
}

std::string hostShadowSource(const std::string& decoderText)
{
    // A shadow shader brings its own main, so none is appended. No switches are written either,
    // which leaves the light arrays and their functions out of the library.
    return std::string("#version 450 compatibility\n") + hostLibrary + "#line 1 1\n" + decoderText;
}

std::string hostVertexSource()
{
    return hostVertex;
}

std::map<std::string, std::string> glslangFailures(
    const std::vector<std::pair<std::string, std::string>>& decoderTexts,
    const std::vector<RendererSwitches>& variants)
{
    // A few hundred sources at a time: the assembled texts of a large
    // permutation list would take gigabytes at once.
    constexpr std::size_t sourcesPerStep = 1024;
    // With 6 variants a step takes 1024 / 6 = 170 texts, or 1020 sources. The inner maximum avoids
    // dividing by zero when there are no variants; the outer one keeps the step at 1 or more for
    // over 1024 variants, without which the loop would never advance.
    const std::size_t textsPerStep = std::max<std::size_t>(1, sourcesPerStep / std::max<std::size_t>(1, variants.size()));
    std::map<std::string, std::string> failures;
    for (std::size_t first = 0; first < decoderTexts.size(); first += textsPerStep) {
        std::vector<std::pair<std::string, std::string>> sources;
        // The bound shortens the last step when the texts do not fill it.
        for (std::size_t i = first; i < std::min(decoderTexts.size(), first + textsPerStep); ++i)
            for (const RendererSwitches& variant : variants)
                sources.emplace_back(decoderTexts[i].first + " [" + variant.name() + "]",
                                     hostFragmentSource(decoderTexts[i].second, variant));
        // merge keeps the entry already present when a key occurs twice, so decoder texts need
        // distinct names for a failure not to be lost.
        failures.merge(utils::testing::compileFragmentShaders(sources));
    }
    return failures;
}

std::optional<std::string> linkFailure(const std::string& fragmentSource)
{
    // The program is given pointers to both shaders, so they are declared first and thereby
    // destroyed after it.
    mview::GLSLShader vertex(GL_VERTEX_SHADER);
    mview::GLSLShader fragment(GL_FRAGMENT_SHADER);
    vertex.source = hostVertexSource();
    fragment.source = fragmentSource;
    mview::GLSLShaderProgram program;
    program.setVertexShader(&vertex);
    program.setFragmentShader(&fragment);
    // Failure is recognised by an exception, whose message becomes the result; the log text is not
    // looked at. An empty result means that linking threw nothing derived from std::exception.
    try {
        std::string log;
        program.link(log);
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// Chooses value combinations so that any two values of different dimensions occur together in some
// case, using a greedy search. Sizes {2, 2, 2} have 12 pairs and are covered by the four cases
// 000, 011, 101 and 110 instead of all eight. The result is small but not guaranteed minimal. With
// fewer than two dimensions there are no pairs and the list is empty, so a single option has to be
// enumerated by the caller. Each size should be at least 1.
std::vector<std::vector<int>> pairwiseCover(const std::vector<int>& sizes)
{
    // Uncovered pairs ((dimension a, value), (dimension b, value)), a < b.
    std::set<std::pair<std::pair<int, int>, std::pair<int, int>>> open;
    const int n = static_cast<int>(sizes.size());
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
            for (int x = 0; x < sizes[a]; ++x)
                for (int y = 0; y < sizes[b]; ++y)
                    open.insert({{a, x}, {b, y}});
    std::vector<std::vector<int>> cases;
    // The loop ends because each case closes at least the pair it started from. The set is
    // ordered, so the same sizes give the same cases on each run.
    while (!open.empty()) {
        // Start from an open pair, then choose each other value to close the
        // most pairs with the values chosen so far.
        const auto [first, second] = *open.begin();
        // -1 marks a dimension without a value yet; such dimensions are left out when gains are
        // counted.
        std::vector<int> values(sizes.size(), -1);
        values[first.first] = first.second;
        values[second.first] = second.second;
        for (int d = 0; d < n; ++d) {
            if (values[d] >= 0)
                continue;
            int best = 0;
            // Starting below zero lets value 0 win even when nothing is gained, so the dimension
            // still gets a valid value. On a tie the smallest value stays.
            int bestGain = -1;
            for (int x = 0; x < sizes[d]; ++x) {
                int gain = 0;
                for (int e = 0; e < n; ++e) {
                    if (values[e] < 0 || e == d)
                        continue;
                    // Pairs are stored with the lower dimension first, so the key must be built in
                    // that order; a swapped key would never be found and its gain would be lost.
                    const auto pair = e < d ? std::make_pair(std::make_pair(e, values[e]), std::make_pair(d, x))
                                            : std::make_pair(std::make_pair(d, x), std::make_pair(e, values[e]));
                    gain += open.count(pair) ? 1 : 0;
                }
                if (gain > bestGain) {
                    bestGain = gain;
                    best = x;
                }
            }
            values[d] = best;
        }
        // Closes the pairs of the finished case, including those that were met by chance; erasing
        // one already closed does nothing.
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
                open.erase({{a, values[a]}, {b, values[b]}});
        cases.push_back(values);
    }
    return cases;
}

} // namespace KELMIRO::decode::shader_testing

namespace KELMIRO::decode::shader_testing {

namespace {

struct UniformInfo
{
    // OpenGL silently ignores writes to location -1, so an entry without a location does no harm.
    GLint location = -1;
    GLenum type = 0;
    GLint size = 0;
};

// Lists the uniforms the linker kept. Those the shader never uses are usually dropped, which is
// why callers look a name up and skip it when absent. Knowing the declared type lets the setters
// choose the matching call.
std::map<std::string, UniformInfo> activeUniforms(GLuint program)
{
    std::map<std::string, UniformInfo> uniforms;
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        // The size passed below limits what is written, so a longer name is cut off rather than
        // overrunning the buffer.
        char name[256];
        GLsizei length = 0;
        UniformInfo info;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, &length, &info.size, &info.type, name);
        std::string key(name, static_cast<std::size_t>(length));
        // Arrays are reported with an index, such as dirLightSizes[0]. Cutting at the bracket
        // gives the plain name under which decoders and tests supply values, and the plain name
        // also yields the location of the first element.
        if (const auto bracket = key.find('['); bracket != std::string::npos)
            key.resize(bracket);
        info.location = glGetUniformLocation(program, key.c_str());
        uniforms[key] = info;
    }
    return uniforms;
}

// The uniform's declared type, not the length of the data, picks the call, and the division gives
// the number of array elements: 6 floats for a vec3 array set 2 elements. A remainder is dropped,
// so 7 floats set 2 as well. The program must be in use, because glUniform calls act on the
// current one.
void setFloats(const UniformInfo& info, const std::vector<float>& values)
{
    const auto n = static_cast<GLsizei>(values.size());
    switch (info.type) {
    case GL_FLOAT_VEC2: glUniform2fv(info.location, n / 2, values.data()); break;
    case GL_FLOAT_VEC3: glUniform3fv(info.location, n / 3, values.data()); break;
    case GL_FLOAT_VEC4: glUniform4fv(info.location, n / 4, values.data()); break;
    // Without transposition the nine values are taken column by column.
    case GL_FLOAT_MAT3: glUniformMatrix3fv(info.location, n / 9, GL_FALSE, values.data()); break;
    default: glUniform1fv(info.location, n, values.data()); break;
    }
}

// Works as setFloats does for integer vectors. The default branch also suits booleans and
// samplers, which accept the single-integer call.
void setInts(const UniformInfo& info, const std::vector<int>& values)
{
    const auto n = static_cast<GLsizei>(values.size());
    switch (info.type) {
    case GL_INT_VEC2: glUniform2iv(info.location, n / 2, values.data()); break;
    case GL_INT_VEC3: glUniform3iv(info.location, n / 3, values.data()); break;
    case GL_INT_VEC4: glUniform4iv(info.location, n / 4, values.data()); break;
    default: glUniform1iv(info.location, n, values.data()); break;
    }
}

struct Formats
{
    // How OpenGL stores the texels, while format below describes the channel layout of the data
    // handed over.
    GLenum internal;
    GLenum format;
};

// The channel count is clamped to 1 to 4 before it becomes an index, so 0 is treated as one
// channel and 7 as four. Types other than half and float take the byte formats. Three half-float
// channels, for example, give GL_RGB16F and GL_RGB.
Formats formatsFor(std::uint64_t channels, GLenum type)
{
    static const GLenum formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    static const GLenum halfs[] = {GL_R16F, GL_RG16F, GL_RGB16F, GL_RGBA16F};
    static const GLenum floats[] = {GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F};
    static const GLenum bytes[] = {GL_R8, GL_RG8, GL_RGB8, GL_RGBA8};
    const std::size_t i = std::min<std::uint64_t>(std::max<std::uint64_t>(channels, 1), 4) - 1;
    const GLenum internal = type == GL_HALF_FLOAT ? halfs[i] : type == GL_FLOAT ? floats[i] : bytes[i];
    return {internal, formats[i]};
}

// Level 0 of the entry, as a 2-D texture, an array or a 3-D texture.
template <class T>
GLuint uploadLevels(const utils::TextureStruct& entry, const std::vector<utils::Texture<T>>& levels, GLenum type)
{
    // The list must not be empty. Size and channels come from its first element and are applied to
    // the others, so these have to match it.
    const auto& first = levels.front();
    const Formats f = formatsFor(first.channels(), type);
    // Several elements are uploaded as layers of an array or slices of a volume, not as mipmap
    // levels.
    const bool layered = levels.size() > 1;
    const auto depth = static_cast<GLsizei>(layered ? levels.size() : first.depth());
    // An array entry stays an array even with a single layer, since the shader's sampler type has
    // to agree with the target.
    const GLenum target = entry.isArray ? GL_TEXTURE_2D_ARRAY : depth > 1 ? GL_TEXTURE_3D : GL_TEXTURE_2D;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(target, id);
    // Rows are packed without padding. At the default alignment of 4, a row of 5 texels with three
    // byte channels would be read as 16 bytes instead of 15, shearing the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const auto w = static_cast<GLsizei>(first.width());
    const auto h = static_cast<GLsizei>(first.height());
    if (target == GL_TEXTURE_2D) {
        glTexImage2D(target, 0, static_cast<GLint>(f.internal), w, h, 0, f.format, type, first.data());
    } else {
        // Layers live in separate buffers, so a null pointer first reserves the whole storage and
        // the loop then fills it slice by slice. A single volume is one block and goes up in this
        // call.
        glTexImage3D(target, 0, static_cast<GLint>(f.internal), w, h, depth, 0, f.format, type,
                     layered ? nullptr : first.data());
        if (layered)
            for (GLsizei z = 0; z < depth; ++z)
                glTexSubImage3D(target, 0, 0, 0, z, w, h, 1, f.format, type, levels[static_cast<std::size_t>(z)].data());
    }
    // A mipmapping filter needs a full chain of levels, or the texture is incomplete and does not
    // sample properly. The chain is derived from the level just uploaded.
    const bool mipmapped = entry.minFilter == utils::TextureStruct::glLinearMipmapLinear;
    if (mipmapped)
        glGenerateMipmap(target);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(entry.minFilter));
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(entry.magFilter));
    glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(entry.wrapS));
    glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(entry.wrapT));
    glTexParameteri(target, GL_TEXTURE_WRAP_R, static_cast<GLint>(entry.wrapR));
    // The texture is still bound to the active unit on return, and renderPatch relies on that.
    return id;
}

} // namespace

// Draws the decoder's shader over a patch filling the whole target and returns width * height * 4
// floats, RGBA per pixel with the bottom row first, as glReadPixels delivers them. On failure the
// result is empty and error says why. The order is fixed by OpenGL: link and use the program, bind
// textures, set uniforms, attach the target, then draw.
std::optional<std::vector<float>> renderPatch(const ymf::decoding::v1_9::detail::TextureDecoderInterface& decoder,
                                              const PatchRendering& rendering, std::string& error)
{
    mview::GLSLShader vertex(GL_VERTEX_SHADER);
    mview::GLSLShader fragment(GL_FRAGMENT_SHADER);
    vertex.source = hostVertexSource();
    fragment.source = hostFragmentSource(decoder.fragmentShader(), rendering.switches);
    mview::GLSLShaderProgram program;
    program.setVertexShader(&vertex);
    program.setFragmentShader(&fragment);
    try {
        std::string log;
        program.link(log);
        // The program must be in use before the uniforms below are set, as they go to the current
        // program.
        program.use();
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
    const auto uniforms = activeUniforms(program.id);

    std::vector<GLuint> textures;
    // Texture i stays on unit i for the whole draw, so its sampler uniform is simply set to i.
    for (std::int32_t i = 0; i < decoder.textureCount(); ++i) {
        const utils::TextureStruct& entry = decoder.texture(i);
        // An entry without any levels keeps id 0. It still takes its place in the list, and
        // glDeleteTextures ignores zeros.
        GLuint id = 0;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        // When an entry has data in several precisions, half floats are preferred, then floats,
        // then bytes.
        if (!entry.halfLevels.empty())
            id = uploadLevels(entry, entry.halfLevels, GL_HALF_FLOAT);
        else if (!entry.floatLevels.empty())
            id = uploadLevels(entry, entry.floatLevels, GL_FLOAT);
        else if (!entry.byteLevels.empty())
            id = uploadLevels(entry, entry.byteLevels, GL_UNSIGNED_BYTE);
        textures.push_back(id);
        if (const auto found = uniforms.find(entry.name); found != uniforms.end())
            glUniform1i(found->second.location, i);
    }
    glActiveTexture(GL_TEXTURE0);

    ymf::decoding::v1_9::detail::UniformMap values;
    decoder.getUniforms(values);
    for (const auto& [name, value] : values) {
        const auto found = uniforms.find(name);
        if (found == uniforms.end())
            continue;
        const UniformInfo& info = found->second;
        // A decoder may supply an integer for a uniform declared as float; OpenGL rejects
        // glUniform1i there, so the value is converted first.
        if (const auto* i = boost::get<int>(&value))
            info.type == GL_FLOAT ? glUniform1f(info.location, static_cast<float>(*i)) : glUniform1i(info.location, *i);
        else if (const auto* f = boost::get<float>(&value))
            glUniform1f(info.location, *f);
        else if (const auto* is = boost::get<std::vector<int>>(&value))
            setInts(info, *is);
        else if (const auto* fs = boost::get<std::vector<float>>(&value))
            setFloats(info, *fs);
    }
    // Set after the decoder's values, so a host uniform of the same name wins.
    for (const auto& [name, floats] : rendering.hostUniforms)
        if (const auto found = uniforms.find(name); found != uniforms.end())
            setFloats(found->second, floats);
    // A w of 0 makes this a direction towards the camera, so the view is the same across the
    // patch.
    if (const auto found = uniforms.find("v4_center_of_proj"); found != uniforms.end())
        glUniform4f(found->second.location, rendering.viewDirection[0], rendering.viewDirection[1],
                    rendering.viewDirection[2], 0.0f);

    // Units after the decoder's textures: the render target, then the
    // environment.
    const auto targetUnit = static_cast<GLenum>(decoder.textureCount());
    GLuint environment = 0;
    // The cube map is made only when the caller asks for it and the linked shader still reads it.
    if (const auto found = uniforms.find("env_gauss"); rendering.uniformGaussEnvironment && found != uniforms.end()) {
        glActiveTexture(GL_TEXTURE0 + targetUnit + 1);
        glGenTextures(1, &environment);
        glBindTexture(GL_TEXTURE_CUBE_MAP, environment);
        // All six faces need the same size and format for the cube map to be complete. Each is a
        // single texel of the same colour, so the lookup direction makes no difference.
        for (GLenum face = 0; face < 6; ++face)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT,
                         rendering.uniformGaussEnvironment->data());
        // One level without mipmaps: every filter width reads it.
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glUniform1i(found->second.location, static_cast<GLint>(targetUnit + 1));
        glActiveTexture(GL_TEXTURE0);
    }

    GLuint target = 0;
    GLuint framebuffer = 0;
    glGenTextures(1, &target);
    // On a unit of its own: binding it on unit 0 would replace the decoder's
    // first texture.
    glActiveTexture(GL_TEXTURE0 + targetUnit);
    glBindTexture(GL_TEXTURE_2D, target);
    // A 32-bit float target keeps values above 1 and below 0, which a byte target would clamp.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, rendering.width, rendering.height, 0, GL_RGBA, GL_FLOAT, nullptr);
    glActiveTexture(GL_TEXTURE0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    std::optional<std::vector<float>> pixels;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error = "float framebuffer incomplete";
    } else {
        glViewport(0, 0, rendering.width, rendering.height);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // The corners reach the edges of clip space, so each pixel of the target is shaded.
        glBegin(GL_QUADS);
        glVertex2f(-1.0f, -1.0f);
        glVertex2f(1.0f, -1.0f);
        glVertex2f(1.0f, 1.0f);
        glVertex2f(-1.0f, 1.0f);
        glEnd();
        std::vector<float> result(static_cast<std::size_t>(rendering.width * rendering.height * 4));
        glReadPixels(0, 0, rendering.width, rendering.height, GL_RGBA, GL_FLOAT, result.data());
        // The error flag stays set until it is read, so this catches errors of the uploads and
        // uniform calls above too, and also one left over from before this function was called.
        if (const GLenum status = glGetError(); status != GL_NO_ERROR)
            error = "GL error " + std::to_string(status);
        else
            pixels = std::move(result);
    }
    // Both the incomplete and the drawn case arrive here, so the OpenGL objects are released
    // whatever the outcome. The early return above comes before any of them is created.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    if (environment != 0)
        glDeleteTextures(1, &environment);
    if (!textures.empty())
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    mview::GLSLShaderProgram::unuse();
    return pixels;
}

// Prepares a patch lit by a single directional light. The shader normalises the light direction
// itself, so its length does not matter; the view direction is passed on as given.
PatchRendering directionalLightRendering(const std::array<float, 3>& light, const std::array<float, 3>& view)
{
    PatchRendering rendering;
    rendering.switches.dirLights = 1;
    rendering.viewDirection = view;
    // The keys must equal the uniform names of the host library without an index. Three floats
    // make one vec3, matching the light count of 1.
    rendering.hostUniforms["dirLightDirections"] = {light[0], light[1], light[2]};
    // Unit irradiance in all channels leaves the shaded result unscaled by the light, so it can be
    // compared directly with an expected reflectance times cosine.
    rendering.hostUniforms["dirLightIrradiances"] = {1.0f, 1.0f, 1.0f};
    // The size is a solid angle, kept small here so that the light is close to a point.
    rendering.hostUniforms["dirLightSizes"] = {1e-4f};
    return rendering;
}

} // namespace KELMIRO::decode::shader_testing
