/*
 * Checks the material against values worked out by hand. A fixed sampler hands out a given list of
 * numbers, so a test decides in advance which branch a sample takes, and used() tells how many
 * numbers that branch drew. The helpers supply a flat hit and a material that has already been
 * through updateMaterial; tests that change a resource afterwards call it again before checking.
 * Many expected values rest on the reflectance 0.04 at normal incidence into index 1.5 and on
 * plain exponentials for the medium.
 */
#include "translucency/HomogeneousTranslucentMaterial.h"

#include "brdf/YmfTranslucentMaterial.h"
#include "translucency/PhaseFunction.h"
#include "translucency/testing/FixedPathSampler.h"
#include "vk/color/Spectrum.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace homogeneous_translucent_material_test {

using namespace KELMIRO::translucency;
using KELMIRO::translucency::testing::FixedPathSampler;
using Vector = HomogeneousTranslucentMaterial::Vector;
using ymf::resource::ResourceTypeBase;

// Local and world axes coincide here, so a direction's z is also its cosine to the normal.
SurfaceHit flatHit()
{
    SurfaceHit hit;
    hit.point = Vector(0, 0, 0);
    hit.normal = Vector(0, 0, 1);
    hit.tangent = Vector(1, 0, 0);
    hit.u = 0.0;
    hit.v = 0.0;
    return hit;
}

// One channel unless given, ior 1.5, Henyey-Greenstein with g 0.
HomogeneousTranslucentMaterial medium(std::vector<float> sigmaA, std::vector<float> sigmaS, float ior = 1.5f)
{
    // sigmaA sets the channel count, so sigmaS must have at least as many entries.
    HomogeneousTranslucentMaterial material(static_cast<int>(sigmaA.size()));
    for (std::size_t i = 0; i < sigmaA.size(); ++i) {
        material.sigmaA[static_cast<int>(i)] = sigmaA[i];
        material.sigmaS[static_cast<int>(i)] = sigmaS[i];
    }
    material.ior = ior;
    material.phaseFunction = makePhaseFunction("HenyeyGreenstein", 0.0);
    // Must come last, since sigmaT and the scatter probability are derived from the fields set
    // above.
    material.updateMaterial();
    return material;
}

// Four equal samples make a flat spectrum, so the tests can expect the same value in whichever
// render channel they look at.
ymf::resource::UniformColor spectral(float value)
{
    return ymf::resource::UniformColor(
        vk::Spectrum(std::vector<float>{400.0f, 500.0f, 600.0f, 700.0f}, std::vector<float>(4, value)));
}

TEST(HomogeneousTranslucentMaterial, SmoothSurfaceChoosesReflectionByTheFresnelWeight)
{
    // The reflectance is ((1.5 - 1) / (1.5 + 1))^2 = 0.04, so 0.03 reflects and 0.5 refracts. Both
    // weights are 1 because they are divided by the probability of the choice.
    const HomogeneousTranslucentMaterial material = medium({0.5f}, {0.5f});
    EXPECT_TRUE(material.isSpecularSurface());
    struct Case
    {
        double x;
        bool transmitted;
        double density;
        Vector direction;
    };
    for (const Case& c : std::vector<Case>{{0.03, false, 0.04, {0, 0, 1}}, {0.5, true, 0.96, {0, 0, -1}}}) {
        FixedPathSampler sampler({c.x});
        const ScatterSample s = material.sampleSurface(flatHit(), Vector(0, 0, -1), 1.0f, sampler);
        EXPECT_EQ(s.transmitted, c.transmitted) << c.x;
        EXPECT_NEAR(s.density, c.density, 1e-6) << c.x;
        EXPECT_NEAR((s.direction - c.direction).norm(), 0.0, 1e-9) << c.x;
        ASSERT_EQ(s.weight.numChannels, 1);
        EXPECT_NEAR(s.weight[0], 1.0f, 1e-6) << c.x;
        // A smooth surface draws nothing for a facet.
        EXPECT_EQ(sampler.used(), 1u);
    }

    // Equal indices always transmit, unchanged.
    const HomogeneousTranslucentMaterial matched = medium({0.5f}, {0.5f}, 1.0f);
    // 0.0 is the edge case: with a reflectance of 0 the comparison x < f must still fail.
    FixedPathSampler sampler({0.0});
    const Vector slanted = Vector(0.6, 0, -0.8);
    const ScatterSample through = matched.sampleSurface(flatHit(), slanted, 1.0f, sampler);
    EXPECT_TRUE(through.transmitted);
    EXPECT_EQ(through.density, 1.0);
    EXPECT_NEAR(through.weight[0], 1.0f, 1e-7);
    EXPECT_NEAR((through.direction - slanted).norm(), 0.0, 1e-12);

    // From inside beyond the critical angle every sample reflects.
    FixedPathSampler inside({0.999});
    // 45 degrees lies beyond the critical angle asin(1 / 1.5), about 41.8 degrees, so even 0.999
    // cannot transmit.
    const Vector up = Vector(std::sqrt(0.5), 0, std::sqrt(0.5));
    const ScatterSample reflected = material.sampleSurface(flatHit(), up, 1.0f, inside);
    EXPECT_FALSE(reflected.transmitted);
    EXPECT_EQ(reflected.density, 1.0);
    EXPECT_NEAR((reflected.direction - Vector(up.x(), 0, -up.z())).norm(), 0.0, 1e-12);
}

