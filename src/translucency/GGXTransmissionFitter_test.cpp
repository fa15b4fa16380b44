/*
 * Runs the roughness fit against an artificial measurement whose answer is known. A scenario blurs
 * a sharp edge with the lobe of a chosen roughness and calls that the measurement; the fake
 * optimizer and simulator hand the fitter the sharp edge, at another brightness level, as its
 * simulation. The fitter must then undo the level change and find the chosen roughness again.
 * Further tests vary the number of spots, data sets and curves, the metric and the simulated
 * values to reach the pairing, restart, error and debug output paths, which are observed through
 * the log, the written files and the stored roughness.
 */
#include "translucency/GGXTransmissionFitter.h"

#include "brdf/YmfTranslucentMaterial.h"
#include "translucency/ErrorMetric.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/LobeErrorFn.h"
#include "translucency/ParameterDataSetSimulator.h"
#include "translucency/TranslucentMaterial.h"
#include "utils/ProgressListener.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace ggx_transmission_fitter_test {

using namespace KELMIRO::translucency;

// The measurement is generated with this value, and the recovery tests accept a stored result
// within 5 percent of it.
constexpr double trueRoughness = 0.5;
constexpr double thickness = 0.3;

// Hands back prepared simulated curves, whatever the material.
class FakeSimulator : public ParameterDataSetSimulator
{
public:
    explicit FakeSimulator(std::vector<Curve> curves) : curves(std::move(curves)) {}
    void renderImage(KELMIRO::utils::Texture<float>&, const HomogeneousTranslucentMaterial&,
                     KELMIRO::utils::ProgressListener*) override
    {
    }
    std::vector<Curve> simulateCurves(const HomogeneousTranslucentMaterial&,
                                      const std::vector<std::vector<Spot>>& spotLists) override
    {
        // The fitter must ask for one spot list per measured curve, including none at all for a
        // data set without curves.
        EXPECT_EQ(spotLists.size(), curves.size());
        return curves;
    }
    std::shared_ptr<FittingBase::DataSet> dataSet() const override { return nullptr; }
    std::vector<Curve> curves;
};

// Serves fixed lists in place of a real optimizer. Inputs and simulated curves must match entry by
// entry, whereas the prepared list may be shorter because it skips inputs without curves.
class FakeOptimizer : public ParameterOptimizerInterface
{
public:
    SimulatorList createSimulators(const DataSetList& dataSets, const SpectralConfig&,
                                   const HomogeneousTranslucentMaterial&) const override
    {
        // Simulators are looked up by input index, so there has to be one set of simulated curves
        // for each input.
        EXPECT_EQ(dataSets.size(), simulated.size());
        SimulatorList result;
        for (const auto& curves : simulated)
            result.push_back(std::make_shared<FakeSimulator>(curves));
        return result;
    }
    const SpectralConfig& getSpectralConfig() const override { return config; }
    const DataSetList& getInputDataSets() const override { return inputs; }
    const DataSetList& getDataSets() const override { return prepared; }
    bool usesMonteCarlo() const override { return false; }

    SpectralConfig config{false, 2, 450.0f, 650.0f};
    DataSetList inputs;
    DataSetList prepared;
    std::vector<std::vector<Curve>> simulated;
};

// Joins all messages into one string, so tests can search for a message and compare the positions
// of two of them.
class RecordingListener : public KELMIRO::utils::ProgressListener
{
public:
    void log(const std::wstring& text) override { logged += text; }
    bool isCanceled() const override { return false; }
    void setProgress(double) override {}
    void setActionText(const std::wstring&) override {}
    std::wstring logged;
};

// A rectangle 1 mm wide in x, centred on x = 0. Corners run around the outline, so corners 0 and 2
// are opposite and the mean of their y values is the centre.
Spot band(double yLow, double yHigh)
{
    Spot spot;
    const double corners[4][2] = {{-0.5, yLow}, {0.5, yLow}, {0.5, yHigh}, {-0.5, yHigh}};
    for (int k = 0; k < 4; ++k) {
        spot.corners[k][0] = corners[k][0];
        spot.corners[k][1] = corners[k][1];
    }
    spot.height = thickness;
    return spot;
}

