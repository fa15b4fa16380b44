/*
 * Turns the loaded factorisation into what a shader needs: textures, uniform values and GLSL
 * source. Angular rows are resampled from the direction tables onto a regular grid of view and
 * light cells, and spatial rows are regrouped into layers of four components. For the render types
 * that take bytes, the finished half-float image is then quantised and its offsets and ranges go
 * out as parameters. Textures, parameters and shader text share one layout built on the same
 * component count and tile count, so a change to one of them has to be made in the others.
 */
#include "decode/common/LerpLUT.h"
#include "legacy/btfdecode/Dfmf.h"
#include "legacy/btfdecode/GpuExport.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {

namespace {

// Indexed by texture number. The names equal the sampler uniforms in the shaders below, which is
// how a texture finds its sampler.
const char* const dfmfTextureNames[7] = {"AngularComponentsY", "AngularComponentsU", "AngularComponentsV",
                                         "SpatialComponentsY", "SpatialComponentsU", "SpatialComponentsV",
                                         "SynthMap"};

bool packsToBytes(int renderType)
{
    return renderType == renderWebGl || renderType == renderGlEs;
}

// Side of the largest square of four-component groups that the count can fill. 36 components are 9
// groups and give 3; 80 are 20 groups and give 4, so 16 groups are used and the last 16 components
// are left out. Fewer than 4 components give 0.
std::uint32_t tilesPerSide(std::uint32_t count)
{
    return static_cast<std::uint32_t>(std::sqrt(static_cast<double>(count / 4)));
}

// 1 / cos of the light direction at the centre of cell (col, row) of an R x R
// grid over the stereographic square; 0 where the cosine is 0.
float inverseCosine(std::uint32_t col, std::uint32_t row, std::uint32_t resolution)
{
    const float x = 2.0f * (static_cast<float>(col) + 0.5f) / static_cast<float>(resolution) - 1.0f;
    const float y = 2.0f * (static_cast<float>(row) + 0.5f) / static_cast<float>(resolution) - 1.0f;
    // Inverse stereographic projection, z component only. In a 14 x 14 grid, cell (7, 7) has its
    // centre at x = y = 0.0714, which gives z = 0.98 and a factor of 1.02. Centres outside the
    // unit circle have a negative z.
    const float z = (1.0f - x * x - y * y) / (1.0f + x * x + y * y);
    return z == 0.0f ? 0.0f : 1.0f / z;
}

// Reads the layers that makeAngularTexture writes in the order light row * R + light column. The
// depth coordinate (row + l.x) / R runs along one light row, so the hardware filter blends its
// columns, and btf mixes two rows itself. With R = 14 and l = (0.25, 0.5), z0 is 7.25 / 14, the
// centre of layer 101 = 7 * 14 + 3. U and V use a single group of four components; Y adds up one
// group per component tile.
const char* const dfmfShaderWithoutSynthesis = R"GLSL(
#define USE_SPATIAL_MIPMAPPING
#define USE_TEXTURE_ARRAY

uniform int i_num_components;
uniform int i_num_comp_tiles_x;
uniform int i_num_comp_tiles_y;
uniform int i_pmap_resolution;
uniform int i_decorrelation;

uniform sampler3D AngularComponentsY;
uniform sampler3D AngularComponentsU;
uniform sampler3D AngularComponentsV;
#ifdef USE_TEXTURE_ARRAY
uniform sampler2DArray SpatialComponentsY;
#else
uniform sampler3D SpatialComponentsY;
#endif
uniform sampler2D SpatialComponentsU;
uniform sampler2D SpatialComponentsV;

struct ViewData
{
    vec2 point;
};

ViewData precalcViewData(vec3 view)
{
    ViewData data;
    data.point = PMap(view);
    return data;
}

vec4 spatialY(vec2 uv, int layer)
{
#ifdef USE_TEXTURE_ARRAY
    return texture(SpatialComponentsY, vec3(uv, float(layer)));
#else
    return texture(SpatialComponentsY, vec3(uv, (float(layer) + 0.5) / float(i_num_components / 4)));
#endif
}

// Y, U and V of the light layer coordinate z.
vec3 dfmfYuv(vec2 view, float z, vec2 uv)
{
    float u = dot(texture(AngularComponentsU, vec3(view, z)), texture(SpatialComponentsU, uv));
    float v = dot(texture(AngularComponentsV, vec3(view, z)), texture(SpatialComponentsV, uv));
    float y = 0.0;
    int layer = 0;
    for (int ty = 0; ty < i_num_comp_tiles_y; ++ty) {
        for (int tx = 0; tx < i_num_comp_tiles_x; ++tx) {
            vec2 tile = vec2((float(tx) + view.x) / float(i_num_comp_tiles_x),
                             (float(ty) + view.y) / float(i_num_comp_tiles_y));
            y += dot(texture(AngularComponentsY, vec3(tile, z)), spatialY(uv, layer));
            ++layer;
        }
    }
    return vec3(y, u, v);
}

// The layers of a light row interpolate along it; two rows are mixed here.
vec3 btf(ViewData viewData, vec3 light, vec2 uv)
{
    vec2 l = PMap(light);
    float r = float(i_pmap_resolution);
    float z0 = (floor(l.y * r) + l.x) / r;
    float z1 = z0 + 1.0 / r;
    float w = z1 >= 1.0 ? 0.0 : fract(l.y * r);
    vec3 yuv = mix(dfmfYuv(viewData.point, z0, uv), dfmfYuv(viewData.point, z1, uv), w);
    return YuvNonLinear2Rgb(yuv, i_decorrelation);
}
)GLSL";

