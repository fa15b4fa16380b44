/*
 * Fits one parameter vector for the whole material by minimizing the error of the curves simulated
 * for all data sets. refineParameters builds the simulators and the error function, then hands
 * both the error function and a callback to the minimizer; the callback logs, advances the
 * progress and writes debug files. A second run follows when the first leaves the error too high.
 * The result reaches the caller's material through applyParameters, which splits the vector into g
 * and the coefficients of each channel.
 */
#include "translucency/AllParameterRefiner.h"

#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/ParameterErrorFunctions.h"
#include "translucency/PhaseFunction.h"
#include "translucency/ProcessingBase.h"
#include "translucency/TranslucentMaterial.h"
#include "translucency/detail/RefinementText.h"
#include "utils/ProgressListener.h"
#include "utils/StepProgress.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace KELMIRO::translucency {

using detail::classicFormat;
using detail::classicWformat;
using detail::dataSetSuffix;

namespace {

// The used values with 5 significant digits, separated by "," alone.
std::wstring joinValues(const RenderSpectrum& spectrum)
{
    std::wostringstream stream;
    // The classic locale keeps "." as the decimal point, so the "," between values stays
    // unambiguous: 0.25 and 3 give "0.25,3".
    stream.imbue(std::locale::classic());
    stream.precision(5);
    for (int i = 0; i < spectrum.numChannels; ++i) {
        if (i > 0)
            stream << L',';
        stream << spectrum[i];
    }
    return stream.str();
}

} // namespace

AllParameterRefiner::AllParameterRefiner(std::shared_ptr<const Metric> metric)
    : metric(std::move(metric))
{
    gradientStep = 0.01;
    trustRegionStart = 0.001;
    trustRegionMax = 0.05;
    useSimplex = true;
    // The constructor's argument of the same name has been moved from and is null here, hence the
    // access through the member.
    targetCost = this->metric->stopThreshold();
}

std::wstring AllParameterRefiner::description() const
{
    return (classicWformat(L"Global optimization (%d maximum iterations)") % maxIterations).str();
}

void AllParameterRefiner::applyParameters(const double* parameters, TranslucentMaterial& material,
                                          const ParameterTransformation& transformation)
{
    material.g = std::clamp(parameters[0], -1.0, 1.0);
    const std::size_t channels = material.sigmaA.getChannelCount();
    for (std::size_t i = 0; i < channels; ++i) {
        double coefficients[2];
        // Entry 0 is g, so channel 2 reads entries 5 and 6. The vector must hold 1 + 2 * channels
        // values.
        transformation.fromParameters(coefficients, parameters + 1 + 2 * i);
        material.sigmaA[i] = static_cast<float>(coefficients[0]);
        material.sigmaS[i] = static_cast<float>(coefficients[1]);
    }
}

ParameterOptimizerStep::RefineResult AllParameterRefiner::refineParameters(const ParameterOptimizerInterface* optimizer,
                                                                           TranslucentMaterial& material,
                                                                           utils::ProgressListener* listener)
{
    const SpectralConfig& config = optimizer->getSpectralConfig();
    const SimulatorList simulators =
        optimizer->createSimulators(optimizer->getDataSets(), config, HomogeneousTranslucentMaterial(material, config));
    AllParametersErrorFn errorFn(config, simulators, metric, transformation, accumulationType, material);

    // Iterations of the first run. The callback captures this by reference, so after a restart its
    // numbers go on from there and no debug file of the first run is overwritten.
    int offset = 0;
    // Without the lower bound of 0 a negative maximum would turn into a huge unsigned step count.
    utils::StepProgress progress{listener, static_cast<std::uint64_t>(std::max(maxIterations, 0))};
    const IterationCallback callback = [&](int iteration, double error, const double* parameters) {
        const int k = iteration + offset;
        // Must come before the material is read, since the log line and the debug files describe
        // the material for exactly these parameters.
        errorFn.setParameters(parameters);
        const HomogeneousTranslucentMaterial& current = errorFn.getRenderMaterial();
        if (listener != nullptr) {
            if (k % logEveryIteration == 0) {
                // The cast isn't checked at run time, so the render material must carry a
                // HenyeyGreenstein phase function.
                const double g = static_cast<const HenyeyGreenstein&>(*current.phaseFunction).getG();
                listener->log(classicWformat(L"Iteration %d, error %.2f, sigma_a=(%s), sigma_s=(%s), g=%.2f\n") % k
                              % error % joinValues(current.sigmaA) % joinValues(current.sigmaS) % g);
            }
            // Outside the interval check, so iterations that aren't logged advance the progress
            // too.
            progress.step();
        }
        if (isDebugEnabled()) {
            std::vector<Curve> model;
            for (std::size_t i = 0; i < simulators.size(); ++i) {
                errorFn.simulateDataSet(model, i);
                writeCurves(model, getDebugFolder() / (classicFormat("iter_curves_%03d%s.txt") % k % dataSetSuffix(i)).str());
            }
            // Two channels give five values: absorption and scattering of channel 0, the same of
            // channel 1, then the error. g isn't written.
            std::vector<double> values;
            for (int i = 0; i < current.sigmaA.numChannels; ++i) {
                values.push_back(current.sigmaA[i]);
                values.push_back(current.sigmaS[i]);
            }
            values.push_back(error);
            writeDoubleList(values, getDebugFolder() / (classicFormat("iter_params_%03d.txt") % k).str(), 20);
        }
    };

    std::vector<double> x(static_cast<std::size_t>(errorFn.numParameters()), 0.0);
    MinimizeResult result = minimize(errorFn, x.data(), maxIterations, listener, callback);
    if (result.finalError > metric->retryThreshold()) {
        if (listener != nullptr)
            listener->log(L"Restarting because error still high\n");
        offset = result.iterations;
        // The order matters: the material takes the first result, then the error function takes
        // the material. Swapped, the second run would be set up from the old start values.
        applyParameters(x.data(), material, *transformation);
        errorFn.resetMaterial(material);
        result = minimize(errorFn, x.data(), maxIterations, listener, callback);
    }
    // The error is that of the last run, while the count covers both: 40 iterations and 40 more
    // are reported as 80. Without a restart the offset is still 0.
    if (result.finalError > metric->maxError())
        throw std::runtime_error(
            (classicFormat("Error too high after %d iterations: %.2f\n") % (offset + result.iterations) % result.finalError)
                .str());

    applyParameters(x.data(), material, *transformation);
    if (listener != nullptr)
        listener->log(classicWformat(L"Finished after %d iterations with error %.2f\n") % (offset + result.iterations)
                      % result.finalError);
    return {result.finalError};
}

} // namespace KELMIRO::translucency
