/*
 * Exports a loaded DPVF file for the GPU as textures, shader parameters and GLSL text. texture()
 * selects one of the make functions by index and sets the sampling state, while shaderParameters
 * hands over the counts the shader needs to find its layers. The parts depend on one another: the
 * layer order, the coding of view indices and the four components per texel are written here and
 * decoded in pvfShader, so a change to one needs the same change in the other. The blocks and
 * tables must have been filled by load.
 */
#include "decode/common/LerpLUT.h"
#include "legacy/btfdecode/GpuExport.h"
#include "legacy/btfdecode/Pvf.h"

#include <algorithm>
#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {

namespace {

// The position is the texture index, and the names are those of the samplers declared in
// pvfShader.
const char* const pvfTextureNames[7] = {"AngularIplLookupWeights", "AngularComponentsY", "AngularComponentsU",
                                        "AngularComponentsV",      "SpatialComponentsY", "SpatialComponentsU",
                                        "SpatialComponentsV"};

// Y takes i_num_components / 4 layers per view, so with 8 components view 3 starts at layer 6. U
// and V are read from a single layer per view, which is why texture() requests 4 components for
// them. The angular and spatial texels of the same layer are multiplied by dot(), four components
// at a time. PMap and YuvNonLinear2Rgb are not defined here and have to come from the text in
// front.
const char* const pvfShader = R"GLSL(
#define USE_TEXTURE_ARRAY

uniform sampler2D AngularIplLookupWeights;
#ifdef USE_TEXTURE_ARRAY
uniform sampler2DArray AngularComponentsY;
uniform sampler2DArray AngularComponentsU;
uniform sampler2DArray AngularComponentsV;
uniform sampler2DArray SpatialComponentsY;
uniform sampler2DArray SpatialComponentsU;
uniform sampler2DArray SpatialComponentsV;
#else
uniform sampler3D AngularComponentsY;
uniform sampler3D AngularComponentsU;
uniform sampler3D AngularComponentsV;
uniform sampler3D SpatialComponentsY;
uniform sampler3D SpatialComponentsU;
uniform sampler3D SpatialComponentsV;
#endif

uniform int i_num_components;
uniform int i_num_view_factors;
uniform int i_decorrelation;

struct ViewData
{
    vec3 indices;
    vec3 weights;
};

// Three measured views and their weights for a view direction.
ViewData precalcViewData(vec3 view)
{
    vec2 p = PMap(view);
    ViewData data;
    data.indices = texture(AngularIplLookupWeights, vec2(p.x, p.y * 0.5)).rgb;
    data.weights = texture(AngularIplLookupWeights, vec2(p.x, p.y * 0.5 + 0.5)).rgb;
    return data;
}

#ifdef USE_TEXTURE_ARRAY
vec4 layerLookup(sampler2DArray s, vec2 position, int layer, int layers)
{
    return texture(s, vec3(position, float(layer)));
}
#else
vec4 layerLookup(sampler3D s, vec2 position, int layer, int layers)
{
    return texture(s, vec3(position, (float(layer) + 0.5) / float(layers)));
}
#endif

vec3 btf_dpvf_oneview(float indexValue, vec2 lightPoint, vec2 uv)
{
    int slices = i_num_components / 4;
    int view = int(indexValue * float(i_num_view_factors));
    float u = dot(layerLookup(AngularComponentsU, lightPoint, view, i_num_view_factors),
                  layerLookup(SpatialComponentsU, uv, view, i_num_view_factors));
    float v = dot(layerLookup(AngularComponentsV, lightPoint, view, i_num_view_factors),
                  layerLookup(SpatialComponentsV, uv, view, i_num_view_factors));
    float y = 0.0;
    for (int k = 0; k < slices; ++k) {
        int layer = slices * view + k;
        y += dot(layerLookup(AngularComponentsY, lightPoint, layer, slices * i_num_view_factors),
                 layerLookup(SpatialComponentsY, uv, layer, slices * i_num_view_factors));
    }
    return YuvNonLinear2Rgb(vec3(y, u, v), i_decorrelation);
}

vec3 btf(ViewData viewData, vec3 light, vec2 uv)
{
    vec2 lightPoint = PMap(light);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 3; ++i)
        sum += viewData.weights[i] * btf_dpvf_oneview(viewData.indices[i], lightPoint, uv);
    return sum;
}
)GLSL";

} // namespace

int pvf::textureCount(int) const
{
    return 7;
}

