/*
 * Tests how measured curves are reduced to points for a simple model and how fitted coefficients
 * are checked and written to a material, without running a real fit. makeDataSet builds
 * two-channel data sets whose spot values are known by construction, so expected means can be
 * worked out by hand. A test hands them over with setData, puts a prepared Result into
 * FakeInitializer and runs initializeParameters, mostly through errorOf, which turns an exception
 * into text. The material, the recorded points and the listener's records then show what the run
 * did.
 */
#include "translucency/ParameterInitializer.h"

#include "translucency/BlackAndWhiteBackingDefinition.h"
#include "translucency/SampleGeometryDefinition.h"
#include "translucency/TranslucentMaterial.h"
#include "utils/ProgressListener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace parameter_initializer_test {

using namespace KELMIRO::translucency;

// Carries just the transmission flag, which decides between the reflectance and the transmittance
// reduction. createLight returns null, so there is no light to render with.
class FakeLight : public FittingBase::DataLightSource
{
public:
    explicit FakeLight(bool transmission) : transmission(transmission) {}
    std::shared_ptr<Light> createLight(const SpectralConfig&) const override { return nullptr; }
    bool isTransmission() const override { return transmission; }
    bool transmission;
};

// Hands back a prepared result and keeps the points it was given.
class FakeInitializer : public ParameterInitializer
{
public:
    FakeInitializer() : ParameterInitializer(nullptr) {}
    void computeParameters(Result& out, const TranslucentMaterial&, const std::vector<SimpleModelPoint>& points,
                           KELMIRO::utils::ProgressListener*) override
    {
        seen = points;
        out = result;
    }
    // Copied out rather than moved, so it serves repeated runs until a test replaces it.
    Result result;
    std::vector<SimpleModelPoint> seen;
};

// Log texts are joined into one string, so tests search it with find; progress values and action
// texts keep their order. isCanceled is always false, so no run is cut short from here.
class RecordingListener : public KELMIRO::utils::ProgressListener
{
public:
    void log(const std::wstring& text) override { logged += text; }
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { progress.push_back(fraction); }
    void setActionText(const std::wstring& text) override { actions.push_back(text); }
    std::wstring logged;
    std::vector<double> progress;
    std::vector<std::wstring> actions;
};

// The channel count has to match the two values per spot that stackedCurve writes. The test for a
// mismatch raises it to 3.
SpectralConfig twoChannels()
{
    SpectralConfig config;
    config.isXYZ = false;
    config.numChannels = 2;
    config.firstWavelength = 450.0f;
    config.lastWavelength = 650.0f;
    return config;
}

// Ten spots stacked along y over a piece, spot k on [k/10 + 0.01, k/10 + 0.09]
// of the piece's y range and [0.2, 0.4] of its x range, with the value
// k + 10 c in channel c.
Curve stackedCurve(const SampleGeometryDefinition& geometry, std::int64_t piece)
{
    // The box is read as six numbers, low corner in 0 to 2 and high corner in 3 to 5, so axis + 3
    // is the far side of axis.
    const double* b = geometry.pieceBox(static_cast<std::size_t>(piece));
    const auto at = [&](int axis, double rel) { return b[axis] + (b[axis + 3] - b[axis]) * rel; };
    std::vector<Spot> spots(10);
    // Neighbouring spots leave a gap of 0.02: spot 0 ends at 0.09 and spot 1 begins at 0.11. A
    // band can therefore lie between two spots and touch neither.
    for (int k = 0; k < 10; ++k) {
        const double ya = at(1, k / 10.0 + 0.01);
        const double yb = at(1, k / 10.0 + 0.09);
        const double xa = at(0, 0.2);
        const double xb = at(0, 0.4);
        // The corners go round the rectangle, so consecutive ones share an edge.
        spots[static_cast<std::size_t>(k)].corners[0][0] = xa;
        spots[static_cast<std::size_t>(k)].corners[0][1] = ya;
        spots[static_cast<std::size_t>(k)].corners[1][0] = xb;
        spots[static_cast<std::size_t>(k)].corners[1][1] = ya;
        spots[static_cast<std::size_t>(k)].corners[2][0] = xb;
        spots[static_cast<std::size_t>(k)].corners[2][1] = yb;
        spots[static_cast<std::size_t>(k)].corners[3][0] = xa;
        spots[static_cast<std::size_t>(k)].corners[3][1] = yb;
    }
    Curve curve(spots, 2);
    curve.pieceIndex = piece;
    // The offset of 10 exposes swapped channels: spot 3 holds 3 in channel 0 and 13 in channel 1.
    for (std::size_t k = 0; k < 10; ++k)
        for (std::size_t c = 0; c < 2; ++c)
            curve.value(k, c) = static_cast<float>(k + 10 * c);
    return curve;
}