TEST(HomogeneousTranslucentMaterial, ScatterProbabilityIsTheLargestAlbedoRaisedToAQuarter)
{
    struct Case
    {
        std::vector<float> sigmaA, sigmaS;
        double probability;
        bool clear;
    };
    // In the second row the ratio 0.1 is raised to 0.25. In the third the ratios are 0.1 / 1.0 =
    // 0.1 and 0.6 / 0.8 = 0.75, and the larger wins. The 0 of the last row is not raised, since
    // that applies to positive values alone.
    const std::vector<Case> cases{
        {{0.0f}, {1.0f}, 1.0, false},
        {{0.9f}, {0.1f}, 0.25, false},
        {{0.9f, 0.2f}, {0.1f, 0.6f}, 0.75, false},
        {{1.0f, 0.0f}, {0.0f, 0.0f}, 0.0, true}, // a channel without extinction does not count
    };
    for (const Case& c : cases) {
        const HomogeneousTranslucentMaterial material = medium(c.sigmaA, c.sigmaS);
        EXPECT_DOUBLE_EQ(material.getScatterProbability(), c.probability) << c.sigmaA[0];
        EXPECT_EQ(material.isNonScattering(), c.clear) << c.sigmaA[0];
    }

    // A positive sigmaS is not enough: without a phase function the medium counts as
    // non-scattering.
    HomogeneousTranslucentMaterial noPhase(1);
    noPhase.sigmaS[0] = 1.0f;
    noPhase.updateMaterial();
    EXPECT_TRUE(noPhase.isNonScattering());
}