// Differs from the shader above in the spatial lookup: each source tile has layers of its own,
// tile * slices + group for Y and one per tile for U and V. With 9 slices, group 2 of tile 5 is
// layer 47. The position within a tile jumps from 1 back to 0 at tile edges, so the gradients come
// from the unwrapped coordinate; implicit ones would pick a far too coarse mip level along every
// edge.
const char* const dfmfShaderWithSynthesis = R"GLSL(
#define USE_SPATIAL_MIPMAPPING
#define USE_TEXTURE_ARRAY

uniform int i_num_components;
uniform int i_num_comp_tiles_x;
uniform int i_num_comp_tiles_y;
uniform int i_pmap_resolution;
uniform int i_decorrelation;
uniform int i_size_synth_map;
uniform int i_num_synth_tiles;

uniform sampler3D AngularComponentsY;
uniform sampler3D AngularComponentsU;
uniform sampler3D AngularComponentsV;
#ifdef USE_TEXTURE_ARRAY
uniform sampler2DArray SpatialComponentsY;
uniform sampler2DArray SpatialComponentsU;
uniform sampler2DArray SpatialComponentsV;
#else
uniform sampler3D SpatialComponentsY;
uniform sampler3D SpatialComponentsU;
uniform sampler3D SpatialComponentsV;
#endif
uniform sampler2D SynthMap;

struct ViewData
{
    vec2 point;
};

ViewData precalcViewData(vec3 view)
{
    ViewData data;
    data.point = PMap(view);
    return data;
}

// Source tile and position within it of a render position.
struct SynthTile
{
    int tile;
    vec2 position;
    vec2 dx;
    vec2 dy;
};

SynthTile map2tile(vec2 uv)
{
    SynthTile t;
    vec2 scaled = uv * float(i_size_synth_map);
    t.tile = int(texture(SynthMap, uv).r + 0.5);
    t.position = fract(scaled);
    t.dx = dFdx(scaled);
    t.dy = dFdy(scaled);
    return t;
}

#ifdef USE_TEXTURE_ARRAY
vec4 spatialLookup(sampler2DArray s, SynthTile t, int layer, int layers)
{
    return textureGrad(s, vec3(t.position, float(layer)), t.dx, t.dy);
}
#else
vec4 spatialLookup(sampler3D s, SynthTile t, int layer, int layers)
{
    return textureGrad(s, vec3(t.position, (float(layer) + 0.5) / float(layers)), vec3(t.dx, 0.0),
                       vec3(t.dy, 0.0));
}
#endif

vec3 dfmfYuv(vec2 view, float z, SynthTile t)
{
    int slices = i_num_components / 4;
    float u = dot(texture(AngularComponentsU, vec3(view, z)),
                  spatialLookup(SpatialComponentsU, t, t.tile, i_num_synth_tiles));
    float v = dot(texture(AngularComponentsV, vec3(view, z)),
                  spatialLookup(SpatialComponentsV, t, t.tile, i_num_synth_tiles));
    float y = 0.0;
    int layer = 0;
    for (int ty = 0; ty < i_num_comp_tiles_y; ++ty) {
        for (int tx = 0; tx < i_num_comp_tiles_x; ++tx) {
            vec2 tile = vec2((float(tx) + view.x) / float(i_num_comp_tiles_x),
                             (float(ty) + view.y) / float(i_num_comp_tiles_y));
            y += dot(texture(AngularComponentsY, vec3(tile, z)),
                     spatialLookup(SpatialComponentsY, t, t.tile * slices + layer, i_num_synth_tiles * slices));
            ++layer;
        }
    }
    return vec3(y, u, v);
}

