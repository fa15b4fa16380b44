// Writes the seeds of the legacy-file fuzz corpora with the test writer of
// the legacy area. Built only on request; run by hand after a layout changes:
//   cmake --build build --target legacy_seed_generator && build/fuzz/legacy_seed_generator fuzz/corpus

#include "legacy/testing/CpacFileWriter.h"
#include "legacy/testing/LegacyFileWriter.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using namespace KELMIRO::legacy::testing;

// An ofstream does not create missing folders, so they are made first. A file that already has
// this name is replaced, which lets a rerun refresh the corpus in place.
void save(const std::filesystem::path& corpus, const std::string& target, const std::string& name,
          const ByteWriter& file)
{
    std::filesystem::create_directories(corpus / target);
    std::ofstream(corpus / target / name, std::ios::binary) << file.bytes();
}

ByteWriter container()
{
    ContainerLayout layout{"!SVBRDFR"};
    // The two views differ in shape: the first carries an empty list, the second a list of two
    // pairs.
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
    // Only this seed overrides the layout's version; the other containers built here keep its
    // default.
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
    // The numbers in this text depend on each other. The map is 3 by 2 and lists six entries. With
    // 2 by 2 tiles there are four, so entries run from 0 to 3, and two tiles of two texels each
    // way give the container's width and height of 4.
    layout.container.xml = R"(<measurement><renderquality default="2"/><SynthMap width="3" height="2" )"
                           R"(tilewidth="2" tileheight="2" numtilesX="2" numtilesY="2">0 1 2 3 2 1</SynthMap></measurement>)";
    layout.storedComponents = 3;
    layout.decorrelation = 3;
    // Each block gets the same settings, and its values come from formulas, so the file does not
    // change between runs. For r = 2 and k = 1 the first gives 0.02 - 0.1 = -0.08, the second 0.04
    // + 1 = 1.04.
    for (BlockLayout& block : layout.blocks)
        block = {4, 3, 20, 16, [](std::uint32_t r, std::uint32_t k) { return 0.01f * r - 0.1f * k; },
                 [](std::uint32_t r, std::uint32_t k) { return 0.02f * r + k; }};
    ByteWriter out;
    writeDfmf(out, layout);
    return out;
}

// Oblique views with solid-angle compression, an XML header, a colour table
// over sampled directions and every edit the decoder applies.
ByteWriter compressedCpac()
{
    CpacLayout layout;
    layout.xml = "<measurement><renderquality default=\"1\"/></measurement>";
    layout.synthHeight = 10;
    layout.compression = 0;
    layout.views = {{0.5f, 0.5f}, {0.8f, 0.5f}, {0.5f, 0.1f}};
    layout.brdfText = "CARPAINT(2)\n3,(1.5,0.2,1,0.1,0.04,0.5,0.3,0.1),"
                      "(1,2,0,0,0.5,0,0.5,1.5),(1,2,3,4,5,6)";
    // The names differ in letter case too, from all capitals to all small letters.
    layout.edits = {{"Rough_Scale", 1.5f}, {"SPATIAL_SCALE", 0.5f}, {"Hue_Rot", 120.0f},
                    {"BRDF_Scale", 0.8f}, {"flake_scale", 2.0f}};
    ByteWriter out;
    writeCpac(out, layout);
    return out;
}

// Anisotropic Cook-Torrance, one channel, the explicit colour grid: 9 + 25
// floats per texel.
ByteWriter colourGridSvbrdf()
{
    SvbrdfLayout layout;
    layout.container.views = sameLights({{0.0f, 0.0f}}, {{0.3f, 1.0f}});
    layout.container.width = 3;
    layout.container.height = 1;
    layout.modelWord = svbrdfModelWord(18, 4, 1);
    // Each texel's head must be followed directly by its own grid, giving 34 floats per texel and
    // 102 in all. The first head value rises 0, 0.1, 0.2 over the texels, while each grid falls
    // from 0 to -0.48.
    for (int texel = 0; texel < 3; ++texel) {
        const float head[9] = {0.1f * texel, 0.0f, 0.99f, 0.5f, 0.8f, 0.0f, 0.3f, 0.2f, 1.5f};
        layout.texels.insert(layout.texels.end(), head, head + 9);
        for (int cell = 0; cell < 25; ++cell)
            layout.texels.push_back(-0.02f * cell);
    }
    ByteWriter out;
    writeSvbrdf(out, layout);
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
    // The second argument names the corpus subfolder. The small...() seeds come from the included
    // test writers; the functions above add further cases.
    save(corpus, "LegacyContainer", "two-views-records", container());
    save(corpus, "LegacyContainer", "version-one", versionOneContainer());
    save(corpus, "Bwf", "two-spatial-clusters", smallBwf());
    save(corpus, "Dfmf", "yuv", smallDfmf());
    save(corpus, "Dfmf", "synthesis-map-floats", synthesisDfmf());
    save(corpus, "Dpvf", "squared-y", smallDpvf());
    save(corpus, "Cpac", "small", smallCpac());
    save(corpus, "Cpac", "compressed-sampled-edits", compressedCpac());

    save(corpus, "Svbrdf", "ward-ptm", smallSvbrdf());
    save(corpus, "Svbrdf", "cook-torrance-colour-grid-one-channel", colourGridSvbrdf());
    return 0;
}