// The level is the same at both ends of 400 to 700, which encloses the wavelengths of twoChannels,
// so both channels see one level. The zero specular colour leaves the diffuse part alone.
CookTorranceBackingBrdf grey(float level)
{
    CookTorranceBackingBrdf record;
    record.diffuseColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{level, level});
    record.specularColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.0f, 0.0f});
    return record;
}

std::shared_ptr<FittingBase::DataSet> makeDataSet(bool transmission)
{
    auto dataSet = std::make_shared<FittingBase::DataSet>();
    auto chip = std::make_shared<MultiThicknessChipDefinition>(20.0);
    chip->addPiece(1.0, 10.0);
    chip->addPiece(3.0, 10.0);
    dataSet->setSampleGeometry(chip);
    // Curve i lies on piece i; the tests rely on this order to work out a point's piece from its
    // index.
    dataSet->initCurves = {stackedCurve(*chip, 0), stackedCurve(*chip, 1)};
    // A separate copy, so a test can clear initCurves while measuredCurves stays filled.
    dataSet->measuredCurves = dataSet->initCurves;
    dataSet->lightSource = std::make_shared<FakeLight>(transmission);
    // Not a unit vector: the points are expected to carry 2000 on unchanged, so normalising it
    // would fail the test.
    dataSet->direction[2] = 2000.0;
    if (!transmission) {
        auto backing = std::make_shared<BlackAndWhiteBackingDefinition>();
        // The levels lie well apart, so the later limits of 0.5 and 0.1 tell the white side from
        // the black one.
        backing->setWhiteBrdf(grey(0.8f));
        backing->setBlackBrdf(grey(0.05f));
        dataSet->backingDefinition = backing;
    }
    return dataSet;
}

// Points come out by data set, then by curve, then by band. Indices 0 to 3 are thus reflectance,
// and 4 and 5 transmittance.
TEST(ParameterInitializer, ReducesTwoColourAndTransmissionDataSetsToSimpleModelPoints)
{
    FakeInitializer initializer;
    const auto reflection = makeDataSet(false);
    const auto transmission = makeDataSet(true);
    initializer.setData({reflection, transmission}, twoChannels());
    std::vector<SimpleModelPoint> points;
    initializer.computeSimpleModelData(points);
    ASSERT_EQ(points.size(), 6u); // two per reflectance curve, one per transmittance curve

    // Both data sets build their chip with the same calls, so one geometry serves for all six
    // points.
    const auto& geometry = *reflection->sampleGeometry;
    for (std::size_t i = 0; i < 6; ++i) {
        // Reflectance has two points per piece, transmittance one: i = 3 gives 3 / 2 = 1, and i =
        // 5 gives 5 - 4 = 1.
        const std::size_t piece = i < 4 ? i / 2 : i - 4;
        const double* b = geometry.pieceBox(piece);
        const auto& p = points[i];
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(p.thickness, geometry.pieceThickness(piece));
        // 0.3 is the middle of the spots' x range, 0.2 to 0.4.
        EXPECT_NEAR(p.position[0], b[0] + 0.3 * (b[3] - b[0]), 1e-9);
        EXPECT_EQ(p.position[2], b[5]);
        EXPECT_EQ(p.normal[2], 1.0);
        EXPECT_EQ(p.direction[2], 2000.0);
        ASSERT_EQ(p.measured.size(), 2u);
        // The spots span 0.98 of the piece: bands about 0.255 and 0.745
        // (width ±0.147), and 0.5 (±0.196) for transmittance.
        const double expected = i >= 4 ? 4.5 : (i % 2 == 0 ? 2.0 : 7.0);
        // The spots run from 0.01 to 0.99. The lower band, 0.108 to 0.402, holds spots 1 to 3 with
        // mean 2; the upper, 0.598 to 0.892, holds spots 6 to 8 with mean 7. The transmittance
        // band, 0.304 to 0.696, holds spots 3 to 6 with mean 4.5. The point sits at the band's
        // centre.
        const double relY = i >= 4 ? 0.5 : (i % 2 == 0 ? 0.255 : 0.745);
        EXPECT_NEAR(p.position[1], b[1] + (b[4] - b[1]) * relY, 1e-9);
        EXPECT_DOUBLE_EQ(p.measured[0], expected);
        EXPECT_DOUBLE_EQ(p.measured[1], expected + 10.0);
        EXPECT_EQ(p.transmission, i >= 4);
    }
    ASSERT_EQ(points[0].backingReflectance.size(), 2u);
    EXPECT_TRUE(points[4].backingReflectance.empty());
    // White side first, the same two spectra on every curve.
    EXPECT_GT(points[0].backingReflectance[0], 0.5);
    EXPECT_LT(points[1].backingReflectance[0], 0.1);
    EXPECT_EQ(points[2].backingReflectance, points[0].backingReflectance);
    EXPECT_EQ(points[3].backingReflectance, points[1].backingReflectance);
}