// Spots 0.05 mm apart across an edge at y = 0, listed from +2 down to -2 mm
// so that the profile has to sort them.
std::vector<Spot> edgeSpots(int count)
{
    std::vector<Spot> spots;
    for (int k = count - 1; k >= 0; --k) {
        // The step is 4 / (count - 1) mm: 0.05 for 81 spots, 0.1 for 41 and 0.2 for 21. The count
        // must be at least 2 to avoid a division by zero.
        const double y = -2.0 + 4.0 * k / (count - 1);
        spots.push_back(band(y - 0.02, y + 0.02));
    }
    return spots;
}

// The step belongs to the dark side: a spot centred exactly on y = 0, as the middle one of 81 is,
// gets 0.1.
double edge(double y)
{
    return y > 0.0 ? 0.5 : 0.1;
}

// Bundles what one fit needs, the fake optimizer and the material that the fitter changes.
struct Scenario
{
    FakeOptimizer optimizer;
    TranslucentMaterial material;
};

// Each data set gets `curves` copies of one edge curve: measured is the edge
// blurred by the lobe of trueRoughness, simulated is the sharp edge at
// another level (gain 2, shift 0.05), prepared is the measurement's mean at
// both ends.
Scenario makeScenario(const std::vector<int>& curvesPerDataSet, int spotCount = 81, float meanSigmaS = 0.0f)
{
    Scenario scenario;
    scenario.material.ior = 1.5;
    const auto spec = scenario.optimizer.config.colorSpec();
    scenario.material.sigmaA = ymf::resource::UniformColor(spec, 0.1f);
    scenario.material.sigmaS = ymf::resource::UniformColor(spec, meanSigmaS);

    const std::vector<Spot> spots = edgeSpots(spotCount);
    EdgeProfile sharp;
    sharp.thickness = thickness;
    // Walks the spots backwards because they are listed from high to low y, while the lobe blur
    // needs ascending positions.
    for (auto it = spots.rbegin(); it != spots.rend(); ++it) {
        const double y = 0.5 * (it->corners[0][1] + it->corners[2][1]);
        sharp.positions.push_back(y);
        sharp.modelValues.push_back(edge(y));
        // A placeholder that keeps the lists equally long; only the blurred model values are taken
        // from this profile.
        sharp.measuredValues.push_back(0.0);
    }
    const std::vector<EdgeProfile> profiles{sharp};
    // Uses the same refractive index, thickness and compensation that the fitter will work with.
    // Otherwise the roughness that explains the blur best would differ from the true one.
    LobeErrorFn blur(profiles, 1.5f, std::make_shared<L1Metric>(), ErrorAccumulationAverage,
                     lobeCompensation(meanSigmaS));
    blur.setParameters(&trueRoughness);
    const std::vector<double> blurred = blur.convolvedProfile(0).modelValues;

    Curve measured(spots, 2);
    Curve simulated(spots, 2);
    for (std::size_t k = 0; k < spots.size(); ++k) {
        // Turns the descending spot index into the ascending profile index: with 81 spots, k = 0
        // at y = +2 reads entry 80.
        const std::size_t ascending = spots.size() - 1 - k;
        for (std::size_t c = 0; c < 2; ++c) {
            // Channels differ; their mean is the profile.
            const float offset = c == 0 ? -0.01f : 0.01f;
            // The offsets of -0.01 and +0.01 cancel in the channel mean, so a fitter that used a
            // single channel would see shifted values.
            measured.value(k, c) = static_cast<float>(blurred[ascending]) + offset;
            simulated.value(k, c) = static_cast<float>(2.0 * sharp.modelValues[ascending] + 0.05) + offset;
        }
    }
    // One band near each end of the profile, far from the edge. The simulation is 0.25 and 1.05
    // there against 0.1 and 0.5 here, so the level match has to find gain 0.5 and shift -0.025.
    Curve prepared({band(-2.02, -1.5), band(1.5, 2.02)}, 2);
    for (std::size_t c = 0; c < 2; ++c) {
        prepared.value(0, c) = 0.1f + (c == 0 ? -0.01f : 0.01f);
        prepared.value(1, c) = 0.5f + (c == 0 ? -0.01f : 0.01f);
    }

    // Each count adds one entry to all three lists, which keeps inputs, prepared sets and
    // simulated curves aligned by index.
    for (const int count : curvesPerDataSet) {
        auto input = std::make_shared<FittingBase::DataSet>();
        auto reduced = std::make_shared<FittingBase::DataSet>();
        input->measuredCurves.assign(static_cast<std::size_t>(count), measured);
        reduced->measuredCurves.assign(static_cast<std::size_t>(count), prepared);
        scenario.optimizer.inputs.push_back(input);
        scenario.optimizer.prepared.push_back(reduced);
        scenario.optimizer.simulated.emplace_back(static_cast<std::size_t>(count), simulated);
    }
    return scenario;
}

