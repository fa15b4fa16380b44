// The medium operations of the homogeneous translucent render material that
// the path tracer calls at every step (free-flight sampling, transmittance,
// phase sampling), at 3 and 36 channels, each beside a hand-inlined loop of
// the same formulas on the same random numbers, drawn through the same
// sampler interface as the engines use. Every result is kept whole, so
// neither side can skip work on channels nobody reads. One thread; the goal is at most 1.1
// times the time of the inlined loop. The set-up checks that both give the
// same results.
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/PhaseFunction.h"
#include "translucency/SampleGenerator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using namespace KELMIRO::translucency;

constexpr int callsPerIteration = 4096;
constexpr double g = 0.6;

// The same cheap stream on both sides, so the comparison measures the
// material, not the random numbers. Kept out of line: this file is the only
// place that sees the stream, and the compiler would otherwise devirtualise
// and inline it into the inlined loops only, while the material (like the
// engines) calls it through the interface.
class Lcg : public PathSampleGenerator
{
public:
    [[gnu::noinline]] void nextValues(int count, double* out) override
    {
        for (int i = 0; i < count; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            out[i] = static_cast<double>(state >> 11) * 0x1.0p-53;
        }
    }
    int nextVertex() override { return 0; }
    void setSampleIndex(std::uint64_t) override { }

private:
    std::uint64_t state = 12345;
};

HomogeneousTranslucentMaterial makeMaterial(int channels)
{
    HomogeneousTranslucentMaterial material(channels);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coefficient(0.05f, 2.0f);
    for (int i = 0; i < channels; ++i) {
        material.sigmaA[i] = coefficient(random);
        material.sigmaS[i] = coefficient(random);
    }
    material.phaseFunction = makePhaseFunction("HenyeyGreenstein", g);
    material.updateMaterial();
    return material;
}

// What the material computes, written out for this configuration.
struct Inlined
{
    explicit Inlined(const HomogeneousTranslucentMaterial& material)
        : n(material.channelCount)
        , p(material.getScatterProbability())
        , sigmaS(material.sigmaS)
        , sigmaT(material.getSigmaT())
        // Read from the material, so the loop cannot fold the constants.
        , g(dynamic_cast<const HenyeyGreenstein&>(*material.phaseFunction).getG())
        , g2(g * g)
        , inv2g(g == 0.0 ? 0.0 : 1.0 / (2.0 * g))
        , norm((1.0 - g2) / (4.0 * std::numbers::pi))
    {
    }

    RenderSpectrum transmittance(double d) const
    {
        RenderSpectrum result;
        result.numChannels = n;
        for (int i = 0; i < n; ++i)
            result.values[i] = static_cast<float>(std::exp(-sigmaT.values[i] * d));
        return result;
    }

    MediumSample freeFlight(double maxDistance, PathSampleGenerator& sampler) const
    {
        double u[2];
        sampler.nextValues(2, u);
        const int channel = std::min(static_cast<int>(std::floor(n * u[0])), n - 1);
        const double s = sigmaT.values[channel];
        const double x = u[1];
        const double candidate = p > x ? -std::log(1.0 - x / p) / s : std::numeric_limits<double>::infinity();
        MediumSample sample;
        sample.distance = std::min(maxDistance, candidate);
        sample.scattered = maxDistance > candidate;
        double sum = 0.0;
        double weightedSum = 0.0;
        sample.weight.numChannels = n;
        for (int i = 0; i < n; ++i) {
            const double e = std::exp(-sigmaT.values[i] * sample.distance);
            sample.weight.values[i] = static_cast<float>(e);
            sum += e;
            weightedSum += sigmaT.values[i] * e;
        }
        if (sample.scattered) {
            for (int i = 0; i < n; ++i)
                sample.weight.values[i] *= sigmaS.values[i];
            sample.density = p / n * weightedSum;
        } else {
            sample.density = p * (1.0 / n) * sum + (1.0 - p);
        }
        return sample;
    }

    PhaseSample phase(const Vec3& wi, PathSampleGenerator& sampler) const
    {
        double u[2];
        sampler.nextValues(2, u);
        const double u1 = u[0];
        const double u2 = u[1];
        double cosine = 0.0;
        if (std::abs(g) < 1e-6) {
            cosine = 1.0 - 2.0 * u1;
        } else {
            const double s = (1.0 - g2) / (1.0 - g + 2.0 * g * u1);
            cosine = std::clamp((1.0 + g2 - s * s) * inv2g, -1.0, 1.0);
        }
        const double sine = std::sqrt(std::max(0.0, 1.0 - cosine * cosine));
        const double phi = 2.0 * std::numbers::pi * u2;
        Vec3 t1;
        if (std::abs(wi.x()) > std::abs(wi.y()))
            t1 = Vec3(-wi.z(), 0.0, wi.x()) / std::sqrt(wi.x() * wi.x() + wi.z() * wi.z());
        else
            t1 = Vec3(0.0, wi.z(), -wi.y()) / std::sqrt(wi.y() * wi.y() + wi.z() * wi.z());
        const Vec3 t2 = wi.cross(t1);
        PhaseSample sample;
        sample.direction = sine * std::cos(phi) * t1 + sine * std::sin(phi) * t2 + cosine * wi;
        sample.weight = 1.0;
        const double d = 1.0 + g2 - 2.0 * g * cosine;
        sample.density = norm / (d * std::sqrt(d));
        return sample;
    }