vec3 btf(ViewData viewData, vec3 light, vec2 uv)
{
    SynthTile t = map2tile(uv);
    vec2 l = PMap(light);
    float r = float(i_pmap_resolution);
    float z0 = (floor(l.y * r) + l.x) / r;
    float z1 = z0 + 1.0 / r;
    float w = z1 >= 1.0 ? 0.0 : fract(l.y * r);
    vec3 yuv = mix(dfmfYuv(viewData.point, z0, t), dfmfYuv(viewData.point, z1, t), w);
    return YuvNonLinear2Rgb(yuv, i_decorrelation);
}
)GLSL";

} // namespace

int dfmf::textureCount(int renderType) const
{
    if (synthesis.map.isEmpty())
        return 6;
    // The synthesis map has no byte form in packBytes, so these render types are offered the six
    // component textures only.
    if (packsToBytes(renderType)) {
        std::cerr << "warning: Synth map not supported." << std::endl;
        return 6;
    }
    return 7;
}

void dfmf::shaderParameters(DecodeWrapper::ParameterMap& parameters, int renderType) const
{
    // This render type asks for one number, the share of the loaded Y components in use: 36 of 80
    // gives 0.45. The lower bound of 1 keeps an empty block from dividing by zero.
    if (renderType == renderQualityOnly) {
        parameters["quality"] =
            static_cast<float>(componentCount[0]) / static_cast<float>(std::max<std::uint64_t>(blocks[0].componentCount, 1));
        return;
    }
    parameters["i_num_components"] = static_cast<int>(componentCount[0]);
    // The byte render types expect the resolution under another name and as a float.
    if (packsToBytes(renderType))
        parameters["f_pmap_resolution"] = static_cast<float>(pmapResolution);
    else
        parameters["i_pmap_resolution"] = static_cast<int>(pmapResolution);
    // The same function and count as in makeAngularTexture, so the shader's loops visit exactly
    // the component tiles that the texture holds.
    const int tiles = static_cast<int>(tilesPerSide(componentCount[0]));
    parameters["i_num_comp_tiles_y"] = tiles;
    parameters["i_num_comp_tiles_x"] = tiles;
    parameters["i_decorrelation"] = static_cast<int>(decorrelation);
    if (!synthesis.map.isEmpty()) {
        parameters["i_size_synth_map"] = static_cast<int>(synthesis.map.width());
        // Counts the source tiles of the whole grid, used or not by the map, because
        // makeSpatialTexture writes layers for each of them.
        parameters["i_num_synth_tiles"] = static_cast<int>(description.synthTilesX * description.synthTilesY);
    }
}

std::string dfmf::shaderText(int renderType) const
{
    if (renderType == renderCgFx)
        throw std::runtime_error("RENDER_CGFX not supported");
    if (renderType == renderWebGl)
        throw std::runtime_error("RENDER_WEBGL not supported");
    if (renderType != renderGlsl)
        return placeholderShaderText();
    // The choice has to follow the same test as makeSpatialTexture, since a map changes how the
    // spatial layers are numbered.
    return commonShaderHead() + (synthesis.map.isEmpty() ? dfmfShaderWithoutSynthesis : dfmfShaderWithSynthesis) +
           commonShaderTail();
}

