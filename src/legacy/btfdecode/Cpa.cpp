#include "legacy/btfdecode/Cpa.h"

#include "decode/HemisphereLerpLUT.h"
#include "legacy/btfdecode/CpacFile.h"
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

Direction fromSquarePoint(float u, float v)
{
    const float x = 2.0f * u - 1.0f;
    const float y = 2.0f * v - 1.0f;
    const float d = 1.0f + x * x + y * y;
    return Direction(2.0f * x / d, 2.0f * y / d, (1.0f - x * x - y * y) / d);
}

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
    out = Direction::Zero();
    return false;
}

// Rotates the hue of an RGB value by `degrees` through HSV.
void rotateHue(float* rgb, float degrees)
{
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float maximum = std::max({r, g, b});
    const float minimum = std::min({r, g, b});
    const float delta = maximum - minimum;
    float hue = 0.0f;
    if (maximum == minimum)
        hue = 0.0f;
    else if (maximum == r)
        hue = (g - b) * 60.0f / delta;
    else if (maximum == g)
        hue = ((b - r) / delta + 2.0f) * 60.0f;
    else
        hue = ((r - g) / delta + 4.0f) * 60.0f;
    const float saturation = maximum == 0.0f ? 0.0f : delta / maximum;
    float rotated = std::fmod(degrees + (hue < 0.0f ? hue + 360.0f : hue), 360.0f);
    // A negative rotation turns the other way round the circle, not to black.
    if (rotated < 0.0f)
        rotated += 360.0f;
    const float sector6 = rotated / 60.0f;
    if (!(sector6 >= 0.0f && sector6 < 6.0f)) {
        rgb[0] = rgb[1] = rgb[2] = 0.0f;
        return;
    }
    const int sector = static_cast<int>(sector6);
    const float f = sector6 - static_cast<float>(sector);
    const float p = (1.0f - saturation) * maximum;
    const float q = (1.0f - saturation * f) * maximum;
    const float t = (1.0f - saturation * (1.0f - f)) * maximum;
    const float table[6][3] = {{maximum, t, p}, {q, maximum, p}, {p, maximum, t},
                               {p, q, maximum}, {t, p, maximum}, {maximum, p, q}};
    std::copy(table[sector], table[sector] + 3, rgb);
}

unsigned char toByte(float value)
{
    // Out-of-range floats have no byte; clamp before truncating.
    if (!(value > 0.0f))
        return 0;
    return static_cast<unsigned char>(std::min(value, 255.0f));
}

} // namespace

cpa::cpa()
    : brdf(&state.brdf)
    , colorTable(&state.colorTable)
    , btf(&state.btf)
{
}

void cpa::load(std::istream& stream, const std::wstring&, std::uint32_t flags, utils::ProgressListener* progress,
               bool skipPatches)
{
    colorTable->values.clear();
    btf->clear();
    {
        std::unique_ptr<utils::SubProgressListenerProxy> reading;
        if (progress)
            reading = std::make_unique<utils::SubProgressListenerProxy>(progress, 0.0, 0.8, L"Reading ");
        readCpacContainer(stream, state, skipPatches, flags, reading.get());
    }
    description.parse(state.xmlHeader, XmlInfoDefaults{});
    std::unique_ptr<utils::SubProgressListenerProxy> preparing;
    if (progress)
        preparing = std::make_unique<utils::SubProgressListenerProxy>(progress, 0.8, 1.0, L"Preparing ");
    prepare(preparing.get());
}

void cpa::prepare(utils::ProgressListener* progress)
{
    colorTable->buildLookupTables();
    btf->prepareDecoding(true, progress);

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
        std::array<std::int32_t, 3> indices{0, 0, 0};
        if (!btf->lightLUT.entries.empty())
            indices = decode::lerp_lut::lookup(btf->lightLUT, 0.5f, 0.5f).indices;
        std::array<Direction, 3> d;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::int64_t index = indices[i];
            if (index < 0 || index >= static_cast<std::int64_t>(btf->lightPoints.size()))
                throw std::runtime_error((boost::format("Light interpolation table names light %i of %i") % index %
                                          btf->lightPoints.size())
                                             .str());
            const carpaint::Point2& p = btf->lightPoints[static_cast<std::size_t>(index)];
            d[i] = fromSquarePoint(p.x(), p.y());
        }
        const auto angle = [](const Direction& a, const Direction& b) {
            return std::acos(std::clamp(a.dot(b), -1.0f, 1.0f));
        };
        lightSpacing = (angle(d[0], d[1]) + angle(d[1], d[2]) + angle(d[2], d[0])) / 3.0f;
    }
    if (progress)
        progress->setProgress(1.0);
}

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

