/*
 * Supplies the GLSL text for rendering factorised materials and packs half-float images into forms
 * for upload. A shader is put together as head, decoder part and tail: the tail's shade_btf calls
 * functions of both earlier pieces, so the order is fixed. The texts are built on first use and
 * handed out by reference. On the image side, layers can be laid out as tiles of a single layer,
 * regions quantised to bytes with an offset and range that allow an approximate way back, and byte
 * images turned upside down in place.
 */
#include "legacy/btfdecode/GpuExport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {

std::string placeholderShaderText()
{
    return std::string(512, 'X');
}

// The static string is initialised once, even with concurrent first calls, and the reference stays
// valid until the program's static objects are destroyed.
const std::string& commonShaderHead()
{
    // Three things to keep when editing the text. toSystem multiplies from the left, which applies
    // the transpose; that inverts fromSystem only while the frame is orthonormal, as
    // alignedLocalSys makes it. The YUV factors equal those of yuvToRgb in the C++ decoder and
    // must change together with them. YuvNonLinear2Rgb expects mode 1, 2 or 3 and returns plain
    // red for other values. Of the multMaterialLight variants, SPECTRAL_CALC takes precedence over
    // USE_HUE_SHIFT.
    static const std::string text = R"GLSL(
#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif
#ifndef M_PI_2
#define M_PI_2 1.57079632679489661923
#endif
#ifndef M_1_PI
#define M_1_PI 0.31830988618379067154
#endif

in vec3 v_tangent_world;
in vec3 v_pos_world;
in vec3 v_normal_world;
in vec2 texCoord;

// Stereographic map of the upper hemisphere onto the unit square.
vec2 PMap(vec3 v)
{
    return v.xy / (1.0 + v.z) * 0.5 + 0.5;
}

vec3 parabolicToCartesian(vec2 p)
{
    vec2 q = 2.0 * p - 1.0;
    float d = dot(q, q);
    return vec3(2.0 * q, 1.0 - d) / (1.0 + d);
}

// (theta, phi) in radians.
vec2 cartesianToPolar(vec3 v)
{
    return vec2(acos(clamp(v.z, -1.0, 1.0)), atan(v.y, v.x));
}

vec3 polarToCartesian(vec2 angles)
{
    float s = sin(angles.x);
    return vec3(s * cos(angles.y), s * sin(angles.y), cos(angles.x));
}

vec2 parabolicToPolar(vec2 p)
{
    return cartesianToPolar(parabolicToCartesian(p));
}

vec2 polarToParabolic(vec2 angles)
{
    return PMap(polarToCartesian(angles));
}

// Azimuth and polar angle that turn the z axis onto n.
vec2 computeEulers(vec3 n)
{
    return vec2(atan(n.y, n.x), acos(clamp(n.z, -1.0, 1.0)));
}

// Rotation of v about a unit axis.
vec3 rotate(vec3 v, vec3 axis, float angle)
{
    float c = cos(angle);
    float s = sin(angle);
    return v * c + cross(axis, v) * s + axis * dot(axis, v) * (1.0 - c);
}

// Columns tangent, bitangent, normal; the tangent made orthogonal to the normal.
mat3 alignedLocalSys(vec3 normal, vec3 tangent)
{
    vec3 n = normalize(normal);
    vec3 t = tangent - dot(tangent, n) * n;
    t = dot(t, t) > 1e-12 ? normalize(t) : normalize(abs(n.x) < 0.9 ? cross(n, vec3(1.0, 0.0, 0.0))
                                                                       : cross(n, vec3(0.0, 1.0, 0.0)));
    return mat3(t, cross(n, t), n);
}

vec3 toSystem(mat3 system, vec3 v)
{
    return v * system;
}

vec3 fromSystem(mat3 system, vec3 v)
{
    return system * v;
}

// Fresnel reflectance of unpolarised light for a relative index of refraction.
float fresnelUnpolarized(float cosIncident, float eta)
{
    float c = abs(cosIncident);
    float g2 = eta * eta - 1.0 + c * c;
    if (g2 <= 0.0)
        return 1.0;
    float g = sqrt(g2);
    float a = (g - c) / (g + c);
    float b = (c * (g + c) - 1.0) / (c * (g - c) + 1.0);
    return 0.5 * a * a * (1.0 + b * b);
}

vec3 fresnelUnpolarized(float cosIncident, vec3 eta)
{
    return vec3(fresnelUnpolarized(cosIncident, eta.x), fresnelUnpolarized(cosIncident, eta.y),
                fresnelUnpolarized(cosIncident, eta.z));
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
    vec4 k = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, k.wz), vec4(c.gb, k.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-10;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

vec3 hsv2rgb(vec3 c)
{
    vec3 p = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}

vec3 multMaterialLight(vec3 material, vec3 light)
{
    vec3 hsv = rgb2hsv(m33_mat_to_rspace * (v3_tweak_color * material));
    hsv.x = fract(hsv.x + f_hue_shift);
    hsv.z = pow(max(f_contrast_scale * hsv.z, 0.0), f_contrast_exp);
    return hsv2rgb(hsv) * (m33_light_to_rspace * light);
}
#else
vec3 multMaterialLight(vec3 material, vec3 light)
{
    return (m33_mat_to_rspace * (v3_tweak_color * material)) * (m33_light_to_rspace * light);
}
#endif
)GLSL";
    return text;
}

