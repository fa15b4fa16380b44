#include "fitting/brdffitting/MeasurementToBrdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "brdf/Svbrdf.h"
#include "fitting/testing/SingleBrdfRecovery.h"
#include "utils/Progress.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using testing::Material;
using testing::ParameterLayout;
using testing::Reading;

// A hemisphere set is what a goniophotometer or an imaging instrument's
// geometries give (testing::coveringHemisphereGeometries), measured with a
// generic multi-angle instrument.
enum class RecoveryInstrument { DVT44, HGT, Hemisphere };

struct RecoveryCase
{
    Material material;
    RecoveryInstrument instrument;
    bool f0Given;  // the caller passes the true F0, which the fit keeps
    std::vector<float> azimuths;
};

std::shared_ptr<vk::measurement::FixedGeometryDeviceDescription> recoveryInstrument(RecoveryInstrument i)
{
    if (i == RecoveryInstrument::HGT)
        return std::make_shared<vk::measurement::HGTColvaneDeviceDescription>();
    if (i == RecoveryInstrument::Hemisphere)
        return std::make_shared<vk::measurement::MultiAngleDeviceDescription>();
    return std::make_shared<vk::measurement::DVT44DeviceDescription>();
}

std::vector<Reading> recoveryGeometries(const RecoveryCase& c)
{
    if (c.instrument == RecoveryInstrument::Hemisphere)
        return testing::hemisphereReadings();
    return testing::instrumentGeometries(*recoveryInstrument(c.instrument), c.azimuths);
}

// Matte to near-mirror, dielectric and metal F0, brushed metal at several
// orientations. An anisotropic lobe needs the specimen measured turned (an
// in-plane instrument sees one section of the lobe per orientation); the
// near-mirror needs the instrument with a geometry 5 degrees off specular.
// A brushed metal of F0 0.6 is also measured over the hemisphere, brushed
// along x and along y.
// Widths stay below 0.4, where the GGX model's own roughness prior starts.
const std::vector<RecoveryCase>& recoveryCases()
{
    const std::vector<float> one{0.0f}, turned{0.0f, 45.0f, 90.0f, 135.0f};
    static const std::vector<RecoveryCase> cases = {
        {{"matte plastic", 45, {0.45f, 0.30f, 0.20f}, {0.8f, 0.8f, 0.8f}, {0.35f}, 0.04f}, RecoveryInstrument::DVT44, false,
         one},
        {{"glossy plastic", 45, {0.10f, 0.25f, 0.40f}, {1.0f, 1.0f, 1.0f}, {0.12f}, 0.05f}, RecoveryInstrument::DVT44, false,
         one},
        {{"near-mirror lacquer", 45, {0.05f, 0.05f, 0.08f}, {1.0f, 1.0f, 1.0f}, {0.04f}, 0.04f}, RecoveryInstrument::HGT,
         false, one},
        {{"gold", 45, {0.01f, 0.01f, 0.01f}, {0.95f, 0.75f, 0.35f}, {0.2f}, 0.7f}, RecoveryInstrument::DVT44, false, one},
        {{"glossy plastic", 45, {0.10f, 0.25f, 0.40f}, {1.0f, 1.0f, 1.0f}, {0.12f}, 0.05f}, RecoveryInstrument::DVT44, true,
         one},
        {{"gold", 45, {0.01f, 0.01f, 0.01f}, {0.95f, 0.75f, 0.35f}, {0.2f}, 0.7f}, RecoveryInstrument::DVT44, true, one},
        {{"brushed steel 0", 46, {0.02f, 0.02f, 0.02f}, {0.6f, 0.6f, 0.6f}, {0.08f, 0.3f}, 0.55f, 0.0f},
         RecoveryInstrument::DVT44, false, turned},
        {{"brushed steel 30", 46, {0.02f, 0.02f, 0.02f}, {0.6f, 0.6f, 0.6f}, {0.08f, 0.3f}, 0.55f, 0.5236f},
         RecoveryInstrument::DVT44, false, turned},
        {{"brushed steel -60", 46, {0.02f, 0.02f, 0.02f}, {0.6f, 0.6f, 0.6f}, {0.1f, 0.25f}, 0.55f, -1.0472f},
         RecoveryInstrument::DVT44, true, turned},
        {{"satin aluminium", 46, {0.03f, 0.03f, 0.03f}, {0.9f, 0.9f, 0.9f}, {0.15f, 0.2f}, 0.9f, 0.3f},
         RecoveryInstrument::DVT44, false, turned},
        {{"brushed metal", 46, {0.03f, 0.03f, 0.03f}, {0.9f, 0.9f, 0.9f}, {0.08f, 0.3f}, 0.6f, 0.0f},
         RecoveryInstrument::Hemisphere, false, one},
        {{"brushed metal 90", 46, {0.03f, 0.03f, 0.03f}, {0.9f, 0.9f, 0.9f}, {0.08f, 0.3f}, 0.6f, 1.5708f},
         RecoveryInstrument::Hemisphere, false, one},
        {{"brushed metal", 46, {0.03f, 0.03f, 0.03f}, {0.9f, 0.9f, 0.9f}, {0.08f, 0.3f}, 0.6f, 0.0f},
         RecoveryInstrument::Hemisphere, true, one},
        {{"brushed metal 90", 46, {0.03f, 0.03f, 0.03f}, {0.9f, 0.9f, 0.9f}, {0.08f, 0.3f}, 0.6f, 1.5708f},
         RecoveryInstrument::Hemisphere, true, one},
        {{"Ward matte", 8, {0.5f, 0.4f, 0.3f}, {0.2f, 0.2f, 0.2f}, {0.3f}}, RecoveryInstrument::DVT44, false, one},
        {{"Ward glossy", 8, {0.05f, 0.1f, 0.2f}, {0.4f, 0.4f, 0.4f}, {0.08f}}, RecoveryInstrument::DVT44, false, one},
    };
    return cases;
}