// Gives -1 when no texel can be read, which no roughness comparison here accepts. The material
// must already have a roughness texture, since the pointer is dereferenced.
double storedRoughness(const TranslucentMaterial& material)
{
    const std::vector<float> values = readFirstTexelValues(*material.transmissionRoughness);
    return values.empty() ? -1.0 : values[0];
}

TEST(GGXTransmissionFitterTest, RecoversTheRoughnessThatBlurredTheEdge)
{
    Scenario scenario = makeScenario({1});
    GGXTransmissionFitter fitter(std::make_shared<L1Metric>());
    EXPECT_EQ(fitter.name(), "ggx-transmission");
    EXPECT_EQ(fitter.description(), L"GGX transmission lobe");
    RecordingListener listener;
    const auto result = fitter.refineParameters(&scenario.optimizer, scenario.material, &listener);

    ASSERT_EQ(result.size(), 1u);
    EXPECT_LT(result[0], 1e-3);
    ASSERT_TRUE(scenario.material.transmissionRoughness);
    EXPECT_NEAR(storedRoughness(scenario.material), trueRoughness, 0.05 * trueRoughness);
    // The scenario's scattering is 0, so the compensation is 29/9, printed as 3.222.
    EXPECT_NE(listener.logged.find(L"Mean sigma_s: 0.000, maps to compensation: 3.222\n"), std::wstring::npos);
    EXPECT_NE(listener.logged.find(L"Roughness 0.5"), std::wstring::npos) << listener.logged;
    EXPECT_NE(listener.logged.find(L"Finished after "), std::wstring::npos);
    // The fit is good enough at the first attempt, so the restart branch must stay unused.
    EXPECT_EQ(listener.logged.find(L"Restarting"), std::wstring::npos);
}

TEST(GGXTransmissionFitterTest, PairsInputsWithPreparedDataSetsPastOnesWithoutCurves)
{
    // The optimizer's prepared list leaves out a data set without curves.
    Scenario scenario = makeScenario({1}, 41);
    // The empty data set goes in front of the inputs and the simulated curves but not of the
    // prepared list. The only real input then has index 1 while its prepared partner has index 0.
    scenario.optimizer.inputs.insert(scenario.optimizer.inputs.begin(), std::make_shared<FittingBase::DataSet>());
    scenario.optimizer.simulated.insert(scenario.optimizer.simulated.begin(), std::vector<Curve>{});
    GGXTransmissionFitter fitter(std::make_shared<L1Metric>());
    const auto result = fitter.refineParameters(&scenario.optimizer, scenario.material, nullptr);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_LT(result[0], 1e-3);
    EXPECT_NEAR(storedRoughness(scenario.material), trueRoughness, 0.05 * trueRoughness);
}

// Asks for a restart whatever the error.
class NeverGoodEnough : public L1Metric
{
public:
    // Lies below any non-negative error, so the comparison that triggers the restart holds after
    // the first run.
    double retryThreshold() const override { return -1.0; }
};

TEST(GGXTransmissionFitterTest, RestartsOnceFromTheFirstResultWhenTheErrorStaysHigh)
{
    Scenario scenario = makeScenario({1}, 41);
    GGXTransmissionFitter fitter(std::make_shared<NeverGoodEnough>());
    RecordingListener listener;
    fitter.refineParameters(&scenario.optimizer, scenario.material, &listener);

    const std::wstring restart = L"Restarting because error still high\n";
    const auto first = listener.logged.find(restart);
    ASSERT_NE(first, std::wstring::npos) << listener.logged;
    // Searching again from just behind the first match shows that the message appears once, so a
    // second poor result does not start a third run.
    EXPECT_EQ(listener.logged.find(restart, first + 1), std::wstring::npos);
    // The second run starts where the first ended.
    EXPECT_NEAR(storedRoughness(scenario.material), trueRoughness, 0.05 * trueRoughness);
    const auto finished = listener.logged.find(L"Finished after ");
    ASSERT_NE(finished, std::wstring::npos);
    EXPECT_GT(finished, first);
}

