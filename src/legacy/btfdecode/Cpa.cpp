/*
 * Loads a car-paint file, evaluates its reflectance on the CPU and exports it as textures,
 * parameters and GLSL source. load fills state, parses its header and calls prepare, which builds
 * the lookup tables, applies the stored edits and derives the light spacing; evaluation and export
 * read these results, so load has to come first. evaluate starts from the BRDF coloured by the
 * table, adds the flakes and then rotates the hue. The textures and parameters carry the names
 * under which carPaintShader declares its uniforms, so a name has to change in both places.
 */
#include "legacy/btfdecode/Cpa.h"

#include "decode/common/LerpLUT.h"
#include "legacy/btfdecode/CpacFile.h"
#include "legacy/btfdecode/GpuExport.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/TextureStruct.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {

namespace {

using carpaint::Direction;
using TextureStruct = utils::TextureStruct;

// The sine of 0.1 degree: directions this close to the surface give black.
constexpr float grazingLimit = 0.0017453284f;
constexpr std::uint32_t glNearestMipmapLinear = 0x2702;

// Inverse stereographic projection from the unit square. The centre (0.5, 0.5) gives the normal
// (0, 0, 1), and the circle of radius 0.5 around it is the horizon: (1, 0.5) has x = 1, y = 0, d =
// 2 and gives (1, 0, 0). Points outside the circle fall below the surface; the corner (1, 1) has z
// = -1/3.
Direction fromSquarePoint(float u, float v)
{
    const float x = 2.0f * u - 1.0f;
    const float y = 2.0f * v - 1.0f;
    const float d = 1.0f + x * x + y * y;
    return Direction(2.0f * x / d, 2.0f * y / d, (1.0f - x * x - y * y) / d);
}

// theta is measured from the surface normal and phi around it, both in radians. At theta = 0 the
// result is the normal whatever phi is.
Direction fromAngles(float theta, float phi)
{
    return Direction(std::cos(phi) * std::sin(theta), std::sin(phi) * std::sin(theta), std::cos(theta));
}

bool toDirection(const float point[2], int representation, Direction& out)
{
    if (representation == stereographicSquare) {
        out = fromSquarePoint(point[0], point[1]);
        return true;
    }
    if (representation == sphericalAngles) {
        out = fromAngles(point[0], point[1]);
        return true;
    }
    // evaluateCoords ignores the return value and relies on this zero vector: its z is below
    // grazingLimit, so an unknown representation evaluates to black.
    out = Direction::Zero();
    return false;
}

// Rotates the hue of an RGB value by `degrees` through HSV.
void rotateHue(float* rgb, float degrees)
{
    // Copied first because the result overwrites the same three floats.
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float maximum = std::max({r, g, b});
    const float minimum = std::min({r, g, b});
    const float delta = maximum - minimum;
    float hue = 0.0f;
    // Grey has no hue and a delta of zero, so it must be caught before the divisions below. The
    // other branches give -60 to 60 degrees around red, 60 to 180 around green and 180 to 300
    // around blue; pure green gives (0 + 2) * 60 = 120.
    if (maximum == minimum)
        hue = 0.0f;
    else if (maximum == r)
        hue = (g - b) * 60.0f / delta;
    else if (maximum == g)
        hue = ((b - r) / delta + 2.0f) * 60.0f;
    else
        hue = ((r - g) / delta + 4.0f) * 60.0f;
    const float saturation = maximum == 0.0f ? 0.0f : delta / maximum;
    // Only the red branch can give a negative hue, which is moved up by a full turn before the
    // rotation is added. fmod keeps the sign of its first argument, so a large negative rotation
    // still leaves a negative result.
    float rotated = std::fmod(degrees + (hue < 0.0f ? hue + 360.0f : hue), 360.0f);
    // A negative rotation turns the other way round the circle, not to black.
    if (rotated < 0.0f)
        rotated += 360.0f;
    float sector6 = rotated / 60.0f;
    // Just below 360 degrees the division may round up to 6: that is red.
    if (sector6 >= 6.0f && sector6 < 6.5f)
        sector6 = 0.0f;
    // Written as a negation so that NaN, for example from an infinite rotation, ends in black
    // instead of an undefined table index.
    if (!(sector6 >= 0.0f && sector6 < 6.0f)) {
        rgb[0] = rgb[1] = rgb[2] = 0.0f;
        return;
    }
    // The whole part picks one of six hue sectors and f is the position within it. Pure red
    // rotated by 90 degrees has sector6 = 1.5, so sector = 1 and f = 0.5; with saturation and
    // maximum 1, p = 0 and q = 0.5, and row 1 gives (0.5, 1, 0).
    const int sector = static_cast<int>(sector6);
    const float f = sector6 - static_cast<float>(sector);
    const float p = (1.0f - saturation) * maximum;
    const float q = (1.0f - saturation * f) * maximum;
    const float t = (1.0f - saturation * (1.0f - f)) * maximum;
    // One row per sector. p is the smallest channel, q falls across the sector and t rises, so
    // neighbouring rows meet without a jump at the borders.
    const float table[6][3]
        = {{maximum, t, p}, {q, maximum, p}, {p, maximum, t}, {p, q, maximum}, {t, p, maximum}, {maximum, p, q}};
    std::copy(table[sector], table[sector] + 3, rgb);
}

// The car-paint part of the render-type-1 shader, after the common head and
// the light uniforms.
const char* const carPaintShader = R"glsl(#ifdef NUM_SH_LEVELS
uniform vec3 env_SH_coeffs[NUM_SH_COEFFS];
uniform sampler2D brdf_SH_coeffs;
vec3 evaluateSHLighting(float brdfCoeffs[NUM_SH_COEFFS], vec3 envCoeffs[NUM_SH_COEFFS], mat3 frame);
#endif
uniform vec4 v4_center_of_proj;
#ifdef USE_CUBE_MAP
uniform samplerCube cubeMap;
#endif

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

// A direction pointing away from the surface, refracted into the coat.
vec3 refractIntoCoat(vec3 d)
{
    vec2 xy = d.xy / IOR;
    return vec3(xy, sqrt(max(0.0, 1.0 - dot(xy, xy))));
}

// Half-difference angles (theta_h, theta_d, phi_d) of two directions.
vec3 halfDiffAngles(vec3 v, vec3 l)
{
    vec3 h = normalize(v + l);
    vec2 eh = cartesianToPolar(h);
    vec3 d = rotate(l, vec3(0.0, 0.0, 1.0), -eh.y);
    float c = cos(-eh.x);
    float s = sin(-eh.x);
    d = vec3(c * d.x + s * d.z, d.y, -s * d.x + c * d.z);
    vec2 ed = cartesianToPolar(d);
    // The colour table's third axis spans phi_d over [0, 2 pi).
    return vec3(eh.x, ed.x, ed.y < 0.0 ? ed.y + 2.0 * M_PI : ed.y);
}

vec3 carpaintBrdf(vec3 viewOut, vec3 lightOut, float lightSize)
{
    if (viewOut.z < 0.0017453284 && lightOut.z < 0.0017453284)
        return vec3(0.0);
    vec3 v = refractIntoCoat(viewOut);
    vec3 l = refractIntoCoat(lightOut);
    vec3 h = normalize(v + l);
    float c = max(h.z, 1e-4);
    float vh = max(dot(h, v), 1e-4);
    // An area light widens the narrowest lobes.
    float H = cos(clamp(lightSize * 0.5, 0.0, M_PI_2 - 0.001));
    float minSpread = sqrt((H * H - 1.0) / (H * H * log(0.6)));
    float sum = CT_diffuse * l.z * M_1_PI;
    for (int i = 0; i < NUM_LOBES; ++i) {
        float m = max(CT_spreads[i], minSpread);
        float c2 = c * c;
        float D = exp((c2 - 1.0) / (c2 * m * m)) / (m * m * c2 * c2);
        float F = CT_F0s[i] + (1.0 - CT_F0s[i]) * pow(1.0 - vh, 5.0);
        float G = min(1.0, min(2.0 * c * v.z / vh, 2.0 * c * l.z / vh));
        sum += CT_coeffs[i] * D * F * G / (M_PI * max(v.z, 1e-4));
    }
    float value = sum * (1.0 - fresnelUnpolarized(lightOut.z, IOR)) * brdf_scale * lightOut.z / max(l.z, 1e-4);
    value = clamp(value, 0.0, 1000.0);
    vec3 a = halfDiffAngles(viewOut, lightOut);
    return value * texture(BRDFcolors, vec3(2.0 * a.x * M_1_PI, 2.0 * a.y * M_1_PI, a.z / (2.0 * M_PI))).rgb;
}

float reshapeViewWeight(float x)
{
    const float e = 0.60653065971;
    return 1.0 - pow((exp(-x * x * 0.5) - e) / (1.0 - e), 4.0);
}

#ifndef NO_FLAKES
vec3 flakeTexel(int view, int light, vec2 uv)
{
    int columns = btf_synth_size.x;
    int rows = btf_synth_size.y;
    int usedRows = rows;
#ifdef AREA_FORESHORTENING
    usedRows = int(float(rows) * cos(float(view) * btf_view_polar_dist));
#endif
    vec2 st = uv * vec2(btf_synth_size);
    ivec2 cell = ivec2(floor(st));
    int column = ((cell.x % columns) + columns) % columns;
    int row = ((cell.y % rows) + rows) % rows;
    int tile = min(row * columns + column, columns * usedRows - 1);
    int map = view * btf_num_light_dirs + light;
    int width = btf_synthtex_size.x;
    ivec2 entry = ivec2(map % width, (map / width) * columns * rows + tile);
    vec2 grid = floor(texelFetch(BTFsynth, entry, 0).xy * 255.0 + 0.5);
    vec2 inTile = fract(st);
    if (tile % 3 == 0)
        inTile = inTile.yx;
    if (tile % 2 == 0)
        inTile.x = 1.0 - inTile.x;
    if (tile % 4 == 0)
        inTile.y = 1.0 - inTile.y;
    inTile = clamp(inTile, 0.005, 0.995);
    vec2 scale = vec2(btf_patch_size) / vec2(btf_patchtex_size);
    return textureGrad(BTFpatches, (grid + inTile) * scale, dFdx(st) * scale, dFdy(st) * scale).rgb;
}
#endif

vec3 carpaintFlakes(vec3 viewOut, vec3 lightOut, vec2 uv, float lightSize)
{
#ifdef NO_FLAKES
    return vec3(0.0);
#else
    if (lightOut.z <= 0.0)
        return vec3(0.0);
    float distance = length(PMap(viewOut) - 0.5) / btf_view_parab_dist;
    int views[2];
    float weights[2];
    views[0] = int(floor(distance));
    views[1] = views[0] + 1;
    weights[1] = fract(distance);
    weights[0] = 1.0 - weights[1];
    if (views[1] > btf_num_view_dirs - 1) {
        views[1] = 0;
        weights[1] = 0.0;
    }
    if (views[0] > btf_num_view_dirs - 1) {
        views[0] = views[1] = btf_num_view_dirs - 1;
        weights[0] = weights[1] = 0.0;
    }
    weights[0] = reshapeViewWeight(weights[0]);
    weights[1] = reshapeViewWeight(weights[1]);

    vec2 rotated = PMap(rotate(lightOut, vec3(0.0, 0.0, 1.0), -cartesianToPolar(viewOut).y));
    vec2 azimuthFree = vec2(0.5 + length(PMap(lightOut) - 0.5), 0.5);
    vec3 sum = vec3(0.0);
    for (int k = 0; k < 2; ++k) {
        vec2 p = views[k] == 0 ? azimuthFree : rotated;
        vec3 indices = texture(BTFLightIndicesAndWeights, vec2(p.x, p.y * 0.5)).xyz;
        vec3 lightWeights = texture(BTFLightIndicesAndWeights, vec2(p.x, p.y * 0.5 + 0.5)).xyz;
        for (int j = 0; j < 3; ++j)
            sum += weights[k] * lightWeights[j] * flakeTexel(views[k], int(indices[j] + 0.5), uv);
    }
    if (btf_flake_boost != 0)
        sum = mix(sum, sum + 5.0 * sum * sum, step(0.0, sum));
    float size = 0.8 * lightSize;
    return sum * flake_scale * exp(-size * size / (2.0 * btf_lightsigma_sqr));
#endif
}

vec4 shade_btf()
{
    vec3 normal = normalize(v_normal_world);
    vec3 toEye = normalize(v4_center_of_proj.xyz - v_pos_world * v4_center_of_proj.w);
    mat3 frame = alignedLocalSys(normal, v_tangent_world);
    vec3 viewOut = toSystem(frame, toEye);
    if (viewOut.z < 0.0) {
        frame = alignedLocalSys(-normal, v_tangent_world);
        viewOut = toSystem(frame, toEye);
    }
    vec3 color = vec3(0.0);
#ifdef USE_CUBE_MAP
    color = texture(cubeMap, reflect(-toEye, frame[2])).rgb * clearcoat_scale * fresnelUnpolarized(viewOut.z, IOR);
#endif
    if (viewOut.z <= 0.0)
        return vec4(color, 1.0);
    float viewTransmission = 1.0 - fresnelUnpolarized(viewOut.z, IOR);
#if NUM_POINT_LIGHTS > 0
    for (int i = 0; i < NUM_POINT_LIGHTS; ++i) {
        vec3 lightOut = toSystem(frame, normalize(v_ptlight_pos[i] - v_pos_world));
        if (lightOut.z > 0.001) {
            vec3 material = viewTransmission * carpaintBrdf(viewOut, lightOut, f_ptlight_sizes[i])
                            + carpaintFlakes(viewOut, lightOut, texCoord, f_ptlight_sizes[i]);
            color += multMaterialLight(material, v_ptlight_intensities[i]);
        }
    }
#endif
#if NUM_DIR_LIGHTS > 0
    for (int i = 0; i < NUM_DIR_LIGHTS; ++i) {
        vec3 lightOut = toSystem(frame, normalize(v_dirlight_dirs[i]));
        if (lightOut.z > 0.001) {
            vec3 material = viewTransmission * carpaintBrdf(viewOut, lightOut, f_dirlight_sizes[i])
                            + carpaintFlakes(viewOut, lightOut, texCoord, f_dirlight_sizes[i]);
            color += multMaterialLight(material, v_dirlight_irradiances[i]);
        }
    }
#endif
#ifdef NUM_SH_LEVELS
    if (brdf_scale > 0.0) {
        float coefficients[NUM_SH_COEFFS];
        float column = acos(clamp(viewOut.z, -1.0, 1.0)) / (2.0 * M_PI) + 0.5 / float(NUM_SH_THETAS);
        for (int i = 0; i < NUM_SH_COEFFS; ++i)
            coefficients[i] = texture(brdf_SH_coeffs, vec2(column, (float(i) + 0.5) / float(NUM_SH_COEFFS))).r;
        vec3 x = viewOut - viewOut.z * vec3(0.0, 0.0, 1.0);
        x = dot(x, x) > 1e-12 ? normalize(x) : vec3(1.0, 0.0, 0.0);
        mat3 aligned = frame * mat3(x, cross(vec3(0.0, 0.0, 1.0), x), vec3(0.0, 0.0, 1.0));
        color += brdf_scale * evaluateSHLighting(coefficients, env_SH_coeffs, aligned);
    }
#endif
    return vec4(color, 1.0);
}
)glsl";