void pvf::shaderParameters(DecodeWrapper::ParameterMap& parameters, int) const
{
    // Only the count of Y is passed on, since the shader uses a fixed four components for U and V.
    // It has to agree with the count used to build the Y textures, or the layer numbers shift.
    parameters["i_num_components"] = static_cast<int>(componentCount[0]);
    parameters["i_num_view_factors"] = static_cast<int>(container.viewDirections.size());
    parameters["i_decorrelation"] = static_cast<int>(decorrelation);
}

std::string pvf::shaderText(int renderType) const
{
    if (renderType == renderCgFx)
        throw std::runtime_error("RENDER_CGFX not supported");
    if (renderType != renderGlsl)
        return placeholderShaderText();
    // The head comes first because GLSL needs a function declared before it is called.
    return commonShaderHead() + pvfShader + commonShaderTail();
}

void pvf::makeLookupWeightsTexture(utils::Texture<vk::half>& out) const
{
    // A negative resolution becomes 0 before the unsigned cast and is then refused below, instead
    // of turning into a huge size.
    const std::uint64_t r = static_cast<std::uint64_t>(std::max(viewTable.resolution, 0));
    std::vector<std::uint8_t> indices;
    std::vector<float> weights;
    decode::lerp_lut::exportEntries(viewTable, indices, weights);
    if (r == 0 || indices.size() < r * r * 3 || weights.size() < r * r * 3)
        throw std::runtime_error("View interpolation table without cells");
    // The table hands out the low 8 bits of a view index only.
    if (container.viewDirections.size() > 256)
        throw std::runtime_error("DPVF export supports at most 256 views, not " +
                                 std::to_string(container.viewDirections.size()));
    out.resize(r, 2 * r, 1, 3);
    // The lower bound of 1 keeps the division below defined when there are no views.
    const float views = static_cast<float>(std::max<std::size_t>(container.viewDirections.size(), 1));
    for (std::uint64_t y = 0; y < r; ++y)
        for (std::uint64_t x = 0; x < r; ++x)
            for (std::uint64_t k = 0; k < 3; ++k) {
                // Cells are stored row by row with three entries each: at r = 512, x = 1 and y = 2
                // start at entry 3 x 1025 = 3075.
                const std::uint64_t cell = 3 * (y * r + x) + k;
                // View 3 of 10 is stored as 0.35; the shader multiplies by 10 and truncates 3.5 to
                // 3. The added half absorbs rounding: even with 256 views it is 1/512 of the
                // range, while half floats below 1 are at most 1/2048 apart.
                out(x, y, 0, k) = vk::half((static_cast<float>(indices[cell]) + 0.5f) / views);
                out(x, r + y, 0, k) = vk::half(weights[cell]);
            }
}

void pvf::makeAngularTexture(int band, std::uint32_t requested, bool divideByCosine,
                             utils::Texture<vk::half>& out) const
{
    // A band outside 0 to 2 makes at() throw std::out_of_range; a negative one becomes a huge
    // index and ends the same way.
    const std::vector<decode::FactorizedBtfData>& bandBlocks = blocks.at(static_cast<std::size_t>(band));
    if (bandBlocks.empty())
        throw std::runtime_error("DPVF export without blocks");
    // Each RGBA texel carries four components, so 8 usable ones give 2 groups. The first block can
    // speak for all because load insists on equal counts within a band.
    const std::uint64_t groups = bandBlocks.front().usableComponentCount(requested) / 4;
    const std::uint64_t p = pmapResolution;
    const std::uint64_t views = bandBlocks.size();
    const std::int64_t lightCount = static_cast<std::int64_t>(container.lightDirections.size());
    out.resize(p, p, views * groups, 4);
    for (std::uint64_t y = 0; y < p; ++y) {
        for (std::uint64_t x = 0; x < p; ++x) {
            // The table is sampled at cell centres, where the GPU reads a texel unblended: with 14
            // cells the first centre is 0.5 / 14, about 0.036.
            const float cx = (static_cast<float>(x) + 0.5f) / static_cast<float>(p);
            const float cy = (static_cast<float>(y) + 0.5f) / static_cast<float>(p);
            const utils::HemisphereLerpLUT::Entry& light = decode::lerp_lut::lookup(lightTable, cx, cy);
            float factor = 1.0f;
            // z is the height of the direction that belongs to this point of the square. For px =
            // 0.5 and py = 0 it is 0.75 / 1.25 = 0.6, so the factor is about 1.67. Where z is
            // exactly 0 the factor becomes 0 instead of infinity; outside the unit circle z is
            // negative and so is the factor.
            if (divideByCosine) {
                const float px = 2.0f * cx - 1.0f;
                const float py = 2.0f * cy - 1.0f;
                const float z = (1.0f - px * px - py * py) / (1.0f + px * px + py * py);
                factor = z == 0.0f ? 0.0f : 1.0f / z;
            }
            for (std::uint64_t v = 0; v < views; ++v) {
                const decode::FactorizedBtfData& block = bandBlocks[v];
                for (std::uint64_t g = 0; g < groups; ++g) {
                    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                    for (int j = 0; j < 3; ++j) {
                        const std::int64_t il = light.indices[j];
                        // An index without a stored light is left out, as its row would lie
                        // outside the matrix. The remaining weights are not rescaled.
                        if (il < 0 || il >= lightCount)
                            continue;
                        // Group g starts at component 4 g of the row, so group 1 covers components
                        // 4 to 7.
                        const vk::half* row = block.secondRow(static_cast<std::uint64_t>(il)) + 4 * g;
                        for (int k = 0; k < 4; ++k)
                            sum[k] += light.weights[j] * static_cast<float>(row[k]);
                    }
                    // The four channels are written through one pointer, which relies on the
                    // texture storing the channels of a texel next to each other.
                    vk::half* texel = &out(x, y, v * groups + g, 0);
                    // The sum is kept in float and rounded to half only once, after the cosine
                    // factor.
                    for (int k = 0; k < 4; ++k)
                        texel[k] = vk::half(sum[k] * factor);
                }
            }
        }
    }
}