TEST(GGXTransmissionFitterTest, CompensationFollowsTheMeanScatteringWithinOneToFour)
{
    // Covers the formula and both limits: 0.5 gives 19/9 on the slope, 2.0 would give -11/9 and is
    // raised to 1, -0.35 meets the upper limit exactly, and -0.5 would give 39/9 and is lowered to
    // 4.
    const struct
    {
        double meanSigmaS;
        double compensation;
    } cases[] = {{0.0, 29.0 / 9.0}, {1.0, 1.0}, {2.0, 1.0}, {0.5, 29.0 / 9.0 - 10.0 / 9.0}, {-0.35, 4.0},
                 {-0.5, 4.0}};
    for (const auto& c : cases) {
        EXPECT_NEAR(lobeCompensation(c.meanSigmaS), c.compensation, 1e-12) << c.meanSigmaS;
    }
}

TEST(GGXTransmissionFitterTest, CurvesOfFewerThanTenSpotsGiveNoProfile)
{
    // Three curves in two data sets, each one spot short of the minimum of 10, so all of them are
    // skipped.
    Scenario scenario = makeScenario({2, 1}, 9);
    const auto before = scenario.material.transmissionRoughness;
    GGXTransmissionFitter fitter(std::make_shared<L1Metric>());
    try {
        fitter.refineParameters(&scenario.optimizer, scenario.material, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Insufficient data to fit GGX transmission lobe");
    }
    // The roughness must be the same as before the call, which shows that the failed step left it
    // alone.
    EXPECT_EQ(scenario.material.transmissionRoughness, before);
}

TEST(GGXTransmissionFitterTest, DebugOutputNumbersDataSetsAndProfilesSeparately)
{
    const vk::testing::TemporaryFolder scratch;
    const std::filesystem::path folder = std::filesystem::path(scratch.path().native()) / "debug";
    // Five curves of 21 spots in two data sets: the data and simulated files count to 01, while
    // the curve and final files count through all profiles to 04.
    Scenario scenario = makeScenario({3, 2}, 21);
    GGXTransmissionFitter fitter(std::make_shared<L1Metric>());
    fitter.setDebugOutput(folder, 1);
    // A blur above zero also takes the fit through the smoothing of the simulated profiles.
    fitter.setEdgeBlurSigma(0.05);
    fitter.refineParameters(&scenario.optimizer, scenario.material, nullptr);

    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.insert(entry.path().filename().string());
    const std::set<std::string> expected{"data_00.txt",  "data_01.txt",  "simulated_00.txt", "simulated_01.txt",
                                         "curve_00.txt", "curve_01.txt", "curve_02.txt",     "curve_03.txt",
                                         "curve_04.txt", "final_00.txt", "final_01.txt",     "final_02.txt",
                                         "final_03.txt", "final_04.txt"};
    EXPECT_EQ(files, expected);
}

TEST(GGXTransmissionFitterTest, FlatSimulationIsOnlyShiftedAndProfilesAscend)
{
    const vk::testing::TemporaryFolder scratch;
    const std::filesystem::path folder = std::filesystem::path(scratch.path().native()) / "debug";
    Scenario scenario = makeScenario({1}, 21);
    // Makes the simulation constant at 0.3, so its two level-matching values do not differ and the
    // gain falls back to 1. The shift is then 0.5 - 0.3 = 0.2, and every model value becomes 0.5.
    for (Curve& curve : scenario.optimizer.simulated[0]) {
        for (std::size_t i = 0; i < curve.valueCount(); ++i)
            curve.values[i] = 0.3f;
    }
    GGXTransmissionFitter fitter(std::make_shared<L1Metric>());
    fitter.setDebugOutput(folder, 1);
    fitter.refineParameters(&scenario.optimizer, scenario.material, nullptr);

    // Angle, thickness, count, then "position measured model" per line.
    std::ifstream file(folder / "curve_00.txt");
    double angle = -1.0;
    double height = 0.0;
    std::size_t count = 0;
    file >> angle >> height >> count;
    EXPECT_EQ(angle, 0.0);
    EXPECT_EQ(height, thickness);
    ASSERT_EQ(count, 21u);
    // Starts far below the first position, about -2 mm, so that the first comparison passes.
    double previous = -1e9;
    for (std::size_t i = 0; i < count; ++i) {
        double position = 0.0;
        double measured = 0.0;
        double model = 0.0;
        file >> position >> measured >> model;
        // The spots were listed from high to low y, so rising positions here prove that the fitter
        // sorted them.
        EXPECT_GT(position, previous) << i;
        previous = position;
        // Gain 1 and the shift onto the second prepared spot.
        EXPECT_NEAR(model, 0.5, 1e-6) << i;
    }
}

} // namespace ggx_transmission_fitter_test