// NaN fails the comparison and gives 0, as negative values do. The fraction is cut, not rounded:
// 254.9 becomes 254.
unsigned char toByte(float value)
{
    // Out-of-range floats have no byte; clamp before truncating.
    if (!(value > 0.0f))
        return 0;
    return static_cast<unsigned char>(std::min(value, 255.0f));
}

} // namespace

// The three pointers are shortcuts into state, not separate objects. What the reader stores in
// state is visible through them at once.
cpa::cpa()
    : brdf(&state.brdf)
    , colorTable(&state.colorTable)
    , btf(&state.btf)
{
}

// Reading takes the first 80 percent of the progress range and preparing the rest. A null progress
// is passed on as null to both steps.
void cpa::load(std::istream& stream, const std::wstring&, std::uint32_t flags, utils::ProgressListener* progress,
               bool skipPatches)
{
    // A file may come without a colour table or flakes. Clearing first keeps the data of an
    // earlier load from surviving in that case.
    colorTable->values.clear();
    btf->clear();
    {
        // The inner scope ends the reading proxy before the one for preparing is created.
        std::unique_ptr<utils::SubProgressListenerProxy> reading;
        if (progress)
            reading = std::make_unique<utils::SubProgressListenerProxy>(progress, 0.0, 0.8, L"Reading ");
        readCpacContainer(stream, state, skipPatches, flags, reading.get());
    }
    // Needs the header text that the reader has just placed in state.
    description.parse(state.xmlHeader, XmlInfoDefaults{});
    std::unique_ptr<utils::SubProgressListenerProxy> preparing;
    if (progress)
        preparing = std::make_unique<utils::SubProgressListenerProxy>(progress, 0.8, 1.0, L"Preparing ");
    prepare(preparing.get());
}