struct FitOutcome
{
    Eigen::VectorXd parameters;
    double rms = 0.0;
};

FitOutcome fitThroughTheEntry(const RecoveryCase& c, const std::vector<Reading>& readings)
{
    DizaravFitSettings settings;
    settings.f0 = c.f0Given ? c.material.f0 : -1.0f;
    settings.brdfModelId = c.material.modelId;
    brdf::svbrdf s;
    const bool ok = fitMeasurementToBrdf(testing::measurementOfReadings(recoveryInstrument(c.instrument), readings),
                                         nullptr, s, ymf::resource::colorSpecXYZ_E(), settings,
                                         KELMIRO::utils::Progress());
    EXPECT_TRUE(ok);
    const ParameterLayout layout(*s.brdfModel, !c.f0Given);
    FitOutcome out;
    out.parameters = testing::storedParameters(s, layout);
    out.rms = testing::residualRms(*s.brdfModel, layout, out.parameters, c.material.f0, readings);
    return out;
}

// A rotation is an axis: equal modulo a half turn.
double recoveryDifference(const ParameterLayout& layout, int i, double fitted, double truth)
{
    double d = fitted - truth;
    if (layout.anisotropic && i == layout.rotationIndex())
        d = std::remainder(d, std::numbers::pi);
    return std::abs(d);
}

// 2 % of the value, colours 0.002 absolute, the rotation 0.02 rad (2 % of
// its half-turn range would be 0.063).
double cleanTolerance(const ParameterLayout& layout, int i, double truth)
{
    if (i < 6)
        return 0.002;
    if (layout.anisotropic && i == layout.rotationIndex())
        return 0.02;
    return 0.02 * std::abs(truth);
}

std::string describeRecovery(const RecoveryCase& c, const Eigen::VectorXd& fitted, const Eigen::VectorXd& truth)
{
    std::ostringstream out;
    out << c.material.name << (c.f0Given ? " (F0 given)" : " (F0 fitted)") << " model " << c.material.modelId
        << "\n  fitted " << fitted.transpose() << "\n  truth  " << truth.transpose();
    return out.str();
}

std::unique_ptr<brdf::LambertBasedBrdfModel<float>> recoveryModel(int id)
{
    return brdf::BrdfModelInfo::fromModelId(id).createModel();
}

TEST(SingleBrdfRecovery, CleanReadingsGiveTheMaterialBack)
{
    for (const RecoveryCase& c : recoveryCases()) {
        const auto model = recoveryModel(c.material.modelId);
        const auto readings = testing::synthesize(*model, c.material, recoveryGeometries(c));
        const ParameterLayout layout(*model, !c.f0Given);
        const Eigen::VectorXd truth = testing::parametersOf(c.material, layout);
        const FitOutcome fit = fitThroughTheEntry(c, readings);
        for (int i = 0; i < layout.size(); ++i)
            EXPECT_LE(recoveryDifference(layout, i, fit.parameters[i], truth[i]), cleanTolerance(layout, i, truth[i]))
                << "parameter " << i << " of " << describeRecovery(c, fit.parameters, truth);
    }
}

