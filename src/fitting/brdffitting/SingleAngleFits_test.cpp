/*
 * Tests the single-reading and sphere-pair fits by computing the expected map values by hand from
 * the same helper functions and comparing them with the stored maps. Readings are synthetic
 * samples on bidirectional, annular, sphere and ortho-image geometries. Between them the cases
 * cover the plain path, lobe subtraction, the clear coat path and the pair fit, which is fed
 * readings built from known colours and has to return those colours. The last test collects the
 * refusals and a light source below the sample.
 */
#include "fitting/brdffitting/SingleAngleFits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>
#include <stdexcept>

#include "brdf/Svbrdf.h"
#include "fitting/brdffitting/LobeAlbedoTable.h"
#include "fitting/testing/FittingTesting.h"
#include "fitting/testing/MeasurementTesting.h"
#include "utils/Progress.h"
#include "utils/Refraction.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "vk/color/ColorTransform.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using testing::direction;
using testing::sampleOf;
using vk::measurement::SphereDeviceDescription;

constexpr float piF = std::numbers::pi_v<float>;
// The normal the fits assume, so the helpers called here see the same surface.
const float up[3] = {0.0f, 0.0f, 1.0f};

std::shared_ptr<const vk::measurement::Geometry> bidirectional4500()
{
    // Light at 45 degrees from azimuth 180, which is (-0.707, 0, 0.707), and the detector straight
    // above.
    return vk::measurement::BidirectionalSpotGeometry::fromCartesianCoordinates(
        testing::toDouble(direction(45.0f, 180.0f)), Eigen::Vector3d(0, 0, 1), nullptr);
}

TEST(SingleAngleFits, ReadingWithoutSubtractionIsNormalisedByTheIllumination)
{
    const auto sample = sampleOf(bidirectional4500(), {0.1f, 0.2f, 0.3f});
    // The cosine of 45 degrees is the square root of 0.5, so d0 is 0.2251 and an uncoated reading
    // of 0.1 should be stored as 0.444.
    const float d0 = std::sqrt(0.5f) / piF;
    for (float ior : {1.0f, 1.5f}) {
        brdf::svbrdf s;
        std::vector<float> lobe{0.04f};
        // Without a coat a coefficient of 0 subtracts nothing; with a coat
        // the gloss-derived lobe is dropped whatever the coefficient.
        const float coefficient = ior == 1.0f ? 0.0f : 0.05f;
        ASSERT_TRUE(fitReflectanceSample(*sample, 45, s, ymf::resource::colorSpecXYZ_E(), coefficient, lobe, ior, false,
                                         KELMIRO::utils::Progress()));
        // A factor of 1 lets the uncoated and the coated case share one expected formula.
        const float t = ior == 1.0f
            ? 1.0f
            : bidirectionalCoatTransmittance(
                dynamic_cast<const vk::measurement::BidirectionalGeometry&>(*sample->getGeometry()), up, ior);
        const auto diffuse = testing::mapValues(s, "diffuse");
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(diffuse[i], (0.1f * (i + 1)) / t / d0, 1e-5f) << "ior " << ior;
        // The lobe of 0.04 passed in must not survive, neither in the map nor, as checked below,
        // in the caller's vector.
        EXPECT_EQ(testing::mapValues(s, "lobe"), std::vector<float>{0.5f});
        EXPECT_EQ(testing::mapValues(s, "specular"), std::vector<float>(3, 0.0f));
        EXPECT_EQ(lobe, std::vector<float>{0.5f});
        // The index of refraction is stored as a parameter only when there is a coat.
        EXPECT_EQ(s.parameterResource(ymf::semanticIndex(ymf::ResourceSemantic::ClearCoatIor)) != nullptr, ior != 1.0f);
    }
}