// Turns the data just read into what evaluation and export need. It runs once the container is
// complete, since the edits and the light points come from there.
void cpa::prepare(utils::ProgressListener* progress)
{
    colorTable->buildLookupTables();
    btf->prepareDecoding(true, progress);

    // Edits stored in the file override the current settings. Names match regardless of case and
    // unknown names are skipped. A known name whose value is not a float makes boost::get throw
    // boost::bad_get, which leaves load as an exception.
    for (const auto& [name, value] : state.edits) {
        if (boost::iequals(name, "Rough_Scale"))
            btf->roughScale = boost::get<float>(value);
        else if (boost::iequals(name, "Spatial_Scale"))
            btf->spatialScale = boost::get<float>(value);
        else if (boost::iequals(name, "Hue_Rot"))
            hueRotation = boost::get<float>(value);
        else if (boost::iequals(name, "BRDF_Scale"))
            brdfScale = boost::get<float>(value);
        else if (boost::iequals(name, "Flake_Scale"))
            flakeScale = boost::get<float>(value);
    }

    if (btf->hasNoFlakes()) {
        lightSpacing = 0.0f;
    } else {
        // lightSpacing is the mean angle between the three lights that surround the surface
        // normal. With an empty table all three indices stay 0, the directions coincide and the
        // spacing comes out at about zero.
        std::array<std::int32_t, 3> indices{0, 0, 0};
        // (0.5, 0.5) is the centre of the square, the direction straight above the surface.
        if (!btf->lightLUT.entries.empty())
            indices = decode::lerp_lut::lookup(btf->lightLUT, 0.5f, 0.5f).indices;
        std::array<Direction, 3> d;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::int64_t index = indices[i];
            // The indices come from a table and are used to address lightPoints, so they are
            // checked here. Without light points even the default index 0 is refused.
            if (index < 0 || index >= static_cast<std::int64_t>(btf->lightPoints.size()))
                throw std::runtime_error(
                    (boost::format("Light interpolation table names light %i of %i") % index % btf->lightPoints.size())
                        .str());
            const carpaint::Point2& p = btf->lightPoints[static_cast<std::size_t>(index)];
            d[i] = fromSquarePoint(p.x(), p.y());
        }
        // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
        // return NaN; hence the clamp.
        const auto angle
            = [](const Direction& a, const Direction& b) { return std::acos(std::clamp(a.dot(b), -1.0f, 1.0f)); };
        lightSpacing = (angle(d[0], d[1]) + angle(d[1], d[2]) + angle(d[2], d[0])) / 3.0f;
    }
    if (progress)
        progress->setProgress(1.0);
}