TEST(HomogeneousTranslucentMaterial, FreeFlightFollowsTheChosenChannelsExtinction)
{
    // The extinctions are 2, 3, 4 and 5, so the ratios fall from 0.5 to 0.2 and p is 0.5.
    const HomogeneousTranslucentMaterial material = medium({1.0f, 2.0f, 3.0f, 4.0f}, {1.0f, 1.0f, 1.0f, 1.0f});
    const double p = material.getScatterProbability();
    ASSERT_DOUBLE_EQ(p, 0.5);
    // The first number picks the channel: floor(4 * 0.99) = 3 and 4 * 0.5 = 2. The second, 0.25,
    // is half of p, so the distance is log(2) / sigmaT, about 0.347 in channel 0.
    for (const auto& [u, channel] : std::vector<std::pair<double, int>>{{0.0, 0}, {0.99, 3}, {0.5, 2}}) {
        FixedPathSampler sampler({u, 0.25});
        const MediumSample s = material.sampleFreeFlight(Ray{}, 100.0, sampler);
        const double sigmaT = material.getSigmaT()[channel];
        EXPECT_TRUE(s.scattered);
        EXPECT_NEAR(s.distance, -std::log(1.0 - 0.25 / p) / sigmaT, 1e-12) << u;
        // The density sums over all four channels, because any of them could have produced this
        // distance.
        double sum = 0.0;
        for (int i = 0; i < 4; ++i)
            sum += material.getSigmaT()[i] * std::exp(-material.getSigmaT()[i] * s.distance);
        EXPECT_NEAR(s.density, p / 4 * sum, 1e-12);
        // Channel 1 has extinction 3, and the factor 1.0 is its sigmaS.
        EXPECT_NEAR(s.weight[1], std::exp(-3.0 * s.distance) * 1.0, 1e-6);
    }

    // Passing the distance: weight is the transmittance, density the pass
    // probability.
    FixedPathSampler far({0.0, 0.25});
    // The candidate of 0.347 lies beyond the limit of 0.1, so the flight ends at the limit.
    const MediumSample pass = material.sampleFreeFlight(Ray{}, 0.1, far);
    EXPECT_FALSE(pass.scattered);
    EXPECT_DOUBLE_EQ(pass.distance, 0.1);
    // The two methods compute this value separately and have to agree, since the connect methods
    // use averageTransmittance for the same event.
    EXPECT_NEAR(pass.density, material.averageTransmittance(0.1), 1e-15);
    EXPECT_NEAR(pass.weight[3], std::exp(-0.5), 1e-6);

    // The candidate is positive and the limit 0, so the flight passes. The exponentials are all 1,
    // which makes the density p + (1 - p) = 1.
    FixedPathSampler none({0.7, 0.1});
    const MediumSample zero = material.sampleFreeFlight(Ray{}, 0.0, none);
    EXPECT_FALSE(zero.scattered);
    EXPECT_EQ(zero.distance, 0.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(zero.weight[i], 1.0f);
    EXPECT_DOUBLE_EQ(zero.density, 1.0);
}

TEST(HomogeneousTranslucentMaterial, AClearMediumNeverScattersAndKeepsDirections)
{
    // With sigmaS 0, p is 0 and even the number 0.0 is not below it, so the candidate is infinite.
    const HomogeneousTranslucentMaterial material = medium({1.0f}, {0.0f});
    FixedPathSampler sampler({0.0, 0.3, 0.6});
    const MediumSample s = material.sampleFreeFlight(Ray{}, 2.0, sampler);
    EXPECT_FALSE(s.scattered);
    EXPECT_EQ(s.density, 1.0);
    EXPECT_NEAR(s.weight[0], std::exp(-2.0), 1e-7);
    // A single channel needs no number for the channel choice.
    EXPECT_EQ(sampler.used(), 1u);

    const PhaseSample phase = material.samplePhase(Vector(0, 1, 0), sampler);
    EXPECT_EQ(phase.weight, 1.0);
    EXPECT_EQ(phase.density, 1.0);
    EXPECT_EQ(phase.direction, Vector(0, 1, 0));
    // The 2 comes from the phase function, which is set even though nothing scatters; the smooth
    // surface alone would need 1.
    EXPECT_EQ(material.surfaceSampleDimensions(), 2);
    EXPECT_EQ(material.mediumSampleDimensions(), 2);
    EXPECT_FALSE(material.isOpaque());
}

TEST(HomogeneousTranslucentMaterial, AcceptsOnlyRoughnessThatMatchesANonZeroLobe)
{
    using ymf::resource::makeUniformResource;
    // sameValues is a separate resource with the same content as roughness, so the match cannot
    // rest on the address.
    const auto roughness = makeUniformResource({0.3f}, ResourceTypeBase::Lobe);
    const auto otherLobe = makeUniformResource({0.5f}, ResourceTypeBase::Lobe);
    const auto sameValues = makeUniformResource({0.3f}, ResourceTypeBase::Lobe);
    const auto zero = makeUniformResource({0.0f}, ResourceTypeBase::Lobe);

    HomogeneousTranslucentMaterial material = medium({0.5f}, {0.5f});
    material.transmissionRoughness = zero;
    material.updateMaterial();
    EXPECT_TRUE(material.isSpecularSurface());

    // A rough transmission without a lobe is accepted. It needs one number for the Fresnel choice
    // and two for the facet.
    material.transmissionRoughness = roughness;
    material.updateMaterial();
    EXPECT_FALSE(material.isSpecularSurface());
    EXPECT_TRUE(material.hasNoSpecularLobe());
    EXPECT_EQ(material.surfaceSampleDimensions(), 3);

    material.specularLobe = sameValues;
    material.updateMaterial();
    EXPECT_TRUE(material.roughnessMatchesLobe());

    // A lobe of 0.5 is neither zero nor equal to the roughness 0.3, so the update refuses it.
    material.specularLobe = otherLobe;
    try {
        material.updateMaterial();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported surface layer for translucent material");
    }
}

TEST(HomogeneousTranslucentMaterial, IsBuiltFromADescription)
{
    // No normal, roughness or lobe is set, so the checks below also cover what the constructor
    // does without them: a smooth surface and a flat normal map.
    YmfTranslucentMaterial description;
    description.ior = 1.4;
    description.sigmaA = spectral(0.2f);
    description.sigmaS = spectral(0.8f);
    description.g = 0.5;
    const SpectralConfig config{false, 4, 400.0f, 700.0f};

    const HomogeneousTranslucentMaterial material(description, config);
    EXPECT_EQ(material.channelCount, 4);
    EXPECT_FLOAT_EQ(material.ior, 1.4f);
    EXPECT_NEAR(material.sigmaA[3], 0.2f, 1e-6);
    EXPECT_NEAR(material.getSigmaT()[0], 1.0f, 1e-6);
    EXPECT_TRUE(material.isSpecularSurface());
    EXPECT_TRUE(material.hasNoSpecularLobe());
    EXPECT_TRUE(material.roughnessMatchesLobe());
    ASSERT_TRUE(material.normal);
    EXPECT_EQ(material.normal->getType(), ymf::resource::ResourceType(ResourceTypeBase::Normal));
    // Forward scattering with g = 0.5 gives (1 - 0.25) / (4 pi * 0.25^1.5) = 6 / (4 pi), which is
    // 1.5 / pi.
    EXPECT_NEAR(material.evaluatePhase(Vector(0, 0, 1), Vector(0, 0, 1), nullptr), 1.5 / std::numbers::pi, 1e-12);

    // The flat normal map leaves the frame as it is.
    const SurfaceHit frame = material.shadingFrame(flatHit());
    EXPECT_NEAR((frame.normal - Vector(0, 0, 1)).norm(), 0.0, 1e-7);
    EXPECT_NEAR((frame.tangent - Vector(1, 0, 0)).norm(), 0.0, 1e-7);

    description.phaseFunction = "Rayleigh";
    try {
        HomogeneousTranslucentMaterial refused(description, config);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported phase function type: Rayleigh");
    }
}

TEST(HomogeneousTranslucentMaterial, NormalMapsTiltTheShadingFrame)
{
    HomogeneousTranslucentMaterial material = medium({0.5f}, {0.5f});
    // The vector is not of unit length; normalised, it tilts the normal by 45 degrees towards x,
    // and the tangent has to turn with it.
    material.normal = ymf::resource::makeUniformResource({1.0f, 0.0f, 1.0f}, ResourceTypeBase::Normal);
    material.updateMaterial();
    const SurfaceHit frame = material.shadingFrame(flatHit());
    const double h = std::sqrt(0.5);
    EXPECT_NEAR((frame.normal - Vector(h, 0, h)).norm(), 0.0, 1e-7);
    EXPECT_NEAR((frame.tangent - Vector(h, 0, -h)).norm(), 0.0, 1e-7);
    EXPECT_EQ(frame.point, flatHit().point);

    // Reflection about the tilted normal.
    FixedPathSampler sampler({0.0});
    // The number 0.0 forces the reflection. The mirror direction is (0, 0, -1) + (1, 0, 1) = (1,
    // 0, 0).
    const ScatterSample s = material.sampleSurface(flatHit(), Vector(0, 0, -1), 1.0f, sampler);
    EXPECT_FALSE(s.transmitted);
    EXPECT_NEAR((s.direction - Vector(1, 0, 0)).norm(), 0.0, 1e-7);
}

TEST(HomogeneousTranslucentMaterial, RoughSurfaceTermIsEmptyBelowTheSurface)
{
    HomogeneousTranslucentMaterial material = medium({0.5f}, {0.5f});
    material.transmissionRoughness = ymf::resource::makeUniformResource({0.3f}, ResourceTypeBase::Lobe);
    material.updateMaterial();
    // A density cannot be negative, so -1 reveals whether the method wrote to it.
    double density = -1.0;
    EXPECT_EQ(material.evaluateSurface(flatHit(), Vector(0, 0, -1), 1.0f, Vector(0, 0, 1), &density).numChannels, 0);
    EXPECT_EQ(density, -1.0);

    const RenderSpectrum normal = material.evaluateSurface(flatHit(), Vector(0, 0, 1), 1.0f, Vector(0, 0, 1), &density);
    ASSERT_EQ(normal.numChannels, 1);
    // Both directions along the normal: G = 1, K = 1.
    EXPECT_NEAR(normal[0], 1.0 / (4 * std::numbers::pi * 0.09), 1e-5);
    // With alpha 0.3 the distribution at the normal is 0.09 / (pi * 0.09^2), and the 4 converts
    // from half vectors to directions.
    EXPECT_NEAR(density, 0.09 / (std::numbers::pi * 0.09 * 0.09) / 4, 1e-4);

    const HomogeneousTranslucentMaterial smooth = medium({0.5f}, {0.5f});
    // Unlike the empty result above, a smooth surface returns a zero for its channel and does
    // write the density.
    const RenderSpectrum none = smooth.evaluateSurface(flatHit(), Vector(0, 0, 1), 1.0f, Vector(0, 0, 1), &density);
    EXPECT_EQ(none.numChannels, 1);
    EXPECT_EQ(none[0], 0.0f);
    EXPECT_EQ(density, 0.0);
}

TEST(HomogeneousTranslucentMaterial, ConnectsAnInsidePointThroughTheSurface)
{
    // With index 1.0 nothing bends, so the expected values follow from straight lines.
    const HomogeneousTranslucentMaterial material = medium({1.0f}, {0.0f}, 1.0f);
    SurfaceHit exit = flatHit();
    exit.point = Vector(0.5, 0, 0);
    RenderSpectrum weight;
    double probability = 0.0;
    material.connectInsidePoint(Vector(0, 0, -1), exit, Vector(0, 0, 10), 1.0f, weight, probability);
    const Vector r = (Vector(0.5, 0, 0) - Vector(0, 0, 10)).normalized();
    // The length along r between the plane z = 0 and the depth 1, about 1.001. Following r back
    // from the inside point moves the exit from x = 0.5 to x = -0.05.
    const double g = 1.0 / -r.z();
    EXPECT_NEAR(weight[0], std::exp(-g), 1e-6);
    EXPECT_NEAR(probability, 1.0, 1e-12); // nothing scatters, so nothing stops the path
    EXPECT_NEAR((exit.point - (Vector(0, 0, -1) - g * r)).norm(), 0.0, 1e-12);
    EXPECT_NEAR(exit.point.z(), 0.0, 1e-12);

    // Entering at normal incidence into 1.5 and leaving the same way.
    const HomogeneousTranslucentMaterial glass = medium({1.0f}, {0.0f}, 1.5f);
    SurfaceHit entry = flatHit();
    entry.point = Vector(0, 0, 1);
    SurfaceHit bottom = flatHit();
    // The lower face has its outer side below, so its normal points down and the light leaves
    // along it.
    bottom.normal = Vector(0, 0, -1);
    bottom.tangent = Vector(-1, 0, 0);
    glass.connectSurfacePoint(Vector(0, 0, 5), 1.0f, entry, bottom, Vector(0, 0, -1), Vector(0, 0, -5), 1.0f, weight,
                              probability);
    EXPECT_NEAR(weight[0], 0.96 * 0.96 * std::exp(-1.0), 1e-6);
    // exp(-1) is missing here on purpose: with p = 0 averageTransmittance is 1, and just the two
    // Fresnel factors remain.
    EXPECT_NEAR(probability, 0.96 * 0.96, 1e-6);
    EXPECT_NEAR((entry.point - Vector(0, 0, 1)).norm(), 0.0, 1e-12);

    // From a point on the entry surface itself (a backing right under the
    // chip): nothing crossed outside, the light enters towards the target.
    entry = flatHit();
    entry.point = Vector(0, 0, 1);
    bottom.point = Vector(0, 0, 0);
    // The distance from outside to entry is 0, so the direction is taken from the target at z =
    // -5. It points straight down and gives the same numbers as before.
    glass.connectSurfacePoint(Vector(0, 0, 1), 1.0f, entry, bottom, Vector(0, 0, -1), Vector(0, 0, -5), 1.0f, weight,
                              probability);
    EXPECT_NEAR(weight[0], 0.96 * 0.96 * std::exp(-1.0), 1e-6);
    EXPECT_NEAR(probability, 0.96 * 0.96, 1e-6);
    EXPECT_NEAR((entry.point - Vector(0, 0, 1)).norm(), 0.0, 1e-12);
}

TEST(HomogeneousTranslucentMaterial, RoughSurfacesSampleMicrofacetsAndTintTransmittedLight)
{
    const auto roughness = ymf::resource::makeUniformResource({0.3f}, ResourceTypeBase::Lobe);
    HomogeneousTranslucentMaterial entering = medium({0.5f}, {0.5f});
    entering.transmissionRoughness = roughness;
    entering.updateMaterial();

    // Entering: Fresnel choice first, then a microfacet only for refraction.
    FixedPathSampler refract({0.5, 0.0, 0.0});
    // 0.5 is above the reflectance 0.04 and refracts. u1 = 0 gives a facet equal to the normal, so
    // the light goes straight on.
    const ScatterSample in = entering.sampleSurface(flatHit(), Vector(0, 0, -1), 1.0f, refract);
    EXPECT_TRUE(in.transmitted);
    EXPECT_NEAR(in.density, 0.96, 1e-6);
    EXPECT_NEAR(in.weight[0], 1.0f, 1e-6);
    EXPECT_NEAR((in.direction - Vector(0, 0, -1)).norm(), 0.0, 1e-9);
    EXPECT_EQ(refract.used(), 3u);
    FixedPathSampler reflect({0.01});
    EXPECT_FALSE(entering.sampleSurface(flatHit(), Vector(0, 0, -1), 1.0f, reflect).transmitted);
    // A reflection is settled by the first number, without a facet.
    EXPECT_EQ(reflect.used(), 1u);
    // Leaving through an unmatched rough surface is smooth.
    FixedPathSampler leave({0.5});
    EXPECT_TRUE(entering.sampleSurface(flatHit(), Vector(0, 0, 1), 1.0f, leave).transmitted);
    EXPECT_EQ(leave.used(), 1u);

    // Matched roughness: microfacet first; one facing the ray voids the sample.
    HomogeneousTranslucentMaterial matched = entering;
    // Using one resource for both makes the roughness match and switches sampleSurface to its
    // first branch.
    matched.specularLobe = roughness;
    matched.updateMaterial();
    FixedPathSampler facet({0.0, 0.0, 0.5});
    // The first two numbers give an untilted facet, and the last, 0.5, then refracts.
    const ScatterSample through = matched.sampleSurface(flatHit(), Vector(0, 0, -1), 1.0f, facet);
    EXPECT_TRUE(through.transmitted);
    EXPECT_NEAR(through.density, 0.96, 1e-6);
    EXPECT_EQ(facet.used(), 3u);
    // From inside, facets turn to the inner side: light leaves the medium.
    FixedPathSampler leaving({0.0, 0.0, 0.5});
    // Without the turn, the facet would point along the ray, their dot product would be 1 and the
    // sample void.
    const ScatterSample out = matched.sampleSurface(flatHit(), Vector(0, 0, 1), 1.0f, leaving);
    EXPECT_TRUE(out.transmitted);
    EXPECT_NEAR(out.density, 0.96, 1e-6);
    EXPECT_NEAR((out.direction - Vector(0, 0, 1)).norm(), 0.0, 1e-9);
    // A facet facing the ray voids the sample (u1 near 1 tilts it far).
    FixedPathSampler grazing({0.999999, 0.0});
    // u1 = 0.999999 gives a squared cosine of about 1.1e-5, so the facet lies almost along x, as
    // this ray does. Their dot product is near 1 and the sample is dropped before a third number
    // is needed, which is why the list holds two.
    const Vector slanted = Vector(0.999, 0.0, -std::sqrt(1 - 0.999 * 0.999));
    const ScatterSample voided = matched.sampleSurface(flatHit(), slanted, 1.0f, grazing);
    EXPECT_EQ(voided.density, 0.0);
    EXPECT_EQ(voided.weight.numChannels, 1);
    EXPECT_EQ(voided.weight[0], 0.0f);

    // A transmission colour tints refracted light only.
    YmfTranslucentMaterial description;
    description.ior = 1.5;
    description.sigmaA = spectral(0.2f);
    description.sigmaS = spectral(0.8f);
    description.transmissionColor = spectral(0.5f).toResource();
    const HomogeneousTranslucentMaterial tinted(description, SpectralConfig{false, 4, 400.0f, 700.0f});
    // The first call takes 0.5, refracts and is tinted to 0.5; the second takes 0.01, reflects and
    // keeps weight 1.
    FixedPathSampler tint({0.5, 0.01});
    const ScatterSample tintedIn = tinted.sampleSurface(flatHit(), Vector(0, 0, -1), 1.0f, tint);
    ASSERT_TRUE(tintedIn.transmitted);
    EXPECT_NEAR(tintedIn.weight[2], 0.5f, 1e-6);
    EXPECT_NEAR(tinted.sampleSurface(flatHit(), Vector(0, 0, -1), 1.0f, tint).weight[2], 1.0f, 1e-6);
}

} // namespace homogeneous_translucent_material_test