// GLSL has no arrays of length 0, so each group of uniforms disappears when its light count is 0.
// Both counts must be defined as numbers ahead of this text.
const std::string& lightUniformsShaderText()
{
    static const std::string text = R"GLSL(
out vec4 FragColor;

#if NUM_DIR_LIGHTS > 0
uniform vec3 v_dirlight_dirs[NUM_DIR_LIGHTS];
uniform vec3 v_dirlight_irradiances[NUM_DIR_LIGHTS];
uniform float f_dirlight_sizes[NUM_DIR_LIGHTS];
#endif
#if NUM_POINT_LIGHTS > 0
uniform vec3 v_ptlight_pos[NUM_POINT_LIGHTS];
uniform vec3 v_ptlight_intensities[NUM_POINT_LIGHTS];
uniform float f_ptlight_sizes[NUM_POINT_LIGHTS];
#endif
)GLSL";
    return text;
}

const std::string& commonShaderTail()
{
    // Calling the function, rather than using a global string, guarantees that the first part
    // exists before it is copied. That part ends with a line break, which the #if directive right
    // behind it needs in order to start its own line.
    static const std::string text = lightUniformsShaderText() + R"GLSL(#if NUM_SH_LEVELS > 0
uniform vec3 env_SH_coeffs[NUM_SH_LEVELS * NUM_SH_LEVELS];
#endif
// w = 0: a direction towards an orthographic viewer.
uniform vec4 v4_center_of_proj;
#ifdef USE_CUBE_MAP
uniform samplerCube cubeMap;
#endif

vec4 shade_btf()
{
    mat3 frame = alignedLocalSys(v_normal_world, v_tangent_world);
    vec3 toViewer = normalize(v4_center_of_proj.xyz - v_pos_world * v4_center_of_proj.w);
    vec3 view = toSystem(frame, toViewer);
    if (view.z < 0.0) {
        // Seen from behind: shade the back face as the front.
        frame = mat3(frame[0], -frame[1], -frame[2]);
        view = toSystem(frame, toViewer);
    }
    if (view.z <= 0.0)
        return vec4(0.0, 0.0, 0.0, 1.0);
    ViewData viewData = precalcViewData(view);
    vec3 color = vec3(0.0);
#ifdef USE_PREFILTERED_ENVMAPS
    color += btf_prefiltered(viewData, frame, texCoord);
#endif
#if NUM_POINT_LIGHTS > 0
    for (int i = 0; i < NUM_POINT_LIGHTS; ++i) {
        vec3 light = toSystem(frame, normalize(v_ptlight_pos[i] - v_pos_world));
        if (light.z > 0.001)
            color += multMaterialLight(btf(viewData, light, texCoord), v_ptlight_intensities[i]);
    }
#endif
#if NUM_DIR_LIGHTS > 0
    for (int i = 0; i < NUM_DIR_LIGHTS; ++i) {
        vec3 light = toSystem(frame, normalize(v_dirlight_dirs[i]));
        if (light.z > 0.001)
            color += multMaterialLight(btf(viewData, light, texCoord), v_dirlight_irradiances[i]);
    }
#endif
    return vec4(color, 1.0);
}
)GLSL";
    return text;
}

// The grid is nearly square: 8 layers give 2 rows and (8 + 1) / 2 = 4 columns, 5 layers give 2
// rows and 3 columns with one cell left over.
void tileLayers(const utils::Texture<vk::half>& layered, utils::Texture<vk::half>& out, std::uint64_t& columns,
                std::uint64_t& rows)
{
    const std::uint64_t layers = layered.isEmpty() ? 0 : layered.depth();
    // Handled first, since 0 layers would give 0 rows and a division by 0 below.
    if (layers == 0) {
        out.clear();
        columns = rows = 0;
        return;
    }
    rows = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(layers)));
    // The square root is taken in double, which cannot hold every 64-bit count, so this loop and
    // the next correct a result that is one off in either direction.
    while (rows * rows > layers)
        --rows;
    while ((rows + 1) * (rows + 1) <= layers)
        ++rows;
    columns = (layers + rows - 1) / rows;
    const std::uint64_t w = layered.width();
    const std::uint64_t h = layered.height();
    // The tiles are built in a separate image and swapped in at the end, so `out` may be the same
    // object as `layered`, and it keeps its old content if the allocation throws.
    utils::Texture<vk::half> tiled(columns * w, rows * h, 1, layered.channels());
    // With 3 columns, layer 4 goes to column 4 % 3 = 1 and row 4 / 3 = 1, so its corner is at (w,
    // h).
    for (std::uint64_t layer = 0; layer < layers; ++layer)
        tiled.copyRegion((layer % columns) * w, (layer / columns) * h, 0, layered, 0, 0, layer, w, h, 1);
    out.swap(tiled);
}

