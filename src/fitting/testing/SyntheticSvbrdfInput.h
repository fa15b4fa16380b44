#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/testing/FittingTesting.h"
#include "fitting/testing/InMemoryInputData.h"
#include "ymf/colorspec/ColorSpecFactories.h"

// An SVBRDF input rendered from known parameter maps: every pixel belongs to
// one of a few materials and may carry a normal of its own; its samples are
// the model's values for a fixed set of point-light geometries, as
// trichromatic (colour type 3, in "XYZ,E") and luminance (colour type 4,
// the channel means) samples.

namespace KELMIRO::fitting::testing {

struct SyntheticMaps
{
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<SyntheticBrdf> materials;
    // Material of each pixel, rows first.
    std::vector<int> materialOf;
    // Per-pixel normals, rows first; empty: each material's normal.
    std::vector<std::array<float, 3>> normals;

    const SyntheticBrdf& materialAt(std::uint64_t x, std::uint64_t y) const
    {
        return materials.at(static_cast<std::size_t>(materialOf.at(y * width + x)));
    }
    std::array<float, 3> normalAt(std::uint64_t x, std::uint64_t y) const
    {
        return normals.empty() ? materialAt(x, y).normal : normals.at(y * width + x);
    }
};

// A grey-ish material with a unit normal, colours per channel.
inline SyntheticBrdf syntheticMaterial(std::array<float, 3> diffuse, std::array<float, 3> specular,
                                       std::vector<float> lobe, std::vector<float> fresnel = {})
{
    SyntheticBrdf m;
    m.diffuse.assign(diffuse.begin(), diffuse.end());
    m.specular.assign(specular.begin(), specular.end());
    m.lobe = std::move(lobe);
    m.fresnel = std::move(fresnel);
    m.diffuseIntegral = (diffuse[0] + diffuse[1] + diffuse[2]) / 3.0f;
    m.specularIntegral = (specular[0] + specular[1] + specular[2]) / 3.0f;
    return m;
}

// relativeNoise > 0 multiplies every colour value by 1 + relativeNoise × a
// standard normal draw of a generator seeded with `seed`, in the order
// pixels (rows first), geometries, channels. The input announces
// `areaLights` area lights without samples.
inline std::unique_ptr<InMemoryInputData>
renderSyntheticInput(const brdf::LambertBasedBrdfModel<float>& model, const SyntheticMaps& maps,
                     const std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>>& geometries,
                     float relativeNoise = 0.0f, unsigned seed = 1, std::uint64_t areaLights = 0)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    auto input = std::make_unique<InMemoryInputData>(maps.width, maps.height, geometries.size(), areaLights);
    for (std::uint64_t y = 0; y < maps.height; ++y)
        for (std::uint64_t x = 0; x < maps.width; ++x) {
            SyntheticBrdf brdf = maps.materialAt(x, y);
            brdf.normal = maps.normalAt(x, y);
            for (std::uint64_t s = 0; s < geometries.size(); ++s) {
                InMemoryInputData::Entry colour;
                colour.view = geometries[s].first;
                colour.light = InMemoryInputData::pointLight(geometries[s].second);
                std::vector<float> channels(brdf.diffuse.size());
                const float* fresnel = brdf.fresnel.empty() ? nullptr : brdf.fresnel.data();
                model.evaluateSampleBatch(channels.data(), channels.size(), brdf.normal.data(), brdf.rotation,
                                          brdf.diffuse.data(), brdf.specular.data(), brdf.lobe.data(), fresnel,
                                          geometries[s].second.data(), geometries[s].first.data(), 1.0f, nullptr,
                                          nullptr);
                if (relativeNoise > 0.0f)
                    for (float& v : channels)
                        v *= 1.0f + relativeNoise * normal(generator);
                colour.values = channels;
                colour.colorSpec = ymf::resource::colorSpecXYZ_E();
                InMemoryInputData::Entry luminance = colour;
                luminance.values
                    = {std::accumulate(channels.begin(), channels.end(), 0.0f) / static_cast<float>(channels.size())};
                input->add({x, y, s, 0, svbrdffitting::Trichromatic, svbrdffitting::Point}, std::move(colour));
                input->add({x, y, s, 0, svbrdffitting::Luminance, svbrdffitting::Point}, std::move(luminance));
            }
        }
    return input;
}

// Smoothly varying GGX maps (F0 0.04) with normals within 25 degrees of +z.
inline SyntheticMaps smoothSyntheticMaps(std::uint64_t width, std::uint64_t height)
{
    SyntheticMaps maps;
    maps.width = width;
    maps.height = height;
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(std::max<std::uint64_t>(width - 1, 1));
            const float v = static_cast<float>(y) / static_cast<float>(std::max<std::uint64_t>(height - 1, 1));
            maps.materials.push_back(syntheticMaterial({0.15f + 0.3f * u, 0.2f + 0.2f * v, 0.3f - 0.1f * u * v},
                                                       {0.5f + 0.3f * v, 0.6f + 0.2f * u, 0.7f - 0.2f * u},
                                                       {0.15f + 0.2f * (u + v) / 2.0f}, {0.04f}));
            maps.materialOf.push_back(static_cast<int>(maps.materials.size() - 1));
            const float theta
                = 25.0f * 3.14159265f / 180.0f * std::sqrt((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f)) / 0.7072f;
            const float phi = std::atan2(v - 0.5f, u - 0.5f);
            maps.normals.push_back({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
        }
    return maps;
}

// Sixteen flat materials far apart in colour and gloss (F0 0.04), each in
// its own block of a 4 x 4 grid of blocks over a side x side input: what
// the clustered pipeline is for.
inline SyntheticMaps sixteenFlatBlocks(std::uint64_t side)
{
    SyntheticMaps maps;
    maps.width = side;
    maps.height = side;
    for (int m = 0; m < 16; ++m) {
        const float r = (m & 1) != 0 ? 0.5f : 0.1f;
        const float g = (m & 2) != 0 ? 0.5f : 0.1f;
        const float b = (m & 4) != 0 ? 0.5f : 0.1f;
        const float s = (m & 8) != 0 ? 0.8f : 0.3f;
        maps.materials.push_back(syntheticMaterial({r, g, b}, {s, s, s}, {(m & 8) != 0 ? 0.12f : 0.3f}, {0.04f}));
    }
    const std::uint64_t block = std::max<std::uint64_t>(side / 4, 1);
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x)
            maps.materialOf.push_back(static_cast<int>(std::min<std::uint64_t>(y / block, 3) * 4 +
                                                       std::min<std::uint64_t>(x / block, 3)));
    return maps;
}

} // namespace KELMIRO::fitting::testing
