#include "translucency/ParameterInitializerKubelkaMunk.h"

#include "multiflux/DiscretizedFluxModel.h"
#include "translucency/TranslucentMaterial.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace parameter_initializer_kubelka_munk_test {

using namespace KELMIRO::translucency;

// Reflectances over a white and a black backing at three thicknesses.
std::vector<SimpleModelPoint> blackWhitePoints(const KubelkaMunk::Parameters& truth)
{
    std::vector<SimpleModelPoint> points;
    for (double thickness : {0.5, 1.0, 2.0}) {
        for (double rg : {0.85, 0.03}) {
            SimpleModelPoint point;
            point.thickness = thickness;
            point.backingReflectance = {rg};
            point.measured = {truth.reflectance(rg, thickness)};
            points.push_back(point);
        }
    }
    return points;
}

SpectralConfig oneChannel()
{
    SpectralConfig config;
    config.isXYZ = false;
    config.numChannels = 1;
    config.firstWavelength = config.lastWavelength = 550.0f;
    return config;
}

TEST(KubelkaMunkFitter, RecoversKnownCoefficientsFromBlackAndWhiteBackings)
{
    const KubelkaMunk::Parameters truth{0.3, 2.0};
    ParameterInitializerKubelkaMunk initializer(createMetric("l1"));
    initializer.setData({}, oneChannel());
    ParameterInitializer::Result result;
    const auto points = blackWhitePoints(truth);
    initializer.computeParameters(result, TranslucentMaterial(), points, nullptr);
    ASSERT_EQ(result.coefficients.size(), 1u);
    EXPECT_NEAR(result.coefficients[0].first, truth.K / 2.0, 0.01 * truth.K / 2.0);
    EXPECT_NEAR(result.coefficients[0].second, truth.S / 0.75, 0.01 * truth.S / 0.75);
    EXPECT_LT(result.meanError, 1e-3);
    ASSERT_EQ(result.simulatedSpectra.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(result.simulatedSpectra[i][0], result.measuredSpectra[i][0], 2e-3);
}

// Textbook hyperbolic form of the Kubelka-Munk reflectance of a layer over a
// backing: a = (S + K) / S, b = sqrt(a^2 - 1),
// R = (1 - Rg (a - b coth(b S X))) / (a - Rg + b coth(b S X)).
double hyperbolicReflectance(double K, double S, double Rg, double X)
{
    const double a = (S + K) / S;
    const double b = std::sqrt(a * a - 1.0);
    const double bCoth = b / std::tanh(b * S * X);
    return (1.0 - Rg * (a - bCoth)) / (a - Rg + bCoth);
}

// A layer of known K and S (per mm) over a black and a white backing, at one
// thickness in mm, as the two-colour builder hands it over: the initialiser
// gives back K and S and their start values sigma_a = K / 2, sigma_s = S / 0.75.
TEST(KubelkaMunkFitter, InvertsTextbookReflectancesOverBlackAndWhite)
{
    struct Layer
    {
        double K, S, X;
    };
    // The slabs of the recovery table (K = 2 sigma_a, S = 0.75 sigma_s) and a
    // strong scatterer, thin and thick.
    const Layer layers[] = {{2.0, 0.375, 0.5}, {0.1, 1.5, 0.5}, {0.6, 0.1125, 3.0},
                            {0.04, 0.75, 3.0}, {0.3, 4.0, 0.2}};
    for (const Layer& layer : layers) {
        std::vector<SimpleModelPoint> points;
        for (double rg : {0.0, 0.9}) {
            SimpleModelPoint point;
            point.thickness = layer.X;
            point.backingReflectance = {rg};
            point.measured = {hyperbolicReflectance(layer.K, layer.S, rg, layer.X)};
            points.push_back(point);
        }
        ParameterInitializerKubelkaMunk initializer(createMetric("rel"));
        initializer.setData({}, oneChannel());
        const auto fit = initializer.fitChannel(0, points, nullptr);
        EXPECT_NEAR(fit.K, layer.K, 0.01 * layer.K) << layer.K << ' ' << layer.S << ' ' << layer.X;
        EXPECT_NEAR(fit.S, layer.S, 0.01 * layer.S) << layer.K << ' ' << layer.S << ' ' << layer.X;
        EXPECT_DOUBLE_EQ(fit.sigmaA, fit.K / 2.0);
        EXPECT_DOUBLE_EQ(fit.sigmaS, fit.S / 0.75);
    }
}

// Transmittances of free slabs of known sigma_a and sigma_s (per mm) from the
// discretized-flux solver at index 1.5, as the fit's engine renders them: the
// start values are the slab's own coefficients, in the units they came in.
TEST(KubelkaMunkFitter, TransmittanceOfAFluxSlabGivesItsOwnCoefficients)
{
    struct Slab
    {
        double sigmaA, sigmaS;
    };
    for (const Slab& slab : {Slab{1.0, 0.5}, Slab{0.05, 2.0}, Slab{0.3, 0.15}}) {
        std::vector<SimpleModelPoint> points;
        for (double thickness : {0.5, 1.0, 3.0}) {
            KELMIRO::multiflux::DiscretizedFluxModel model(KELMIRO::multiflux::DiscretizedFluxModel::kBackingBehindInterface,
                                                          1.5, 0.0);
            KELMIRO::multiflux::FluxLayerParameters layer;
            layer.absorptionDepth = slab.sigmaA * thickness;
            layer.scatteringDepth = slab.sigmaS * thickness;
            SimpleModelPoint point;
            point.thickness = thickness;
            point.transmission = true;
            point.measured = {model.computeReflectionTransmission(layer, 1.5)[1]};
            points.push_back(point);
        }
        ParameterInitializerKubelkaMunk initializer(createMetric("l1"));
        initializer.setData({}, oneChannel());
        const auto fit = initializer.fitChannel(0, points, nullptr);
        EXPECT_NEAR(fit.sigmaA, slab.sigmaA, 0.01 * slab.sigmaA) << slab.sigmaA << ' ' << slab.sigmaS;
        EXPECT_NEAR(fit.sigmaS, slab.sigmaS, 0.01 * slab.sigmaS) << slab.sigmaA << ' ' << slab.sigmaS;
    }
}

TEST(KubelkaMunkFitter, FitsTransmittanceAndRepeatsItsStartValues)
{
    const KubelkaMunk::Parameters truth{0.2, 1.0};
    KubelkaMunkFitter fitter(createMetric("l1"));
    std::vector<KubelkaMunkFitter::Sample> samples;
    for (double thickness : {0.5, 1.0, 2.0}) {
        samples.push_back({thickness, truth.reflectance(0.85, thickness), 0.85, false});
        samples.push_back({thickness, truth.transmittance(thickness, 50), 0.0, true});
    }
    const auto first = fitter.fitKubelkaMunk(samples, nullptr);
    EXPECT_NEAR(first.first.K, truth.K, 0.02 * truth.K);
    EXPECT_NEAR(first.first.S, truth.S, 0.02 * truth.S);
    // One start point for every try: the result cannot depend on threads.
    fitter.minCoefficient = fitter.maxCoefficient = 0.5;
    const auto a = fitter.fitKubelkaMunk(samples, nullptr);
    const auto b = fitter.fitKubelkaMunk(samples, nullptr);
    EXPECT_EQ(a.first.K, b.first.K);
    EXPECT_EQ(a.first.S, b.first.S);
    EXPECT_EQ(a.second, b.second);
}

TEST(KubelkaMunkFitter, WithoutSamplesOnlyTheMaximumAccumulationSucceeds)
{
    KubelkaMunkFitter fitter(createMetric("rel"));
    fitter.triesReflectance = 3;
    for (int kind : {0, 2}) {
        fitter.accumulation = ErrorAccumulationType(kind);
        try {
            fitter.fitKubelkaMunk({}, nullptr);
            ADD_FAILURE() << kind;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error too high in initializer, data seems to be broken");
        }
    }
    fitter.accumulation = ErrorAccumulationMaximum;
    EXPECT_EQ(fitter.fitKubelkaMunk({}, nullptr).second, 0.0);
}

TEST(KubelkaMunkFitter, InitializerIsChosenByNameWithoutRegardToCase)
{
    const auto metric = createMetric("rel");
    auto initializer = createParameterInitializer("Kubelka-MUNK", metric);
    ASSERT_NE(std::dynamic_pointer_cast<ParameterInitializerKubelkaMunk>(initializer), nullptr);
    initializer->setErrorAccumulation(1);
    EXPECT_EQ(std::dynamic_pointer_cast<ParameterInitializerKubelkaMunk>(initializer)->accumulation, 1);
    try {
        createParameterInitializer("kubelka", metric);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown initializer type: kubelka");
    }
}

TEST(KubelkaMunkFitter, DebugOutputListsTheChannelsFitPerSample)
{
    const vk::testing::TemporaryFolder scratch;
    const std::filesystem::path folder = std::filesystem::path(scratch.path().native()) / "debug";
    ParameterInitializerKubelkaMunk initializer(createMetric("l1"));
    initializer.setDebugOutput(folder, 1);
    auto points = blackWhitePoints({0.3, 2.0});
    for (auto& point : points) {
        point.measured.insert(point.measured.begin(), 3, 0.0); // the channel under test is 3
        point.backingReflectance.insert(point.backingReflectance.begin(), 3, 0.0);
    }
    const auto fit = initializer.fitChannel(3, points, nullptr);
    std::ifstream file(folder / "kubelka-munk_chan03.txt");
    ASSERT_TRUE(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2 + points.size());
    std::ostringstream head;
    head << fit.K << ' ' << fit.S;
    EXPECT_EQ(lines[0], head.str());
    std::istringstream sample(lines[3]); // thickness 0.5 over the black side
    double thickness = 0, backing = 0, measured = 0, simulated = 0;
    sample >> thickness >> backing >> measured >> simulated;
    EXPECT_EQ(thickness, 0.5);
    EXPECT_EQ(backing, 0.03);
    EXPECT_NEAR(simulated, measured, 1e-3);
}

} // namespace parameter_initializer_kubelka_munk_test