// Works in two passes over the region: the first finds the lowest and highest value, the second
// maps the values to bytes. One offset and one range serve all layers and channels together, so a
// single outlier coarsens the steps for the whole region.
void quantizeRegionToBytes(const utils::Texture<vk::half>& source, std::int64_t x, std::int64_t y,
                           std::uint64_t width, std::uint64_t height, utils::Texture<unsigned char>& target,
                           std::int64_t targetX, std::int64_t targetY, float& offset, float& range)
{
    // Needs its own test, because a region of size 0 at a valid position would pass the bounds
    // check below.
    if (width == 0 || height == 0)
        throw std::invalid_argument("set cardinality of closed interval must not be less than 1");
    // Each axis is replaced on its own and before the bounds check, so that -1 is not refused as a
    // position; other negative values are.
    if (targetX == -1)
        targetX = x;
    if (targetY == -1)
        targetY = y;
    // The sign is tested before the casts, as a negative position would turn into a huge unsigned
    // number.
    const auto inside = [&](const vk::ImageBase& image, std::int64_t left, std::int64_t top) {
        return left >= 0 && top >= 0 && static_cast<std::uint64_t>(left) + width <= image.width() &&
               static_cast<std::uint64_t>(top) + height <= image.height();
    };
    // Channels must match because a row is handled as one run of width * channels values. The
    // target may have more layers than the source; the extra ones are not touched.
    if (source.isEmpty() || target.isEmpty() || !inside(source, x, y) || !inside(target, targetX, targetY) ||
        target.channels() != source.channels() || target.depth() < source.depth())
        throw std::out_of_range("Quantisation region outside the images");

    const std::uint64_t channels = source.channels();
    const std::uint64_t rowLength = width * channels;
    // The bounds start the wrong way round, so the first number read sets both. If they are still
    // reversed after the scan, the region held nothing but NaN.
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    for (std::uint64_t z = 0; z < source.depth(); ++z)
        for (std::uint64_t row = 0; row < height; ++row) {
            const vk::half* values = &source(static_cast<std::uint64_t>(x), y + row, z, 0);
            for (std::uint64_t i = 0; i < rowLength; ++i) {
                const float v = values[i];
                if (std::isnan(v))
                    continue;
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
    if (!(low <= high)) // no value that is a number
        low = high = 0.0f;
    offset = low;
    range = high - low;
    // Written as a negated comparison so that a NaN range counts as flat too. An infinite value in
    // the region makes the range infinite or NaN, and the whole region then becomes 0 instead of
    // being divided by it.
    const bool flat = !(range > 0.0f) || !std::isfinite(range);
    for (std::uint64_t z = 0; z < source.depth(); ++z)
        for (std::uint64_t row = 0; row < height; ++row) {
            const vk::half* values = &source(static_cast<std::uint64_t>(x), y + row, z, 0);
            unsigned char* bytes = &target(static_cast<std::uint64_t>(targetX), targetY + row, z, 0);
            for (std::uint64_t i = 0; i < rowLength; ++i) {
                const float v = values[i];
                if (flat || std::isnan(v)) {
                    bytes[i] = 0;
                    continue;
                }
                // For values from -1 to 3, the value 1 gives 2 / 4 * 255 = 127.5 and so byte 127.
                // The clamp keeps the conversion to a byte in range whatever the rounding.
                const float scaled = std::floor((v - low) / range * 255.0f);
                bytes[i] = static_cast<unsigned char>(std::clamp(scaled, 0.0f, 255.0f));
            }
        }
}

// Works in place, without a second image.
void flipBytesVertically(utils::Texture<unsigned char>& image)
{
    if (image.isEmpty())
        return;
    const std::uint64_t rowLength = image.width() * image.channels();
    // Stopping at half the height matters: going on would swap each pair back. With 3 rows, row 0
    // changes places with row 2 and row 1 stays.
    for (std::uint64_t z = 0; z < image.depth(); ++z)
        for (std::uint64_t y = 0; y < image.height() / 2; ++y) {
            unsigned char* top = &image(0, y, z, 0);
            std::swap_ranges(top, top + rowLength, &image(0, image.height() - 1 - y, z, 0));
        }
}

} // namespace KELMIRO::legacy::btfdecode
