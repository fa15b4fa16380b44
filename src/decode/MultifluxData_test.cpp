/*
 * Checks the slab tables from their sampling helpers up to full engine runs. Tests of table
 * content share one lazily computed data set for refractive index 1.5, and several of their
 * limits, such as class 7 being the last one inside the critical angle, hold for that index only.
 * The other tests build their own small inputs, and the progress test runs a second full
 * computation with a different material.
 */
#include "decode/MultifluxData.h"

#include "brdf/TranslucentMaterialBase.h"
#include "multiflux/Channels.h"
#include "utils/testing/ProgressTesting.h"
#include "ymf/colorspec/ColorSpecFactories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace multiflux_data_test {

using KELMIRO::decode::MultifluxData;
using KELMIRO::translucency::TranslucentMaterialBase;
using ymf::resource::UniformColor;

// Equal values in all three colour components describe a grey medium. The phase function keeps its
// default, which setParameters has to accept for the table tests to run.
TranslucentMaterialBase material(double ior, double g, float absorption, float scattering)
{
    TranslucentMaterialBase m;
    m.ior = ior;
    m.g = g;
    m.sigmaA = UniformColor(absorption, absorption, absorption, ymf::resource::colorSpecSRGB_E());
    m.sigmaS = UniformColor(scattering, scattering, scattering, ymf::resource::colorSpecSRGB_E());
    return m;
}

// Computed once: 465 engine solves.
const MultifluxData& milkyGlass()
{
    // The 465 solves are 15 thicknesses times 31 wavelengths. The static local runs them on first
    // use, and handing out a const reference keeps one test from altering the data of the next.
    static const MultifluxData data = [] {
        MultifluxData d;
        d.setParameters(material(1.5, 0.3, 0.05f, 2.0f));
        d.computeTables(nullptr);
        return d;
    }();
    return data;
}

TEST(MultifluxData, ThicknessSamplesAreMidpointsOfLogSpacedIntervals)
{
    const std::vector<double> t = KELMIRO::decode::logSpacedThicknesses(0.0, 15.0, 15);
    ASSERT_EQ(t.size(), 15u);
    // Rounded to four decimals, hence the tolerance of half a unit in the last place. For sample
    // 14 the edges are about 12.300 and 15, with the midpoint near 13.65.
    const std::vector<std::pair<std::size_t, double>> expected = {
        {0, 0.1015}, {1, 0.3251}, {2, 0.5942}, {13, 11.1776}, {14, 13.6499}};
    for (const auto& [z, value] : expected)
        EXPECT_NEAR(t[z], value, 5e-5) << "sample " << z;
    // Recomputes the edges as powers of 16, which is 1 + 15, a route separate from the exp and log
    // form under test.
    for (std::size_t z = 0; z < t.size(); ++z) {
        const double lower = std::pow(16.0, z / 15.0) - 1.0;
        const double upper = std::pow(16.0, (z + 1) / 15.0) - 1.0;
        EXPECT_NEAR(t[z], (lower + upper) / 2.0, 1e-12) << "sample " << z;
    }
}

TEST(MultifluxData, AngleTableRunsFromGrazingToNormalClass)
{
    const KELMIRO::multiflux::Channels channels(1.5);
    const auto table = KELMIRO::decode::makeAngleInterpolationTexture(channels);
    ASSERT_EQ(table.width(), 1024u);
    ASSERT_EQ(table.height(), 1u);
    ASSERT_EQ(table.channels(), 4u);
    // Texel 0 stands for cosine 0 and texel 1023 for cosine 1. Exact comparison works because no
    // interpolation takes place at either end of the class range.
    EXPECT_EQ(table(0, 0, 0, 0), 12.0f);
    EXPECT_EQ(table(1023, 0, 0, 0), 0.0f);
    for (std::uint64_t i = 1; i < 1024; ++i) {
        EXPECT_LE(table(i, 0, 0, 0), table(i - 1, 0, 0, 0)) << "texel " << i;
        for (std::uint64_t c = 1; c < 4; ++c)
            EXPECT_EQ(table(i, 0, 0, c), 0.0f);
    }
    // At a class's mean cosine the index is that class exactly. At n = 1.5
    // the classes from 8 on lie beyond the critical angle, all at 90 degrees.
    for (std::size_t b = 1; b < 8; ++b) {
        const double m = channels.outsideChannels[b].meanCosine;
        // Rounding to the nearest texel shifts the cosine by up to 0.5 / 1023, about 0.0005, so
        // the index is only close to b and needs the tolerance.
        const auto i = static_cast<std::uint64_t>(std::lround(m * 1023.0));
        EXPECT_NEAR(table(i, 0, 0, 0), static_cast<float>(b), 0.05f) << "class " << b;
    }
}

TEST(MultifluxData, OnlyHenyeyGreensteinIsAccepted)
{
    // The near misses, one with a suffix and one in lower case, pin down that the name is compared
    // exactly.
    for (const std::string name : {"Isotropic", "", "HenyeyGreenstein2", "henyeygreenstein"}) {
        TranslucentMaterialBase m = material(1.5, 0.0, 0.1f, 1.0f);
        m.phaseFunction = name;
        MultifluxData data;
        try {
            data.setParameters(m);
            // Reached only if nothing was thrown; FAIL() records the failure and returns from the
            // test.
            FAIL() << "accepted \"" << name << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Rendering of volumetric materials only supports Henyey Greenstein phase function yet");
        }
        EXPECT_FALSE(data.present);
    }
}