void pvf::makeSpatialTexture(int band, std::uint32_t requested, utils::Texture<vk::half>& out) const
{
    const std::vector<decode::FactorizedBtfData>& bandBlocks = blocks.at(static_cast<std::size_t>(band));
    if (bandBlocks.empty())
        throw std::runtime_error("DPVF export without blocks");
    const std::uint64_t groups = bandBlocks.front().usableComponentCount(requested) / 4;
    const std::uint64_t w = container.width;
    const std::uint64_t h = container.height;
    // Layers are numbered as in the angular texture, so one layer index addresses matching groups
    // in both.
    out.resize(w, h, bandBlocks.size() * groups, 4);
    for (std::uint64_t v = 0; v < bandBlocks.size(); ++v)
        for (std::uint64_t g = 0; g < groups; ++g)
            for (std::uint64_t y = 0; y < h; ++y)
                for (std::uint64_t x = 0; x < w; ++x) {
                    // The row number y * w + x is the one evaluateCoords uses. The values are
                    // copied as halves, without conversion.
                    const vk::half* row = bandBlocks[v].firstRow(y * w + x) + 4 * g;
                    std::copy(row, row + 4, &out(x, y, v * groups + g, 0));
                }
}

void pvf::texture(int index, int renderType, utils::TextureStruct& out, DecodeWrapper::ParameterMap&) const
{
    using TS = utils::TextureStruct;
    out.minFilter = TS::glLinear;
    out.magFilter = TS::glLinear;
    out.isArray = false;
    // Levels of the other two types are dropped so that an object used before does not keep old
    // images beside the new one.
    out.floatLevels.clear();
    out.byteLevels.clear();
    out.halfLevels.resize(1);
    utils::Texture<vk::half>& image = out.halfLevels.front();
    // The division affects the angular textures 1 to 3 only; the others are the same for every
    // render type.
    const bool divideByCosine = renderType == renderCosineDivided;

    if (index >= 0 && index <= 6)
        out.name = pvfTextureNames[index];
    switch (index) {
    case 0:
        makeLookupWeightsTexture(image);
        // Nearest filtering is required here: blending the indices of neighbouring cells would
        // name a view that belongs to neither.
        out.minFilter = out.magFilter = TS::glNearest;
        break;
    case 1:
    case 2:
    case 3:
        // Indices 1 to 3 become bands 0 to 2. The component request must equal the one for the
        // spatial texture of the same band, so that both have the same layers.
        makeAngularTexture(index - 1, index == 1 ? componentCount[0] : 4, divideByCosine, image);
        out.isArray = true;
        break;
    case 4:
    case 5:
    case 6:
        makeSpatialTexture(index - 4, index == 4 ? componentCount[0] : 4, image);
        out.isArray = true;
        out.minFilter = TS::glLinearMipmapLinear;
        // Repeating makes the material tile when u or v leaves [0, 1].
        out.wrapS = out.wrapT = TS::glRepeat;
        break;
    default:
        // An unknown index gives an empty image and no exception.
        image.clear();
        break;
    }
    // The suffix is added last, after the name has been set from the table above.
    if (renderType == renderCgFx)
        out.name += "Sampler";
}

} // namespace KELMIRO::legacy::btfdecode