// Resamples the measured directions onto the grid: each texel blends up to nine rows of the
// angular matrix, three views by three lights. For 36 components and a resolution of 14 the result
// is 42 x 42 x 196 texels.
void dfmf::makeAngularTexture(int band, std::uint32_t count, bool divideByCosine,
                              utils::Texture<vk::half>& out) const
{
    const decode::FactorizedBtfData& block = blocks.at(static_cast<std::size_t>(band));
    const std::uint64_t t = tilesPerSide(count);
    // Every tile reads four components of a row.
    if (t == 0 || block.componentCount < 4 * t * t)
        throw std::runtime_error("Less than 4 components not allowed");
    const std::uint64_t r = pmapResolution;
    out.resize(t * r, t * r, r * r, 4);
    const std::int64_t viewCount = static_cast<std::int64_t>(container.viewDirections.size());
    const std::int64_t lightCount = static_cast<std::int64_t>(container.lightDirections.size());
    const float cell = 1.0f / static_cast<float>(r);
    // The view entries of every view cell, looked up once.
    std::vector<const utils::HemisphereLerpLUT::Entry*> viewEntries(r * r);
    for (std::uint64_t row = 0; row < r; ++row)
        for (std::uint64_t col = 0; col < r; ++col)
            viewEntries[row * r + col] = &decode::lerp_lut::lookup(viewTable, (static_cast<float>(col) + 0.5f) * cell,
                                                                   (static_cast<float>(row) + 0.5f) * cell);
    for (std::uint64_t lightRow = 0; lightRow < r; ++lightRow) {
        for (std::uint64_t lightCol = 0; lightCol < r; ++lightCol) {
            // Sampled at the cell centre, which is where the shader's texture filter places the
            // value of a texel.
            const utils::HemisphereLerpLUT::Entry& light = decode::lerp_lut::lookup(
                lightTable, (static_cast<float>(lightCol) + 0.5f) * cell, (static_cast<float>(lightRow) + 0.5f) * cell);
            const float factor =
                divideByCosine ? inverseCosine(static_cast<std::uint32_t>(lightCol), static_cast<std::uint32_t>(lightRow),
                                               static_cast<std::uint32_t>(r))
                               : 1.0f;
            const std::uint64_t layer = lightRow * r + lightCol;
            for (std::uint64_t ty = 0; ty < t; ++ty) {
                for (std::uint64_t tx = 0; tx < t; ++tx) {
                    // First component of this tile's group. With 3 tiles a side, tile (2, 1) is
                    // group 5 and holds components 20 to 23.
                    const std::uint64_t offset = 4 * (ty * t + tx);
                    for (std::uint64_t viewRow = 0; viewRow < r; ++viewRow) {
                        for (std::uint64_t viewCol = 0; viewCol < r; ++viewCol) {
                            const utils::HemisphereLerpLUT::Entry& view = *viewEntries[viewRow * r + viewCol];
                            float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                            for (int i = 0; i < 3; ++i) {
                                const std::int64_t iv = view.indices[i];
                                // Table entries can name no direction. Such a corner adds nothing,
                                // and the remaining weights are not scaled up to make good for it.
                                if (iv < 0 || iv >= viewCount)
                                    continue;
                                for (int j = 0; j < 3; ++j) {
                                    const std::int64_t il = light.indices[j];
                                    if (il < 0 || il >= lightCount)
                                        continue;
                                    const float w = view.weights[i] * light.weights[j];
                                    const vk::half* row =
                                        block.firstRow(static_cast<std::uint64_t>(iv * lightCount + il)) + offset;
                                    for (int k = 0; k < 4; ++k)
                                        sum[k] += w * static_cast<float>(row[k]);
                                }
                            }
                            // The four channels are written through one pointer, which relies on
                            // the texture storing the channels of a texel next to each other.
                            vk::half* texel = &out(tx * r + viewCol, ty * r + viewRow, layer, 0);
                            // The cosine factor depends on the light cell alone, so it is applied
                            // once to the finished sum, before the rounding to half precision.
                            for (int k = 0; k < 4; ++k)
                                texel[k] = vk::half(sum[k] * factor);
                        }
                    }
                }
            }
        }
    }
}

void dfmf::makeSpatialTexture(int band, std::uint32_t requested, utils::Texture<vk::half>& out) const
{
    const decode::FactorizedBtfData& block = blocks.at(static_cast<std::size_t>(band));
    // Only full groups of four are exported; of 38 usable components, 9 groups or 36 components
    // remain.
    const std::uint64_t groups = block.usableComponentCount(requested) / 4;
    const std::uint64_t w = container.width;
    const std::uint64_t h = container.height;
    // The whole stored grid is unpacked first, one layer per group. Without a map this is already
    // the result; with one it is the source the tiles are cut from.
    utils::Texture<vk::half> full(w, h, groups, 4);
    for (std::uint64_t g = 0; g < groups; ++g)
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x) {
                const vk::half* row = block.secondRow(y * w + x) + 4 * g;
                std::copy(row, row + 4, &full(x, y, g, 0));
            }
    if (synthesis.map.isEmpty()) {
        out.swap(full);
        return;
    }
    const std::uint64_t tw = synthesis.tileWidth;
    const std::uint64_t th = synthesis.tileHeight;
    const std::uint64_t tilesX = synthesis.tilesX;
    // applyDescription does not test the number of tile rows, so a count of zero or less is
    // brought to 0 here and refused below.
    const std::uint64_t tilesY = description.synthTilesY > 0 ? static_cast<std::uint64_t>(description.synthTilesY) : 0;
    // The map's tiles were checked on loading; the grid of all of them may
    // still be larger than the stored texture.
    if (tilesY == 0 || tw * tilesX > w || th * tilesY > h)
        throw std::runtime_error("SynthMap tiles of " + std::to_string(tw) + " x " + std::to_string(th) + " in " +
                                 std::to_string(tilesX) + " x " + std::to_string(tilesY) +
                                 " do not fit the stored texture");
    // Every tile gets layers of its own, so that filtering and mip levels cannot mix in texels of
    // its neighbours in the stored grid.
    utils::Texture<vk::half> tiles(tw, th, groups * tilesX * tilesY, 4);
    for (std::uint64_t i = 0; i < tilesY; ++i)
        for (std::uint64_t j = 0; j < tilesX; ++j)
            tiles.copyRegion(0, 0, (i * tilesX + j) * groups, full, j * tw, i * th, 0, tw, th, groups);
    out.swap(tiles);
}

