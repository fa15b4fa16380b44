/*
 * Tests the CPAC reader on files built in memory. A layout is written to bytes with labelled
 * fields, a test may overwrite a field by its label, and the bytes are loaded from a string
 * stream. Tests of good files inspect the filled decoding state; tests of bad ones compare the
 * text that outcomeOf makes of the load. Where an allocation cap is held, a size that is allocated
 * before it is checked shows up as a wrong outcome.
 */
#include "legacy/btfdecode/CpacFile.h"

#include "legacy/testing/AllocationCap.h"
#include "legacy/testing/CpacFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <numbers>
#include <sstream>

namespace KELMIRO::legacy::btfdecode {
namespace {
// Its own namespace: the area's tests share unity batches.
namespace cpacfile {

using legacy::testing::ByteWriter;
using legacy::testing::CpacLayout;
using ::testing::HasSubstr;
using namespace std::string_literals;

constexpr std::size_t kFileAllocationCap = std::size_t{64} << 20;

void read(const std::string& bytes, carpaint::CarPaintDecodingState& state, bool skipPatches = false,
          std::uint32_t flags = 0)
{
    std::istringstream stream(bytes);
    readCpacContainer(stream, state, skipPatches, flags, nullptr);
}

// "loaded", "bad_alloc" or the reader's error.
std::string outcomeOf(const std::string& bytes, bool skipPatches = false, std::uint32_t flags = 0)
{
    carpaint::CarPaintDecodingState state;
    try {
        read(bytes, state, skipPatches, flags);
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to come first; otherwise a
        // failed allocation would be reported with the library's own text.
        return "bad_alloc";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "loaded";
}

ByteWriter written(const CpacLayout& layout)
{
    ByteWriter out;
    writeCpac(out, layout);
    return out;
}

// A file of hand-made chunks.
ByteWriter chunks(const std::vector<std::pair<std::string, std::string>>& bodies)
{
    CpacLayout layout;
    layout.chunks.clear();
    ByteWriter out;
    writeCpac(out, layout);
    for (const auto& [id, body] : bodies)
        writeCpacChunk(out, id, [&body](ByteWriter& w) { w.raw(body); });
    // The size written first was that of an empty payload. One HEAD body of 36 bytes gives 12 + 12
    // + 36 = 60 bytes in the file and a payload of 48.
    out.patchU32("payload size", static_cast<std::uint32_t>(out.size() - 12));
    return out;
}

std::string u32Bytes(std::uint32_t value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

TEST(CpacFile, SmallFileFillsTheDecodingState)
{
    carpaint::CarPaintDecodingState state;
    read(legacy::testing::smallCpac().bytes(), state);
    EXPECT_EQ(state.xmlHeader, "<measurement/>");
    EXPECT_EQ(state.colorTable.channels, 3);
    const carpaint::CarPaintBTF& btf = state.btf;
    EXPECT_EQ(btf.channels, 3u);
    EXPECT_EQ(btf.patchWidth, 2u);
    EXPECT_EQ(btf.patchHeight, 2u);
    EXPECT_EQ(btf.synthWidth, 4u);
    EXPECT_EQ(btf.synthHeight, 6u);
    EXPECT_FLOAT_EQ(btf.pixelsPerMM, 12.5f);
    EXPECT_FALSE(btf.solidAngleCompression);
    ASSERT_EQ(btf.viewPoints.size(), 2u);
    EXPECT_FLOAT_EQ(btf.viewPoints[1].x(), 0.7f);
    EXPECT_EQ(btf.lightPoints.size(), 3u);
    // One map for each view and light pair, 2 x 3 = 6, so index 5 is the last. Its sides count
    // patches: 4 / 2 = 2 across and 6 / 2 = 3 down.
    ASSERT_EQ(btf.synthMaps.size(), 6u);
    EXPECT_EQ(btf.synthMaps[5].width, 2u);
    EXPECT_EQ(btf.synthMaps[5].height, 3u);
    EXPECT_EQ(btf.patches.size(), 3u);
    EXPECT_EQ(state.patchCount, 3u);
    EXPECT_EQ(btf.lightLUT.resolution, 4);
    EXPECT_EQ(btf.lightLUT.samples.size(), 3u);
    ASSERT_EQ(state.edits.size(), 2u);
    EXPECT_EQ(boost::get<float>(state.edits.at("Flake_Scale")), 2.0f);
    EXPECT_EQ(boost::get<float>(state.edits.at("Gloss")), 3.0f);
}

TEST(CpacFile, MalformedFilesFailWithTheirText)
{
    // Version 1, a name length of 1, the name and a four-byte value. The s suffix keeps the zero
    // bytes, which a plain literal would end at. Dropping the last byte leaves 4 bytes after the
    // length where 1 + 4 = 5 are needed.
    const std::string edit = u32Bytes(1) + u32Bytes(1) + "A" + "\0\0\0\0"s;
    ByteWriter shortPayload = chunks({{"HEAD", std::string(36, '\0')}});
    // One less than the true 48: after the 12-byte chunk header 35 bytes are left for a body of
    // 36.
    shortPayload.patchU32("payload size", 47);
    ByteWriter wrongMeta = written(CpacLayout{});
    // The chunk has 298 bytes, 12 more than 272 + 14, where 14 is the length of the XML text.
    // Taking 1 off the size makes the reader expect 297.
    wrongMeta.patchU32("META header size", 272 + 14 - 1);
    // The chunk-order cases pin down what needs what: META and PTCH need HEAD, PTCH needs META,
    // and SYNT needs SMPL. The case cut to 24 bytes plus "1234" declares 24 bytes of payload but
    // has just 4 of the second chunk's 12 header bytes.
    const struct
    {
        const char* why;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"other magic", "CPAX" + std::string(8, '\0'), "No carpaint file"},
        {"empty file", "", "No carpaint file"},
        {"short HEAD", chunks({{"HEAD", std::string(35, '\0')}}).bytes(),
         "Header chunk has wrong size: 35 (36 expected)"},
        {"long HEAD", chunks({{"HEAD", std::string(37, '\0')}}).bytes(),
         "Header chunk has wrong size: 37 (36 expected)"},
        {"META first",
         written([] {
             CpacLayout l;
             l.chunks = {"META", "HEAD"};
             return l;
         }())
             .bytes(),
         "META chunk before HEAD chunk"},
        {"PTCH first",
         written([] {
             CpacLayout l;
             l.chunks = {"PTCH", "HEAD"};
             return l;
         }())
             .bytes(),
         "PTCH chunk before HEAD chunk"},
        {"PTCH before META",
         written([] {
             CpacLayout l;
             l.chunks = {"HEAD", "PTCH"};
             return l;
         }())
             .bytes(),
         "PTCH chunk before the flake patch size is known"},
        {"SYNT before SMPL",
         written([] {
             CpacLayout l;
             l.chunks = {"HEAD", "META", "SYNT"};
             return l;
         }())
             .bytes(),
         "Cannot read SYNT chunk before being initialized"},
        {"chunk past the payload", shortPayload.bytes(), "Chunk size 36 exceeds leftover size 35"},
        {"payload inside a chunk header", chunks({{"XTRA", ""}, {"XTRA", ""}}).bytes().substr(0, 24) + "1234",
         "CPAC file ends"},
        {"EDIT version 2", chunks({{"EDIT", u32Bytes(2)}}).bytes(), "Unsupported version of EDIT chunk"},
        {"EDIT name past the chunk", chunks({{"EDIT", edit.substr(0, edit.size() - 1)}}).bytes(), "EDIT chunk broken"},
        {"EDIT without version", chunks({{"EDIT", "ab"}}).bytes(), "EDIT chunk broken"},
        {"META of wrong size", wrongMeta.bytes(), "META chunk has wrong size: 298 (297 expected)"},
    };
    for (const auto& c : cases)
        EXPECT_THAT(outcomeOf(c.bytes), HasSubstr(c.error)) << c.why;
}

TEST(CpacFile, PayloadEndingInsideAChunkHeaderIsRefused)
{
    ByteWriter file = chunks({{"XTRA", ""}});
    // The file itself holds all 12 bytes of the chunk header, so the refusal can come only from
    // the declared size.
    file.patchU32("payload size", 11);
    EXPECT_EQ(outcomeOf(file.bytes()), "CPAC payload ends inside a chunk header: 11 bytes left");
}

TEST(CpacFile, SkipsUnknownChunksAndKeepsTheLastEditOfAName)
{
    CpacLayout layout;
    layout.chunks = {"HEAD", "XTRA", "EDIT"};
    // The repeated name takes one entry with the later value, and an empty name is a key like
    // another, so three edits give two entries.
    layout.edits = {{"Hue_Rot", 10.0f}, {"Hue_Rot", 20.0f}, {"", 1.0f}};
    ByteWriter file = written(layout);
    // A body for XTRA that would not parse as anything.
    carpaint::CarPaintDecodingState state;
    read(file.bytes(), state);
    ASSERT_EQ(state.edits.size(), 2u);
    EXPECT_EQ(boost::get<float>(state.edits.at("Hue_Rot")), 20.0f);
    EXPECT_EQ(boost::get<float>(state.edits.at("")), 1.0f);

    const ByteWriter withBody = chunks({{"XTRA", "anything at all"}, {"EDIT", u32Bytes(1)}});
    EXPECT_EQ(outcomeOf(withBody.bytes()), "loaded");
}

TEST(CpacFile, SkipPatchesCountsThreePatchesOf1152Bytes)
{
    CpacLayout layout;
    layout.patchSide = 8;
    layout.synthWidth = 16;
    layout.synthHeight = 16;
    ByteWriter file = written(layout);
    // A patch takes 8 x 8 texels x 3 channels x 2 bytes = 384 bytes, so 1152 bytes are three
    // patches. The 12 taken off is the chunk header.
    ASSERT_EQ(file.offsetOf("LIPL chunk") - file.offsetOf("PTCH chunk") - 12, 1152u);
    carpaint::CarPaintDecodingState state;
    read(file.bytes(), state, true);
    EXPECT_EQ(state.patchCount, 3u);
    EXPECT_TRUE(state.btf.patches.empty());
    EXPECT_TRUE(state.btf.synthMaps.empty());
    // The light table behind the skipped chunks is still read.
    EXPECT_EQ(state.btf.lightLUT.resolution, 4);

    // Forged sides that no patch could have.
    file.patchU32("HEAD patch side", 0x40000000);
    // The patch size becomes 2^30 x 2^30 x 8 x 2 = 2^64 bytes, which is 0 in 64 bits. A count made
    // by dividing the chunk size by it would divide by zero, so the size has to be refused first.
    file.patchU32("HEAD channels", 8);
    EXPECT_EQ(outcomeOf(file.bytes(), true), "PTCH patch size is too large");
}

TEST(CpacFile, SolidAngleCompressionGivesObliqueViewsFewerRows)
{
    CpacLayout layout;
    layout.synthHeight = 10; // 5 rows of 2-texel patches
    layout.compression = 1;
    const float sixty = std::numbers::pi_v<float> / 3.0f;
    // The first view is the surface normal. The second is at 60 degrees: sin / (1 + cos) = 0.866 /
    // 1.5 = 0.577, so x is 0.5 + 0.289 = 0.789.
    layout.views = {{0.5f, 0.5f}, {0.5f + 0.5f * std::sin(sixty) / (1.0f + std::cos(sixty)), 0.5f}};
    carpaint::CarPaintDecodingState state;
    read(written(layout).bytes(), state);
    EXPECT_TRUE(state.btf.solidAngleCompression);
    // The normal view keeps all 10 / 2 = 5 rows and the oblique one gets 3. Map 3 belongs to the
    // oblique view, so it is 3 rows high.
    EXPECT_EQ(state.btf.rowsPerView, (std::vector<std::uint64_t>{5, 3}));
    EXPECT_EQ(state.btf.synthMaps[3].height, 3u);
}

TEST(CpacFile, EmptyPayloadAndNoFlakes)
{
    CpacLayout empty;
    empty.chunks.clear();
    carpaint::CarPaintDecodingState state;
    state.xmlHeader = "kept";
    state.edits["old"] = 1.0f;
    read(written(empty).bytes(), state);
    EXPECT_EQ(state.xmlHeader, "kept");
    EXPECT_TRUE(state.edits.empty());
    EXPECT_EQ(state.btf.channels, 0u);
    EXPECT_TRUE(state.btf.patches.empty());

    read(written(empty).bytes(), state, false, cpacNoFlakes);
    EXPECT_EQ(state.btf.channels, 3u);
    ASSERT_EQ(state.btf.patches.size(), 1u);
    EXPECT_EQ(state.btf.patches[0].width(), 1u);

    // No-flakes reads the BRDF, directions and edits and none of the flakes.
    carpaint::CarPaintDecodingState full;
    read(legacy::testing::smallCpac().bytes(), full, false, cpacNoFlakes);
    EXPECT_EQ(full.colorTable.channels, 3);
    // PTCH is not even counted with this flag, unlike with skipPatches. The single patch and map
    // below belong to the empty BTF, not to the file's 3 patches and 6 maps.
    EXPECT_EQ(full.patchCount, 0u);
    EXPECT_EQ(full.btf.patches.size(), 1u);
    EXPECT_EQ(full.btf.synthMaps.size(), 1u);
    EXPECT_EQ(full.edits.size(), 2u);
    EXPECT_TRUE(full.btf.hasNoFlakes());
}

TEST(CpacFile, MetaSetsTheFlakesUpAfresh)
{
    CpacLayout layout;
    // The second META comes after the directions of SMPL and discards them while setting the
    // synthesis size again, so a file needs its SMPL after its last META.
    layout.chunks = {"HEAD", "META", "SMPL", "META"};
    carpaint::CarPaintDecodingState state;
    read(written(layout).bytes(), state);
    EXPECT_TRUE(state.btf.viewPoints.empty());
    EXPECT_EQ(state.btf.synthWidth, 4u);
}

TEST(CpacFileHostile, EveryTruncationEndsWithTheReadersError)
{
    const ByteWriter file = legacy::testing::smallCpac();
    legacy::testing::AllocationCap cap(kFileAllocationCap);
    ASSERT_EQ(outcomeOf(file.bytes()), "loaded");
    for (const std::size_t boundary : file.boundaries()) {
        for (const std::size_t cut : {boundary, boundary + 1}) {
            if (cut >= file.size())
                continue;
            // Skipping moves over the patches without reading them, so it needs its own check that
            // their bytes exist.
            for (const bool skipPatches : {false, true}) {
                EXPECT_THAT(outcomeOf(file.bytes().substr(0, cut), skipPatches),
                            ::testing::AnyOf(HasSubstr("No carpaint file"), HasSubstr("File ends early: "),
                                             HasSubstr(" is cut: "), HasSubstr("before its declared payload ends")))
                    << "cut at " << cut << (skipPatches ? " skipping patches" : "");
            }
        }
    }
}

TEST(CpacFileHostile, ForgedCountsAndSizesAreRefusedBeforeAllocating)
{
    // Each case overwrites one 32-bit field of a valid file. A label with "high" is the upper half
    // of a 64-bit number: setting it to 1 for the HEAD size gives 2^32 + 36 = 4294967332. The
    // patch side is read as signed, so 0xfffffffe is -2. The META size loses 272 + 14 before the
    // rest is taken as a block: 4294967280 - 286 = 4294966994.
    const struct
    {
        const char* field;
        std::uint32_t value;
        const char* error;
    } cases[] = {
        {"payload size high", 0xffffffffu, "before its declared payload ends"},
        {"HEAD size", 0xfffffff0u, "Chunk size 4294967280 exceeds leftover size"},
        {"HEAD size high", 1, "Chunk size 4294967332 exceeds leftover size"},
        {"BRDF size", 0x7fffffffu, "exceeds leftover size"},
        {"HEAD patch side", 0xfffffffeu, "Header chunk has a negative patch side or channel count: -2, 3"},
        {"HEAD channels", 0x80000000u, "negative patch side or channel count: 2, -2147483648"},
        {"HEAD channels", 129, "Flake BTF has 129 channels"},
        {"META header size", 0xfffffff0u, "Header block of 4294966994 entries does not fit"},
        {"META xml length", 0xffffffffu, "XML header of 4294967295 entries does not fit"},
        // (V + L) x 8 + 12 with V + L wrapping 32 bits to 1 would expect 20.
        {"SMPL view count", 0xfffffffeu, "SMPL chunk has wrong size: 52 (34359738388 expected)"},
        {"SMPL isotropic", 0, "Cannot read non-isotropic carpaint files"},
        {"SYNT count", 0xffffffffu, "SYNT chunk has 4294967295 dirs, SMPL chunk provides 6"},
        {"SYNT width", 0x40000000u, "SYNT data broken (width,height)"},
        {"SYNT view index", 1, "SYNT data broken (view,light index)"},
        {"LIPL version", 2, "Wrong LIPL version"},
        // n x 24 + 16 with n = 0x0aaaaaab00000000 wraps 64 bits.
        {"LIPL count high", 0x0aaaaaabu, "LIPL chunk has wrong size"},
        {"LIPL resolution", 0x7fffffffu, "LIPL entries do not match the table resolution"},
        // k + 4 wraps 32 bits to 0.
        {"EDIT name length", 0xfffffffcu, "EDIT chunk broken"},
    };
    const ByteWriter file = legacy::testing::smallCpac();
    // An allocation beyond the cap ends as "bad_alloc", which matches none of the expected texts.
    legacy::testing::AllocationCap cap(kFileAllocationCap);
    for (const auto& c : cases) {
        // A fresh copy for each case, as an earlier forgery left in place could be refused first.
        ByteWriter forged = file;
        forged.patchU32(c.field, c.value);
        EXPECT_THAT(outcomeOf(forged.bytes()), HasSubstr(c.error)) << c.field;
    }
}

TEST(CpacFileHostile, SizesThatWrapAreRefused)
{
    legacy::testing::AllocationCap cap(kFileAllocationCap);
    // 2^30 x 2^30 texels x 8 channels x 2 bytes wraps 64 bits to 0.
    CpacLayout layout;
    layout.chunks = {"HEAD", "META", "PTCH"};
    ByteWriter patches = written(layout);
    patches.patchU32("HEAD patch side", 0x40000000u);
    patches.patchU32("HEAD channels", 8);
    EXPECT_EQ(outcomeOf(patches.bytes()), "PTCH chunk has wrong size");
    EXPECT_EQ(outcomeOf(patches.bytes(), true), "PTCH patch size is too large");

    // 1300 x 1300 direction pairs would take more than the cap as empty
    // synthesis maps; the SYNT body holds only the count.
    CpacLayout many;
    many.chunks = {"HEAD", "META", "SMPL"};
    many.views.assign(1300, {0.5f, 0.5f});
    many.lights.assign(1300, {0.5f, 0.5f});
    ByteWriter synth = written(many);
    // The count agrees with the 1300 x 1300 pairs of SMPL and so passes that check; only the
    // missing map data can give the file away before the maps are made.
    writeCpacChunk(synth, "SYNT", [](ByteWriter& w) { w.u32(1300 * 1300); });
    synth.patchU32("payload size", static_cast<std::uint32_t>(synth.size() - 12));
    EXPECT_EQ(outcomeOf(synth.bytes()), "Synth chunk has wrong size");
}

TEST(CpacFileHostile, FuzzSeedsAreValidFiles)
{
    // Counted so that an empty folder fails instead of passing with no file tried.
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(KELMIRO_FUZZ_CORPUS) / "Cpac")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(outcomeOf(bytes), "loaded") << entry.path();
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}

} // namespace cpacfile
} // namespace
} // namespace KELMIRO::legacy::btfdecode
