/*
 * Checks the energy-preservation policies at points where the answer is known in closed form, then
 * the lookup tables behind them. Each alias wraps one policy in EnergyPolicy, whose static
 * functions take light cosine, view cosine, roughness and F0, and for the added term also the
 * specular amount. One test goes through the virtual methods of EPGGXBrdfModel instead, to cover
 * how a model turns its lobe parameters into that single roughness. The last tests read the tables
 * directly, first their interpolation and then selected entries.
 */
#include "brdf/GGXBrdfModel.h"
#include "brdf/detail/EnergyPreservation.h"
#include "brdf/detail/GGXAlbedoTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace energy_preservation_test {

using namespace KELMIRO::brdf;
using detail::EnergyPolicy;
using Dassault = EnergyPolicy<EnergyPreservationDSPBR<float, 1, 0>>;
using KullaConty = EnergyPolicy<EnergyPreservationGGXKullaConty<float, 1>>;
using Tabulated = EnergyPolicy<EnergyPreservationDSPBR<float, 1, 1>>;

// At roughness 0 the added term must be exactly 0, not merely small, so these comparisons use
// EXPECT_EQ.
TEST(EnergyPreservation, MirrorHasNoMultipleScattering)
{
    EXPECT_EQ(Dassault::term(0.7f, 0.4f, 0.0f, 0.5f, 1.0f), 0.0f);
    EXPECT_EQ(KullaConty::term(0.7f, 0.4f, 0.0f, 0.5f, 1.0f), 0.0f);
    EXPECT_EQ(KullaConty::averageComplement(0.0f), 0.0f);
    EXPECT_NEAR(KullaConty::averageComplement(1.0f), 0.591706f, 1e-6f);
    // Spells out the rational fit at roughness 1: 0.592665 / 1.00162 = 0.591706, the same number
    // as in the check above.
    EXPECT_NEAR(KullaConty::averageComplement(1.0f), 0.592665f / (1 - 1.47034f + 1.47196f), 1e-6f);
}

