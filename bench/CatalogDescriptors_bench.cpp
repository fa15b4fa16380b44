// Material descriptors of a catalog file of 50, 200 and 400 materials, read
// the way the browser lists a catalog: one read-only handler, one
// createDescriptorForMaterial per material. Beside it the same descriptor
// without the question whether the material is used as a layer (selection,
// fillDescriptor, thumbnails, metadata), which is what a descriptor costs
// apart from that question. Each material has one SVBRDF representation; the
// material "Layers" stacks the first two materials' representations.
// The goal: the cost per descriptor stays about flat as the catalog grows.

#include "materials/MaterialDescriptor.h"
#include "materials/YmfMaterialHandler.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <QCoreApplication>
#include <QString>
#include <QVariant>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Libraries::Materials::Descriptor::SingleMaterialDescriptor;
using Libraries::Materials::Files::YmfMaterialHandler;

vk::testing::TemporaryFolder& scratch()
{
    static vk::testing::TemporaryFolder folder;
    return folder;
}

std::string materialName(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "m%03d", i);
    return name;
}

// The catalog of `count` materials, written once per count.
const fs::path& catalog(int count)
{
    static std::map<int, fs::path> written;
    auto found = written.find(count);
    if (found != written.end())
        return found->second;
    const fs::path path = scratch().path() / ("catalog-" + std::to_string(count) + ".ymf");
    std::vector<Libraries::Materials::testing::MaterialSpec> specs;
    for (int i = 0; i < count; ++i)
        specs.push_back({materialName(i), {Libraries::Materials::testing::svbrdf()}});
    specs.push_back({"Layers", {Libraries::Materials::testing::layered()}});
    Libraries::Materials::testing::writeMaterialFile(path, specs);
    {
        ymf::YmfFile file(vk::widePath(path), false, false, false);
        ymf::YmfRepresentationNode* layered = file.getMaterial("Layers")->getRepresentation(0);
        ymf::RepresentationOperands* operands = ymf::getOrCreateOperandsNode(layered, true);
        for (int i = 0; i < 2; ++i) {
            ymf::YmfRepresentationNode* target = file.getMaterial(materialName(i))->getRepresentation(0);
            ymf::YmfRepresentationNode* lookup = operands->appendOfType(ymf::YmfRepresentationLookupNode::typeName());
            if (!target || !lookup)
                throw std::runtime_error("the layers were not written");
            lookup->writeLink("LookupDestination", lookup->locationOf(target, false, true));
        }
    }
    return written.emplace(count, path).first->second;
}

// One createDescriptorForMaterial after another on one handler, as a catalog
// listing makes them.
void BM_DescriptorForMaterial(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    YmfMaterialHandler handler(catalog(count), true, true);
    int next = 0;
    for (auto _ : state) {
        auto descriptor = handler.createDescriptorForMaterial(materialName(next));
        if (!descriptor)
            throw std::runtime_error("no descriptor");
        benchmark::DoNotOptimize(descriptor);
        next = (next + 1) % count;
    }
}
BENCHMARK(BM_DescriptorForMaterial)->Arg(50)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

// Baseline: the same descriptor, always of the single class.
void BM_DescriptorWithoutLayerQuestion(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    YmfMaterialHandler handler(catalog(count), true, true);
    int next = 0;
    for (auto _ : state) {
        if (!handler.selectMaterial(materialName(next), false))
            throw std::runtime_error("no material");
        auto descriptor = std::make_shared<SingleMaterialDescriptor>();
        handler.fillDescriptor(descriptor);
        descriptor->setThumbnails(handler.loadThumbnails(100, 256));
        descriptor->setMetadata(handler.readMetaData());
        benchmark::DoNotOptimize(descriptor);
        next = (next + 1) % count;
    }
}
BENCHMARK(BM_DescriptorWithoutLayerQuestion)->Arg(50)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

// A whole listing: the handler opened and every material described; the
// counter gives the time per descriptor, the one-time work included.
void BM_CatalogListing(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        YmfMaterialHandler handler(catalog(count), true, true);
        for (const std::string& name : handler.listMaterialChildren())
            benchmark::DoNotOptimize(handler.createDescriptorForMaterial(name));
    }
    state.counters["per_descriptor_ms"] = benchmark::Counter(
        1e-3 * (count + 1), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CatalogListing)->Arg(50)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

} // namespace

// The metadata definitions load from a data folder of this run, never from
// the user's own.
int main(int argc, char** argv)
{
    setenv("XDG_DATA_HOME", (scratch().path() / "xdg").c_str(), 1);
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    application.setProperty("DataRootPath", QString::fromStdWString(vk::widePath(scratch().path())));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
