// The GGX lobe error function on 4 edge profiles of 40 positions with its
// 10,000 lobe samples, beside a hand-inlined loop of the same refractions
// and interpolations on the same lobe samples: once a whole minimizer step
// (new roughness, then the error), once the error alone. One thread; the
// goal is at most 1.2 times the time of the inlined loop. The set-up checks
// that both give the same error.
#include "translucency/ErrorMetric.h"
#include "translucency/LobeErrorFn.h"
#include "translucency/SampleGenerator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace {

using namespace KELMIRO::translucency;

// Feeds synthetic edge profiles to LobeErrorFn and to a plain loop, and times each. One static
// Fixture owns the profiles, the metric and both evaluators, and compares the two results in its
// constructor before a timed loop starts. The plain loop works in two stages: setRoughness turns
// stored sample pairs into lateral offsets, then evaluate averages the model curve at the shifted
// positions and hands the means to the metric. Both evaluators are shared and keep the last
// roughness set, so each benchmark sets its own before it evaluates.
constexpr float ior = 1.5f;
constexpr double compensation = 2.0;

// Positions run from -2.0 to 1.9 in steps of 0.1 and must stay ascending, because evaluate
// searches them with lower_bound. The model edge is steeper than the measured one in each profile
// (width 0.05 against 0.2 for the first), so the error is not trivially zero.
std::vector<EdgeProfile> makeProfiles()
{
    std::vector<EdgeProfile> profiles(4);
    for (int r = 0; r < 4; ++r) {
        EdgeProfile& profile = profiles[static_cast<std::size_t>(r)];
        profile.thickness = 1.0 + 0.5 * r;
        for (int i = 0; i < 40; ++i) {
            const double x = -2.0 + 0.1 * i;
            profile.positions.push_back(x);
            // A bright chip beside a dark one, softened by the scattering.
            profile.modelValues.push_back(0.1 + 0.4 / (1.0 + std::exp(-x / (0.05 + 0.02 * r))));
            profile.measuredValues.push_back(0.1 + 0.4 / (1.0 + std::exp(-x / (0.2 + 0.05 * r))));
        }
    }
    return profiles;
}

// What the error function computes, written out.
struct Inlined
{
    // Draws the sample pairs once, so a later change of the error comes from the roughness alone
    // and not from new random numbers. Offsets start at zero, which means evaluate before the
    // first setRoughness would compare the unblurred model curve.
    Inlined(const std::vector<EdgeProfile>& profiles, std::shared_ptr<const Metric> metric)
        : profiles(profiles)
        , metric(std::move(metric))
        , u(LobeErrorFn::sampleCount)
        , v(LobeErrorFn::sampleCount)
        , nx(LobeErrorFn::sampleCount)
        , ny(LobeErrorFn::sampleCount)
        , nz(LobeErrorFn::sampleCount)
        , offsets(profiles.size(), std::vector<double>(LobeErrorFn::sampleCount))
    {
        HaltonSampleGenerator generator(false);
        generator.init(2, 1, 1, 0);
        for (int k = 0; k < LobeErrorFn::sampleCount; ++k) {
            double values[2];
            generator.beginPath(0).nextValues(2, values);
            u[k] = values[0];
            v[k] = values[1];
        }
    }

    void setRoughness(double alpha)
    {
        const double alpha2 = alpha * alpha;
        for (int k = 0; k < LobeErrorFn::sampleCount; ++k) {
            // Inverts the GGX distribution: u = 0 gives the upright normal, larger u tilts it
            // further. With alpha = 0.3 and u = 0.5 this is 0.5 / 0.545 = 0.917, a tilt of about
            // 17 degrees.
            const double cos2 = (1.0 - u[k]) / ((alpha2 - 1.0) * u[k] + 1.0);
            const double theta = std::acos(std::sqrt(cos2));
            const double phi = 2.0 * std::numbers::pi * v[k];
            nx[k] = std::cos(phi) * std::sin(theta);
            ny[k] = std::sin(phi) * std::sin(theta);
            nz[k] = std::max(0.0, std::cos(theta));
        }
        const double eta = 1.0 / static_cast<double>(ior);
        for (std::size_t r = 0; r < profiles.size(); ++r) {
            // Incidence angle 0: straight down, (0, 0, -1).
            const double thickness = profiles[r].thickness;
            for (int k = 0; k < LobeErrorFn::sampleCount; ++k) {
                const double c = -nz[k];
                // Squared cosine of the refracted ray by Snell's law; a negative value means total
                // reflection. Such a sample is stored as NaN so that evaluate can leave it out of
                // both the sum and the count.
                const double root = 1.0 - (1.0 - c * c) * eta * eta;
                if (root < 0.0) {
                    offsets[r][k] = std::numeric_limits<double>::quiet_NaN();
                    continue;
                }
                const double f = eta * std::abs(c) - std::sqrt(root);
                const double tx = f * nx[k];
                // With eta below 1, f is negative, so tz is at most -eta and the division below
                // cannot meet zero. For a normal with nx = 0.6 and nz = 0.8, root is 0.84, f is
                // -0.383, tx is -0.230 and tz is -0.973; at thickness 1 and compensation 2 the
                // offset is 0.47.
                const double tz = -eta + f * nz[k];
                offsets[r][k] = tx * thickness / tz * compensation;
            }
        }
    }