// Converts both points to vectors and leaves the rest to evaluate. Both use the same
// representation.
void cpa::evaluateCoords(float* out, float* weight, const float viewParam[2], const float lightParam[2], float u,
                         float v, bool flag, int pointRepresentation) const
{
    Direction view, light;
    toDirection(viewParam, pointRepresentation, view);
    toDirection(lightParam, pointRepresentation, light);
    const float viewValues[3] = {view.x(), view.y(), view.z()};
    const float lightValues[3] = {light.x(), light.y(), light.z()};
    evaluate(out, weight, viewValues, lightValues, u, v, flag);
}

// Writes as many floats to out as the colour table has channels, so the caller's buffer must hold
// that many. weight may be null; otherwise it receives 1 even when the result is black or nothing
// is written.
void cpa::evaluate(float* out, float* weight, const float view[3], const float light[3], float u, float v, bool) const
{
    if (weight)
        *weight = 1.0f;
    // A negative channel count is treated as zero, since the cast would otherwise make it a huge
    // size.
    const auto channels = static_cast<std::size_t>(std::max(colorTable->channels, 0));
    // A file without a BRDF chunk has an empty colour table: nothing to
    // write, and its grid of zero cells must not be looked up.
    if (channels == 0)
        return;
    // Also catches NaN directions.
    if (!(view[2] >= grazingLimit && light[2] >= grazingLimit)) {
        std::fill(out, out + channels, 0.0f);
        return;
    }
    const Direction V(view[0], view[1], view[2]);
    const Direction L(light[0], light[1], light[2]);
    // Has to run before the flakes, which are added to the values it leaves in out.
    carpaint::evaluateCarPaintBrdf(out, 1.0f, *brdf, *colorTable, V, L);

    if (!btf->hasNoFlakes()) {
        // Sized for the largest channel count a flake texture may have, independent of the colour
        // table.
        float flakes[carpaint::CarPaintBTF::maxChannels];
        btf->evaluate(flakes, V, L, u, v, ymf::TextureOriginBase::TOP_LEFT, brdf->binderIOR);
        // The caller's buffer holds the colour table's channels; flakes of
        // more channels are not written past it.
        const std::size_t shared = std::min<std::size_t>(btf->channels, channels);
        for (std::size_t c = 0; c < shared; ++c) {
            float f = flakes[c];
            // The boost lifts bright flakes more than dim ones: 0.2 becomes 0.2 + 5 * 0.04 = 0.4.
            // Negative values skip the square, which would turn -0.3 into +0.15. The shader
            // applies the same formula before flake_scale.
            if (flakeBoost) {
                if (f >= 0.0f)
                    f += 5.0f * f * f;
                f *= flakeScale;
            } else if (flakeScale != 1.0f) {
                f *= flakeScale;
            }
            out[c] += f;
        }
    }

    // Works on the finished sum, so paint and flakes turn together. rotateHue reads exactly three
    // values, which rules out other channel counts.
    if (hueRotation != 0.0f && channels == 3)
        rotateHue(out, hueRotation);
}