    int n;
    double p;
    RenderSpectrum sigmaS;
    RenderSpectrum sigmaT;
    double g;
    double g2;
    double inv2g;
    double norm;
};

// Hides the dynamic type, so neither side can devirtualise the calls the
// engines make through the interfaces.
template <class T> T& opaque(T& object)
{
    T* pointer = &object;
    benchmark::DoNotOptimize(pointer);
    return *pointer;
}

const Vec3 direction = Vec3(0.3, -0.4, std::sqrt(1.0 - 0.25));

void checkAgreement(int channels)
{
    const HomogeneousTranslucentMaterial material = makeMaterial(channels);
    const Inlined inlined(material);
    Lcg a, b;
    for (int k = 0; k < 1000; ++k) {
        const MediumSample m = material.sampleFreeFlight(Ray{}, 1.5, a);
        const MediumSample i = inlined.freeFlight(1.5, b);
        if (m.scattered != i.scattered || std::abs(m.distance - i.distance) > 1e-12
            || std::abs(m.density - i.density) > 1e-9 * std::max(1.0, i.density)
            || std::abs(m.weight[channels - 1] - i.weight[channels - 1]) > 1e-6)
            throw std::logic_error("free-flight samples differ");
        const PhaseSample pm = material.samplePhase(direction, a);
        const PhaseSample pi = inlined.phase(direction, b);
        if ((pm.direction - pi.direction).norm() > 1e-12 || std::abs(pm.density - pi.density) > 1e-9)
            throw std::logic_error("phase samples differ");
    }
}

// Times callsPerIteration calls of call(k), each result kept.
template <class Call> void timeCalls(benchmark::State& state, Call&& call)
{
    for (auto _ : state)
        for (int k = 0; k < callsPerIteration; ++k) {
            const auto result = call(k);
            benchmark::DoNotOptimize(result);
        }
    state.SetItemsProcessed(state.iterations() * callsPerIteration);
}

void Transmittance_Material(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    checkAgreement(channels);
    const HomogeneousTranslucentMaterial material = makeMaterial(channels);
    const Material& generic = opaque(material);
    timeCalls(state, [&](int k) { return generic.mediumTransmittance(0.001 * k); });
}

void Transmittance_Inlined(benchmark::State& state)
{
    const Inlined inlined(makeMaterial(static_cast<int>(state.range(0))));
    timeCalls(state, [&](int k) { return inlined.transmittance(0.001 * k); });
}

void SampleDistance_Material(benchmark::State& state)
{
    const HomogeneousTranslucentMaterial material = makeMaterial(static_cast<int>(state.range(0)));
    const Material& generic = opaque(material);
    Lcg stream;
    PathSampleGenerator& lcg = opaque<PathSampleGenerator>(stream);
    timeCalls(state, [&](int) { return generic.sampleFreeFlight(Ray{}, 1.5, lcg); });
}

void SampleDistance_Inlined(benchmark::State& state)
{
    const Inlined inlined(makeMaterial(static_cast<int>(state.range(0))));
    Lcg stream;
    PathSampleGenerator& lcg = opaque<PathSampleGenerator>(stream);
    timeCalls(state, [&](int) { return inlined.freeFlight(1.5, lcg); });
}

void SamplePhase_Material(benchmark::State& state)
{
    const HomogeneousTranslucentMaterial material = makeMaterial(static_cast<int>(state.range(0)));
    const Material& generic = opaque(material);
    Lcg stream;
    PathSampleGenerator& lcg = opaque<PathSampleGenerator>(stream);
    timeCalls(state, [&](int) { return generic.samplePhase(direction, lcg); });
}

void SamplePhase_Inlined(benchmark::State& state)
{
    const Inlined inlined(makeMaterial(static_cast<int>(state.range(0))));
    Lcg stream;
    PathSampleGenerator& lcg = opaque<PathSampleGenerator>(stream);
    timeCalls(state, [&](int) { return inlined.phase(direction, lcg); });
}

} // namespace

BENCHMARK(Transmittance_Material)->Arg(3)->Arg(36);
BENCHMARK(Transmittance_Inlined)->Arg(3)->Arg(36);
BENCHMARK(SampleDistance_Material)->Arg(3)->Arg(36);
BENCHMARK(SampleDistance_Inlined)->Arg(3)->Arg(36);
BENCHMARK(SamplePhase_Material)->Arg(3)->Arg(36);
BENCHMARK(SamplePhase_Inlined)->Arg(3)->Arg(36);

BENCHMARK_MAIN();
