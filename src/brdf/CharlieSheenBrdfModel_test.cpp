/*
 * Tests the sheen lobe, its parameter handling, its combination with the GGX base and the
 * generated albedo table. The lobe is compared with the formula written out by hand, and the
 * combination with a base model that has the same template arguments but no sheen. The table is
 * read directly from the detail header, while the other tests go through the model's methods and
 * the two free functions.
 */
#include "brdf/CharlieSheenBrdfModel.h"

#include "brdf/detail/CharlieSheenAlbedoTable.h"
#include "brdf/testing/BrdfTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <numbers>
#include <sstream>

namespace charlie_sheen_test {

using namespace KELMIRO::brdf;
using Sheen = CharlieSheenGGXBrdfModelSmithFSchlick<float, 1, 0>;

// Uses roughness 1 because the exponent 1/r of the sine is then 1 and the distribution reduces to
// a plain product.
TEST(CharlieSheen, LobeAndAlbedo)
{
    const Sheen model;
    const float up[3] = {0, 0, 1}, rough = 1.0f;
    // An impossible albedo, so a call that left the output untouched would fail the checks below.
    float albedo = -1;
    EXPECT_EQ(model.evaluateSheenLobe(albedo, up, up, up, 1.0f, &rough), 0.0f) << "sin(h) = 0 along the normal";
    EXPECT_NEAR(albedo, charlieSheenAlbedo(1, 1), 1e-7f);
    // The same reference value as the last cell of the table (row 15, mu index 15).
    EXPECT_NEAR(albedo, 0.1675f, 2e-3f);

    // r = 1: D = sin(h) * 3 / (2 pi).
    const auto light = brdftest::directionAt(70, 0), view = brdftest::directionAt(60, 180);
    // The directions lie on opposite sides of the normal, 70 and 60 degrees away from it, so the
    // half vector tilts by only 5 degrees: sin(h) is about 0.087 and D about 0.042.
    const float cl = light.v[2], cv = view.v[2];
    // Azimuths 0 and 180 keep both directions in the xz plane, hence the literal 0 for y.
    float h[3] = {light.v[0] + view.v[0], 0, light.v[2] + view.v[2]};
    const float nh = h[2] / std::sqrt(h[0] * h[0] + h[2] * h[2]);
    const float d = std::sqrt(1 - nh * nh) * 3 / (2 * std::numbers::pi_v<float>);
    const float g = 1 / (1 + charlieSheenLambda(cv, 1) + charlieSheenLambda(cl, 1));
    // The light cosine in the usual denominator 4 cosLight cosView cancels against the cosine
    // included in the lobe value, which leaves 4 cosView.
    EXPECT_NEAR(model.evaluateSheenLobe(albedo, up, light.v, view.v, cl, &rough), d * g / (4 * cv), 1e-6f);
    EXPECT_FLOAT_EQ(albedo, std::max(charlieSheenAlbedo(1, cl), charlieSheenAlbedo(1, cv)));

    // The cosine here is about 0.00009, still positive but small enough for the lobe to be cut to
    // exactly 0.
    const auto grazing = brdftest::directionAt(89.995f, 0);
    EXPECT_EQ(model.evaluateSheenLobe(albedo, up, grazing.v, view.v, grazing.v[2], &rough), 0.0f);
    EXPECT_GT(albedo, 0.0f) << "the albedo is reported even beyond the cut-off";

    // nextafter gives the largest float below 0.5, so the two calls fall on either side of the
    // point where the two branches of Lambda meet.
    EXPECT_NEAR(charlieSheenLambda(0.5f, 0.3f), charlieSheenLambda(std::nextafter(0.5f, 0.0f), 0.3f), 1e-4f)
        << "continuous at 0.5";
}

// Covers clamping, regularization, the round trip through the optimizer's variable, the penalty
// and the attenuation.
TEST(CharlieSheen, ParametersAndBounds)
{
    const Sheen model;
    // Left uninitialised on purpose of the calls below, which write it before the returned pointer
    // is read.
    float r;
    EXPECT_EQ(*model.initSheenLobeParameters(&r, 0.01f), 0.07f);
    EXPECT_EQ(*model.initSheenLobeParameters(&r, 5.0f), 1.0f);
    EXPECT_EQ(*model.initSheenLobeParameters(&r), 0.1f);
    EXPECT_EQ(model.getMinimumSheenRoughness(), 0.07f);
    EXPECT_EQ(model.getMaximumSheenRoughness(), 1.0f);

    const float one = 1.0f, smallest = 0.07f;
    EXPECT_FLOAT_EQ(model.getSheenLobeRegularization(nullptr, &one), 1.25f);
    const float small = model.getSheenLobeRegularization(nullptr, &smallest);
    EXPECT_GT(small, 1.0f);
    EXPECT_LT(small, 1.002f);

    // The pairs are a start value and the value expected after the round trip: 0.5 lies within the
    // bounds and survives, 0.01 and 3 come back as 0.07 and 1. The intermediate variable itself is
    // not checked.
    for (const auto& [value, expected] : {std::pair{0.5f, 0.5f}, std::pair{0.01f, 0.07f}, std::pair{3.0f, 1.0f}}) {
        float unbounded, restored;
        model.prepareSheenLobeParametersForBoundedOptimization(&value, &unbounded);
        model.restoreSheenLobeParametersFromBoundedOptimization(&unbounded, &restored);
        EXPECT_NEAR(restored, expected, 1e-6f) << value;
    }
    // The optimizer's variable is written as 0.1 / r: 0.2 stands for roughness 0.5, and 10 for
    // roughness 0.01, which is below the bound of 0.07. A user minimum of 0.6 turns the otherwise
    // valid 0.5 into a violation.
    const float inside = 0.1f / 0.5f, outside = 0.1f / 0.01f, userMinimum = 0.6f;
    EXPECT_EQ(model.getSheenLobeBoundPenalty(&inside, nullptr), 0.0f);
    EXPECT_GT(model.getSheenLobeBoundPenalty(&outside, nullptr), 0.0f);
    EXPECT_GT(model.getSheenLobeBoundPenalty(&inside, &userMinimum), 0.0f);

    const float colours[3] = {0.2f, 1.5f, 0.7f};
    // The largest colour, 1.5, counts as 1, giving 1 - 1 * 0.4 = 0.6; without that cap the result
    // would be 0.4.
    EXPECT_FLOAT_EQ(model.getSheenAttenuation(colours, 3, 0.4f), 0.6f);
    EXPECT_EQ(model.getSheenAttenuation(colours, 0, 0.4f), 1.0f);
}

TEST(CharlieSheen, SampleEvaluationAddsTheSheenOverTheAttenuatedBase)
{
    // Shares the distribution, shadowing, flags and energy preservation with the base below, so
    // any difference between their results comes from the sheen.
    const CharlieSheenEPGGXBrdfModel<float, 1, 0, EnergyPreservationDSPBR<float, 1, 0>> model;
    const GGXBrdfModel<float, MicrofacetTrowbridgeReitz<float>, GeometrySmithGGXHeightCorrelated<float>, 1, 0, 1,
                       EnergyPreservationDSPBR<float, 1, 0>, 1>
        base;
    EXPECT_TRUE(model.hasSheenLobe());
    EXPECT_EQ(model.getNumberOfSheenLobeParameters(), 1);
    EXPECT_EQ(model.getNumberOfParameters(11), 1);
    EXPECT_TRUE(model.getSpecularModel() == ymf::SpecularModel::GGX);
    const float alpha = 0.3f, f0 = 0.5f, r = 0.4f;
    const float diffuse[2] = {0.3f, 0.5f}, specular[2] = {0.6f, 0.2f}, sheenColor[2] = {0.8f, 0.4f};
    for (const auto& g : brdftest::randomGeometries(20, 31)) {
        float withSheen[2], withoutParams[2], plain[2];
        model.evaluateSampleBatch(withSheen, 2, g.normal.v, 0, diffuse, specular, &alpha, &f0, g.light.v, g.view.v, 1,
                                  sheenColor, &r);
        // A null roughness pointer switches the sheen off even though a colour is passed. The
        // result must then equal the base exactly, not just within a tolerance.
        model.evaluateSampleBatch(withoutParams, 2, g.normal.v, 0, diffuse, specular, &alpha, &f0, g.light.v,
                                  g.view.v, 1, sheenColor, nullptr);
        base.evaluateSampleBatch(plain, 2, g.normal.v, 0, diffuse, specular, &alpha, &f0, g.light.v, g.view.v, 1,
                                 nullptr, nullptr);
        float albedo;
        // The lobe has no colour of its own; the check below multiplies it by sheenColor per
        // channel.
        const float q = model.evaluateSheenLobe(albedo, g.normal.v, g.light.v, g.view.v,
                                                brdftest::cosineOf(g.normal, g.light), &r);
        // One factor for both channels: it depends on the colour array as a whole, so each channel
        // of the base is dimmed alike.
        const float k = model.getSheenAttenuation(sheenColor, 2, albedo);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(withoutParams[c], plain[c]);
            EXPECT_NEAR(withSheen[c], k * plain[c] + q * sheenColor[c], 1e-6f);
        }
    }
}

