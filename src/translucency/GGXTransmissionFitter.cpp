/*
 * Fits one roughness value by comparing measured brightness profiles with simulated ones that are
 * blurred by a trial lobe. Each long enough measured curve is paired with its simulated and its
 * prepared counterpart, reduced to the channel mean, level-matched and sorted into an edge
 * profile. All profiles then go into one error function, which is minimized once, or twice if the
 * error stays high. The material is read throughout but written only after the last minimization,
 * so an exception before that leaves it as it was.
 */
#include "translucency/GGXTransmissionFitter.h"

#include "translucency/CurveBands.h"
#include "translucency/ErrorMetric.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/LobeErrorFn.h"
#include "translucency/ParameterDataSetSimulator.h"
#include "translucency/TranslucentMaterial.h"
#include "translucency/detail/RefinementText.h"
#include "utils/ProgressListener.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <locale>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace KELMIRO::translucency {

namespace {

constexpr std::size_t minProfileSpots = 10;

// The index is padded to two digits, so stem "data" and index 3 give "data_03.txt".
std::string lobeFitFileName(const char* stem, std::size_t index)
{
    return (detail::classicFormat("%s_%02d.txt") % stem % index).str();
}

// The measured and level-matched simulated values of one long curve along
// the y of its spot centres.
EdgeProfile makeEdgeProfile(const Curve& measured, const Curve& prepared, const Curve& model)
{
    const Curve m = channelMeanCurve(measured);
    const Curve b = channelMeanCurve(prepared);
    const Curve s = channelMeanCurve(model);
    if (b.spots.size() < 2) {
        throw std::runtime_error("Prepared curve has fewer than two spots for level matching");
    }
    // Averages the simulation over the y ranges of the prepared spots, so that both sides of the
    // level match cover the same bands.
    const Curve r = resampleCurveToBands(s, spotYRanges(b.spots));

    // Maps the simulation at the two prepared spots onto the measurement
    // there, in single precision like the curves.
    const float w = b.value(1, 0);
    // With prepared values 0.1 and 0.5 and simulated values 0.25 and 1.05, d is 0.8, the gain 0.5
    // and the shift 0.5 - 0.5 * 1.05 = -0.025, which maps 0.25 back to 0.1. A flat simulation has
    // no usable difference to divide by; it keeps gain 1 and is only shifted onto the second spot.
    const float x = r.value(1, 0);
    const float d = x - r.value(0, 0);
    const float gain = std::abs(d) > 1e-6f ? (w - b.value(0, 0)) / d : 1.0f;
    const float shift = w - gain * x;

    EdgeProfile profile;
    // Needs a measured curve with at least one spot; the caller's minimum spot count ensures that.
    profile.thickness = measured.spots.front().height;
    const std::size_t n = m.spots.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<double> positions(n);
    for (std::size_t k = 0; k < n; ++k) {
        positions[k] = spotPoint(m.spots[k], 0.5, 0.5).second;
    }
    // The interpolation of the lobe blur needs ascending positions.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t c) { return positions[a] < positions[c]; });
    for (const std::size_t k : order) {
        profile.positions.push_back(positions[k]);
        // The index k is shared by the measured and the simulated curve, so both must hold their
        // spots in the same order.
        profile.modelValues.push_back(static_cast<double>(gain) * s.value(k, 0) + static_cast<double>(shift));
        profile.measuredValues.push_back(m.value(k, 0));
    }
    profile.incidenceAngle = 0.0;
    return profile;
}

} // namespace

double lobeCompensation(double meanSigmaS)
{
    // A mean of 0 gives 3.222 and 0.5 gives 2.111. The lower limit takes over from a mean of 1
    // upward, the upper one from -0.35 downward.
    return std::clamp(29.0 / 9.0 - (20.0 / 9.0) * meanSigmaS, 1.0, 4.0);
}

GGXTransmissionFitter::GGXTransmissionFitter(std::shared_ptr<const Metric> metricIn)
    : metric(std::move(metricIn))
{
    gradientStep = 0.01;
    trustRegionStart = 0.001;
    trustRegionMax = 0.05;
    useSimplex = true;
    // The metric is read here already, so a null pointer must not be passed to the constructor.
    targetCost = metric->stopThreshold();
}