// Sets common defaults, then lets each index fill the image and change the filters and wrapping it
// needs. The half-float image is built for the byte render types too, because packBytes works from
// it.
void dfmf::texture(int index, int renderType, utils::TextureStruct& out,
                   DecodeWrapper::ParameterMap& parameters) const
{
    using TS = utils::TextureStruct;
    out.minFilter = TS::glLinear;
    out.magFilter = TS::glLinear;
    out.wrapS = out.wrapT = out.wrapR = TS::glClampToEdge;
    out.isArray = false;
    out.floatLevels.clear();
    out.halfLevels.resize(1);
    out.byteLevels.clear();
    const bool bytes = packsToBytes(renderType);
    if (bytes)
        out.byteLevels.resize(1);
    utils::Texture<vk::half>& image = out.halfLevels.front();

    if (index >= 0 && index <= 6)
        out.name = dfmfTextureNames[index];
    switch (index) {
    case 0:
        makeAngularTexture(0, componentCount[0], renderType == renderCosineDivided, image);
        break;
    case 1:
    case 2:
        // U and V export four components, one tile, even where the quality setting allows 8 for
        // evaluation on the CPU. The index equals the band number here.
        makeAngularTexture(index, 4, renderType == renderCosineDivided, image);
        break;
    case 3:
    case 4:
    case 5:
        makeSpatialTexture(index - 3, index == 3 ? componentCount[0] : 4, image);
        // Y is an array whatever its depth, as its sampler is declared; U and V become one when
        // tiles give them several layers.
        out.isArray = index == 3 || image.depth() > 1;
        if (bytes) {
            out.minFilter = out.magFilter = TS::glNearest;
        } else {
            // Render positions may run past the 0 to 1 range, and the surface then repeats. Depth
            // keeps the clamp set above, since layers do not wrap round.
            out.wrapS = out.wrapT = TS::glRepeat;
            out.minFilter = TS::glLinearMipmapLinear;
        }
        break;
    case 6:
        // Texels are tile numbers, so they must not be blended: halfway between tiles 3 and 7 lies
        // tile 5, which has nothing to do with either.
        out.minFilter = out.magFilter = TS::glNearest;
        out.wrapS = out.wrapT = TS::glRepeat;
        if (!synthesis.map.isEmpty()) {
            const utils::Texture<unsigned char>& map = synthesis.map;
            image.resize(map.width(), map.height(), 1, 1);
            for (std::uint64_t y = 0; y < map.height(); ++y)
                for (std::uint64_t x = 0; x < map.width(); ++x)
                    image(x, y, 0, 0) = vk::half(static_cast<float>(map(x, y, 0, 0)));
        }
        break;
    case 8:
        if (description.perturbationSize > 0)
            throw std::runtime_error("QUENTA_DFMF_TEXID_NORMAL_MAP not supported");
        break;
    default:
        image.clear();
        break;
    }

    if (bytes && index >= 0 && index <= 5) {
        packBytes(index, image, out.byteLevels.front(), parameters);
        if (renderType == renderWebGl)
            flipBytesVertically(out.byteLevels.front());
        // Has to come last: image refers to the element that this removes. The flip above works on
        // the packed bytes and leaves the factors valid.
        out.halfLevels.clear();
    }
    if (renderType == renderCgFx)
        out.name += "Sampler";
}