void cpa::evaluate(float* out, float* weight, const float view[3], const float light[3], float u, float v,
                   bool) const
{
    if (weight)
        *weight = 1.0f;
    const auto channels = static_cast<std::size_t>(std::max(colorTable->channels, 0));
    // Also catches NaN directions.
    if (!(view[2] >= grazingLimit && light[2] >= grazingLimit)) {
        std::fill(out, out + channels, 0.0f);
        return;
    }
    const Direction V(view[0], view[1], view[2]);
    const Direction L(light[0], light[1], light[2]);
    carpaint::evaluateCarPaintBrdf(out, 1.0f, *brdf, *colorTable, V, L);

    if (!btf->hasNoFlakes()) {
        float flakes[carpaint::CarPaintBTF::maxChannels];
        btf->evaluate(flakes, V, L, u, v, ymf::TextureOriginBase::TOP_LEFT, brdf->binderIOR);
        // The caller's buffer holds the colour table's channels; flakes of
        // more channels are not written past it.
        const std::size_t shared = std::min<std::size_t>(btf->channels, channels);
        for (std::size_t c = 0; c < shared; ++c) {
            float f = flakes[c];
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

    if (hueRotation != 0.0f && channels == 3)
        rotateHue(out, hueRotation);
}

void cpa::setHeaderText(const std::string& text)
{
    state.xmlHeader = text;
    description.parse(text, XmlInfoDefaults{});
}

std::vector<DecodeWrapper::Point2> cpa::viewDirections() const
{
    std::vector<DecodeWrapper::Point2> points;
    for (const carpaint::Point2& p : btf->viewPoints)
        points.emplace_back(p.x(), p.y());
    return points;
}

std::vector<DecodeWrapper::Point2> cpa::lightDirections() const
{
    std::vector<DecodeWrapper::Point2> points;
    for (const carpaint::Point2& p : btf->lightPoints)
        points.emplace_back(p.x(), p.y());
    return points;
}

int cpa::textureCount(int renderType) const
{
    return renderType == renderGlEs && btf->hasNoFlakes() ? 1 : 4;
}

void cpa::texture(int index, int renderType, utils::TextureStruct& out, DecodeWrapper::ParameterMap& parameters) const
{
    const bool bytes = renderType == renderWebGl || renderType == renderGlEs;
    out.wrapS = TextureStruct::glClampToEdge;
    out.wrapT = TextureStruct::glClampToEdge;
    out.isArray = false;
    if (index != 1)
        out.halfLevels.resize(1);
    out.byteLevels.clear();

    switch (index) {
    case 0: {
        out.name = "BRDFcolors";
        if (bytes) {
            out.minFilter = out.magFilter = TextureStruct::glNearest;
        } else {
            out.minFilter = out.magFilter = TextureStruct::glLinear;
            out.wrapR = TextureStruct::glRepeat;
        }
        carpaint::convertColorTableToHalfTexture(*colorTable, out.halfLevels[0]);
        if (bytes) {
            const utils::Texture<vk::half>& grid = out.halfLevels[0];
            parameters["BRDFcolors_phid_slices"] = static_cast<float>(grid.depth());
            utils::Texture<unsigned char> packed(grid.width(), grid.height() * grid.depth(), 1, grid.channels());
            for (std::uint64_t z = 0; z < grid.depth(); ++z)
                for (std::uint64_t y = 0; y < grid.height(); ++y)
                    for (std::uint64_t x = 0; x < grid.width(); ++x)
                        for (std::uint64_t c = 0; c < grid.channels(); ++c)
                            packed(x, z * grid.height() + y, 0, c) =
                                toByte(static_cast<float>(grid(x, y, z, c)) * 84.99991f);
            out.halfLevels.clear();
            out.byteLevels.push_back(std::move(packed));
        }
        break;
    }
    case 1: {
        out.name = "BTFpatches";
        out.minFilter = bytes ? TextureStruct::glNearest : glNearestMipmapLinear;
        out.magFilter = TextureStruct::glNearest;
        btf->preparePatchTextures(out.halfLevels, patchThreshold, bytes, parameters);
        if (bytes) {
            parameters["btf_min"] = -0.03f;
            parameters["btf_max"] = 1.5f;
            utils::Texture<unsigned char> packed;
            if (!out.halfLevels.empty()) {
                const utils::Texture<vk::half>& patches = out.halfLevels[0];
                packed.resize(patches.width(), patches.height(), 1, patches.channels());
                const std::uint64_t used = std::min<std::uint64_t>(3, patches.channels());
                for (std::uint64_t y = 0; y < patches.height(); ++y)
                    for (std::uint64_t x = 0; x < patches.width(); ++x)
                        for (std::uint64_t c = 0; c < used; ++c) {
                            const float scaled = std::clamp(
                                (static_cast<float>(patches(x, y, 0, c)) + 0.03f) / 1.53f, 0.0f, 1.0f);
                            packed(x, y, 0, c) = static_cast<unsigned char>(std::sqrt(scaled) * 255.0f + 0.5f);
                        }
            }
            out.halfLevels.clear();
            out.byteLevels.push_back(std::move(packed));
        }
        break;
    }
    case 2:
        out.name = "BTFsynth";
        out.minFilter = out.magFilter = TextureStruct::glNearest;
        out.halfLevels.clear();
        out.byteLevels.resize(1);
        btf->prepareSynthTexture(out.byteLevels[0], patchThreshold, parameters);
        break;
    case 3: {
        out.name = "BTFLightIndicesAndWeights";
        out.minFilter = out.magFilter = TextureStruct::glNearest;
        const auto n = static_cast<std::uint64_t>(std::max(btf->lightLUT.resolution, 0));
        std::vector<float> indices;
        std::vector<float> weights;
        decode::lerp_lut::exportEntriesAsFloats(btf->lightLUT, indices, weights);
        utils::Texture<vk::half>& table = out.halfLevels[0];
        table.resize(n, 2 * n, 1, 3);
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t j = 0; j < n; ++j)
                for (std::uint64_t c = 0; c < 3; ++c) {
                    table(j, i, 0, c) = vk::half(indices[3 * (i * n + j) + c]);
                    table(j, n + i, 0, c) = vk::half(weights[3 * (i * n + j) + c]);
                }
        if (bytes) {
            utils::Texture<unsigned char> packed(n, 3 * n, 1, 3);
            for (std::uint64_t i = 0; i < n; ++i)
                for (std::uint64_t j = 0; j < n; ++j)
                    for (std::uint64_t c = 0; c < 3; ++c) {
                        const auto index = static_cast<std::uint32_t>(indices[3 * (i * n + j) + c]);
                        packed(j, i, 0, c) = static_cast<unsigned char>(index & 0xff);
                        packed(j, n + i, 0, c) = static_cast<unsigned char>((index >> 8) & 0xff);
                        packed(j, 2 * n + i, 0, c) = toByte(weights[3 * (i * n + j) + c] * 255.0f);
                    }
            out.halfLevels.clear();
            out.byteLevels.push_back(std::move(packed));
        }
        break;
    }
    default:
        return;
    }
    if (renderType == renderCgFx)
        out.name += "Sampler";
}

void cpa::shaderParameters(DecodeWrapper::ParameterMap& parameters, int renderType) const
{
    if (renderType < 0 || renderType > 5)
        throw std::runtime_error("Not implemented yet");
    const int r = renderType;
    const bool upTo4 = r <= 4;
    const bool full = r == 0 || r == 1 || r == 4;
    const auto lobes = static_cast<std::size_t>(std::clamp(brdf->lobeCount, 0, carpaint::CarPaintBRDF::maxLobes));
    if ((r == renderWebGl || r == renderGlEs) && brdf->lobeCount != 3)
        std::cerr << "error: CPA BRDF has " << brdf->lobeCount << " lobes, but only 3 are supported." << std::endl;

    parameters["IOR"] = brdf->binderIOR;
    parameters["CT_diffuse"] = brdf->diffuse;
    if (upTo4) {
        std::vector<float> coeffs, f0s, spreads;
        for (std::size_t i = 0; i < lobes; ++i) {
            coeffs.push_back(brdf->lobes[i].weight);
            f0s.push_back(brdf->lobes[i].f0);
            spreads.push_back(brdf->lobes[i].roughness);
        }
        parameters["CT_coeffs"] = coeffs;
        parameters["CT_F0s"] = f0s;
        parameters["CT_spreads"] = spreads;
        parameters["btf_num_light_dirs"] = static_cast<int>(btf->lightPoints.size());
        parameters["btf_num_view_dirs"] = static_cast<int>(btf->viewPoints.size());
        // Without a patch size (no META chunk) there is no grid of tiles.
        const auto tiles = [](std::uint64_t size, std::uint64_t patch) {
            return patch == 0 ? 0 : static_cast<int>(size / patch);
        };
        parameters["btf_synth_size"] =
            std::vector<int>{tiles(btf->synthWidth, btf->patchWidth), tiles(btf->synthHeight, btf->patchHeight)};
        parameters["brdf_scale"] = brdfScale;
        parameters["flake_scale"] = flakeScale;
        float parabolicDistance = 1.0f;
        if (btf->viewPoints.size() >= 2)
            parabolicDistance = (btf->viewPoints[1] - btf->viewPoints[0]).norm();
        parameters["btf_view_parab_dist"] = parabolicDistance;
    }
    if (full) {
        parameters["btf_patch_size"] =
            std::vector<int>{static_cast<int>(btf->patchWidth), static_cast<int>(btf->patchHeight)};
        parameters["btf_rough_scale"] = btf->roughScale;
        parameters["btf_spatial_scale"] = btf->spatialScale;
        parameters["hue_rot"] = hueRotation;
        parameters["clearcoat_scale"] = clearcoatScale;
        parameters["btf_flake_boost"] = flakeBoost ? 1 : 0;
        parameters["btf_lightsigma_sqr"] = lightSpacing * lightSpacing;
        if (btf->solidAngleCompression) {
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

std::string cpa::shaderText(int renderType) const
{
    if (renderType == renderCgFx)
        throw std::runtime_error("RENDER_CGFX not supported");
    if (renderType == renderWebGl)
        throw std::runtime_error("RENDER_WEBGL not supported");
    if (renderType != renderGlsl)
        return std::string(512, 'X');
    throw std::runtime_error("The GLSL car-paint shader is not available");
}

} // namespace KELMIRO::legacy::btfdecode
