#pragma once

#include "brdf/BrdfModelInfo.h"
#include "brdf/Svbrdf.h"
#include "decode/SamplerInterface.h"
#include "decode/SvbrdfCPU.h"
#include "utils/logging/Logger.h"
#include "utils/logging/testing/LogCapture.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

// SVBRDF decoders made in memory and the checks that every analytic
// sampler must pass.

namespace KELMIRO::decode::sampler_testing {

using S = ymf::ResourceSemantic;

// Every record of the samplers' library logger. The logger is made first:
// its first use switches logging off.
inline KELMIRO::testing::LogCapture samplerLog()
{
    static_cast<void>(KELMIRO::logger());
    return KELMIRO::testing::LogCapture(KELMIRO::testing::allRecords());
}

// Model ids: Ward1992 without Fresnel, isotropic and anisotropic; GGX
// (Smith, Schlick) isotropic and anisotropic.
constexpr int isotropicWard = 6;
constexpr int anisotropicWard = 10;
constexpr int isotropicGGX = 45;
constexpr int anisotropicGGX = 46;

// A W x H image whose pixel (x, y) holds value(x, y, channel).
inline brdf::svbrdf::Level image(std::uint64_t w, std::uint64_t h, std::uint64_t channels,
                                 const std::function<float(std::uint64_t, std::uint64_t, std::uint64_t)>& value)
{
    brdf::svbrdf::Level result(w, h, 1, channels);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            for (std::uint64_t c = 0; c < channels; ++c)
                result(x, y, 0, c) = value(x, y, c);
    return result;
}

inline brdf::svbrdf::Level uniform(std::uint64_t w, std::uint64_t h, std::vector<float> values)
{
    return image(w, h, values.size(), [values](std::uint64_t, std::uint64_t, std::uint64_t c) { return values[c]; });
}

// An SVBRDF decoder of the model, with `lobeCount` lobes, whose maps the
// caller sets on the svbrdf.
inline std::unique_ptr<SvbrdfCPU> svbrdfDecoder(int modelId, int lobeCount,
                                                const std::function<void(brdf::svbrdf&)>& fill,
                                                const ymf::TextureOrigin& origin = ymf::TextureOrigin::TOP_LEFT)
{
    auto s = std::make_shared<brdf::svbrdf>();
    s->physicalSize = {10.0, 10.0};
    s->colorSpec = ymf::resource::colorSpecSRGB_E();
    brdf::BrdfModelInfo info = brdf::BrdfModelInfo::fromModelId(modelId);
    info.numLobes = lobeCount;
    s->createBrdfModel(info, 0);
    fill(*s);
    auto decoder = std::make_unique<SvbrdfCPU>();
    if (!decoder->initFromSvbrdf(std::move(s), origin))
        throw std::runtime_error("svbrdf decoder not initialised");
    return decoder;
}

inline void setMap(brdf::svbrdf& s, S semantic, const brdf::svbrdf::Level& level)
{
    s.setParameterTexture(ymf::semanticIndex(semantic), level, ymf::TextureOrigin::TOP_LEFT, false);
}

inline std::vector<float> direction(float thetaDegrees, float phiDegrees)
{
    const float t = thetaDegrees * std::numbers::pi_v<float> / 180.0f;
    const float p = phiDegrees * std::numbers::pi_v<float> / 180.0f;
    return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
}

// The pdf over the upper hemisphere by the midpoint rule in (θ, φ): fine
// enough in θ for lobes a few hundredths of a radian wide.
inline double integratedPdf(const ymf::decoding::v1_9::detail::SamplerInterface& sampler, const float* given,
                            const float* uv)
{
    constexpr int thetaSteps = 3000;
    constexpr int phiSteps = 360;
    const double dTheta = std::numbers::pi / 2 / thetaSteps;
    const double dPhi = 2 * std::numbers::pi / phiSteps;
    double sum = 0.0;
    for (int i = 0; i < thetaSteps; ++i) {
        const double theta = (i + 0.5) * dTheta;
        double ring = 0.0;
        for (int k = 0; k < phiSteps; ++k) {
            const double phi = (k + 0.5) * dPhi;
            const float s[3]
                = {static_cast<float>(std::sin(theta) * std::cos(phi)),
                   static_cast<float>(std::sin(theta) * std::sin(phi)), static_cast<float>(std::cos(theta))};
            ring += sampler.pdf(s, given, uv, nullptr);
        }
        sum += ring * std::sin(theta) * dTheta * dPhi;
    }
    return sum;
}

// Draws `count` directions with a fixed seed; every drawn density must be
// the pdf of its direction. Returns how many were drawn, optionally the
// directions.
inline int checkSampleDensityIsPdf(const ymf::decoding::v1_9::detail::SamplerInterface& sampler, const float* given,
                                   const float* uv, int count, float tolerance,
                                   std::vector<std::vector<float>>* drawn = nullptr)
{
    std::mt19937 random(7u);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const float u0 = uniform(random);
        const float u1 = uniform(random);
        const float u2 = uniform(random);
        float s[3];
        const float density = sampler.sample(u0, u1, u2, given, uv, s, nullptr);
        if (density <= 0.0f)
            continue;
        ++result;
        EXPECT_NEAR(sampler.pdf(s, given, uv, nullptr), density, tolerance * density) << "draw " << i;
        if (drawn)
            drawn->push_back({s[0], s[1], s[2]});
    }
    return result;
}

} // namespace KELMIRO::decode::sampler_testing
