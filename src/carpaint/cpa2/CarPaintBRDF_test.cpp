/*
 * Checks the BRDF evaluation against formulas written out independently here, then its edge cases,
 * the clear coat's influence, the reset of the record and the refraction helper. The tests share
 * two helpers, one that builds a record from a model, a diffuse value and lobes, and one that
 * turns angles into unit vectors. Expected values are derived from the formulas or from tables
 * filled with recognisable numbers, so that a wrong texel or a wrong direction shows up in the
 * result.
 */
#include "carpaint/cpa2/CarPaintBRDF.h"

#include "brdf/ClearCoatModels.h"
#include "ymf/colorspec/ColorSpec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace KELMIRO::cpa2;

constexpr float pi = 3.14159265358979f;

// The record holds a coating layer with a mutex, so it stays where it is made.
std::unique_ptr<CarPaintData> paint(int model, float kd, std::initializer_list<CarPaintData::Lobe> lobes)
{
    auto data = std::make_unique<CarPaintData>();
    data->model = model;
    data->diffuse = kd;
    // The list must not exceed the record's five lobes, as the loop below stores without a bounds
    // check.
    data->numLobes = static_cast<int>(lobes.size());
    int i = 0;
    for (const auto& lobe : lobes)
        data->lobes[static_cast<std::size_t>(i++)] = lobe;
    return data;
}

