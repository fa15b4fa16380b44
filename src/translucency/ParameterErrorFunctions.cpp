/*
 * Turns a parameter vector into a render material and measures how far the curves simulated with
 * it lie from the measured ones. An optimiser's vector goes through setParameters into
 * renderMaterial, and evaluate then has every simulator render that material and sums up the
 * errors of the data sets. getParameters works the other way, but from stored start values, not
 * from the render material. One class varies g and all channels together, the other the two
 * coefficients of a single channel.
 */
#include "translucency/ParameterErrorFunctions.h"

#include "translucency/FittingDataSet.h"
#include "translucency/ParameterDataSetSimulator.h"
#include "translucency/PhaseFunction.h"

#include <algorithm>
#include <stdexcept>

namespace KELMIRO::translucency {

// The render material gets only its channel count here; both derived constructors replace it with
// one made from a real material.
ParameterErrorFnBase::ParameterErrorFnBase(const SpectralConfig& config, SimulatorList simulators,
                                           std::shared_ptr<const Metric> metric,
                                           std::shared_ptr<ParameterTransformation> transformation,
                                           int accumulationType)
    : channelCount(config.numChannels)
    , config(config)
    , renderMaterial(config.numChannels)
    , simulators(std::move(simulators))
    , accumulationType(accumulationType)
    , metric(std::move(metric))
    , transformation(std::move(transformation))
{
}

void ParameterErrorFnBase::simulateDataSet(std::vector<Curve>& curves, std::size_t index)
{
    // An index past the end throws std::out_of_range.
    ParameterDataSetSimulator& simulator = *simulators.at(index);
    const auto dataSet = simulator.dataSet();
    curves = simulator.simulateCurves(renderMaterial, collectSpotLists(dataSet->measuredCurves));
}

AllParametersErrorFn::AllParametersErrorFn(const SpectralConfig& config, SimulatorList simulators,
                                           std::shared_ptr<const Metric> metric,
                                           std::shared_ptr<ParameterTransformation> transformation,
                                           int accumulationType, const TranslucentMaterial& material)
    : ParameterErrorFnBase(config, std::move(simulators), std::move(metric), std::move(transformation),
                           accumulationType)
    , material(material)
{
    // getParameters reads the copy's values channel by channel.
    const auto channels = static_cast<std::size_t>(std::max(channelCount, 0));
    // The max above turns a negative channel count into 0, which would otherwise wrap to a huge
    // unsigned number.
    if (material.sigmaA.getChannelCount() != channels || material.sigmaS.getChannelCount() != channels)
        throw std::runtime_error("Spectral config does not match spectrum");
    renderMaterial = HomogeneousTranslucentMaterial(material, config);
}

int AllParametersErrorFn::numParameters()
{
    return 2 * channelCount + 1;
}

void AllParametersErrorFn::setParameters(const double* parameters)
{
    // A value outside the range acts like the nearest bound: 1.7 gives g = 1, so the error does
    // not change any further out there.
    renderMaterial.phaseFunction = std::make_shared<HenyeyGreenstein>(std::clamp(parameters[0], -1.0, 1.0));
    for (int i = 0; i < channelCount; ++i) {
        double coefficients[2];
        // The offset skips g and the pairs of earlier channels: channel 1 reads parameters[3] and
        // parameters[4].
        transformation->fromParameters(coefficients, parameters + 1 + 2 * i);
        renderMaterial.sigmaA[i] = static_cast<float>(coefficients[0]);
        renderMaterial.sigmaS[i] = static_cast<float>(coefficients[1]);
    }
    // Runs once after all coefficients are in, because derived values such as sigma_t are not
    // refreshed by writing to the spectra.
    renderMaterial.updateMaterial();
}

// Reads the stored material, so the result stays the same however often setParameters has been
// called.
void AllParametersErrorFn::getParameters(double* parameters)
{
    parameters[0] = material.g;
    for (int i = 0; i < channelCount; ++i) {
        const auto c = static_cast<std::size_t>(i);
        const double coefficients[2] = {static_cast<double>(material.sigmaA[c]),
                                        static_cast<double>(material.sigmaS[c])};
        transformation->toParameters(coefficients, parameters + 1 + 2 * i);
    }
}

double AllParametersErrorFn::evaluate()
{
    double sum = 0.0;
    std::vector<Curve> model;
    for (std::size_t i = 0; i < simulators.size(); ++i) {
        simulateDataSet(model, i);
        // Each data set gets a fresh accumulator, so the accumulation type acts within a data set
        // but not across them.
        ErrorAccumulator accumulator(accumulationType);
        sum += computeCurvesError(simulators[i]->dataSet()->measuredCurves, model, *metric, accumulator);
    }
    // Errors 2 and 4 give 3; without simulators this is 0.0 / 0.0, hence NaN.
    return sum / static_cast<double>(simulators.size());
}

// The render material keeps its values until the next setParameters. getParameters will read
// channelCount values of both coefficients from the new copy.
void AllParametersErrorFn::resetMaterial(const TranslucentMaterial& source)
{
    material = source;
}

MyChannelErrorFn::MyChannelErrorFn(const SpectralConfig& oneChannel, int channel, SimulatorList simulators,
                                   std::shared_ptr<const Metric> metric,
                                   std::shared_ptr<ParameterTransformation> transformation, int accumulationType,
                                   double startSigmaA, double startSigmaS, const TranslucentMaterial& material)
    : ParameterErrorFnBase(oneChannel, std::move(simulators), std::move(metric), std::move(transformation),
                           accumulationType)
    , channel(channel)
    , startValues{startSigmaA, startSigmaS}
{
    // Only the two coefficients are replaced later, so the other properties of this material stay
    // in force for the whole refinement.
    renderMaterial = HomogeneousTranslucentMaterial(material, oneChannel);
}

void MyChannelErrorFn::setParameters(const double* parameters)
{
    double coefficients[2];
    transformation->fromParameters(coefficients, parameters);
    // The render material has one channel, so the index is 0 here; the member channel applies to
    // the measured curves only.
    renderMaterial.sigmaA[0] = static_cast<float>(coefficients[0]);
    renderMaterial.sigmaS[0] = static_cast<float>(coefficients[1]);
    renderMaterial.updateMaterial();
}

void MyChannelErrorFn::getParameters(double* parameters)
{
    transformation->toParameters(startValues, parameters);
}

double MyChannelErrorFn::evaluate()
{
    // Unlike in the global function, the accumulation type also combines the data sets, each with
    // weight 1. Errors 2 and 4 give 3, 4 or 3.75 for types 0, 1 and 2.
    ErrorAccumulator outer(accumulationType);
    std::vector<Curve> model;
    for (std::size_t i = 0; i < simulators.size(); ++i) {
        simulateDataSet(model, i);
        ErrorAccumulator accumulator(accumulationType);
        outer.add(computeChannelError(simulators[i]->dataSet()->measuredCurves, model, channel, *metric, accumulator),
                  1.0);
    }
    return outer.result();
}

} // namespace KELMIRO::translucency