// Spots wholly inside the band take precedence. Those cut by a bound count only when none is
// inside, and with neither the result is zero.
TEST(ParameterInitializer, AveragesSpotsInTheBandOrFallsBackToThoseItCuts)
{
    MultiThicknessChipDefinition chip(20.0);
    chip.addPiece(1.0, 10.0);
    const Curve curve = stackedCurve(chip, 0);
    const double y0 = chip.pieceBox(0)[1];
    const double dy = chip.pieceBox(0)[4] - y0;
    // averageSpotValues takes absolute y bounds, so the fractions are scaled with the same box
    // that stackedCurve used.
    const auto y = [&](double rel) { return y0 + dy * rel; };
    struct Case
    {
        double low, high, expected;
    };
    const Case cases[] = {
        {0.1, 0.4, 2.0},     // spots 1..3 inside
        {0.15, 0.25, 1.5},   // none inside: spots 1 and 2 cut
        {0.15, 0.17, 1.0},   // both bounds in spot 1
        {0.095, 0.099, 0.0}, // in a gap: nothing
    };
    for (const auto& c : cases) {
        // No spot holds -1, so an output left untouched is noticed, also in the gap case where 0
        // is expected.
        std::vector<double> out(2, -1.0);
        ParameterInitializer::averageSpotValues(curve, y(c.low), y(c.high), out);
        EXPECT_DOUBLE_EQ(out[0], c.expected) << c.low;
        // Zero marks the gap case, in which channel 1 has no offset either. A new case with spot 0
        // as its true mean would need another marker.
        EXPECT_DOUBLE_EQ(out[1], c.expected == 0.0 ? 0.0 : c.expected + 10.0) << c.low;
    }
}

// Each pair is one channel, sigma_a first and sigma_s second. The spectra stay empty, which is
// enough for runs without a listener.
ParameterInitializer::Result resultOf(double meanError, std::pair<double, double> c0, std::pair<double, double> c1)
{
    ParameterInitializer::Result result;
    result.coefficients = {c0, c1};
    result.meanError = meanError;
    return result;
}