// Generated rows against the reference values; the grazing column (mu index
// 0) sits at mu = 0.5 / 16 and gets the wider tolerance.
TEST(CharlieSheen, GeneratedAlbedoTableMatchesTheReferenceValues)
{
    const auto& t = detail::charlieSheenAlbedoTable;
    EXPECT_EQ(t.rows, 16);
    EXPECT_EQ(t.columns, 16);
    // Starts at 1, above the expected grazing values, so the scan finds a row. Column 0 of row i
    // is at i * 16, as the table is stored row by row.
    float smallestGrazing = 1;
    int smallestRow = -1;
    for (int i = 0; i < 16; ++i)
        if (t.values[i * 16] < smallestGrazing) {
            smallestGrazing = t.values[i * 16];
            smallestRow = i;
        }
    struct Case
    {
        const char* what;
        float value, expected;
        bool grazing;
    };
    // For example, row 8 with mu index 15 is element 8 * 16 + 15 = 143.
    const Case cases[] = {
        {"row 0, mu index 0", t.values[0], 0.8414f, true},
        {"row 0, mu index 15", t.values[15], 0.0007f, false},
        {"row 8, mu index 0", t.values[8 * 16], 0.7418f, true},
        {"row 8, mu index 15", t.values[8 * 16 + 15], 0.0418f, false},
        {"row 15, mu index 0", t.values[15 * 16], 0.8900f, true},
        {"row 15, mu index 15", t.values[15 * 16 + 15], 0.1675f, false},
        {"smallest at mu index 0", smallestGrazing, 0.7290f, true},
    };
    std::ostringstream differences;
    for (const auto& c : cases) {
        EXPECT_NEAR(c.value, c.expected, c.grazing ? 0.04f : 2e-3f) << c.what;
        differences << c.what << ": " << std::setprecision(7) << c.value << " - " << c.expected << " = "
                    << c.value - c.expected << "\n";
    }
    // The grazing column is not monotonic in roughness: it falls from about 0.84 in row 0 to its
    // minimum of about 0.73 in row 7 and rises to 0.89 in row 15.
    EXPECT_EQ(smallestRow, 7);
    // Puts the differences into the test report; the stream output shows them on passing runs as
    // well.
    RecordProperty("differences", differences.str());
    std::cout << differences.str();
}

} // namespace charlie_sheen_test
