/*
 * Feeds cut, forged and inconsistent files to the legacy readers and checks that loading ends with
 * a specific error instead of a huge allocation. formats() builds one small valid file per format
 * in memory, paired with the loader that reads it. The tests damage copies of these bytes, and
 * outcomeOf turns whatever the loader does into a string that can be matched. Apart from the fuzz
 * seed test, which expects files from disk to load, the tests run under the same allocation cap.
 */
#include "legacy/btfdecode/BtfFileContainer.h"
#include "legacy/btfdecode/Bwf.h"
#include "legacy/btfdecode/Dfmf.h"
#include "legacy/btfdecode/Pvf.h"
#include "legacy/btfdecode/Svbrdf.h"
#include "legacy/testing/AllocationCap.h"
#include "legacy/testing/LegacyFileWriter.h"
#include "legacy/testing/LoadFromBytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <sstream>

namespace KELMIRO::legacy::btfdecode {
namespace {

using legacy::testing::ByteWriter;
using ::testing::HasSubstr;

// 64 << 20 is 67108864 bytes. The forged counts below would need far more than that if a reader
// allocated before checking them.
constexpr std::size_t kFileAllocationCap = std::size_t{64} << 20;

// What loading hostile bytes ended with: "loaded", "bad_alloc" or the error.
using Loader = std::function<void(const std::string&)>;

// Returning text lets one string matcher cover success, failed allocation and reader errors alike.
// An exception not derived from std::exception passes through and fails the test.
std::string outcomeOf(const Loader& load, const std::string& bytes)
{
    try {
        // Handlers are tried in order and std::bad_alloc derives from std::exception, so its
        // handler has to come first to give the fixed word "bad_alloc".
        load(bytes);
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "loaded";
}

template <class Decoder>
Loader decoderLoader()
{
    // The decoded object is not looked at; only whether loading throws matters here.
    return [](const std::string& bytes) { legacy::testing::loadFromBytes<Decoder>(bytes); };
}

Loader containerLoader(const std::string& signature)
{
    // The signature is captured by value because the returned loader outlives the reference
    // parameter. Each call reads into a fresh container, so no state carries over from one damaged
    // file to the next.
    return [signature](const std::string& bytes) {
        std::istringstream stream(bytes);
        BtfFileContainer container;
        container.read(stream, signature);
    };
}

// The file is kept as a ByteWriter and not as plain bytes, because the tests need its field
// boundaries and its patching by field name.
struct Format
{
    const char* name;
    ByteWriter file;
    Loader load;
};

std::vector<Format> formats()
{
    ByteWriter container;
    // The signature must be the one given to containerLoader below, since the truncation test
    // first demands that the intact file loads.
    legacy::testing::ContainerLayout layout{"!SVBRDFR"};
    layout.views = legacy::testing::sameLights({{0.1f, 0.2f}, {0.3f, 0.4f}}, {{0.5f, 0.6f}});
    layout.recordCount = 2;
    layout.extraHeaderBytes = "xy";
    writeContainer(container, layout);
    return {
        {"container", container, containerLoader("!SVBRDFR")},
        {"BWF", legacy::testing::smallBwf(), decoderLoader<bwf>()},
        {"DFMF", legacy::testing::smallDfmf(), decoderLoader<dfmf>()},
        {"DPVF", legacy::testing::smallDpvf(), decoderLoader<pvf>()},
        {"SVBRDF", legacy::testing::smallSvbrdf(), decoderLoader<svbrdf>()},
    };
}

TEST(LegacyFilesHostile, EveryTruncationEndsWithTheReadersError)
{
    legacy::testing::AllocationCap cap(kFileAllocationCap);
    for (const Format& format : formats()) {
        // An intact file that fails to load would make the errors after a cut meaningless, so the
        // test stops here in that case.
        ASSERT_EQ(outcomeOf(format.load, format.file.bytes()), "loaded") << format.name;
        for (const std::size_t boundary : format.file.boundaries()) {
            // For a boundary at byte 8 this tries 8 and 9 bytes: once with nothing after the
            // boundary and once with a single byte of what follows.
            for (const std::size_t cut : {boundary, boundary + 1}) {
                // A cut at or past the end would leave the whole file, which loads.
                if (cut >= format.file.size())
                    continue;
                const std::string outcome = outcomeOf(format.load, format.file.bytes().substr(0, cut));
                // Which message appears depends on where the cut falls: a read can run out of
                // bytes, a count can exceed what is left, or the signature itself can be
                // incomplete.
                EXPECT_THAT(outcome, ::testing::AnyOf(HasSubstr("File ends early: "), HasSubstr("does not fit the"),
                                                      HasSubstr("Signature check failed")))
                    << format.name << " cut at " << cut;
            }
        }
    }
}

TEST(LegacyFilesHostile, FuzzSeedsAreValidFiles)
{
    // The names are directories below KELMIRO_FUZZ_CORPUS, so they have to follow the corpus on
    // disk and not the names used in formats().
    const std::pair<const char*, Loader> corpora[] = {
        {"LegacyContainer", containerLoader("!SVBRDFR")},
        {"Bwf", decoderLoader<bwf>()},
        {"Dfmf", decoderLoader<dfmf>()},
        {"Dpvf", decoderLoader<pvf>()},
        {"Svbrdf", decoderLoader<svbrdf>()},
    };
    for (const auto& [name, load] : corpora) {
        int seeds = 0;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KELMIRO_FUZZ_CORPUS) / name)) {
            // Binary mode keeps the bytes unchanged on platforms that translate line ends in text
            // mode.
            std::ifstream file(entry.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            EXPECT_EQ(outcomeOf(load, bytes), "loaded") << entry.path();
            ++seeds;
        }
        // Without this count an empty directory would pass with nothing checked.
        EXPECT_GT(seeds, 0) << name;
    }
}

TEST(LegacyFilesHostile, ForgedCountsAndSizesAreRefusedBeforeAllocating)
{
    // Each case overwrites one 32-bit field and expects a part of the error text. The counts in
    // the texts are products wider than 32 bits where needed: SVBRDF height 0xffffffff gives 2 x
    // 4294967295 x 16 = 137438953440 entries. Width 3 is the small counterpart: 3 x 2 x 16 = 96
    // floats need 384 bytes, but only 256 are left.
    const struct
    {
        const char* format;
        const char* field;
        std::uint32_t value;
        const char* error;
    } cases[] = {
        {"container", "header size", 0xfffffff0u, "Header block of 4294966994 entries does not fit"},
        {"container", "xml length", 0xffffffffu, "XML header of 4294967295 entries does not fit"},
        {"container", "view count", 0x80000000u, "View table of 2147483648 entries does not fit"},
        {"container", "light count", 0x20000001u, "Light table of 536870913 entries does not fit"},
        // 12 x 0x15555556 wraps 32 bits to 8.
        {"container", "record count", 0x15555556u, "Record table of 357913942 entries does not fit"},
        {"BWF", "width", 65536, "BWF spatial clusters of 131072 entries does not fit"},
        {"BWF", "spatial clusters", 0x10000u, "BWF block list of"},
        {"BWF", "angular clusters", 0xffffffffu, "BWF block list of 8589934590 entries does not fit"},
        {"BWF", "block components", 0x80000000u, "Factorization block of 2147483648 components"},
        {"DFMF", "block rows1", 0xffffffffu, "Factorization block of 2 components and 4294967295 + 4 rows"},
        // 0x40000000 components x (1 + 3 + 4) rows x 2 bytes wraps 32 bits to 0.
        {"DFMF", "block components", 0x40000000u, "Factorization block of 1073741824 components"},
        {"DFMF", "block components", 0, "Factorization block stores no components"},
        {"DFMF", "height", 0, "DFMF file without directions or texels"},
        {"DPVF", "block rows2", 0x7fffffffu, "does not fit the"},
        // 2 x 2 texels of 16 floats, with the width and height forged.
        {"SVBRDF", "width", 3, "SVBRDF texels of 96 entries does not fit the 256 bytes left"},
        // 0x10000000 x 2 x 16 floats x 4 bytes wraps 32 bits to 0.
        {"SVBRDF", "width", 0x10000000u, "SVBRDF texels of 8589934592 entries does not fit"},
        {"SVBRDF", "height", 0xffffffffu, "SVBRDF texels of 137438953440 entries does not fit"},
        {"SVBRDF", "model word", 0x7f0u, "unsupported BRDF model!"},
    };
    std::vector<Format> all = formats();
    legacy::testing::AllocationCap cap(kFileAllocationCap);
    for (const auto& c : cases) {
        for (Format& format : all) {
            // The format text must equal a name in formats() exactly, as a case that matches none
            // runs no check.
            if (std::string(format.name) != c.format)
                continue;
            // Patching a copy keeps the forged fields of one case out of the next.
            ByteWriter forged = format.file;
            forged.patchU32(c.field, c.value);
            EXPECT_THAT(outcomeOf(format.load, forged.bytes()), HasSubstr(c.error)) << c.format << " " << c.field;
        }
    }
}

TEST(LegacyFilesHostile, SvbrdfTexelCountBeyondSixtyFourBitsIsRefused)
{
    legacy::testing::AllocationCap cap(kFileAllocationCap);
    // 65535 channels with the colour grid: 1769452 floats per texel.
    ByteWriter file = legacy::testing::smallSvbrdf();
    file.patchU32("model word", legacy::testing::svbrdfModelWord(6, 4, 0xffff));
    // 4294967295 squared still just fits into 64 bits, so it takes the factor of floats per texel
    // to overflow the product.
    file.patchU32("width", 0xffffffffu);
    file.patchU32("height", 0xffffffffu);
    EXPECT_EQ(outcomeOf(decoderLoader<svbrdf>(), file.bytes()), "SVBRDF texels is too large");
}

TEST(LegacyFilesHostile, InconsistentFactorisationsAreRefused)
{
    legacy::testing::AllocationCap cap(kFileAllocationCap);
    // A 2 x 2 texture whose DFMF blocks describe 3 texels.
    ByteWriter dfmfFile = legacy::testing::smallDfmf();
    // The header now gives 1 x 2 = 2 texels, the 2 in the expected text, while the blocks keep
    // their size.
    dfmfFile.patchU32("width", 1);
    EXPECT_THAT(outcomeOf(decoderLoader<dfmf>(), dfmfFile.bytes()), HasSubstr("does not match 3 direction pairs and 2"));
    // A synthesis tile beyond the stored grid.
    legacy::testing::DfmfLayout layout;
    // No field is patched in this file; the refusal has to come from the SynthMap element in its
    // XML.
    layout.container.views = legacy::testing::sameLights({{0.0f, 0.0f}}, {{0.0f, 0.0f}});
    layout.container.xml = R"(<measurement><SynthMap width="1" height="1" tilewidth="1" tileheight="1"
        numtilesX="0" numtilesY="1">200</SynthMap></measurement>)";
    ByteWriter synth;
    writeDfmf(synth, layout);
    EXPECT_THAT(outcomeOf(decoderLoader<dfmf>(), synth.bytes()), HasSubstr("cannot address the stored texture"));
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