// With 2 % multiplicative noise, four draws per case (the seeds fixed here,
// not chosen by outcome), a parameter may move by what the noise allows the
// fit: three standard deviations on top of the clean tolerance, the larger
// of those of a plain least-squares fit (testing::noiseSpread) and of a
// colour-difference fit (testing::deltaENoiseSpread), since the entry fits
// non-spectral targets by colour difference. The fitted model must explain
// the readings as well as the noise does, or as well as the entry's two
// stages can from the truth's basin (testing::stagedEntryFit, computed
// outside the fit): its plain RMS at most 1.1 times the larger of the two.
// Colour differences weigh the bright readings less than plain least squares
// does, so that optimum alone can leave twice the noise's RMS.
void expectRecoveredWithinTheNoiseSpread(const RecoveryCase& c, unsigned seed)
{
    constexpr double level = 0.02;
    const auto model = recoveryModel(c.material.modelId);
    const auto geometries = recoveryGeometries(c);
    const auto clean = testing::synthesize(*model, c.material, geometries);
    const auto noisy = testing::synthesize(*model, c.material, geometries, level, seed);
    const ParameterLayout layout(*model, !c.f0Given);
    const Eigen::VectorXd truth = testing::parametersOf(c.material, layout);
    const Eigen::VectorXd spread = testing::noiseSpread(*model, layout, c.material, clean, level)
                                       .cwiseMax(testing::deltaENoiseSpread(*model, layout, c.material, clean, level));
    const double noiseRms = testing::residualRms(*model, layout, truth, c.material.f0, noisy);
    const double stagedRms = testing::residualRms(
        *model, layout, testing::stagedEntryFit(*model, layout, c.material.f0, noisy, truth), c.material.f0, noisy);

    const FitOutcome fit = fitThroughTheEntry(c, noisy);
    for (int i = 0; i < layout.size(); ++i)
        EXPECT_LE(recoveryDifference(layout, i, fit.parameters[i], truth[i]),
                  cleanTolerance(layout, i, truth[i]) + 3.0 * spread[i])
            << "parameter " << i << " (noise spread " << spread[i] << ", seed " << seed << ") of "
            << describeRecovery(c, fit.parameters, truth);
    EXPECT_LE(fit.rms, 1.1 * std::max(noiseRms, stagedRms))
        << "noise RMS " << noiseRms << ", staged RMS " << stagedRms << ", seed " << seed << " of "
        << describeRecovery(c, fit.parameters, truth);
}

TEST(SingleBrdfRecovery, NoisyReadingsGiveTheMaterialWithinTheNoiseSpread)
{
    for (const unsigned seed : {20261215u, 1u, 2u, 3u})
        for (const RecoveryCase& c : recoveryCases())
            expectRecoveredWithinTheNoiseSpread(c, seed);
}

// Draws found in a sweep of 80 seeds that ended away from the material:
// on seed 11 both roughness samplings of the glossy plastic pick the grid's
// narrowest lobe, from which the lobe fit ended in a local minimum at width
// 0.017 with 14 times the specular amplitude; on seed 23 (41 and 71 the
// same) the lobe fit of the brushed steel could not leave its isotropic
// sampled start. With F0 given, the brushed metal over the hemisphere (seed
// 108) and turned (seed 102) stalled on the way from that start, at 6 times
// the cost of the minimum, with the amplitudes 2 to 5 % off.
TEST(SingleBrdfRecovery, NoisyDrawsThatOnceEndedAwayFromTheMaterial)
{
    const auto& cases = recoveryCases();
    const auto find = [&](const std::string& name, bool f0Given) {
        return std::find_if(cases.begin(), cases.end(), [&](const RecoveryCase& c) {
            return c.material.name == name && c.f0Given == f0Given;
        });
    };
    const auto glossy = find("glossy plastic", false);
    const auto brushed = find("brushed steel -60", true);
    const auto hemisphere = find("brushed metal", true);
    const auto turned = find("brushed metal 90", true);
    ASSERT_NE(glossy, cases.end());
    ASSERT_NE(brushed, cases.end());
    ASSERT_NE(hemisphere, cases.end());
    ASSERT_NE(turned, cases.end());
    expectRecoveredWithinTheNoiseSpread(*glossy, 11u);
    expectRecoveredWithinTheNoiseSpread(*brushed, 23u);
    expectRecoveredWithinTheNoiseSpread(*hemisphere, 108u);
    expectRecoveredWithinTheNoiseSpread(*turned, 102u);
}

// The reference the tolerances rest on: the direct fit itself recovers the
// clean isotropic table from the entry's start values. (Its rotation is
// unbounded and its axes unordered, so anisotropic results would need the
// model's canonical form first.)
TEST(SingleBrdfRecovery, DirectLeastSquaresRecoversTheCleanTable)
{
    for (const RecoveryCase& c : recoveryCases()) {
        if (recoveryModel(c.material.modelId)->isAnisotropic())
            continue;
        const auto model = recoveryModel(c.material.modelId);
        const auto readings = testing::synthesize(*model, c.material, recoveryGeometries(c));
        const ParameterLayout layout(*model, !c.f0Given);
        const Eigen::VectorXd truth = testing::parametersOf(c.material, layout);
        Eigen::VectorXd p = testing::entryStartValues(layout, readings, c.f0Given ? c.material.f0 : -1.0f);
        testing::directFit(*model, layout, c.material.f0, readings, p);
        for (int i = 0; i < layout.size(); ++i)
            EXPECT_LE(recoveryDifference(layout, i, p[i], truth[i]), cleanTolerance(layout, i, truth[i]))
                << "parameter " << i << " of " << describeRecovery(c, p, truth);
    }
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