// Reduces halves to bytes. Layers are first laid out side by side in one flat image, then each
// region with a range of its own is quantised, and its offset and range are appended in the order
// in which the shader numbers the regions.
void dfmf::packBytes(int index, const utils::Texture<vk::half>& image, utils::Texture<unsigned char>& packed,
                     DecodeWrapper::ParameterMap& parameters) const
{
    static const char* const factorNames[6] = {"af2_angular_Y_factors", "f2_angular_U_factors",
                                               "f2_angular_V_factors",  "af2_spatial_Y_factors",
                                               "f2_spatial_U_factors",  "f2_spatial_V_factors"};
    std::vector<float> factors;
    float offset = 0.0f;
    float range = 0.0f;
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
    utils::Texture<vk::half> tiled;
    switch (index) {
    case 0: {
        // Each component tile keeps a range of its own.
        const std::uint64_t r = pmapResolution;
        const std::uint64_t t = tilesPerSide(componentCount[0]);
        utils::Texture<vk::half> tile(r, r, image.depth(), 4);
        utils::Texture<vk::half> flat;
        for (std::uint64_t ty = 0; ty < t; ++ty)
            for (std::uint64_t tx = 0; tx < t; ++tx) {
                tile.copyRegion(0, 0, 0, image, tx * r, ty * r, 0, r, r, image.depth());
                tileLayers(tile, flat, columns, rows);
                // The flat size of a tile is known only after tileLayers has run, so the first
                // pass through the loop sizes the combined image.
                if (tiled.isEmpty())
                    tiled.resize(t * flat.width(), t * flat.height(), 1, 4);
                tiled.copyRegion(tx * flat.width(), ty * flat.height(), 0, flat, 0, 0, 0, flat.width(),
                                 flat.height(), 1);
            }
        packed.resize(tiled.width(), tiled.height(), 1, 4);
        const std::uint64_t fw = tiled.width() / t;
        const std::uint64_t fh = tiled.height() / t;
        // Same tile order as the group numbers in makeAngularTexture, so group g has its pair at 2
        // * g. With 3 tiles a side there are 18 factors, and tile (2, 1), group 5, owns numbers 10
        // and 11.
        for (std::uint64_t ty = 0; ty < t; ++ty)
            for (std::uint64_t tx = 0; tx < t; ++tx) {
                quantizeRegionToBytes(tiled, static_cast<std::int64_t>(tx * fw), static_cast<std::int64_t>(ty * fh),
                                      fw, fh, packed, -1, -1, offset, range);
                factors.push_back(offset);
                factors.push_back(range);
            }
        break;
    }
    case 1:
    case 2:
        // One group of four components, so a single range covers the light layers of the whole
        // image.
        tileLayers(image, tiled, columns, rows);
        packed.resize(tiled.width(), tiled.height(), 1, 4);
        quantizeRegionToBytes(tiled, 0, 0, tiled.width(), tiled.height(), packed, -1, -1, offset, range);
        factors = {offset, range};
        break;
    case 3: {
        tileLayers(image, tiled, columns, rows);
        packed.resize(tiled.width(), tiled.height(), 1, 4);
        const std::uint64_t w = image.width();
        const std::uint64_t h = image.height();
        // The component groups the shader reads, each with its own range;
        // with a layer count that is no square the cells run past t a row.
        const std::uint64_t t = tilesPerSide(componentCount[0]);
        // For 80 components t is 4, so 16 of the 20 groups are quantised and get factors. The
        // depth test keeps g inside the image when it has fewer layers than that.
        for (std::uint64_t g = 0; g < t * t && g < image.depth(); ++g) {
            quantizeRegionToBytes(tiled, static_cast<std::int64_t>((g % columns) * w),
                                  static_cast<std::int64_t>((g / columns) * h), w, h, packed, -1, -1, offset, range);
            factors.push_back(offset);
            factors.push_back(range);
        }
        break;
    }
    default: // 4 and 5
        packed.resize(image.width(), image.height(), 1, 4);
        {
            // Only the first layer is packed, which is the whole image when U and V have a single
            // group and no tiles.
            utils::Texture<vk::half> first(image.width(), image.height(), 1, 4);
            first.copyRegion(0, 0, 0, image, 0, 0, 0, image.width(), image.height(), 1);
            quantizeRegionToBytes(first, 0, 0, first.width(), first.height(), packed, -1, -1, offset, range);
        }
        factors = {offset, range};
        break;
    }
    parameters[factorNames[index]] = std::move(factors);
}

} // namespace KELMIRO::legacy::btfdecode