// An empty string means success. Exceptions not derived from std::runtime_error pass through and
// fail the test.
std::string errorOf(FakeInitializer& initializer, TranslucentMaterial& material)
{
    try {
        initializer.initializeParameters(material, nullptr);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

TEST(ParameterInitializer, WritesCheckedCoefficientsAndRejectsBrokenResults)
{
    FakeInitializer initializer;
    initializer.setData({makeDataSet(false)}, twoChannels());
    TranslucentMaterial material;
    // A start value other than zero, so the check below proves that the run resets g.
    material.g = 0.7;

    // The limit is inclusive: a mean error of exactly 10000 passes and 10000.5 is refused.
    initializer.result = resultOf(10000.0, {0.5, 2.0}, {0.25, 4.0});
    EXPECT_EQ(errorOf(initializer, material), "");
    // Two curves with a white and a black band each.
    EXPECT_EQ(initializer.seen.size(), 4u);
    EXPECT_EQ(material.g, 0.0);
    ASSERT_EQ(material.sigmaA.getValues().size(), 2);
    // 0.5, 0.25, 2 and 4 are exact in float, so plain equality holds after the conversion from
    // double.
    EXPECT_EQ(material.sigmaA[0], 0.5f);
    EXPECT_EQ(material.sigmaA[1], 0.25f);
    EXPECT_EQ(material.sigmaS[1], 4.0f);

    initializer.result = resultOf(10000.5, {0.5, 2.0}, {0.25, 4.0});
    EXPECT_EQ(errorOf(initializer, material), "Initial error too high (10000.5), maybe broken data");
    EXPECT_EQ(material.sigmaA[0], 0.0f); // zeroed before the fit
    // NaN makes every ordered comparison false, so a check of the form error > limit would let it
    // through.
    initializer.result = resultOf(std::numeric_limits<double>::quiet_NaN(), {0.5, 2.0}, {0.25, 4.0});
    EXPECT_EQ(errorOf(initializer, material), "Initial error too high (nan), maybe broken data");

    // Channels are written one after the other: channel 0 is kept, while channel 1 stays at zero
    // because neither of its values is stored once one is invalid.
    initializer.result = resultOf(1.0, {0.5, 2.0}, {0.25, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(errorOf(initializer, material), "Result from parameter initialization (sigma_s=nan) invalid for channel 1");
    EXPECT_EQ(material.sigmaA[0], 0.5f);
    EXPECT_EQ(material.sigmaS[0], 2.0f);
    EXPECT_EQ(material.sigmaA[1], 0.0f);

    // Both values are negative, and the message shows that sigma_a is checked first.
    initializer.result = resultOf(1.0, {-0.001, -1.0}, {0.25, 4.0});
    EXPECT_EQ(errorOf(initializer, material), "Result from parameter initialization (sigma_a=-0.001) invalid for channel 0");
}

TEST(ParameterInitializer, RefusesMissingOrUnsupportedData)
{
    TranslucentMaterial material;
    FakeInitializer initializer;
    // A valid result, so the errors below can come only from the checks on the data.
    initializer.result = resultOf(1.0, {0.5, 2.0}, {0.25, 4.0});
    EXPECT_EQ(errorOf(initializer, material), "No data sets to initialize from");

    auto dataSet = makeDataSet(false);
    initializer.setData({dataSet}, twoChannels());
    // The initializer shares the data set, so this change reaches it without another setData.
    dataSet->initCurves.clear();
    EXPECT_EQ(errorOf(initializer, material), "Data set without curves for initialization");
    // With both lists empty the message names the measured curves, so that check runs first.
    dataSet->measuredCurves.clear();
    EXPECT_EQ(errorOf(initializer, material), "Data set without measured curves");

    dataSet = makeDataSet(false);
    initializer.setData({dataSet}, twoChannels());
    auto three = twoChannels();
    three.numChannels = 3;
    // The same data sets go back in with three channels, while their curves still hold two values
    // per spot.
    initializer.setData(initializer.getDataSets(), three);
    EXPECT_EQ(errorOf(initializer, material), "Data channel count mismatch");

    initializer.setData({dataSet}, twoChannels());
    // The chip has pieces 0 and 1, so 2 is the first index past the end.
    dataSet->initCurves[1].pieceIndex = 2;
    EXPECT_EQ(errorOf(initializer, material), "Invalid piece index");

    // Reflectance without a two-colour backing, or light from above without one.
    dataSet = makeDataSet(true);
    dataSet->lightSource = std::make_shared<FakeLight>(false);
    initializer.setData({dataSet}, twoChannels());
    EXPECT_EQ(errorOf(initializer, material), "Unsupported dataset in initializer");
}

TEST(ParameterInitializer, ReportsTheSimpleModelsFitOnlyToAListener)
{
    FakeInitializer initializer;
    initializer.setData({makeDataSet(true)}, twoChannels());
    ParameterInitializer::Result result = resultOf(1.25, {0.5, 2.0}, {0.25, 4.0});
    // One spectrum for each of the two points that the transmittance set yields.
    for (int i = 0; i < 2; ++i) {
        result.measuredSpectra.emplace_back(2, 0.5f);
        result.simulatedSpectra.emplace_back(2, 0.5f);
    }
    // One of two channels is off by 0.25 / 0.5 = 0.5, which makes 0.25 for this point.
    result.simulatedSpectra[1][0] = 0.25f; // relative errors 0 and 0.25 of a point: mean 12.5 %
    initializer.result = result;
    TranslucentMaterial material;
    RecordingListener listener;
    initializer.initializeParameters(material, &listener);
    // 1.25 is exact in binary, and the tie is rounded to the even digit, hence 1.2.
    EXPECT_NE(listener.logged.find(L"Optimization error: 1.2\n"), std::wstring::npos) << listener.logged;
    EXPECT_NE(listener.logged.find(L"Relative error: 12.5 %\n"), std::wstring::npos) << listener.logged;
    EXPECT_NE(listener.logged.find(L"DeltaE: "), std::wstring::npos);
    ASSERT_EQ(listener.actions.size(), 2u);
    EXPECT_EQ(listener.actions[0], L"Compute data for simple model");
    EXPECT_EQ(listener.actions[1], L"Determine parameters");
    // Guards front and back, which are undefined on an empty vector.
    ASSERT_FALSE(listener.progress.empty());
    EXPECT_EQ(listener.progress.front(), 0.1);
    EXPECT_EQ(listener.progress.back(), 1.0);
}

} // namespace parameter_initializer_test
