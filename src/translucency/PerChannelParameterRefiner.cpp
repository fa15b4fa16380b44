/*
 * Fits absorption and scattering one channel at a time by minimising the difference between
 * simulated and measured curves. refineParameters prepares working spectra and data sets, at
 * reduced spectral resolution if asked, and passes them to refineChannelParameters in ascending
 * channel order. Each channel writes its result into the shared spectra, where later channels can
 * pick it up as a starting point. The material receives the spectra only after the last channel,
 * so an exception during the fitting leaves it unchanged.
 */
#include "translucency/PerChannelParameterRefiner.h"

#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/ParameterErrorFunctions.h"
#include "translucency/ProcessingBase.h"
#include "translucency/TranslucentMaterial.h"
#include "translucency/detail/RefinementText.h"
#include "utils/ProgressListener.h"
#include "utils/StepProgress.h"
#include "utils/SubProgressListenerProxy.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <locale>
#include <optional>
#include <stdexcept>

namespace KELMIRO::translucency {

using detail::classicFormat;
using detail::classicWformat;
using detail::dataSetSuffix;

namespace {

// Mean over the data sets of the mean over their measured curves of the mean
// over the spots of |value of channel a - value of channel b|.
double channelDistance(const std::vector<std::shared_ptr<FittingBase::DataSet>>& dataSets, int a, int b)
{
    // Each level is averaged separately, so a curve with few spots weighs as much as one with
    // many. Differences of 0.1 and 0.3 in one curve and 0.6 in another give (0.2 + 0.6) / 2 = 0.4,
    // not the pooled 0.33. An empty level gives NaN, which the caller's less-than test treats as
    // not similar.
    double dataSetSum = 0.0;
    for (const auto& dataSet : dataSets) {
        double curveSum = 0.0;
        for (const Curve& curve : dataSet->measuredCurves) {
            double spotSum = 0.0;
            for (std::size_t k = 0; k < curve.spots.size(); ++k)
                spotSum += std::abs(curve.value(k, static_cast<std::size_t>(a)) - curve.value(k, static_cast<std::size_t>(b)));
            curveSum += spotSum / static_cast<double>(curve.spots.size());
        }
        dataSetSum += curveSum / static_cast<double>(dataSet->measuredCurves.size());
    }
    return dataSetSum / static_cast<double>(dataSets.size());
}

} // namespace

// A factor of 1 or less, or NaN, fails the comparison and becomes 1, which the other methods read
// as no downsampling. The metric must not be null, because its stop threshold is read here.
PerChannelParameterRefiner::PerChannelParameterRefiner(std::shared_ptr<const Metric> metric, double factor,
                                                       std::string suffix)
    : downsampleFactor(factor > 1.0 ? factor : 1.0)
    , metric(std::move(metric))
    , nameSuffix(std::move(suffix))
{
    gradientStep = 0.01;
    trustRegionStart = 0.001;
    trustRegionMax = 0.05;
    useSimplex = true;
    // The qualifier is needed: the parameter of the same name has already been moved from, and
    // only the member still holds the metric.
    targetCost = this->metric->stopThreshold();
}

std::string PerChannelParameterRefiner::name() const
{
    std::string result = "perchannel";
    if (downsampleFactor > 1.0) {
        char buffer[32];
        // to_chars writes the shortest text that reads back to the same value, regardless of
        // locale, so 2.0 gives perchannel2 and 2.5 gives perchannel2.5. It adds no terminating
        // zero, hence the append up to the returned end.
        const auto end = std::to_chars(buffer, buffer + sizeof(buffer), downsampleFactor).ptr;
        result.append(buffer, end);
    }
    return result + nameSuffix;
}

std::wstring PerChannelParameterRefiner::description() const
{
    if (downsampleFactor > 1.0)
        return (classicWformat(L"Per Channel Optimization (%f x downsampling, %d maximum iterations)") % downsampleFactor
                % maxIterations)
            .str();
    return (classicWformat(L"Per Channel Optimization (%d maximum iterations)") % maxIterations).str();
}

double PerChannelParameterRefiner::nextUniform()
{
    // Each call advances the generator held by this object, so the values a channel receives
    // depend on how many retries earlier channels needed.
    return std::generate_canonical<double, 64>(random);
}

ParameterOptimizerStep::RefineResult PerChannelParameterRefiner::refineParameters(
    const ParameterOptimizerInterface* optimizer, TranslucentMaterial& material, utils::ProgressListener* listener)
{
    const SpectralConfig& config = optimizer->getSpectralConfig();
    const bool downsampled = downsampleFactor > 1.0;
    // X, Y and Z are not samples along a wavelength axis, so they cannot be resampled. The empty
    // result tells this case apart from a fit, and the material stays as it is.
    if (config.isXYZ && downsampled)
        return {};

    SpectralConfig work = config;
    RenderSpectrum sigmaA;
    RenderSpectrum sigmaS;
    std::vector<std::shared_ptr<FittingBase::DataSet>> dataSets;
    if (downsampled) {
        work = config.reducedResolution(downsampleFactor);
        sigmaA = resampleSpectrum(makeRenderSpectrum(material.sigmaA, config), config, work);
        sigmaS = resampleSpectrum(makeRenderSpectrum(material.sigmaS, config), config, work);
        for (const auto& prepared : optimizer->getDataSets()) {
            // The optimizer's own data sets must keep their full resolution, so the resampled
            // curves go into a copy.
            auto copy = std::make_shared<FittingBase::DataSet>(*prepared);
            copy->measuredCurves = resampleCurves(prepared->measuredCurves, config, work);
            dataSets.push_back(std::move(copy));
        }
    } else {
        sigmaA = makeRenderSpectrum(material.sigmaA, work);
        sigmaS = makeRenderSpectrum(material.sigmaS, work);
        dataSets = optimizer->getDataSets();
    }

    RefineResult result;
    // This is the working channel count. After downsampling the result holds one error per reduced
    // channel, fewer than the material has.
    const int m = work.numChannels;
    for (int c = 0; c < m; ++c) {
        std::optional<utils::SubProgressListenerProxy> subProgress;
        if (listener != nullptr) {
            if (work.isXYZ) {
                static const wchar_t* const names[3] = {L"X", L"Y", L"Z"};
                listener->log(c < 3 ? std::wstring(names[c]) : L"Channel" + std::to_wstring(c));
            } else {
                const auto wavelength = static_cast<int>(work.channelConfig(c).firstWavelength);
                listener->log(classicWformat(L"Channel %d nm\n") % wavelength);
            }
            // Each channel gets an equal share of the progress range. With four channels, the
            // second one covers 0.25 to 0.5.
            subProgress.emplace(listener, static_cast<double>(c) / m, static_cast<double>(c + 1) / m, L"  ", L"  ");
        }
        result.push_back(refineChannelParameters(optimizer, material, dataSets, work, sigmaA, sigmaS, c,
                                                 subProgress ? &*subProgress : nullptr));
        if (listener != nullptr)
            listener->setProgress(static_cast<double>(std::min(m, c + 1)) / m);
    }

    // The fitted spectra still have the working resolution here and are brought back to that of
    // the material.
    if (downsampled) {
        material.sigmaA = resampleSpectrum(sigmaA, work, config).toUniformColor(config);
        material.sigmaS = resampleSpectrum(sigmaS, work, config).toUniformColor(config);
    } else {
        material.sigmaA = sigmaA.toUniformColor(work);
        material.sigmaS = sigmaS.toUniformColor(work);
    }
    return result;
}

double PerChannelParameterRefiner::refineChannelParameters(
    const ParameterOptimizerInterface* optimizer, const TranslucentMaterial& material,
    const std::vector<std::shared_ptr<FittingBase::DataSet>>& dataSets, const SpectralConfig& config,
    RenderSpectrum& sigmaA, RenderSpectrum& sigmaS, int c, utils::ProgressListener* listener)
{
    const SpectralConfig one = config.channelConfig(c);
    const SimulatorList simulators =
        optimizer->createSimulators(dataSets, one, HomogeneousTranslucentMaterial(material, one));

    double start[2] = {sigmaA[c], sigmaS[c]};
    // A self-similar start shrinks the trust region for this channel alone,
    // also when a minimisation throws.
    struct TrustRegionRestore
    {
        NonlinearOptimBase& base;
        double start;
        double max;
        ~TrustRegionRestore()
        {
            base.trustRegionStart = start;
            base.trustRegionMax = max;
        }
    } restore{*this, trustRegionStart, trustRegionMax};

    // Only channels before c have been fitted, so the first channel has nothing to compare with. A
    // threshold of zero or less turns the comparison off.
    if (selfSimilarThreshold > 0.0 && c > 0) {
        double sumA = 0.0;
        double sumS = 0.0;
        int similar = 0;
        for (int j = 0; j < c; ++j) {
            if (channelDistance(dataSets, j, c) < selfSimilarThreshold) {
                sumA += sigmaA[j];
                sumS += sigmaS[j];
                ++similar;
            }
        }
        if (similar > 0) {
            start[0] = sumA / similar;
            start[1] = sumS / similar;
            if (listener != nullptr)
                listener->log(classicWformat(L"Self-similar to other channels, starting with sigma_a=%.5f, sigma_s=%.5f\n")
                              % start[0] % start[1]);
            // Averages from similar channels should already be close, so the search begins with
            // smaller steps. The constructor's values of 0.001 and 0.05 become 0.0002 and 0.01
            // until this method returns.
            trustRegionStart /= 5.0;
            trustRegionMax /= 5.0;
        }
    }

    // Created after the comparison with other channels because it takes over the start values,
    // which may just have been replaced by averages.
    MyChannelErrorFn errorFn(one, c, simulators, metric, transformation, accumulationType, start[0], start[1], material);

    // Keeps iteration numbers rising across retries. If the first run took 40 iterations,
    // iteration 3 of the first retry counts as 43 and does not overwrite an earlier debug file.
    int offset = 0;
    // A negative limit would turn into a huge unsigned step count, so it is raised to zero first.
    utils::StepProgress progress{listener, static_cast<std::uint64_t>(std::max(maxIterations, 0))};
    const IterationCallback callback = [&](int iteration, double error, const double* parameters) {
        const int k = iteration + offset;
        // The minimiser works on transformed parameters. Passing them through the error function
        // yields the physical coefficients that are logged and written.
        errorFn.setParameters(parameters);
        const HomogeneousTranslucentMaterial& current = errorFn.getRenderMaterial();
        if (listener != nullptr) {
            if (k % logEveryIteration == 0)
                listener->log(classicWformat(L"Iteration %d, error %.2f, sigma_a=%.5f, sigma_s=%.5f\n") % k % error
                              % current.sigmaA[0] % current.sigmaS[0]);
            progress.step();
        }
        if (isDebugEnabled()) {
            // Debug output simulates each data set again in every iteration, which adds noticeably
            // to the run time.
            std::vector<Curve> model;
            for (std::size_t i = 0; i < simulators.size(); ++i) {
                errorFn.simulateDataSet(model, i);
                writeCurves(model, getDebugFolder()
                                       / (classicFormat("chan%02d_iter_curves_%03d%s.txt") % c % k % dataSetSuffix(i)).str());
            }
            writeDoubleList({current.sigmaA[0], current.sigmaS[0], error},
                            getDebugFolder() / (classicFormat("chan%02d_iter_params_%03d.txt") % c % k).str(), 10);
        }
    };

    double x[2] = {0.0, 0.0};
    MinimizeResult run = minimize(errorFn, x, maxIterations, listener, callback);
    double best = run.finalError;
    double coefficients[2];
    transformation->fromParameters(coefficients, x);
    int total = run.iterations;

    if (best > metric->retryThreshold()) {
        offset = run.iterations;
        // Without a parameter change each retry would begin at the same point, so one is enough.
        const std::uint64_t n = retryParamChange > 0.0 ? retryCount : 1;
        const double delta = retryParamChange;
        // Retries scatter around the result of the first run, even after a later one has improved
        // on it, so the starts do not wander off.
        const double first[2] = {coefficients[0], coefficients[1]};
        for (std::uint64_t i = 1; i <= n; ++i) {
            if (listener != nullptr)
                listener->log(classicWformat(L"Retry %d/%d because error %.2f > %.2f (retry threshold)\n") % i % n
                              % best % metric->retryThreshold());
            // Two separate statements fix which draw belongs to which coefficient. Inside one
            // argument list the order of evaluation would be unspecified.
            const double u = nextUniform();
            const double v = nextUniform();
            // A draw in 0 to 1 is mapped to -1 to 1 and scaled. With 0.3, delta 0.1 and a draw of
            // 0.75 the start is 0.35. With 0.05 and a draw of 0 it would be -0.05 and is raised to
            // 0.
            errorFn.setStartValues(std::max(0.0, first[0] + delta * (2.0 * u - 1.0)),
                                   std::max(0.0, first[1] + delta * (2.0 * v - 1.0)));
            run = minimize(errorFn, x, maxIterations, listener, callback);
            offset += run.iterations;
            total += run.iterations;
            // The error and its coefficients change together, so a worse retry leaves the earlier
            // pair in place. The exit test sits inside because only an improvement can newly
            // satisfy it.
            if (run.finalError < best) {
                best = run.finalError;
                transformation->fromParameters(coefficients, x);
                if (best < targetCost || best < metric->retryThreshold())
                    break;
            }
        }
    }

    // From here on later channels can average these values for their own start.
    sigmaA[c] = static_cast<float>(coefficients[0]);
    sigmaS[c] = static_cast<float>(coefficients[1]);
    if (listener != nullptr)
        listener->log(classicWformat(L"Finished after %d iterations with error %.2f\n") % total % best);
    return best;
}

std::vector<Curve> resampleCurves(const std::vector<Curve>& curves, const SpectralConfig& source,
                                  const SpectralConfig& target)
{
    // The order is kept, so a resampled curve has the same index as its source.
    std::vector<Curve> result;
    result.reserve(curves.size());
    for (const Curve& curve : curves)
        result.push_back(resampleCurveSpectrum(curve, source, target));
    return result;
}

} // namespace KELMIRO::translucency
