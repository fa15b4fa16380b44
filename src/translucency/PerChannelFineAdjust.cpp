/*
 * Refines absorption and scattering one channel at a time on a one-channel copy of the material.
 * Each trial point goes through evaluate, which overwrites that copy, so afterwards it holds the
 * last trial and not the best one; the best point and its error travel separately from stage to
 * stage. A grid search and an extrapolation alternate until neither helps, then a quadratic fit
 * and a search without scattering may still replace the point. The channel's result enters the
 * spectra only after its error has passed the metric's limit, and the spectra go back to the
 * material at the very end.
 */
#include "translucency/PerChannelFineAdjust.h"

#include "translucency/BivariatePolynomialFit.h"
#include "translucency/ErrorMetric.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/ParameterDataSetSimulator.h"
#include "translucency/TranslucentMaterial.h"
#include "translucency/detail/RefinementText.h"
#include "utils/ProgressListener.h"
#include "utils/SubProgressListenerProxy.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

namespace KELMIRO::translucency {

namespace {

constexpr int gridSize = 9;
constexpr int centreIndex = 4;
// Fixed: the no-scatter search does not follow shrinkFactor.
constexpr double noScatterShrink = 0.8;
// Simulated errors with Monte-Carlo noise can keep rewarding the
// extrapolation (every restart re-evaluates the centre), so the restarts
// are bounded.
constexpr int maxOuterPasses = 20;

// The step along one coordinate: absolute, or relative to the coordinate
// where that is larger.
double gridStep(double value, double absStep, double relStep)
{
    // With the default 0.01 and 0.1 the two rules meet at a value of 0.1: 0.05 gets the step 0.01,
    // 0.5 gets 0.05. The search scales both steps by the same factor, so the meeting point stays
    // where it is.
    return absStep > value * relStep ? absStep : value * relStep;
}

// Grid index k: column k % 3, row k / 3; index 0 lies at (+stepA, +stepS),
// the centre at 4. Coefficients stay physical.
PerChannelFineAdjust::Point gridPoint(const PerChannelFineAdjust::Point& centrePoint, int k, double absStep,
                                      double relStep)
{
    const double stepA = gridStep(centrePoint.first, absStep, relStep);
    const double stepS = gridStep(centrePoint.second, absStep, relStep);
    // For a centre of (0.05, 0.5) and the default steps, k = 0 gives (0.06, 0.55) and k = 5 gives
    // (0.04, 0.5). At a coordinate of 0 the clamp makes the lower neighbours coincide with the
    // centre's row or column.
    return {std::max(0.0, centrePoint.first + (1 - k % 3) * stepA),
            std::max(0.0, centrePoint.second + (1 - k / 3) * stepS)};
}

// Candidates reach the render material in single precision: once no grid
// point differs from the centre there, further passes evaluate the same
// material again.
bool stepsMoveAGridPoint(const PerChannelFineAdjust::Point& centrePoint, double absStep, double relStep)
{
    // With the default settings the precision limit ends the search first: relStep is still about
    // 0.001 when absStep reaches 0.0001, far coarser than single precision. This test matters when
    // precision is set very small.
    const float a = static_cast<float>(centrePoint.first);
    const float s = static_cast<float>(centrePoint.second);
    for (int k = 0; k < gridSize; ++k) {
        const auto p = gridPoint(centrePoint, k, absStep, relStep);
        if (static_cast<float>(p.first) != a || static_cast<float>(p.second) != s)
            return true;
    }
    return false;
}

std::wstring channelLogText(const SpectralConfig& config, int channel)
{
    if (config.isXYZ) {
        static const wchar_t* const names[] = {L"X", L"Y", L"Z"};
        return channel < 3 ? std::wstring(names[channel]) : L"Channel" + std::to_wstring(channel);
    }
    const int wavelength = static_cast<int>(config.channelConfig(channel).firstWavelength);
    return (detail::classicWformat(L"Channel %d nm\n") % wavelength).str();
}

// Channel 3 at 430 nm gives "channel_03_430nm.txt"; for XYZ data the name is just
// "channel_03.txt".
std::string debugFileName(const SpectralConfig& config, int channel)
{
    std::string name = (detail::classicFormat("channel_%02d") % channel).str();
    if (!config.isXYZ) {
        const int wavelength = static_cast<int>(config.channelConfig(channel).firstWavelength);
        name += (detail::classicFormat("_%03dnm") % wavelength).str();
    }
    return name + ".txt";
}

} // namespace

// In the first initialiser, metric is the constructor's parameter. Members are initialised in the
// order of their declaration, and noScatterMaxErrorIncrease is declared before the member metric;
// the other way round, the parameter would already be moved from, and null, when its threshold is
// read.
PerChannelFineAdjust::PerChannelFineAdjust(std::shared_ptr<const Metric> metric)
    : noScatterMaxErrorIncrease(metric->stopThreshold())
    , metric(std::move(metric))
{
}

ParameterOptimizerStep::RefineResult
PerChannelFineAdjust::refineParameters(const ParameterOptimizerInterface* optimizer, TranslucentMaterial& material,
                                       utils::ProgressListener* listener)
{
    // Equal values are allowed: the first grid then still runs and fills the errors that the
    // quadratic fit reads later.
    if (precision > maxAbsStep)
        throw std::runtime_error("Per Channel fine adjustment incorrectly configured");

    const SpectralConfig& config = optimizer->getSpectralConfig();
    const auto& dataSets = optimizer->getDataSets();
    RenderSpectrum sigmaA = makeRenderSpectrum(material.sigmaA, config);
    RenderSpectrum sigmaS = makeRenderSpectrum(material.sigmaS, config);

    const int n = config.numChannels;
    RefineResult result;
    for (int i = 0; i < n; ++i) {
        // Maps the channel's own progress onto its share of the whole: channel 1 of 4 covers 0.25
        // to 0.5. Without a listener it stays empty and a null pointer is passed on.
        std::optional<utils::SubProgressListenerProxy> proxy;
        if (listener != nullptr) {
            listener->log(channelLogText(config, i));
            proxy.emplace(listener, static_cast<double>(i) / n, static_cast<double>(i + 1) / n, L"  ", L"  ");
        }
        const double error = adjustChannelParameters(optimizer, material, dataSets, config, sigmaA, sigmaS, i,
                                                     proxy ? &*proxy : nullptr);
        result.push_back(error);
        if (listener != nullptr)
            listener->setProgress(static_cast<double>(std::min(n, i + 1)) / n);
    }

    material.sigmaA = sigmaA.toUniformColor(config);
    material.sigmaS = sigmaS.toUniformColor(config);
    return result;
}

// The render material has one channel, hence index 0, while channel picks the matching channel of
// the measured curves. The point is cut to single precision here, so points that differ only
// beyond that describe the same material.
double PerChannelFineAdjust::evaluate(const Point& point, const ParameterOptimizerInterface::SimulatorList& simulators,
                                      HomogeneousTranslucentMaterial& material, int channel) const
{
    material.sigmaA[0] = static_cast<float>(point.first);
    material.sigmaS[0] = static_cast<float>(point.second);
    material.updateMaterial();
    return channelError(simulators, material, channel);
}

// Errors are gathered on two levels: curves collects within one data set, and its result enters
// total with weight 1.0, so a data set with many curves counts no more than one with few. The
// model is simulated at the spots of the measured curves, which lets the two be compared directly.
double PerChannelFineAdjust::channelError(const ParameterOptimizerInterface::SimulatorList& simulators,
                                          HomogeneousTranslucentMaterial& material, int channel) const
{
    ErrorAccumulator total(accumulationType);
    for (const auto& simulator : simulators) {
        const auto& measured = simulator->dataSet()->measuredCurves;
        const auto model = simulator->simulateCurves(material, collectSpotLists(measured));
        ErrorAccumulator curves(accumulationType);
        total.add(computeChannelError(measured, model, channel, *metric, curves), 1.0);
    }
    return total.result();
}

double PerChannelFineAdjust::adjustChannelParameters(const ParameterOptimizerInterface* optimizer,
                                                     const TranslucentMaterial& material,
                                                     const ParameterOptimizerInterface::DataSetList& dataSets,
                                                     const SpectralConfig& config, RenderSpectrumT<float>& sigmaA,
                                                     RenderSpectrumT<float>& sigmaS, int channel,
                                                     utils::ProgressListener* listener)
{
    const SpectralConfig single = config.channelConfig(channel);
    HomogeneousTranslucentMaterial renderMaterial(material, single);
    // Created once and reused for every trial of this channel; only the coefficients in
    // renderMaterial change in between.
    const auto simulators = optimizer->createSimulators(dataSets, single, renderMaterial);

    const Point start{sigmaA[channel], sigmaS[channel]};
    // The extrapolation runs only when the grid has beaten this error, and the final log line
    // reports it as the starting value.
    const double e0 = evaluate(start, simulators, renderMaterial, channel);
    const double stop = metric->stopThreshold();

    // Unopened without debug output: the lines then go nowhere, as when the
    // file cannot be created.
    std::ofstream debug;
    debug.imbue(std::locale::classic());
    if (debugEnabled)
        debug.open(debugFolder / debugFileName(config, channel));
    debug.precision(10);

    Point p = start;
    // Infinity lets the first pass begin whatever the stop threshold is.
    double best = std::numeric_limits<double>::infinity();
    std::array<double, gridSize> E{};
    double absStep = maxAbsStep;
    double relStep = maxRelStep;
    // False when the cap ends the search on an extrapolated point, which the
    // last grid does not surround.
    bool gridAroundPoint = true;
    for (int pass = 0; pass < maxOuterPasses && best > stop; ++pass) {
        bool improved = false;
        gridAroundPoint = true;
        absStep = maxAbsStep;
        relStep = maxRelStep;
        // A new pass simulates its centre again; after the first grid the centre's error is
        // carried over, which saves one of nine simulations per grid.
        bool centreValid = false;
        if (absStep >= precision) {
            do {
                best = std::numeric_limits<double>::infinity();
                int bestK = centreIndex;
                for (int k = 0; k < gridSize; ++k) {
                    const double F = (k == centreIndex && centreValid)
                        ? E[centreIndex]
                        : evaluate(gridPoint(p, k, absStep, relStep), simulators, renderMaterial, channel);
                    E[k] = F;
                    // A tie goes to the centre, so a flat error surface makes the grid shrink
                    // instead of drift. A NaN error wins no comparison and is never chosen.
                    if (F < best || (F == best && k == centreIndex)) {
                        best = F;
                        bestK = k;
                    }
                }
                debug << "GRID " << p.first << ' ' << p.second << ' ' << best << ' ' << bestK << ' ' << absStep << ' '
                      << relStep << '\n';
                // If the centre always wins, the default 0.01 needs 44 reductions by 0.9 to fall
                // below 0.0001, which costs 9 + 43 · 8 = 353 simulations.
                if (bestK == centreIndex) {
                    absStep *= shrinkFactor;
                    relStep *= shrinkFactor;
                } else {
                    // The error and the point must move together, and with the old steps: p has to
                    // be the very point whose error was stored. Only then do the steps grow, from
                    // 0.01 to 0.0111 for example; maxAbsStep is their starting value, not an upper
                    // limit.
                    E[centreIndex] = E[bestK];
                    p = gridPoint(p, bestK, absStep, relStep);
                    absStep /= shrinkFactor;
                    relStep /= shrinkFactor;
                }
                centreValid = true;
                if (absStep < precision || !stepsMoveAGridPoint(p, absStep, relStep))
                    break;
            } while (best > stop);
        }

        if (stop > best || best >= e0)
            break;

        // A fixed copy, because p may change inside the loop while the candidates must stay on the
        // line from start through the grid's result. Moving from 0.10 to 0.14 gives 0.124 at t =
        // 0.6 and 0.20 at t = 2.5. The case t = 1 is the grid point itself and is skipped, which
        // leaves 23 simulations.
        const Point grid = p;
        for (int j = 60; j <= 290; j += 10) {
            if (j == 100)
                continue;
            const double t = j / 100.0;
            const Point candidate{std::max(0.0, (grid.first - start.first) * t + start.first),
                                  std::max(0.0, (grid.second - start.second) * t + start.second)};
            const double F = evaluate(candidate, simulators, renderMaterial, channel);
            debug << "EXTRAP " << candidate.first << ' ' << candidate.second << ' ' << F << ' ' << best << '\n';
            if (F < best) {
                p = candidate;
                best = F;
                improved = true;
            }
        }
        if (!improved)
            break;
        gridAroundPoint = false;
    }

    if (best > stop && gridAroundPoint) {
        // The last grid was won by its centre, and the steps were reduced once after it. Dividing
        // brings back the spacing at which E was simulated, so X, Y and E belong together index by
        // index.
        absStep /= shrinkFactor;
        relStep /= shrinkFactor;
        std::array<double, gridSize> X{};
        std::array<double, gridSize> Y{};
        for (int k = 0; k < gridSize; ++k) {
            // These are the clamped coordinates, the same ones the simulation saw.
            const auto q = gridPoint(p, k, absStep, relStep);
            X[k] = q.first;
            Y[k] = q.second;
        }
        double minimum[2] = {0.0, 0.0};
        double z = 0.0;
        best = E[centreIndex];
        // The quadratic model only proposes: its minimum is taken when the
        // simulation confirms it.
        if (fitBivariatePolynomialMinimum(X.data(), Y.data(), E.data(), gridSize, minimum, z) && E[centreIndex] > z
            && z >= 0.0) {
            const Point candidate{minimum[0], minimum[1]};
            const double F = evaluate(candidate, simulators, renderMaterial, channel);
            if (F < E[centreIndex]) {
                p = candidate;
                best = F;
            }
        }
    }

    // Comes after the fit so that it competes with the best error found so far, and before the
    // limit check because the error it returns may be slightly higher than the one passed in.
    best = noScatterSearch(p, best, simulators, renderMaterial, channel, debug);

    // Written so that a NaN error is refused too.
    if (!(best <= metric->maxError()))
        throw std::runtime_error((detail::classicFormat("Error too high after fine-adjustment: %.2f\n") % best).str());

    sigmaA[channel] = static_cast<float>(p.first);
    sigmaS[channel] = static_cast<float>(p.second);
    if (listener != nullptr)
        listener->log(
            (detail::classicWformat(L"Finished fine-adjustment. Error %.2f (a=%.5f,s=%.5f) -> %.2f (a=%.5f,s=%.5f)\n")
             % e0 % start.first % start.second % best % p.first % p.second)
                .str());
    return best;
}

double PerChannelFineAdjust::noScatterSearch(Point& point, double error,
                                             const ParameterOptimizerInterface::SimulatorList& simulators,
                                             HomogeneousTranslucentMaterial& material, int channel,
                                             std::ostream& debug) const
{
    double c = point.first;
    double result = evaluate({c, 0.0}, simulators, material, channel);
    // The step is signed, and a negative one searches downwards. For c = 0.5 it starts at 0.05 and
    // the search ends at 0.00005; if nothing improves, that takes 31 reductions by 0.8 with two
    // simulations each.
    double f = std::max(0.001, 0.1 * c);
    const double end = 0.001 * f;
    bool mayReverse = true;
    while (std::abs(f) > end) {
        // A negative sigma_a is not a material.
        const double ahead = std::max(0.0, c + f);
        const double h = evaluate({ahead, 0.0}, simulators, material, channel);
        debug << "NOSCATT " << ahead << ' ' << 0 << ' ' << h << ' ' << result << '\n';
        if (h < result) {
            c = ahead;
            result = h;
            // After a success the step grows by 1 / 0.8 = 1.25, and looking back is switched off:
            // behind lies the point just left, which is known to be worse.
            f /= noScatterShrink;
            mayReverse = false;
        } else if (mayReverse) {
            const double back = std::max(0.0, c - f);
            const double h2 = evaluate({back, 0.0}, simulators, material, channel);
            debug << "NOSCATT " << back << ' ' << 0 << ' ' << h2 << ' ' << result << '\n';
            if (h2 < result) {
                c = back;
                result = h2;
                // The negative divisor turns the search round and lengthens the step at once: 0.05
                // becomes -0.0625.
                f /= -noScatterShrink;
                mayReverse = false;
            } else {
                f *= noScatterShrink;
            }
        } else {
            // Only the point ahead was tried in this round. With the shorter step the point behind
            // is a new one, so both directions are open again.
            mayReverse = true;
            f *= noScatterShrink;
        }
    }
    // With an error of 0.50 and an allowance of 0.10, a fit without scattering is taken below
    // 0.60, even though it is the worse one. A NaN result fails the comparison and leaves the
    // point untouched.
    if (result < error + noScatterMaxErrorIncrease) {
        point = {c, 0.0};
        return result;
    }
    return error;
}

} // namespace KELMIRO::translucency