// A negative theta with phi 0 tilts towards −x, which puts two directions on opposite sides of the
// normal within the x-z plane.
Vector3 polar(float theta, float phi = 0.0f)
{
    return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

TEST(CarPaintBRDF, CookTorranceAtNormalIncidenceIsDiffusePlusLobePeak)
{
    const float kd = 0.3f, k = 0.5f, m = 0.2f, f0 = 0.04f;
    const auto data_ = paint(0, kd, {{k, m, f0}});
    auto& data = *data_;
    const Vector3 n(0, 0, 1);
    // Here the half vector is the normal, so Fresnel reduces to f0, the Beckmann exponent is 0 and
    // the geometry term is 1. The sum is 0.3/π + 0.5 · 0.04/(π · 0.04) = 0.8/π ≈ 0.2546.
    EXPECT_NEAR(CarPaintBRDF::evaluateLobes(data, n, n), kd / pi + k * f0 / (pi * m * m), 1e-5f);
}

TEST(CarPaintBRDF, CookTorranceMatchesItsFormulaOffSpecular)
{
    const auto data_ = paint(0, 0.1f, {{0.7f, 0.3f, 0.05f}, {0.2f, 0.08f, 0.5f}});
    auto& data = *data_;
    const Vector3 a = polar(0.5f, 0.2f), b = polar(0.9f, 2.5f);
    const Vector3 h = (a + b).normalized();
    const float c = a.dot(h);
    const float g = std::min(1.0f, 2 * h(2) * std::min(a(2), b(2)) / c);
    // The diffuse term carries the light cosine because the results are BRDF times cosine. In the
    // specular term that cosine cancels against the denominator, which leaves just the view cosine
    // a(2).
    double expected = 0.1 / pi * b(2);
    for (int l = 0; l < 2; ++l) {
        const auto& lobe = data.lobes[static_cast<std::size_t>(l)];
        const double f = lobe.f0 + (1 - lobe.f0) * std::pow(1 - c, 5);
        const double m2 = lobe.roughness * lobe.roughness;
        // The Beckmann exponent −tan²θ/m² is written through the cosine: (z² − 1)/(m² z²) with z =
        // h(2).
        const double d = std::exp((h(2) * h(2) - 1) / (m2 * h(2) * h(2))) / (m2 * std::pow(h(2), 4));
        expected += lobe.coefficient * d * f * g / (pi * a(2));
    }
    EXPECT_NEAR(CarPaintBRDF::evaluateLobes(data, a, b), expected, 1e-5 * expected);
}

TEST(CarPaintBRDF, GGXMatchesItsFormulaAndSkipsZeroRoughness)
{
    // The second lobe has a large coefficient and roughness 0. The expected value leaves it out,
    // so the test fails if such a lobe contributes anything or turns the sum into NaN.
    const auto data_ = paint(1, 0.2f, {{0.6f, 0.4f, 0.04f}, {5.0f, 0.0f, 0.5f}});
    auto& data = *data_;
    const Vector3 a = polar(0.3f, 0.1f), b = polar(0.6f, 3.0f);
    const Vector3 h = (a + b).normalized();
    // s is the squared roughness, 0.4² = 0.16.
    const double c = a.dot(h), s = 0.16;
    const double f = 0.04 + 0.96 * std::pow(1 - c, 5);
    const auto g1 = [&](double z) { return 2 * z / (z + std::sqrt(s + (1 - s) * z * z)); };
    // q² / (π s) is the GGX distribution; the factor 1/(4π)/(s · a(2)) below supplies the rest of
    // the denominator, with the light cosine already cancelled.
    const double q = s / (1 + (s - 1) * h(2) * h(2));
    const double expected = 0.2 / pi * b(2) + 1 / (4 * pi) / (s * a(2)) * f * 0.6 * q * q * g1(a(2)) * g1(b(2));
    EXPECT_NEAR(CarPaintBRDF::evaluateLobes(data, a, b), expected, 1e-5 * expected);
}

TEST(CarPaintBRDF, EdgeCasesOfBothModels)
{
    const Vector3 v = polar(0.4f), l = polar(0.7f, 1.0f);
    // Without lobes only the diffuse term is left.
    EXPECT_NEAR(CarPaintBRDF::evaluateLobes(*paint(0, 0.5f, {}), v, l), 0.5f / pi * l(2), 1e-6f);
    EXPECT_NEAR(CarPaintBRDF::evaluateLobes(*paint(1, 0.5f, {}), v, l), 0.5f / pi * l(2), 1e-6f);
    // View behind the half vector (only short, unnormalised views get there):
    // GGX gives exactly 0, diffuse included.
    const Vector3 behind(0.1f, 0.0f, 0.05f), up(-0.8f, 0.0f, 0.6f);
    // The sum of the two vectors is (−0.7, 0, 0.65), and its dot product with `behind` is −0.07 +
    // 0.0325 = −0.0375. Two unit vectors cannot give a negative value here, since a · (a + b) = 1
    // + a · b.
    EXPECT_EQ(CarPaintBRDF::evaluateLobes(*paint(1, 0.5f, {{1, 0.3f, 0.04f}}), behind, up), 0.0f);

    // The normalised Fresnel divides by F0, floored at 1e-8 for Cook-Torrance.
    auto normalized_ = paint(0, 0.0f, {{1.0f, 0.2f, 0.0f}});
    auto& normalized = *normalized_;
    normalized.fresnelVariant = ymf::FresnelVariant::Schlick1994Normalized;
    const float plain = CarPaintBRDF::evaluateLobes(*paint(0, 0.0f, {{1.0f, 0.2f, 0.0f}}), v, l);
    const float divided = CarPaintBRDF::evaluateLobes(normalized, v, l);
    EXPECT_TRUE(std::isfinite(divided));
    // With F0 = 0 the plain Fresnel still has its (1 − c)⁵ part, so dividing by the floor gives a
    // huge but finite number. The tolerance is therefore relative.
    EXPECT_NEAR(divided, plain / 1e-8f, 1e-3f * divided);
}

TEST(CarPaintBRDF, InvalidModelThrowsFromEveryEvaluation)
{
    // No coat model is passed to the calls below, so the coat step returns 1 and the exception can
    // come only from the model number 2.
    auto data_ = paint(2, 0.1f, {{1, 0.2f, 0.04f}});
    auto& data = *data_;
    const Vector3 n(0, 0, 1);
    const float normal[3] = {0, 0, 1};
    CarPaintBRDF::ColorTable table;
    table.resize(2, 2, 1, 3);
    float out[3] = {-1, -1, -1};
    const auto message = [](auto&& call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(message([&] { CarPaintBRDF::evaluateLobes(data, n, n); }), "Invalid model");
    EXPECT_EQ(message([&] { CarPaintBRDF::evaluate(data, nullptr, 1.5f, normal, n, n); }), "Invalid model");
    EXPECT_EQ(message([&] { CarPaintBRDF::evaluateColor(out, 1, data, nullptr, 1.5f, normal, table, n, n); }),
              "Invalid model");
    // The throw has to come before any channel is written.
    EXPECT_EQ(out[0], -1.0f);
}

TEST(CarPaintBRDF, ColorIsTheTintedValueAndNormalIncidenceSamplesTheFirstTexel)
{
    const auto data_ = paint(0, 0.3f, {{0.5f, 0.2f, 0.04f}});
    auto& data = *data_;
    CarPaintBRDF::ColorTable table;
    table.resize(4, 3, 1, 3);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 4; ++x)
            for (std::uint64_t c = 0; c < 3; ++c)
                table(x, y, 0, c) = 1.0f + static_cast<float>(x + 10 * y + 100 * c);
    const Vector3 n(0, 0, 1);
    const float normal[3] = {0, 0, 1};
    float out[3];
    // Both angles are 0, so the lookup is at (−0.5, −0.5), outside the first texel's centre; the
    // expected values show that it yields this texel unblended.
    CarPaintBRDF::evaluateColor(out, 2.0f, data, nullptr, 1.0f, normal, table, n, n);
    const float value = 2.0f * CarPaintBRDF::evaluateLobes(data, n, n);
    EXPECT_NEAR(out[0], value * 1.0f, 1e-4f);
    EXPECT_NEAR(out[1], value * 101.0f, 1e-2f);
    EXPECT_NEAR(out[2], value * 201.0f, 1e-2f);
}

TEST(CarPaintBRDF, TransmissionModelAppliesOnlyAboveIndexOne)
{
    const auto model = KELMIRO::brdf::createClearCoatTransmissionModel(
        ymf::TransmissionModel(ymf::TransmissionModel::NonRefractiveDirac), {});
    ASSERT_TRUE(model);
    const auto data_ = paint(0, 0.3f, {{0.5f, 0.2f, 0.04f}});
    auto& data = *data_;
    const Vector3 v = polar(0.3f), l = polar(0.5f, 2.0f);
    const float normal[3] = {0, 0, 1};
    const float bare = CarPaintBRDF::evaluateLobes(data, v, l);
    // Exact equality is intended: at index 1 the coat is skipped and the factor is exactly 1.
    EXPECT_EQ(CarPaintBRDF::evaluate(data, model, 1.0f, normal, v, l), bare);
    float factor = 0;
    evaluateClearcoatTransmission(model, 1.5f, normal, v, l, factor);
    EXPECT_LT(factor, 1.0f);
    // At index 1.5 a crossing near the normal loses about 4 % to reflection, so two crossings
    // leave about 0.96² ≈ 0.92, inside the tested range.
    EXPECT_GT(factor, 0.8f);
    // This model leaves the directions alone, so the coated value is the bare one times the
    // factor.
    EXPECT_NEAR(CarPaintBRDF::evaluate(data, model, 1.5f, normal, v, l), bare * factor, 1e-6f * bare);
}

// Under a refracting coat the lobes and the colour table see the directions
// inside the coat (Snell's law), as the encoder fits them and the renderer
// draws them; only the factor is the coat's.
TEST(CarPaintBRDF, RefractingCoatEvaluatesTheBaseAtTheRefractedDirections)
{
    const auto model = KELMIRO::brdf::createClearCoatTransmissionModel(
        ymf::TransmissionModel(ymf::TransmissionModel::RefractiveDirac),
        ymf::TransmissionVariant(ymf::TransmissionVariant::NoSolidAngleCompression));
    ASSERT_TRUE(model);
    const auto data_ = paint(0, 0.1f, {{0.5f, 0.15f, 0.5f}});
    auto& data = *data_;
    const float normal[3] = {0, 0, 1};
    const float ior = 1.5f;
    const float viewAngle = 0.7f, lightAngle = -0.5f;
    const Vector3 v = polar(viewAngle), l = polar(lightAngle);
    // By Snell's law 0.7 becomes asin(0.644 / 1.5) ≈ 0.444 inside the coat, and −0.5 becomes about
    // −0.325.
    const Vector3 vIn = polar(std::asin(std::sin(viewAngle) / ior));
    const Vector3 lIn = polar(std::asin(std::sin(lightAngle) / ior));
    float factor = 0;
    evaluateClearcoatTransmission(model, ior, normal, v, l, factor);
    // The factor divides out of the comparison below, so it must be clearly above zero for the
    // test to mean anything.
    ASSERT_GT(factor, 0.5f);
    const float expected = factor * CarPaintBRDF::evaluateLobes(data, vIn, lIn);
    EXPECT_NEAR(CarPaintBRDF::evaluate(data, model, ior, normal, v, l), expected, 1e-5f * expected);

    // A table whose value is its texel's x: the lookup lands at θf inside
    // the coat.
    CarPaintBRDF::ColorTable table;
    table.resize(64, 64, 1, 1);
    for (std::uint64_t y = 0; y < 64; ++y)
        for (std::uint64_t x = 0; x < 64; ++x)
            table(x, y, 0, 0) = static_cast<float>(x);
    const Vector3 h = (vIn + lIn).normalized();
    const float thetaF = std::acos(h(2));
    float out = 0;
    CarPaintBRDF::evaluateColor(&out, 1.0f, data, model, ior, normal, table, v, l);
    // Inside the coat θf is (0.444 − 0.325)/2 ≈ 0.059, which lands at about 1.92. The directions
    // outside would give θf = 0.1 and about 3.57, so the two cases are easy to tell apart. The
    // table is constant along θi, which keeps that angle out of the result.
    EXPECT_NEAR(out / expected, thetaF / (pi / 2) * 64.0f - 0.5f, 1e-3f);
}

TEST(CarPaintData, ResetReturnsEveryFieldToItsDefault)
{
    auto data_ = paint(1, 0.4f, {{2, 0.5f, 0.3f}});
    auto& data = *data_;
    data.fresnelVariant = ymf::FresnelVariant::Schlick1994Normalized;
    data.normalTilt = 0.2f;
    data.attenuation = 0.5f;
    data.colorTable.resize(2, 2, 1, 3);
    // Dropping the specification as well makes sure that reset restores the default one and does
    // not just empty the table.
    data.colorTable.colorSpec.reset();
    data.flakes.setNeutral(3);
    data.reset();
    EXPECT_EQ(data.model, 0);
    EXPECT_EQ(data.fresnelVariant.wstring(), L"Schlick1994");
    EXPECT_EQ(data.numLobes, 0);
    EXPECT_EQ(data.diffuse, 0.0f);
    EXPECT_EQ(data.normalTilt, 0.0f);
    EXPECT_EQ(data.attenuation, 1.0f);
    EXPECT_EQ(data.lobes[0].coefficient, 0.0f);
    EXPECT_EQ(data.lobes[0].roughness, 0.1f);
    EXPECT_EQ(data.lobes[0].f0, 1.0f);
    EXPECT_TRUE(data.colorTable.isEmpty());
    ASSERT_TRUE(data.colorTable.colorSpec);
    EXPECT_EQ(data.colorTable.colorSpec->channelCount(), 3u);
    EXPECT_FALSE(data.flakes.hasFlakes());
}

TEST(CarPaintBRDF, RefractedDirectionsOutOfTheCoat)
{
    Vector3 first, second;
    EXPECT_FALSE(computeRefractedDirections(0.6f, 0.3f, 1.0f, first, second));
    // Half angle 0.6 and difference angle 0.3 give 0.6 − 0.3 = 0.3 for the first direction and 0.6
    // + 0.3 = 0.9 for the second.
    EXPECT_LE((first - polar(0.3f)).norm(), 1e-5f);
    EXPECT_LE((second - polar(0.9f)).norm(), 1e-5f);

    // 1.5 sin 0.9 > 1: the second direction cannot leave the coat.
    EXPECT_TRUE(computeRefractedDirections(0.6f, 0.3f, 1.5f, first, second));
    // The first direction has already left the coat and keeps its refracted value although the
    // call reports total reflection.
    EXPECT_NEAR(first(0), 1.5f * std::sin(0.3f), 1e-5f);
    EXPECT_NEAR(first.norm(), 1.0f, 1e-5f);
    EXPECT_GT(first(2), 0.0f);
    EXPECT_EQ(second, Vector3::Zero());

    // Now the angles inside are 0.1 and 0.3, and 1.5 · sin 0.3 ≈ 0.443 is below 1, so both
    // directions get out.
    EXPECT_FALSE(computeRefractedDirections(0.2f, 0.1f, 1.5f, first, second));
    EXPECT_NEAR(second(0), 1.5f * std::sin(0.3f), 1e-5f);
}

} // namespace