// With roughness and F0 both 0 the factor is 1 - (1 - cos)^5 in the light cosine: 1 at cosine 1
// and 0 at cosine 0.
TEST(EnergyPreservation, AnalyticDiffuseFactor)
{
    EXPECT_FLOAT_EQ(Dassault::factor(1, 1, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(Dassault::factor(0, 1, 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(KullaConty::factor(1, 1, 0.4f, 1), 0.0f) << "F0 = 1 reflects everything";
    // (1 - 0.5)^5 = 0.03125 for a light cosine of 0.5, so the expected factor is 0.96875.
    const float e = 0.5f * 0.5f * 0.5f * 0.5f * 0.5f;
    EXPECT_NEAR(Dassault::factor(0.5f, 1, 0, 0), 1 - e, 1e-6f);
}

TEST(EnergyPreservation, SpecularAmountScalesTheAverageFresnel)
{
    // A specular amount of 0 removes the term at every roughness tried. Amounts of 50 and 100 both
    // push the scaled average Fresnel past its limit, so they must give the same result.
    for (const float r : {0.2f, 0.6f, 1.0f}) {
        EXPECT_EQ(Dassault::term(0.5f, 0.6f, r, 0.3f, 0.0f), 0.0f);
        EXPECT_EQ(KullaConty::term(0.5f, 0.6f, r, 0.3f, 0.0f), 0.0f);
        EXPECT_EQ(Tabulated::term(0.5f, 0.6f, r, 0.3f, 0.0f), 0.0f);
        EXPECT_FLOAT_EQ(KullaConty::term(0.5f, 0.6f, r, 0.3f, 50.0f), KullaConty::term(0.5f, 0.6f, r, 0.3f, 100.0f))
            << "the average Fresnel is limited to 1";
        EXPECT_GT(KullaConty::term(0.5f, 0.6f, r, 0.3f, 1.0f), 0.0f);
        EXPECT_GT(Tabulated::term(0.5f, 0.6f, r, 0.3f, 1.0f), 0.0f);
    }
}

TEST(EnergyPreservation, AnisotropicRoughnessActsAsItsGeometricMean)
{
    const EPGGXBrdfModel<float, 0, EnergyPreservationGGXKullaConty<float, 1>> anisotropic;
    const EPGGXBrdfModel<float, 1, EnergyPreservationGGXKullaConty<float, 1>> isotropic;
    // sqrt(0.09 * 0.01) = 0.03, the roughness given to the isotropic model. An arithmetic mean
    // would give 0.05 and fail.
    const float axes[2] = {0.09f, 0.01f};
    const float alpha = 0.03f, f0 = 0.2f;
    EXPECT_FLOAT_EQ(anisotropic.getEnergyCompensationTerm(0.6f, 0.8f, axes, &f0, 1),
                    isotropic.getEnergyCompensationTerm(0.6f, 0.8f, &alpha, &f0, 1));
    EXPECT_FLOAT_EQ(anisotropic.getEnergyCompensationFactor(0.6f, 0.8f, axes, &f0),
                    isotropic.getEnergyCompensationFactor(0.6f, 0.8f, &alpha, &f0));
}

TEST(EnergyPreservation, TableLookupInterpolatesBetweenGridPoints)
{
    const float* row = detail::ggxAverageAlbedoTable;
    EXPECT_FLOAT_EQ(detail::lerpTable1(row, 32, 0.0f), row[0]);
    EXPECT_FLOAT_EQ(detail::lerpTable1(row, 32, 2.0f), row[31]) << "clamped";
    // A position in [0, 1] is scaled by 31, the last index, so 10.5 / 31 falls halfway between
    // entries 10 and 11.
    EXPECT_FLOAT_EQ(detail::lerpTable1(row, 32, 10.5f / 31), 0.5f * (row[10] + row[11]));
    const float* t = detail::ggxFresnelAlbedoTable;
    // The last coordinate varies fastest: positions 1, 0 and 1 / 15 select indices 15, 0 and 1,
    // which is entry 3841.
    EXPECT_FLOAT_EQ(detail::lerpTable3(t, 16, 1.0f, 0.0f, 1.0f / 15), t[(15 * 16 + 0) * 16 + 1]);
}

// The generated tables against the values the models were tuned with. The
// grazing column (mu index 0) sits at mu = 0.5 / N, where the reference was
// taken differently; it gets a wider tolerance, and every difference is
// reported.
TEST(EnergyPreservation, GeneratedTablesMatchTheReferenceValues)
{
    struct Case
    {
        const char* what;
        float value, expected;
        // Selects the tolerance: 0.04 for the grazing column, 0.002 otherwise.
        bool grazing;
    };
    const float* albedo = detail::ggxAlbedoTable;
    const float* average = detail::ggxAverageAlbedoTable;
    const float* fresnel = detail::ggxFresnelAlbedoTable;
    const float* fresnelAverage = detail::ggxFresnelAverageAlbedoTable;
    // Albedo rows hold 32 values. The Fresnel albedo table has 256 values per F0 row, so its row
    // 15 starts at 15 * 256; its middle index stays 0 in these cases.
    const Case cases[] = {
        {"average, sqrt(alpha) index 0", average[0], 0.9999f, false},
        {"average, index 10", average[10], 0.9685f, false},
        {"average, index 20", average[20], 0.7659f, false},
        {"average, index 31", average[31], 0.4228f, false},
        {"albedo, row 0, mu index 0", albedo[0], 0.964f, true},
        {"albedo, row 0, mu index 1", albedo[1], 1.0f, false},
        {"albedo, row 0, mu index 31", albedo[31], 1.0f, false},
        {"albedo, row 31, mu index 0", albedo[31 * 32], 0.937f, true},
        {"albedo, row 31, mu index 31", albedo[31 * 32 + 31], 0.3258f, false},
        {"Fresnel average, F0 row 0, first", fresnelAverage[0], 0.078f, false},
        {"Fresnel average, F0 row 0, last", fresnelAverage[15], 0.018f, false},
        {"Fresnel average, F0 row 15, first", fresnelAverage[15 * 16], 0.970f, false},
        {"Fresnel average, F0 row 15, last", fresnelAverage[15 * 16 + 15], 0.934f, false},
        {"Fresnel albedo, F0 row 0, mu index 0", fresnel[0], 0.842f, true},
        {"Fresnel albedo, F0 row 0, mu index 15", fresnel[15], 0.031f, false},
        {"Fresnel albedo, F0 row 15, mu index 0", fresnel[15 * 256], 1.000f, true},
        {"Fresnel albedo, F0 row 15, mu index 15", fresnel[15 * 256 + 15], 0.969f, false},
    };
    std::ostringstream differences;
    for (const auto& c : cases) {
        EXPECT_NEAR(c.value, c.expected, c.grazing ? 0.04f : 2e-3f) << c.what;
        differences << c.what << ": " << std::setprecision(7) << c.value << " - " << c.expected << " = "
                    << c.value - c.expected << "\n";
    }
    // EXPECT_NEAR does not end the test, so the list is complete even after a mismatch. It goes to
    // the test report as a property and to the console.
    RecordProperty("differences", differences.str());
    std::cout << differences.str();
}

} // namespace energy_preservation_test