TEST(MultifluxData, TrichromaticMaterialGivesThreeChannelTablesOnThirtyOneWavelengths)
{
    const MultifluxData& data = milkyGlass();
    EXPECT_TRUE(data.present);
    EXPECT_EQ(data.wavelengths.size(), 31u);
    for (const auto* table : {&data.tableR, &data.tableT}) {
        EXPECT_EQ(table->width(), 13u);
        EXPECT_EQ(table->height(), 13u);
        EXPECT_EQ(table->depth(), 15u);
        EXPECT_EQ(table->channels(), 3u);
    }
    EXPECT_EQ(data.thicknessRange, (std::vector<float>{0.0f, 15.0f}));
}

TEST(MultifluxData, ClassesBeyondTheCriticalAngleStayDark)
{
    const MultifluxData& data = milkyGlass();
    bool anyLight = false;
    for (std::uint64_t z = 0; z < 15; ++z)
        for (std::uint64_t y = 0; y < 13; ++y)
            for (std::uint64_t x = 0; x < 13; ++x)
                for (std::uint64_t c = 0; c < 3; ++c) {
                    // The zeros outside this square survive the diagonal step: for y = 8 and above
                    // the whole row is 0, so averaging or copying neighbours gives 0 again.
                    const bool inside = x <= 7 && y <= 7;
                    for (const auto* table : {&data.tableR, &data.tableT}) {
                        const float v = (*table)(x, y, z, c);
                        ASSERT_TRUE(std::isfinite(v));
                        if (!inside) {
                            EXPECT_EQ(v, 0.0f) << x << ", " << y << ", " << z;
                        }
                        anyLight = anyLight || v > 0.0f;
                    }
                }
    // Without this, tables filled entirely with zeros would pass the checks above.
    EXPECT_TRUE(anyLight);
}

// Light leaving through the surface for unit light from incident class y,
// summed over the exit classes other than y: the tables hold it per exit
// solid angle relative to the incident one.
float scatteredFlux(const KELMIRO::utils::Texture<float>& table, std::uint64_t y, std::uint64_t z)
{
    // The index must match that of milkyGlass(), or the solid angles would not cancel those in the
    // tables.
    const KELMIRO::multiflux::Channels channels(1.5);
    double sum = 0.0;
    // Multiplying by exit over incident solid angle undoes the ratio built into the tables and
    // leaves the flux after the surface transmission. The class y itself is skipped because in
    // tableT it holds a neighbour average rather than a solved value. Incident classes without an
    // outside solid angle cannot be passed, as y is the divisor.
    for (std::uint64_t x = 0; x < 13; ++x)
        if (x != y)
            sum += table(x, y, z, 1) * channels.outsideChannels[x].solidAngle / channels.outsideChannels[y].solidAngle;
    return static_cast<float>(sum);
}

TEST(MultifluxData, ThickerSlabsReflectMoreAndTransmitLess)
{
    // A weakly absorbing, strongly scattering slab lit near the normal.
    const MultifluxData& data = milkyGlass();
    for (std::uint64_t z = 1; z < 15; ++z)
        EXPECT_GT(scatteredFlux(data.tableR, 0, z), scatteredFlux(data.tableR, 0, z - 1)) << "slice " << z;
    // Scattered transmission first grows with the optical depth, then dies.
    EXPECT_LT(scatteredFlux(data.tableT, 0, 14), scatteredFlux(data.tableT, 0, 7) / 2.0f);
    // Reflection and transmission never exceed the light that came in.
    for (std::uint64_t z = 0; z < 15; ++z)
        EXPECT_LT(scatteredFlux(data.tableR, 0, z) + scatteredFlux(data.tableT, 0, z), 1.0f) << "slice " << z;
}

TEST(MultifluxData, TransmissionDiagonalTakesItsNeighbours)
{
    const MultifluxData& data = milkyGlass();
    for (std::uint64_t z = 0; z < 15; ++z) {
        // The expected value can be rebuilt from the finished table because the correction leaves
        // the neighbours untouched.
        for (std::uint64_t k = 1; k < 12; ++k)
            for (std::uint64_t c = 0; c < 3; ++c)
                EXPECT_FLOAT_EQ(data.tableT(k, k, z, c),
                                (data.tableT(k - 1, k, z, c) + data.tableT(k + 1, k, z, c)) / 2.0f);
        // The corners are plain copies, so they are compared exactly.
        EXPECT_EQ(data.tableT(0, 0, z, 1), data.tableT(1, 0, z, 1));
        EXPECT_EQ(data.tableT(12, 12, z, 1), data.tableT(11, 12, z, 1));
    }
}

TEST(MultifluxData, ReportsNineteenStepsEndingComplete)
{
    KELMIRO::utils::testing::BasicRecordingListener<KELMIRO::utils::ProgressListener> listener;
    MultifluxData data;
    // With g = 0 this run takes the isotropic branch of createEngine, which the shared data set
    // with g = 0.3 does not reach.
    data.setParameters(material(1.3, 0.0, 0.2f, 0.5f));
    data.computeTables(&listener);
    ASSERT_EQ(listener.progress.size(), 19u);
    // Reports are evenly spaced, from 1 / 19 for the first to exactly 1 for the last, so a missing
    // or additional step() call shows up here.
    for (std::size_t i = 0; i < listener.progress.size(); ++i)
        EXPECT_DOUBLE_EQ(listener.progress[i], static_cast<double>(i + 1) / 19.0);
}

} // namespace multiflux_data_test
