// The VudUrira2 import of a measurement generated from a known paint (21
// multi-angle geometries) into a new Ymf file without previews, beside the
// bare encoder calls the import makes: constructing the encoder, stage 1
// with the importers' run settings and writing its data into a material
// node. The difference is the import's own work: default collections,
// material node, metadata definitions read and saved, progress stages;
// ImportOwnWork times it alone with an importer that fits and writes nothing.

#include <benchmark/benchmark.h>

#include "fitting/carpaint/CarPaintEncoder.h"
#include "fitting/carpaint/testing/SyntheticPaint.h"
#include "import/DizaravCPA2Importer.h"
#include "import/ImporterSettings.h"
#include "utils/Progress.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/measurement/Sample.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/MeasuredColorSpecs.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <boost/filesystem.hpp>

#include <chrono>

#include <memory>
#include <stdexcept>

namespace {

namespace carpaint = KELMIRO::fitting::carpaint;
using KELMIRO::import::ImporterSettings;

// Passes the benchmark's thread count to the code under test through the threading hint. It never
// cancels and discards all messages, so progress reports cost next to nothing.
class ThreadsListener : public KELMIRO::utils::ProgressListener
{
public:
    explicit ThreadsListener(int threads) : threads(threads) {}
    bool isCanceled() const override { return false; }
    void setProgress(double) override {}
    void setActionText(const std::wstring&) override {}
    void log(const std::wstring&) override {}
    KELMIRO::utils::ThreadingHint threadingHint() const override { return KELMIRO::utils::ThreadingHint(threads, 0); }

private:
    int threads;
};

// Owns a temporary folder and at most one open file in it, and removes both at the end.
class ScratchFile
{
public:
    ScratchFile()
        : folder(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("import-bench-%%%%%%%%"))
    {
        boost::filesystem::create_directories(folder);
    }
    ~ScratchFile()
    {
        // The file object goes first, because some platforms refuse to delete a file that is still
        // open. The error_code overload keeps a failed removal from throwing out of the
        // destructor.
        file.reset();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }

    // Ends the previous file and opens the same path again. References and nodes obtained from the
    // earlier file are dangling after this call.
    ymf::YmfFile& reopen()
    {
        if (file)
            file->close();
        // Without this reset the new object would be constructed on the same path while the old
        // one still existed, as the assignment below destroys the old one last.
        file.reset();
        file = std::make_unique<ymf::YmfFile>(vk::widePath(folder / "bench.ymf"), true, false, false);
        if (!file->isOpen())
            throw std::runtime_error("bench file did not open");
        return *file;
    }

private:
    boost::filesystem::path folder;
    std::unique_ptr<ymf::YmfFile> file;
};

// Each call generates a new measurement, so callers fetch it once before their timed loop. The
// pointer is to const, so the importer and BareCalls can share it.
std::shared_ptr<const vk::measurement::Measurement> paint()
{
    return std::make_shared<vk::measurement::Measurement>(carpaint::testing::syntheticMeasurement());
}

// Constructs a fresh importer for each call, so its construction and destruction count towards the
// import time.
bool importOnce(ymf::YmfFile& file, const std::shared_ptr<const vk::measurement::Measurement>& measurement,
                const std::shared_ptr<const ImporterSettings>& settings, ThreadsListener& listener)
{
    KELMIRO::import::DizaravCPA2Importer importer(L"M", settings, measurement);
    return importer.importIntoYmf(file, true, false, KELMIRO::utils::Progress(&listener));
}

// The calls the import makes of the encoder, with the importer's colour
// specifications and run settings.
class BareCalls
{
public:
    explicit BareCalls(std::shared_ptr<const vk::measurement::Measurement> paint)
        : measurement(std::move(paint)),
          sourceSpecs{{3, ymf::resource::makeColorSpec(measurement->getSample(0)->getColorSpecification())}}
    {
        // The settings are prepared once in the constructor, so they do not count towards the
        // timed run.
        carpaint::v2::copyEncoderSettings(settings, carpaint::v2::EncoderSettings());
    }