TEST(SingleAngleFits, GlossLobeIsSubtractedOnABidirectionalGeometry)
{
    const auto geometry = bidirectional4500();
    const auto sample = sampleOf(geometry, {0.1f, 0.2f, 0.3f});
    brdf::svbrdf s;
    std::vector<float> lobe{0.2f};
    ASSERT_TRUE(fitReflectanceSample(*sample, 45, s, ymf::resource::colorSpecSRGB_E(), 0.05f, lobe, 1.0f, false,
                                     KELMIRO::utils::Progress()));
    // Uses the same direction count as the fit, so the expected value rests on the same samples.
    const auto [d, response] = specularLobeResponse(*geometry, up, *s.brdfModel, lobe, 100);
    EXPECT_NEAR(d, std::sqrt(0.5f) / piF, 1e-6f);
    const float light[3] = {-std::sqrt(0.5f), 0.0f, std::sqrt(0.5f)};
    // With one light and one view direction the weighted mean reduces to a single lobe evaluation,
    // which can be computed directly.
    EXPECT_FLOAT_EQ(response, s.brdfModel->evaluateSpecularLobe(up, 0.0f, lobe.data(), light, up, std::sqrt(0.5f)));
    // The sRGB target keeps negative values, the XYZ target would clamp.
    const auto rgb = ymf::resource::colorSpecXYZ_E()->transformTo(*ymf::resource::colorSpecSRGB_E(), 1, 1);
    // The fit subtracts in the target colour space, so the expected value has to start from the
    // converted reading and not from the XYZ one.
    float values[3] = {0.1f, 0.2f, 0.3f}, converted[3];
    rgb->apply(std::span<const float>(values, 3), std::span<float>(converted, 3));
    const auto diffuse = testing::mapValues(s, "diffuse");
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(diffuse[i], (converted[i] - response * 0.05f) / d, 1e-5f);
    EXPECT_EQ(testing::mapValues(s, "specular"), std::vector<float>(3, 0.05f));
    EXPECT_EQ(testing::mapValues(s, "lobe"), std::vector<float>{0.2f});

    // A black reading minus a positive lobe share is negative, so this case reaches the clamp.
    brdf::svbrdf clamped;
    const auto dark = sampleOf(geometry, {0.0f, 0.0f, 0.0f});
    fitReflectanceSample(*dark, 45, clamped, ymf::resource::colorSpecXYZ_E(), 0.05f, lobe, 1.0f, false,
                         KELMIRO::utils::Progress());
    EXPECT_EQ(testing::mapValues(clamped, "diffuse"), std::vector<float>(3, 0.0f)) << "XYZ admits no negative values";
}

TEST(SingleAngleFits, CoatOnASphereWithSpecularIncludedSubtractsItsReflection)
{
    const auto spin = SphereDeviceDescription::createD8Spin(nullptr);
    // This device includes the specular reflection, so the coat's own reflection f is part of the
    // 0.5 and has to come off before the division by the transmittance.
    const auto sample = sampleOf(spin, {0.5f, 0.5f, 0.5f});
    brdf::svbrdf s;
    std::vector<float> lobe;
    fitReflectanceSample(*sample, 45, s, ymf::resource::colorSpecXYZ_E(), 0.0f, lobe, 1.5f, true,
                         KELMIRO::utils::Progress());
    const float f = KELMIRO::utils::fresnelDielectric(static_cast<float>(spin->getViewDirection().z()), 1.5f);
    const float t = sphereCoatTransmittance(*spin, up, 1.5f);
    // There is no further divisor, because the diffuse illumination of a sphere has a
    // normalisation of 1.
    EXPECT_NEAR(testing::mapValues(s, "diffuse")[0], (0.5f - f) / t, 1e-6f);
    EXPECT_TRUE(s.hasClearCoat);
}

// A round trip: known colours are turned into two readings, and the pair fit must return the
// colours.
TEST(SingleAngleFits, SpherePairRecoversDiffuseAndSpecular)
{
    const std::vector<float> albedo{0.3f, 0.4f, 0.5f};
    const std::vector<float> specular{0.8f, 0.9f, 1.0f};
    // One value on either side of 0.1, the roughness above which the fit would consider a grazing
    // part.
    for (float roughness : {0.05f, 0.2f}) {
        const auto spex = SphereDeviceDescription::createD8Spex(nullptr);
        const auto spin = SphereDeviceDescription::createD8Spin(nullptr);
        // The included reading adds the lobe's hemispherical albedo.
        brdf::svbrdf model;
        model.createBrdfModel(brdf::BrdfModelInfo::fromModelId(45), 0);
        float f0 = 0.04f;
        // The fit initialises its Fresnel parameters through the same call, which keeps F0 equal
        // on both sides.
        model.brdfModel->initFresnelParameters(&f0, 0);
        LobeAlbedoTable table;
        if (model.brdfModel->isFresnelNormalized())
            buildLobeAlbedoTable(table, spin->getViewDirection(), f0, {roughness, roughness}, true);
        else
            buildLobeAlbedoTablePlain(table, spin->getViewDirection(), f0, {roughness, roughness}, true);
        // The readings below are built from the main albedo alone. With a grazing part the fit
        // would divide by something smaller than g, and the round trip would not close.
        EXPECT_FALSE(table.hasGrazing);
        // Both ends of the roughness range are equal, so the value at the low end is the value at
        // this roughness.
        const float g = table.atLow;
        std::vector<float> included(3);
        for (int i = 0; i < 3; ++i)
            included[i] = albedo[i] + g * specular[i];

        brdf::svbrdf s;
        // The index 1 removes every coat factor, leaving (included - excluded) / g as the specular
        // colour.
        ASSERT_TRUE(fitSpherePair(*sampleOf(spin, included), *sampleOf(spex, albedo), s,
                                  ymf::resource::colorSpecXYZ_E(), roughness, 1.0f, false, KELMIRO::utils::Progress()));
        const auto diffuse = testing::mapValues(s, "diffuse");
        const auto fitted = testing::mapValues(s, "specular");
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(diffuse[i], albedo[i], 1e-4f) << "roughness " << roughness;
            EXPECT_NEAR(fitted[i], specular[i], 1e-4f) << "roughness " << roughness;
        }
        // The lobe map must hold the given roughness instead of the 0.5 that the first fit writes.
        EXPECT_EQ(testing::mapValues(s, "lobe"), std::vector<float>{roughness});
    }
    // A specular-included reading that is no sphere geometry stops the pair.
    brdf::svbrdf s;
    EXPECT_FALSE(fitSpherePair(*sampleOf(bidirectional4500(), albedo),
                               *sampleOf(SphereDeviceDescription::createD8Spex(nullptr), albedo), s,
                               ymf::resource::colorSpecXYZ_E(), 0.1f, 1.0f, false, KELMIRO::utils::Progress()));
}