// Stores the text and parses it again, so that description keeps matching the header.
void cpa::setHeaderText(const std::string& text)
{
    state.xmlHeader = text;
    description.parse(text, XmlInfoDefaults{});
}

// The points lie on the stereographic square that fromSquarePoint decodes; they are not unit
// vectors.
std::vector<DecodeWrapper::Point2> cpa::viewDirections() const
{
    std::vector<DecodeWrapper::Point2> points;
    for (const carpaint::Point2& p : btf->viewPoints)
        points.emplace_back(p.x(), p.y());
    return points;
}

// Same square coordinates as the view points. The position in the list is the light index that the
// interpolation table refers to.
std::vector<DecodeWrapper::Point2> cpa::lightDirections() const
{
    std::vector<DecodeWrapper::Point2> points;
    for (const carpaint::Point2& p : btf->lightPoints)
        points.emplace_back(p.x(), p.y());
    return points;
}

// For GL ES without flakes only index 0, the colour table, is needed; the three flake textures are
// left out.
int cpa::textureCount(int renderType) const
{
    return renderType == renderGlEs && btf->hasNoFlakes() ? 1 : 4;
}

// Fills out for one index: 0 colour table, 1 flake patches, 2 tile map, 3 light interpolation. out
// may be reused between calls, so levels left from an earlier one are dropped or overwritten. Some
// cases also add parameters that are needed to decode the texture.
void cpa::texture(int index, int renderType, utils::TextureStruct& out, DecodeWrapper::ParameterMap& parameters) const
{
    // These two targets receive 8-bit textures. The half-float version is built first and then
    // packed into bytes.
    const bool bytes = renderType == renderWebGl || renderType == renderGlEs;
    out.wrapS = TextureStruct::glClampToEdge;
    out.wrapT = TextureStruct::glClampToEdge;
    out.isArray = false;
    // preparePatchTextures decides the number of levels for index 1. The others write to
    // halfLevels[0], which has to exist.
    if (index != 1)
        out.halfLevels.resize(1);
    out.byteLevels.clear();

    switch (index) {
    case 0: {
        out.name = "BRDFcolors";
        if (bytes) {
            // The packed form stacks the slices in one image, where linear filtering would mix the
            // edge rows of neighbouring slices.
            out.minFilter = out.magFilter = TextureStruct::glNearest;
        } else {
            out.minFilter = out.magFilter = TextureStruct::glLinear;
            // The third axis is phi_d, which runs over a full turn, so it repeats while the other
            // two are clamped.
            out.wrapR = TextureStruct::glRepeat;
        }
        carpaint::convertColorTableToHalfTexture(*colorTable, out.halfLevels[0]);
        if (bytes) {
            const utils::Texture<vk::half>& grid = out.halfLevels[0];
            parameters["BRDFcolors_phid_slices"] = static_cast<float>(grid.depth());
            // Slice z, row y goes to row z * height + y: with height 8, row 3 of slice 2 lands in
            // row 19. The slice count exported above lets the reader split the image again. The
            // factor 84.99991 maps about 3.0 to 255, and larger values saturate in toByte; 1.0
            // becomes 84.
            utils::Texture<unsigned char> packed(grid.width(), grid.height() * grid.depth(), 1, grid.channels());
            for (std::uint64_t z = 0; z < grid.depth(); ++z)
                for (std::uint64_t y = 0; y < grid.height(); ++y)
                    for (std::uint64_t x = 0; x < grid.width(); ++x)
                        for (std::uint64_t c = 0; c < grid.channels(); ++c)
                            packed(x, z * grid.height() + y, 0, c)
                                = toByte(static_cast<float>(grid(x, y, z, c)) * 84.99991f);
            // grid refers into halfLevels, so this may only happen once everything is copied.
            out.halfLevels.clear();
            out.byteLevels.push_back(std::move(packed));
        }
        break;
    }
    case 1: {
        out.name = "BTFpatches";
        // The half version blends between mip levels but takes the nearest texel within each. The
        // byte version packs level 0 only and so cannot use a mipmap filter.
        out.minFilter = bytes ? TextureStruct::glNearest : glNearestMipmapLinear;
        out.magFilter = TextureStruct::glNearest;
        // The map from case 2 holds tile positions inside this patch texture. Both calls therefore
        // have to use the same patchThreshold.
        btf->preparePatchTextures(out.halfLevels, patchThreshold, bytes, parameters);
        if (bytes) {
            // The range the bytes cover. To decode, divide the byte by 255, square it, multiply by
            // btf_max - btf_min = 1.53 and add btf_min. A change here must be repeated in the
            // packing below.
            parameters["btf_min"] = -0.03f;
            parameters["btf_max"] = 1.5f;
            utils::Texture<unsigned char> packed;
            // Without any level an empty texture is still delivered, so byteLevels has one entry
            // in either case.
            if (!out.halfLevels.empty()) {
                const utils::Texture<vk::half>& patches = out.halfLevels[0];
                packed.resize(patches.width(), patches.height(), 1, patches.channels());
                // At most three channels are packed.
                const std::uint64_t used = std::min<std::uint64_t>(3, patches.channels());
                for (std::uint64_t y = 0; y < patches.height(); ++y)
                    for (std::uint64_t x = 0; x < patches.width(); ++x)
                        for (std::uint64_t c = 0; c < used; ++c) {
                            const float scaled
                                = std::clamp((static_cast<float>(patches(x, y, 0, c)) + 0.03f) / 1.53f, 0.0f, 1.0f);
                            // The square root gives dark values more of the 256 steps. 0.3525
                            // gives (0.3525 + 0.03) / 1.53 = 0.25, the root is 0.5, and 0.5 * 255
                            // + 0.5 = 128. The added 0.5 rounds to the nearest byte.
                            packed(x, y, 0, c) = static_cast<unsigned char>(std::sqrt(scaled) * 255.0f + 0.5f);
                        }
            }
            // patches refers into halfLevels and has gone out of use by now.
            out.halfLevels.clear();
            out.byteLevels.push_back(std::move(packed));
        }
        break;
    }
    case 2:
        out.name = "BTFsynth";
        // The texels are tile coordinates, not colours; filtering would produce positions between
        // tiles. The shader multiplies by 255 and rounds to get the integers back, which is why
        // this texture is bytes for every render type.
        out.minFilter = out.magFilter = TextureStruct::glNearest;
        out.halfLevels.clear();
        out.byteLevels.resize(1);
        btf->prepareSynthTexture(out.byteLevels[0], patchThreshold, parameters);
        break;
    case 3: {
        out.name = "BTFLightIndicesAndWeights";
        out.minFilter = out.magFilter = TextureStruct::glNearest;
        // A negative resolution counts as zero and leads to empty textures.
        const auto n = static_cast<std::uint64_t>(std::max(btf->lightLUT.resolution, 0));
        std::vector<float> indices;
        std::vector<float> weights;
        decode::lerp_lut::exportEntriesAsFloats(btf->lightLUT, indices, weights);
        utils::Texture<vk::half>& table = out.halfLevels[0];
        // The first n rows hold the three light indices, the next n rows their weights. The shader
        // reads them at p.y * 0.5 and p.y * 0.5 + 0.5.
        table.resize(n, 2 * n, 1, 3);
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t j = 0; j < n; ++j)
                for (std::uint64_t c = 0; c < 3; ++c) {
                    // Entry (i, j) starts at 3 * (i * n + j), with j across and i down. For n = 4,
                    // entry (1, 2) starts at float 18; its indices go to texel (2, 1) and its
                    // weights to texel (2, 5).
                    table(j, i, 0, c) = vk::half(indices[3 * (i * n + j) + c]);
                    table(j, n + i, 0, c) = vk::half(weights[3 * (i * n + j) + c]);
                }
        if (bytes) {
            // A byte reaches only 255, so the index is split over two blocks of n rows, low byte
            // first, and the weights form a third block. Index 300 is stored as 44 and 1, since
            // 256 + 44 = 300. A weight of 0.5 becomes 127.
            utils::Texture<unsigned char> packed(n, 3 * n, 1, 3);
            for (std::uint64_t i = 0; i < n; ++i)
                for (std::uint64_t j = 0; j < n; ++j)
                    for (std::uint64_t c = 0; c < 3; ++c) {
                        const auto index = static_cast<std::uint32_t>(indices[3 * (i * n + j) + c]);
                        packed(j, i, 0, c) = static_cast<unsigned char>(index & 0xff);
                        packed(j, n + i, 0, c) = static_cast<unsigned char>((index >> 8) & 0xff);
                        packed(j, 2 * n + i, 0, c) = toByte(weights[3 * (i * n + j) + c] * 255.0f);
                    }
            // table refers into halfLevels. The packing above reads the float vectors instead, but
            // the clear still has to come after the last use of table.
            out.halfLevels.clear();
            out.byteLevels.push_back(std::move(packed));
        }
        break;
    }
    default:
        // An unknown index returns without a name or texture data; only the wrap modes and the
        // emptied levels have been set.
        return;
    }
    // For this target the name becomes, for example, BRDFcolorsSampler. It has to come after the
    // switch, which assigns the base name.
    if (renderType == renderCgFx)
        out.name += "Sampler";
}

