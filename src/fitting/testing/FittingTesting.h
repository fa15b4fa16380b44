#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/FittingData.h"
#include "fitting/brdffitting/TrichromaticBrdfInputSamples.h"

// Fixtures shared by the fitting-step tests: parameter arrays behind a
// fitting-data record, and sample sets made from known directions.

namespace KELMIRO::fitting::testing {

using brdffitting::BrdfInputTuples;

inline std::array<float, 3> direction(float thetaDegrees, float phiDegrees)
{
    const float t = thetaDegrees * 3.14159265f / 180.0f;
    const float p = phiDegrees * 3.14159265f / 180.0f;
    return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
}

// The arrays of one fit, sized for a model and a channel count, with the
// record pointing into them.
struct FitArrays
{
    FitArrays(std::uint64_t channels, int lobe, int fresnel, int sheen)
        : diffuse(channels, 0.0f), specular(channels, 0.0f), lobe(std::max(lobe, 1), 0.0f),
          fresnel(std::max(fresnel, 1), 0.0f), sheenColor(channels, 0.0f), sheen(std::max(sheen, 1), 0.0f)
    {
        data.diffuseColor = diffuse.data();
        data.specularColor = specular.data();
        data.lobeParameters = this->lobe.data();
        data.fresnelParameters = fresnel > 0 ? this->fresnel.data() : nullptr;
        if (sheen > 0) {
            data.sheenColor = sheenColor.data();
            data.sheenParameters = this->sheen.data();
        }
    }
    FitArrays(std::uint64_t channels, const brdf::LambertBasedBrdfModel<float>& model)
        : FitArrays(channels, model.getNumberOfLobeParameters(), model.getNumberOfFresnelParameters(),
                    model.getNumberOfSheenLobeParameters())
    {
    }
    FitArrays(const FitArrays&) = delete;
    FitArrays& operator=(const FitArrays&) = delete;

    std::vector<float> diffuse, specular, lobe, fresnel, sheenColor, sheen;
    brdffitting::data::FittingData<float> data;
};

// A point-light tuple with the given one-value integral and channel values.
inline BrdfInputTuples<float>::Tuple tuple(std::array<float, 3> view, std::array<float, 3> light, float value,
                                           std::vector<float> channels)
{
    BrdfInputTuples<float>::Tuple t;
    t.value = value;
    t.channels = std::move(channels);
    t.view = view;
    t.light = light;
    return t;
}

inline BrdfInputTuples<float> tupleSamples(const std::vector<BrdfInputTuples<float>::Tuple>& tuples)
{
    BrdfInputTuples<float> samples(1e30f);
    samples.setTuples(tuples);
    return samples;
}

// Views and lights spread over the upper hemisphere (up to 70 degrees),
// deterministic, view and light never equal.
inline std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>> hemisphereGeometries(int count)
{
    std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>> out;
    for (int i = 0; i < count; ++i) {
        const float tv = 5.0f + 65.0f * static_cast<float>((i * 7) % count) / static_cast<float>(count);
        const float tl = 5.0f + 65.0f * static_cast<float>((i * 11 + 3) % count) / static_cast<float>(count);
        const float pv = 360.0f * static_cast<float>((i * 5) % count) / static_cast<float>(count);
        out.emplace_back(direction(tv, pv), direction(tl, pv + 180.0f + 40.0f * std::sin(float(i))));
    }
    return out;
}

// Geometries covering the hemisphere, 198 pairs (view, light), as a
// goniophotometer or the image geometries of a multi-angle camera give them:
// lights at 25, 45 and 65 degrees from the normal and eight azimuths, each
// seen in the mirror direction, 10 degrees off it in and out of the plane of
// incidence, and from two views off that plane; then in-plane sweeps of the
// view from -70 to 70 degrees under a light at 45 degrees, in two
// perpendicular planes.
inline std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>> coveringHemisphereGeometries()
{
    std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>> out;
    for (const float polar : {25.0f, 45.0f, 65.0f})
        for (int k = 0; k < 8; ++k) {
            const float azimuth = 45.0f * static_cast<float>(k), mirror = azimuth + 180.0f;
            const auto light = direction(polar, azimuth);
            for (const auto& [t, p] : {std::pair{polar, mirror}, {polar - 10.0f, mirror}, {polar + 10.0f, mirror},
                                       {polar, mirror - 10.0f}, {polar, mirror + 10.0f}, {40.0f, azimuth + 90.0f},
                                       {40.0f, azimuth - 90.0f}})
                out.emplace_back(direction(t, p), light);
        }
    for (const float plane : {0.0f, 90.0f})
        for (int view = -70; view <= 70; view += 10)
            out.emplace_back(direction(static_cast<float>(std::abs(view)), view < 0 ? plane : plane + 180.0f),
                             direction(45.0f, plane));
    return out;
}

// The parameters a synthetic sample set is made from.
struct SyntheticBrdf
{
    std::array<float, 3> normal{0.0f, 0.0f, 1.0f};
    float rotation = 0.0f;
    std::vector<float> lobe;
    std::vector<float> fresnel;
    std::vector<float> diffuse;   // per channel
    std::vector<float> specular;  // per channel
    float diffuseIntegral = 0.0f;
    float specularIntegral = 0.0f;
};

// One tuple per geometry: the model's values with the colours of each
// channel, and with the integral amplitudes as the one-value sample.
inline std::vector<BrdfInputTuples<float>::Tuple> syntheticTuples(
    const brdf::LambertBasedBrdfModel<float>& model, const SyntheticBrdf& brdf,
    const std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>>& geometries)
{
    std::vector<BrdfInputTuples<float>::Tuple> tuples;
    const float* fresnel = brdf.fresnel.empty() ? nullptr : brdf.fresnel.data();
    for (const auto& [view, light] : geometries) {
        std::vector<float> channels(brdf.diffuse.size());
        model.evaluateSampleBatch(channels.data(), channels.size(), brdf.normal.data(), brdf.rotation,
                                  brdf.diffuse.data(), brdf.specular.data(), brdf.lobe.data(), fresnel,
                                  light.data(), view.data(), 1.0f, nullptr, nullptr);
        float value = 0.0f;
        model.evaluateSampleBatch(&value, 1, brdf.normal.data(), brdf.rotation, &brdf.diffuseIntegral,
                                  &brdf.specularIntegral, brdf.lobe.data(), fresnel, light.data(), view.data(), 1.0f,
                                  nullptr, nullptr);
        tuples.push_back(tuple(view, light, value, std::move(channels)));
    }
    return tuples;
}

} // namespace KELMIRO::fitting::testing
