// Progress forwarding: a stage costs one virtual call per level and no
// allocation beyond its prefixes; compared with calling the listener directly.

#include "utils/ProxyProgress.h"
#include "utils/SubProgressListenerProxy.h"

#include <benchmark/benchmark.h>

namespace {

using namespace KELMIRO::utils;
using Stage = ProxyProgress<SubProgressListenerProxy, Progress>;

// Measures progress reporting against a listener that does almost nothing, so that the forwarding
// itself shows in the time. SinkListener keeps the last fraction and hands it to DoNotOptimize,
// which stops the compiler from dropping the calls. The runs cover a direct call, a call through
// three chained stages and the making of a single stage.
class SinkListener : public ProgressListener
{
public:
    void log(const std::wstring&) override {}
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { benchmark::DoNotOptimize(last = fraction); }
    void setActionText(const vk::LocalizableString&) override {}
    void setActionText(const std::wstring&) override {}

    double last = 0.0;
};

void BM_ListenerDirect(benchmark::State& state)
{
    SinkListener sink;
    ProgressListener* listener = &sink;
    // Hides from the compiler what the pointer leads to, so that setProgress stays a virtual call
    // instead of being resolved and inlined.
    benchmark::DoNotOptimize(listener);
    double fraction = 0.0;
    for (auto _ : state) {
        listener->setProgress(fraction);
        fraction += 1e-9;
    }
}
BENCHMARK(BM_ListenerDirect);

void BM_ThreeNestedStages(benchmark::State& state)
{
    SinkListener sink;
    const Progress root(&sink);
    const Stage first(root, 0.0, 0.5);
    const Stage second(first, 0.25, 0.75);
    const Stage third(second, 0.5, 1.0);
    double fraction = 0.0;
    for (auto _ : state) {
        third.setProgress(fraction);
        // At 1e-9 a step, the fraction reaches 1.0 only after about a billion iterations.
        fraction += 1e-9;
    }
}
BENCHMARK(BM_ThreeNestedStages);

void BM_CreateStageWithoutPrefixes(benchmark::State& state)
{
    SinkListener sink;
    const Progress root(&sink);
    for (auto _ : state) {
        const Stage stage(root, 0.0, 0.5);
        benchmark::DoNotOptimize(&stage);
    }
}
BENCHMARK(BM_CreateStageWithoutPrefixes);

} // namespace

BENCHMARK_MAIN();