    // Builds a new encoder on every call, because its construction belongs to the work being
    // compared. Success means that writeToYmf returned a node.
    bool run(ymf::YmfMaterialNode* material, ThreadsListener& listener) const
    {
        carpaint::v2::CarPaintEncoder encoder(sourceSpecs, L"");
        encoder.prepareAndFitBrdf(*measurement, ymf::resource::colorSpecSRGB_E(), settings,
                                  KELMIRO::utils::Progress(&listener));
        return encoder.getData().writeToYmf(material, std::string(), &listener) != nullptr;
    }

private:
    std::shared_ptr<const vk::measurement::Measurement> measurement;
    // Every sample of the paint has the same 3-channel specification.
    carpaint::v2::SourceColorSpecs sourceSpecs;
    carpaint::v2::EncoderSettings settings;
};

void ImportIntoYmf(benchmark::State& state)
{
    const auto measurement = paint();
    const auto settings = std::make_shared<ImporterSettings>();
    ThreadsListener listener(static_cast<int>(state.range(0)));
    ScratchFile scratch;
    for (auto _ : state) {
        // Closing the previous file and opening the next happen while the clock is stopped,
        // leaving only the import itself.
        state.PauseTiming();
        ymf::YmfFile& file = scratch.reopen();
        state.ResumeTiming();
        if (!importOnce(file, measurement, settings, listener))
            state.SkipWithError("import failed");
    }
}

void BareEncoderCalls(benchmark::State& state)
{
    const BareCalls bare(paint());
    ThreadsListener listener(static_cast<int>(state.range(0)));
    ScratchFile scratch;
    for (auto _ : state) {
        state.PauseTiming();
        // The material node is created while the clock is stopped, so its cost shows up in the
        // import's time but not in the bare time.
        ymf::YmfMaterialNode* material = scratch.reopen().getMaterials(true)->create("M", true);
        state.ResumeTiming();
        if (!bare.run(material, listener))
            state.SkipWithError("write failed");
    }
}

// Both runs alternate within each iteration, so a load that changes while the
// benchmark runs weighs on both alike; "ratio" is import time over bare time
// summed over all iterations.
void ImportOverBareCalls(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto measurement = paint();
    const auto settings = std::make_shared<ImporterSettings>();
    const BareCalls bare(measurement);
    ThreadsListener listener(1);
    ScratchFile scratch;
    Clock::duration importTime{};
    Clock::duration bareTime{};
    for (auto _ : state) {
        // Opened before the clock is read, so neither measured span includes file handling by the
        // fixture.
        ymf::YmfFile& importFile = scratch.reopen();
        auto start = Clock::now();
        const bool imported = importOnce(importFile, measurement, settings, listener);
        importTime += Clock::now() - start;

        // This reopen destroys the file behind importFile, which must not be used from here on.
        // The bare run thus also starts on a freshly opened file.
        ymf::YmfMaterialNode* material = scratch.reopen().getMaterials(true)->create("M", true);
        start = Clock::now();
        const bool written = bare.run(material, listener);
        const auto bareRun = Clock::now() - start;
        bareTime += bareRun;
        // The bare run is what the benchmark reports as its time. The minimum time is also counted
        // in bare time alone, so the benchmark really takes more than twice as long.
        state.SetIterationTime(std::chrono::duration<double>(bareRun).count());
        if (!imported || !written)
            state.SkipWithError("import or write failed");
    }
    // Divides the sums, so longer iterations weigh more than in a mean of single ratios. Imports
    // of 120 and 130 ms against bare runs of 100 ms each give 250 / 200 = 1.25.
    state.counters["ratio"] = std::chrono::duration<double>(importTime).count()
        / std::chrono::duration<double>(bareTime).count();
}

// Each step reports success without doing anything, which leaves only what the base class does in
// importIntoYmf.
class NothingToWrite : public KELMIRO::import::MaterialImporter
{
public:
    NothingToWrite() : MaterialImporter(L"M") {}
    bool fillMetaData(ymf::YmfDocEntry&, KELMIRO::import::MetaDataImportCallback&) override { return true; }
    bool collectResources(ymf::YmfMaterialNode&, KELMIRO::utils::ProgressListener*) override { return true; }
    bool writeRepresentation(ymf::YmfMaterialNode&, KELMIRO::utils::ProgressListener*) override { return true; }
};

void ImportOwnWork(benchmark::State& state)
{
    ThreadsListener listener(1);
    ScratchFile scratch;
    for (auto _ : state) {
        state.PauseTiming();
        ymf::YmfFile& file = scratch.reopen();
        state.ResumeTiming();
        // Created after the clock resumes, so construction is counted here as it is in importOnce.
        NothingToWrite importer;
        if (!importer.importIntoYmf(file, true, false, KELMIRO::utils::Progress(&listener)))
            state.SkipWithError("import failed");
    }
}

// Measured in wall-clock time because the fit may spread over several threads, whose work the
// calling thread's CPU time would miss.
BENCHMARK(ImportIntoYmf)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareEncoderCalls)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ImportOwnWork)->Unit(benchmark::kMillisecond)->UseRealTime();
// Manual time makes the library use the value given to SetIterationTime. The minimum of 5 seconds
// gathers enough alternating pairs to steady the ratio.
BENCHMARK(ImportOverBareCalls)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);

} // namespace

BENCHMARK_MAIN();
