// Writes the seeds of the legacy-file fuzz corpora with the test writer of
// the legacy area. Built only on request; run by hand after a layout changes:
//   cmake --build build --target legacy_seed_generator && build/fuzz/legacy_seed_generator fuzz/corpus

#include "legacy/testing/LegacyFileWriter.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using namespace KELMIRO::legacy::testing;

void save(const std::filesystem::path& corpus, const std::string& target, const std::string& name,
          const ByteWriter& file)
{
    std::filesystem::create_directories(corpus / target);
    std::ofstream(corpus / target / name, std::ios::binary) << file.bytes();
}

ByteWriter container()
{
    ContainerLayout layout{"!SVBRDFR"};
    layout.views = {{{0.1f, 0.2f}, {}}, {{0.3f, 0.4f}, {{0.5f, 0.6f}, {0.7f, 0.8f}}}};
    layout.extraHeaderBytes = "extra";
    layout.recordCount = 2;
    ByteWriter out;
    writeContainer(out, layout);
    return out;
}

ByteWriter versionOneContainer()
{
    ContainerLayout layout{"!SVBRDFR"};
    layout.version = 1;
    layout.views = sameLights({{0.0f, 0.0f}}, {{0.2f, 0.0f}});
    ByteWriter out;
    writeContainer(out, layout);
    return out;
}

ByteWriter synthesisDfmf()
{
    DfmfLayout layout;
    layout.container.views = sameLights(ring(4, 0.5f, true), ring(3, 0.9f, true));
    layout.container.width = 4;
    layout.container.height = 4;
    layout.container.xml = R"(<measurement><renderquality default="2"/><SynthMap width="3" height="2" )"
                           R"(tilewidth="2" tileheight="2" numtilesX="2" numtilesY="2">0 1 2 3 2 1</SynthMap></measurement>)";
    layout.storedComponents = 3;
    layout.decorrelation = 3;
    for (BlockLayout& block : layout.blocks)
        block = {4, 3, 20, 16, [](std::uint32_t r, std::uint32_t k) { return 0.01f * r - 0.1f * k; },
                 [](std::uint32_t r, std::uint32_t k) { return 0.02f * r + k; }};
    ByteWriter out;
    writeDfmf(out, layout);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: legacy_seed_generator <corpus folder>\n";
        return 2;
    }
    const std::filesystem::path corpus(argv[1]);
    save(corpus, "LegacyContainer", "two-views-records", container());
    save(corpus, "LegacyContainer", "version-one", versionOneContainer());
    save(corpus, "Bwf", "two-spatial-clusters", smallBwf());
    save(corpus, "Dfmf", "yuv", smallDfmf());
    save(corpus, "Dfmf", "synthesis-map-floats", synthesisDfmf());
    save(corpus, "Dpvf", "squared-y", smallDpvf());
    return 0;
}