// Adds the parameters in groups: render types 0 to 5 get the refraction index and diffuse weight,
// types up to 4 also the lobes and tile counts, and types 0, 1 and 4 the remaining settings. Other
// values throw before anything is written. Entries already in the map under other names stay.
void cpa::shaderParameters(DecodeWrapper::ParameterMap& parameters, int renderType) const
{
    if (renderType < 0 || renderType > 5)
        throw std::runtime_error("Not implemented yet");
    const int r = renderType;
    const bool upTo4 = r <= 4;
    const bool full = r == 0 || r == 1 || r == 4;
    // Keeps the loop below inside the lobe array even when the file's count is negative or too
    // large.
    const auto lobes = static_cast<std::size_t>(std::clamp(brdf->lobeCount, 0, carpaint::CarPaintBRDF::maxLobes));
    // This is only a message; the export goes on with the lobes there are.
    if ((r == renderWebGl || r == renderGlEs) && brdf->lobeCount != 3)
        std::cerr << "error: CPA BRDF has " << brdf->lobeCount << " lobes, but only 3 are supported." << std::endl;

    parameters["IOR"] = brdf->binderIOR;
    parameters["CT_diffuse"] = brdf->diffuse;
    if (upTo4) {
        // Entries at the same position in the three lists belong to one lobe, as the shader
        // indexes them with one counter.
        std::vector<float> coeffs, f0s, spreads;
        for (std::size_t i = 0; i < lobes; ++i) {
            coeffs.push_back(brdf->lobes[i].weight);
            f0s.push_back(brdf->lobes[i].f0);
            spreads.push_back(brdf->lobes[i].roughness);
        }
        parameters["CT_coeffs"] = coeffs;
        parameters["CT_F0s"] = f0s;
        parameters["CT_spreads"] = spreads;
        // The shader numbers the tile maps view * btf_num_light_dirs + light. With 10 lights, view
        // 2 and light 3 use map 23, so a wrong light count would select other maps.
        parameters["btf_num_light_dirs"] = static_cast<int>(btf->lightPoints.size());
        parameters["btf_num_view_dirs"] = static_cast<int>(btf->viewPoints.size());
        // Without a patch size (no META chunk) there is no grid of tiles.
        const auto tiles
            = [](std::uint64_t size, std::uint64_t patch) { return patch == 0 ? 0 : static_cast<int>(size / patch); };
        // Counts whole tiles across and down; the division drops a remainder, so 100 texels with
        // patches of 32 give 3.
        parameters["btf_synth_size"]
            = std::vector<int>{tiles(btf->synthWidth, btf->patchWidth), tiles(btf->synthHeight, btf->patchHeight)};
        parameters["brdf_scale"] = brdfScale;
        parameters["flake_scale"] = flakeScale;
        // The step between the first two view points on the square. The shader divides a view's
        // distance from the centre by it to get a fractional view index: 0.25 / 0.1 = 2.5 blends
        // views 2 and 3 equally before their weights are reshaped. With fewer than two views the
        // step of 1 keeps the index of views above the surface at 0.
        float parabolicDistance = 1.0f;
        if (btf->viewPoints.size() >= 2)
            parabolicDistance = (btf->viewPoints[1] - btf->viewPoints[0]).norm();
        parameters["btf_view_parab_dist"] = parabolicDistance;
    }
    if (full) {
        parameters["btf_patch_size"]
            = std::vector<int>{static_cast<int>(btf->patchWidth), static_cast<int>(btf->patchHeight)};
        parameters["btf_rough_scale"] = btf->roughScale;
        parameters["btf_spatial_scale"] = btf->spatialScale;
        parameters["hue_rot"] = hueRotation;
        parameters["clearcoat_scale"] = clearcoatScale;
        parameters["btf_flake_boost"] = flakeBoost ? 1 : 0;
        // Squared here because the shader divides by 2 * btf_lightsigma_sqr in the exponent that
        // fades the flakes under large lights.
        parameters["btf_lightsigma_sqr"] = lightSpacing * lightSpacing;
        if (btf->solidAngleCompression) {
            // The same step as an angle from the normal. The shader keeps only cos(view * step) of
            // the tile rows: with a step of 30 degrees, view 2 uses cos 60 = 0.5, so 4 of 8 rows.
            // The value is in radians.
            float polarDistance = 1.0f;
            if (btf->viewPoints.size() >= 2) {
                const auto theta = [](const carpaint::Point2& p) {
                    return std::acos(std::clamp(fromSquarePoint(p.x(), p.y()).z(), -1.0f, 1.0f));
                };
                polarDistance = theta(btf->viewPoints[1]) - theta(btf->viewPoints[0]);
            }
            parameters["btf_view_polar_dist"] = polarDistance;
        }
    }
}

void cpa::fillSamplingTable(carpaint::SamplingTable& table) const
{
    brdf->fillSamplingTable(table, 16, 16, 128, 16);
}

std::string cpa::shaderText(int renderType) const
{
    if (renderType == renderCgFx)
        throw std::runtime_error("RENDER_CGFX not supported");
    if (renderType == renderWebGl)
        throw std::runtime_error("RENDER_WEBGL not supported");
    if (renderType != renderGlsl)
        return std::string(512, 'X');
    // The define has to stand ahead of the code it switches. It removes flakeTexel and makes
    // carpaintFlakes return zero.
    std::string text = btf->synthWidth < 2 ? "#define NO_FLAKES\n" : "";
    // GLSL needs declarations before use. carPaintShader calls helpers such as fresnelUnpolarized
    // and reads the light uniforms without declaring them, so the two other parts must come first.
    return text + commonShaderHead() + lightUniformsShaderText() + carPaintShader;
}

} // namespace KELMIRO::legacy::btfdecode