TEST(SingleAngleFits, RefusalsAndDegenerateSources)
{
    brdf::svbrdf s;
    std::vector<float> twoParameters{0.2f, 0.3f};
    // Model 45 has one lobe parameter, so two are refused. The length is checked only when a lobe
    // is subtracted, which is why the coefficient is positive and the index is 1.
    EXPECT_THROW(fitReflectanceSample(*sampleOf(bidirectional4500(), {0.1f, 0.1f, 0.1f}), 45, s,
                                      ymf::resource::colorSpecXYZ_E(), 0.05f, twoParameters, 1.0f, false,
                                      KELMIRO::utils::Progress()),
                 std::runtime_error);
    std::vector<float> lobe{0.2f};
    // A view tilted by 10 degrees is not rotationally symmetric. Both the lobe subtraction and the
    // coat transmittance must refuse it.
    const auto slanted = vk::measurement::AnnularSpotGeometry::fromAngles(45.0, 10.0, nullptr);
    EXPECT_THROW(fitReflectanceSample(*sampleOf(slanted, {0.1f, 0.1f, 0.1f}), 45, s, ymf::resource::colorSpecXYZ_E(),
                                      0.05f, lobe, 1.0f, false, KELMIRO::utils::Progress()),
                 std::runtime_error);
    EXPECT_THROW(annularCoatTransmittance(*slanted, up, 1.5f), std::runtime_error);
    const auto ortho = vk::measurement::DiffuseOrthoImageGeometry::fromCartesianCoordinates(
        {1, 1}, Eigen::Vector2d(1, 1), Eigen::Vector3d(0, 0, 1));
    // The index 1.5 leads into the coat path, where this geometry matches none of the three
    // supported types.
    EXPECT_THROW(fitReflectanceSample(*sampleOf(ortho, {0.1f, 0.1f, 0.1f}), 45, s, ymf::resource::colorSpecXYZ_E(),
                                      0.0f, lobe, 1.5f, false, KELMIRO::utils::Progress()),
                 std::runtime_error);

    // Gives the svbrdf a model of its own, so the response below does not depend on what the
    // refused fits left behind.
    s.createBrdfModel(brdf::BrdfModelInfo::fromModelId(45), 0);
    const auto transmission = vk::measurement::SphereGeometry::createForTransmission(Eigen::Vector3d(0, 0, 1), nullptr);
    // The light comes from below the sample, so the function returns before it evaluates any
    // direction.
    const auto response = specularLobeResponse(*transmission, up, *s.brdfModel, lobe, 100);
    EXPECT_EQ(response.first, 0.0f);
    EXPECT_EQ(response.second, 0.0f);
    const auto symmetric = vk::measurement::AnnularSpotGeometry::fromAngles(45.0, 0.0, nullptr);
    // Light at 45 degrees and view along the normal. At normal incidence an index of 1.5 reflects
    // (0.5 / 2.5)² = 0.04, the number used in the second factor.
    EXPECT_NEAR(annularCoatTransmittance(*symmetric, up, 1.5f),
                (1 - KELMIRO::utils::fresnelDielectric(std::sqrt(0.5f), 1.5f)) * (1 - 0.04f), 1e-6f);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
