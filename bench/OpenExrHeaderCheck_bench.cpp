// The OpenEXR header check on forged headers of a million empty parts and of
// a million empty attributes (9 and 14 MB; OpenEXR itself spends gigabytes
// and half a minute on them), beside one pass over the same file through the
// positioned reader in 64 KiB reads, the least a walk of every byte costs.
// Goal: each refused in well under a second.
#include "vk/base/PositionedFileReader.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/imageio/OpenExrDeclaredSizes.h"
#include "vk/imageio/testing/ExrTestFiles.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class ForgedFile
{
public:
    explicit ForgedFile(const std::string& bytes) : path(folder.path() / "forged.exr")
    {
        std::ofstream(path, std::ios::binary) << bytes;
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        size = bytes.size();
    }
    ~ForgedFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    ForgedFile(const ForgedFile&) = delete;
    ForgedFile& operator=(const ForgedFile&) = delete;

    vk::testing::StdTemporaryFolder folder;
    std::filesystem::path path;
    int descriptor = -1;
    std::uint64_t size = 0;
};

std::string forged(int kind)
{
    return kind == 0 ? vk::testing::exrOfEmptyParts(1000000) : vk::testing::exrWithEmptyAttributes(1000000);
}

void checkForgedHeader(benchmark::State& state)
{
    const ForgedFile file(forged(int(state.range(0))));
    bool refused = false;
    for (auto _ : state) {
        const vk::PositionedFileReader reader(file.descriptor, file.size);
        try {
            vk::checkExrDeclaredSizes(reader);
            refused = false;
        } catch (const std::runtime_error&) {
            refused = true;
        }
    }
    if (!refused)
        state.SkipWithError("the forged header passed the check");
    state.SetLabel(state.range(0) == 0 ? "a million parts" : "a million attributes");
}

void readEveryByteOnce(benchmark::State& state)
{
    const ForgedFile file(forged(int(state.range(0))));
    std::vector<unsigned char> block(64 * 1024);
    std::uint64_t sum = 0;
    for (auto _ : state) {
        const vk::PositionedFileReader reader(file.descriptor, file.size);
        for (std::uint64_t at = 0; at < file.size; at += block.size())
            sum += reader.readUpTo(at, block.data(), block.size());
    }
    benchmark::DoNotOptimize(sum);
    state.SetLabel(state.range(0) == 0 ? "a million parts" : "a million attributes");
}

BENCHMARK(readEveryByteOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(checkForgedHeader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
