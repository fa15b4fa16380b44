// Whole-file writes of new files into an empty folder (the baseline) and
// into folders of 50,000 and 200,000 files: a write looks for leftovers of
// killed writes of its target, and that must not cost more in a full folder.
#include "vk/base/WholeFileWriting.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

void writeNewFiles(benchmark::State& state)
{
    const vk::testing::StdTemporaryFolder owner;
    const std::filesystem::path folder = owner.path();
    for (long i = 0; i < state.range(0); ++i) {
        const std::string name = (folder / ("existing-" + std::to_string(i) + ".png")).string();
        const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file < 0) {
            state.SkipWithError("cannot fill the folder");
            return;
        }
        ::close(file);
    }
    long written = 0;
    for (auto _ : state)
        vk::writeWholeFile(folder / ("new-" + std::to_string(written++) + ".png"), "content of a new image");
    state.SetItemsProcessed(written);
}

} // namespace

BENCHMARK(writeNewFiles)->ArgName("files in the folder")->Arg(0)->Arg(50000)->Arg(200000)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

BENCHMARK_MAIN();
