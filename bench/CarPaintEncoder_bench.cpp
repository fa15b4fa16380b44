// Stage 1 of the VudUrira2 encoder (BRDF fit and colour table) on a
// measurement generated from a known paint at 21 multi-angle geometries, with
// the importers' run settings (one lobe, 200 random starts) and with three
// lobes (1000 starts), at 1, 2, 4 and 8 threads. The single-thread runs are
// the baseline of the others.

#include <benchmark/benchmark.h>

#include "fitting/carpaint/CarPaintEncoder.h"
#include "fitting/carpaint/testing/SyntheticPaint.h"
#include "utils/Progress.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace {

using namespace KELMIRO::fitting::carpaint;

class ThreadsListener : public KELMIRO::utils::ProgressListener
{
public:
    explicit ThreadsListener(int threads)
        : threads(threads)
    {
    }
    bool isCanceled() const override { return false; }
    void setProgress(double) override { }
    void setActionText(const std::wstring&) override { }
    void log(const std::wstring&) override { }
    KELMIRO::utils::ThreadingHint threadingHint() const override { return KELMIRO::utils::ThreadingHint(threads, 0); }

private:
    int threads;
};

void stageOne(benchmark::State& state, int maxLobes)
{
    const auto measurement = testing::syntheticMeasurement();
    v2::EncoderSettings settings;
    v2::copyEncoderSettings(settings, v2::EncoderSettings());
    settings.maxLobes = maxLobes;
    ThreadsListener listener(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        v2::CarPaintEncoder encoder({}, L"");
        encoder.prepareAndFitBrdf(measurement, ymf::resource::colorSpecXYZ_E(), settings,
                                  KELMIRO::utils::Progress(&listener));
        benchmark::DoNotOptimize(encoder.getData().lobes[0].roughness);
    }
}

void StageOneImporterSettings(benchmark::State& state)
{
    stageOne(state, 1);
}

void StageOneThreeLobes(benchmark::State& state)
{
    stageOne(state, 3);
}

BENCHMARK(StageOneImporterSettings)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StageOneThreeLobes)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
