/*
 * Finds sigma_a and sigma_s per channel by fitting the Kubelka-Munk coefficients K and S to the
 * reduced points. computeParameters goes through the channels, fitChannel turns the points into
 * samples of one channel, and fitKubelkaMunk runs many minimizations in parallel from random
 * starts and keeps the best. Each try has its own error function and buffer, while the generator,
 * the best result and the progress count are shared between threads. Once all channels are fitted,
 * every point is simulated again so that the caller can report the quality.
 */
#include "translucency/ParameterInitializerKubelkaMunk.h"

#include "utils/ParallelRegionErrors.h"
#include "utils/ProgressListener.h"
#include "utils/SubProgressListenerProxy.h"

#include <boost/format.hpp>

#include <omp.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <locale>
#include <random>
#include <stdexcept>

namespace KELMIRO::translucency {

// The metric must not be null, as its threshold is read at once. That read goes through the member
// because m has already been moved from.
KubelkaMunkFitter::KubelkaMunkFitter(std::shared_ptr<const Metric> m)
    : metric(std::move(m))
{
    useSimplex = true;
    targetCost = metric->stopThreshold();
}

// Keeps only a pointer to the samples, so the vector must outlive this object.
KubelkaMunkErrorFn::KubelkaMunkErrorFn(const std::vector<KubelkaMunkFitter::Sample>* samples,
                                       KubelkaMunk::Parameters start,
                                       std::shared_ptr<KubelkaMunk::TransmittanceComputeBuffer> buffer,
                                       std::shared_ptr<const Metric> metric, ErrorAccumulationType accumulation)
    : samples(samples)
    , current(start)
    , start(start)
    , buffer(std::move(buffer))
    , metric(std::move(metric))
    , accumulation(accumulation)
{
}

int KubelkaMunkErrorFn::numParameters()
{
    return 2;
}

void KubelkaMunkErrorFn::setParameters(const double* p)
{
    // The minimizer may step below zero; folding the sign makes -0.3 and 0.3 the same coefficient,
    // so no bounds are needed.
    current.K = std::fabs(p[0]);
    current.S = std::fabs(p[1]);
}

void KubelkaMunkErrorFn::getParameters(double* p)
{
    // Hands out the start pair, not the pair last set.
    p[0] = start.K;
    p[1] = start.S;
}

double KubelkaMunkErrorFn::evaluate()
{
    ErrorAccumulator accumulator(accumulation);
    for (const auto& sample : *samples) {
        const double simulated = sample.transmission ? current.transmittance(sample.thickness, *buffer)
                                                     : current.reflectance(sample.backingReflectance, sample.thickness);
        accumulator.add(metric->error(sample.measured, simulated), 1.0);
    }
    return accumulator.result();
}

std::pair<KubelkaMunk::Parameters, double> KubelkaMunkFitter::fitKubelkaMunk(const std::vector<Sample>& samples,
                                                                             utils::ProgressListener* listener) const
{
    bool anyTransmission = false;
    for (const auto& sample : samples)
        anyTransmission = anyTransmission || sample.transmission;
    // A single transmission sample switches the whole fit to the other count, by default 20 tries
    // instead of 100.
    const int tries = anyTransmission ? triesTransmittance : triesReflectance;

    // A fixed seed: every call draws the same start pairs, whatever the
    // thread count.
    std::mt19937 generator;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    double bestError = std::numeric_limits<double>::infinity();
    std::pair<KubelkaMunk::Parameters, double> result{KubelkaMunk::Parameters{}, 0.0};
    std::atomic<int> done{0};
    // An exception must not leave an OpenMP region, so run collects it inside the loop and
    // throwIfFailed raises it afterwards.
    utils::ParallelRegionErrors errors("Kubelka Munk Fitting");

#pragma omp parallel for schedule(static)
    for (int t = 0; t < tries; ++t) {
        errors.run([&] {
            KubelkaMunk::Parameters start;
#pragma omp critical(KubelkaMunkFitting)
            {
                // Both numbers are drawn under one lock, so the set of pairs stays the same; only
                // which try gets which pair depends on the threads.
                const double u1 = uniform(generator);
                const double u2 = uniform(generator);
                // Squaring crowds the starts towards small coefficients: with the default range,
                // u1 = 0.5 gives 0.0001 + 1.9999 * 0.25, about 0.5, so half of the starts lie in
                // the lowest quarter.
                start.S = minCoefficient + (maxCoefficient - minCoefficient) * u1 * u1;
                start.K = minCoefficient + (maxCoefficient - minCoefficient) * u2 * u2;
            }
            KubelkaMunkErrorFn errorFn(&samples, start, KubelkaMunk::makeTransmittanceComputeBuffer(depthSlabs),
                                       metric, accumulation);
            double p[2] = {0.0, 0.0};
            const auto minimized = minimize(errorFn, p, nullptr, IterationCallback());
#pragma omp critical(KubelkaMunkFitting)
            {
                // Error and coefficients change together under the lock. A NaN error never wins,
                // since the comparison is false, and a tie keeps the pair stored first.
                if (bestError > minimized.finalError) {
                    // p may still hold negative values, as setParameters folds the sign only in
                    // its own copy.
                    result = {KubelkaMunk::Parameters{std::fabs(p[0]), std::fabs(p[1])}, minimized.finalError};
                    bestError = minimized.finalError;
                }
            }
            const int count = ++done;
            // Only thread 0, the calling thread, talks to the listener. Tries finished by others
            // show up with its next report, so the last value may stay below 1.
            if (listener && omp_get_thread_num() == 0)
                listener->setProgress(static_cast<double>(count) / tries);
        });
    }
    // Comes before the error check, so that the cause of a failed try is reported rather than a
    // missing result.
    errors.throwIfFailed();

    // Also when no try gave a comparable error: the best stays infinite.
    if (!(bestError <= metric->maxError()))
        throw std::runtime_error("Error too high in initializer, data seems to be broken");
    return result;
}

// Both bases hold a member named metric, so the pointer is copied to each and not moved.
ParameterInitializerKubelkaMunk::ParameterInitializerKubelkaMunk(std::shared_ptr<const Metric> metric)
    : ParameterInitializer(metric)
    , KubelkaMunkFitter(metric)
{
}

void ParameterInitializerKubelkaMunk::setErrorAccumulation(int kind)
{
    // Sets the fitter's field, which is the one fitKubelkaMunk passes on.
    accumulation = ErrorAccumulationType(kind);
}

ParameterInitializerKubelkaMunk::ChannelFit
ParameterInitializerKubelkaMunk::fitChannel(int channel, const std::vector<SimpleModelPoint>& points,
                                            utils::ProgressListener* listener) const
{
    const auto c = static_cast<std::size_t>(channel);
    std::vector<Sample> samples;
    samples.reserve(points.size());
    for (const auto& point : points) {
        Sample sample;
        sample.thickness = point.thickness;
        sample.measured = point.measured.at(c);
        if (!point.transmission)
            sample.backingReflectance = point.backingReflectance.at(c);
        sample.transmission = point.transmission;
        samples.push_back(sample);
    }
    const auto [km, error] = fitKubelkaMunk(samples, listener);
    // K = 0.3 and S = 2.0 become sigma_a = 0.15 and sigma_s = 2.667.
    ChannelFit fit{km.K, km.S, km.K * 0.5, km.S / 0.75, error};

    if (isDebugEnabled()) {
        const auto path = getDebugFolder() / (boost::format("kubelka-munk_chan%02d.txt") % channel).str();
        std::ofstream file(path);
        if (!file)
            throw std::runtime_error("Cannot open file " + path.string() + " for writing");
        file.imbue(std::locale::classic());
        file << fit.K << ' ' << fit.S << '\n' << fit.sigmaA << ' ' << fit.sigmaS << '\n';
        for (const auto& sample : samples) {
            const double simulated = sample.transmission ? km.transmittance(sample.thickness, 100)
                                                         : km.reflectance(sample.backingReflectance, sample.thickness);
            file << sample.thickness << ' ' << (sample.transmission ? 0.0 : sample.backingReflectance) << ' '
                 << sample.measured << ' ' << simulated << '\n';
        }
    }
    return fit;
}

void ParameterInitializerKubelkaMunk::computeParameters(Result& result, const TranslucentMaterial&,
                                                        const std::vector<SimpleModelPoint>& points,
                                                        utils::ProgressListener* listener)
{
    const int n = spectralConfig.numChannels;
    result.coefficients.assign(static_cast<std::size_t>(n), {0.0, 0.0});
    std::vector<KubelkaMunk::Parameters> fitted(static_cast<std::size_t>(n));
    double errorSum = 0.0;
    for (int b = 0; b < n; ++b) {
        ChannelFit fit;
        if (listener) {
            utils::SubProgressListenerProxy sub(listener, static_cast<double>(b) / n, static_cast<double>(b + 1) / n);
            fit = fitChannel(b, points, &sub);
        } else {
            fit = fitChannel(b, points, nullptr);
        }
        result.coefficients[static_cast<std::size_t>(b)] = {fit.sigmaA, fit.sigmaS};
        fitted[static_cast<std::size_t>(b)] = {fit.K, fit.S};
        errorSum += fit.error;
        if (listener)
            listener->setProgress(static_cast<double>(b + 1) / n);
    }
    result.meanError = errorSum / n;

    // Runs after the channel loop because a spectrum spans all channels. It needs K and S, which
    // is why they are kept beside the converted coefficients. The spectra are appended, so result
    // has to arrive with empty lists.
    for (const auto& point : points) {
        RenderSpectrumT<float> measured(n, 0.0f);
        RenderSpectrumT<float> simulated(n, 0.0f);
        for (int j = 0; j < n; ++j) {
            const auto c = static_cast<std::size_t>(j);
            const auto& km = fitted[c];
            measured[j] = static_cast<float>(point.measured.at(c));
            simulated[j] = static_cast<float>(point.transmission
                                                  ? km.transmittance(point.thickness, depthSlabs)
                                                  : km.reflectance(point.backingReflectance.at(c), point.thickness));
        }
        result.measuredSpectra.push_back(measured);
        result.simulatedSpectra.push_back(simulated);
    }
}

std::shared_ptr<ParameterInitializer> createParameterInitializer(const std::string& type,
                                                                 std::shared_ptr<const Metric> metric)
{
    const auto upper = [](std::string text) {
        const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
        facet.toupper(text.data(), text.data() + text.size());
        return text;
    };
    const std::string wanted = "kubelka-munk";
    // Upper-casing character by character keeps the length, so names of different size cannot
    // match. Both sides go through the same global locale.
    if (type.size() == wanted.size() && upper(type) == upper(wanted))
        return std::make_shared<ParameterInitializerKubelkaMunk>(std::move(metric));
    throw std::runtime_error("Unknown initializer type: " + type);
}

} // namespace KELMIRO::translucency