    double evaluate() const
    {
        double sum = 0.0;
        for (std::size_t r = 0; r < profiles.size(); ++r) {
            const std::vector<double>& xs = profiles[r].positions;
            const std::vector<double>& ys = profiles[r].modelValues;
            const std::size_t n = xs.size();
            double err = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                double value = 0.0;
                int count = 0;
                for (const double o : offsets[r]) {
                    if (!std::isfinite(o)) {
                        continue;
                    }
                    const double e = xs[i] + o;
                    ++count;
                    // Beyond either end the curve is held at its end value. These two tests also
                    // guarantee that the search below finds an index from 1 to n - 1, so hi - 1 is
                    // valid.
                    if (xs[0] >= e) {
                        value += ys[0];
                    } else if (e >= xs[n - 1]) {
                        value += ys[n - 1];
                    } else {
                        const auto hi = static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), e) - xs.begin());
                        // For e = -1.93 between -2.0 and -1.9 the weight is 0.7, so the result
                        // takes 0.3 of the left value and 0.7 of the right one.
                        const double w = (e - xs[hi - 1]) / (xs[hi] - xs[hi - 1]);
                        value += (1.0 - w) * ys[hi - 1] + w * ys[hi];
                    }
                }
                err += metric->error(profiles[r].measuredValues[i], count > 0 ? value / count : 0.0);
            }
            // Averages over positions first and then over profiles, so each profile weighs the
            // same whatever its number of positions.
            sum += err / static_cast<double>(n);
        }
        return sum / static_cast<double>(profiles.size());
    }

    // Not owned: the vector must outlive this object. Fixture ensures this by declaring its
    // profiles before inlined.
    const std::vector<EdgeProfile>& profiles;
    std::shared_ptr<const Metric> metric;
    std::vector<double> u, v, nx, ny, nz;
    // One inner vector per profile, one offset per lobe sample; written by setRoughness and read
    // by evaluate.
    std::vector<std::vector<double>> offsets;
};

struct Fixture
{
    Fixture()
        : profiles(makeProfiles())
        , metric(std::make_shared<DeltaLMetric>())
        , lobe(profiles, ior, metric, ErrorAccumulationAverage, compensation)
        , inlined(profiles, metric)
    {
        const double alpha = 0.3;
        lobe.setParameters(&alpha);
        inlined.setRoughness(alpha);
        const double a = lobe.evaluate();
        const double b = inlined.evaluate();
        // The negated comparison also rejects NaN, which a plain greater-than test would let
        // through.
        if (!(std::abs(a - b) <= 1e-9 * std::abs(b))) {
            throw std::logic_error("lobe error function and inlined loop disagree");
        }
    }

    std::vector<EdgeProfile> profiles;
    std::shared_ptr<const Metric> metric;
    LobeErrorFn lobe;
    Inlined inlined;
};

// The static is built on the first call, which the benchmarks make ahead of their timed loops, so
// set-up and check are not measured.
Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// A minimizer walks through nearby roughness values.
double roughnessAt(std::int64_t iteration)
{
    // Runs from 0.2 to 0.299 and repeats after 100 iterations. Both step benchmarks count from 0
    // and therefore see the same sequence.
    return 0.2 + 0.001 * static_cast<double>(iteration % 100);
}

void BM_LobeErrorFnStep(benchmark::State& state)
{
    Fixture& f = fixture();
    std::int64_t i = 0;
    for (auto _ : state) {
        const double alpha = roughnessAt(i++);
        f.lobe.setParameters(&alpha);
        benchmark::DoNotOptimize(f.lobe.evaluate());
    }
}
BENCHMARK(BM_LobeErrorFnStep)->Unit(benchmark::kMillisecond);

void BM_InlinedStep(benchmark::State& state)
{
    Fixture& f = fixture();
    std::int64_t i = 0;
    for (auto _ : state) {
        f.inlined.setRoughness(roughnessAt(i++));
        benchmark::DoNotOptimize(f.inlined.evaluate());
    }
}
BENCHMARK(BM_InlinedStep)->Unit(benchmark::kMillisecond);

void BM_LobeErrorFnEvaluate(benchmark::State& state)
{
    Fixture& f = fixture();
    const double alpha = 0.3;
    // Set again here because a step benchmark may have left another roughness in the shared
    // object.
    f.lobe.setParameters(&alpha);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.lobe.evaluate());
    }
}
BENCHMARK(BM_LobeErrorFnEvaluate)->Unit(benchmark::kMillisecond);

void BM_InlinedEvaluate(benchmark::State& state)
{
    Fixture& f = fixture();
    f.inlined.setRoughness(0.3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.inlined.evaluate());
    }
}
BENCHMARK(BM_InlinedEvaluate)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