ParameterOptimizerStep::RefineResult GGXTransmissionFitter::refineParameters(
    const ParameterOptimizerInterface* optimizer, TranslucentMaterial& material, utils::ProgressListener* listener)
{
    const SpectralConfig& config = optimizer->getSpectralConfig();
    const auto& inputs = optimizer->getInputDataSets();
    const auto& prepared = optimizer->getDataSets();
    const HomogeneousTranslucentMaterial renderMaterial(material, config);
    const auto simulators = optimizer->createSimulators(inputs, config, renderMaterial);

    std::vector<EdgeProfile> profiles;
    // The prepared list leaves out input data sets without measured curves.
    std::size_t preparedIndex = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::vector<Curve>& measured = inputs[i]->measuredCurves;
        // Runs for a data set without curves too, with an empty list of spot lists, because
        // simulators and debug files are numbered by input index.
        const std::vector<Curve> model = simulators.at(i)->simulateCurves(renderMaterial, collectSpotLists(measured));
        if (isDebugEnabled()) {
            writeCurves(measured, debugFolder / lobeFitFileName("data", i));
            writeCurves(model, debugFolder / lobeFitFileName("simulated", i));
        }
        if (measured.empty()) {
            continue;
        }
        // Advances only for inputs that have curves. If input 0 is empty, input 1 pairs with
        // prepared set 0; using i here would pick the wrong set or run past the end.
        const std::vector<Curve>& preparedCurves = prepared.at(preparedIndex++)->measuredCurves;
        for (std::size_t j = 0; j < measured.size(); ++j) {
            if (measured[j].spots.size() < minProfileSpots) {
                continue;
            }
            EdgeProfile profile = makeEdgeProfile(measured[j], preparedCurves.at(j), model.at(j));
            // The device blur comes after level matching, so gain and shift are derived from the
            // unblurred simulation.
            if (edgeBlurSigma > 0.0) {
                profile.smoothModelValues(edgeBlurSigma);
            }
            profiles.push_back(std::move(profile));
        }
    }
    // An empty profile list would leave the minimizer nothing to compare, so the step stops before
    // the material is touched.
    if (profiles.empty()) {
        throw std::runtime_error("Insufficient data to fit GGX transmission lobe");
    }
    if (isDebugEnabled()) {
        for (std::size_t p = 0; p < profiles.size(); ++p) {
            profiles[p].writeEdgeProfile(debugFolder / lobeFitFileName("curve", p));
        }
    }

    float sigmaSSum = 0.0f;
    const std::size_t channels = material.sigmaS.getChannelCount();
    for (std::size_t c = 0; c < channels; ++c) {
        sigmaSSum += material.sigmaS[c];
    }
    const float meanSigmaS = sigmaSSum / static_cast<float>(channels);
    const double compensation = lobeCompensation(meanSigmaS);
    if (listener) {
        listener->log(detail::classicWformat(L"Mean sigma_s: %.3f, maps to compensation: %.3f\n") % meanSigmaS % compensation);
    }

    LobeErrorFn errorFn(profiles, static_cast<float>(material.ior), metric, accumulationType, compensation);
    errorFn.startRoughness = 0.1;
    errorFn.minRoughness = minRoughness;
    errorFn.maxRoughness = maxRoughness;

    const double lowest = minRoughness;
    // The minimizer may try negative values, so the log shows the magnitude raised to the lower
    // limit, the same form that is stored at the end.
    const IterationCallback callback = [listener, lowest](int, double error, const double* parameters) {
        if (listener) {
            listener->log(detail::classicWformat(L"Roughness %.3f, error: %.3f\n") % std::max(std::abs(parameters[0]), lowest)
                          % error);
        }
    };

    double roughness = 0.0;
    MinimizeResult result = minimize(errorFn, &roughness, maxIterations, listener, callback);
    int iterationsBefore = 0;
    // At most one restart, and only when the error lies strictly above the threshold. It begins at
    // the roughness found so far.
    if (metric->retryThreshold() < result.finalError) {
        if (listener) {
            listener->log(detail::classicWformat(L"Restarting because error still high\n"));
        }
        // Saved before the result is overwritten, so that the closing message counts the
        // iterations of both runs.
        iterationsBefore = result.iterations;
        errorFn.startRoughness = roughness;
        result = minimize(errorFn, &roughness, maxIterations, listener, callback);
    }

    if (isDebugEnabled()) {
        // The minimizer's last evaluation need not be its result.
        errorFn.setParameters(&roughness);
        for (std::size_t p = 0; p < profiles.size(); ++p) {
            errorFn.convolvedProfile(p).writeEdgeProfile(debugFolder / lobeFitFileName("final", p));
        }
    }
    if (listener) {
        listener->log(detail::classicWformat(L"Finished after %d iterations with error %.2f\n")
                      % (iterationsBefore + result.iterations) % result.finalError);
    }
    // Only the magnitude counts: -0.3 is stored as 0.3, and 0 as the lower limit.
    material.setTransmissionRoughness(std::max(std::abs(roughness), minRoughness));
    return {result.finalError};
}

} // namespace KELMIRO::translucency
