/*
 * Exercises the flake texture class from raw chunk bytes to evaluated pixels, without touching a
 * file. Bodies are built in memory and go through readChunk, or directions and patches are
 * assigned directly, after which prepareDecoding must run before evaluate or the tile checks. The
 * order follows the class's own dependencies: setup fixes channels, patch size and tile counts,
 * SMPL or direct assignment supplies the directions, and only then can synthesis maps be checked
 * against them. Small patches with hand-computable contents make each expected value traceable to
 * one tile, view or weight.
 */
#include "carpaint/carpaint/CarPaintBTF.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELMIRO::carpaint {
namespace {

// Little-endian chunk bodies, byte by byte.
struct Bytes
{
    std::string data;
    // Shifts out the lowest byte first, so the body is the same on a host of either byte order.
    // Returning *this lets a record be written as one chain.
    Bytes& u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>((v >> (8 * i)) & 0xff);
        return *this;
    }
    Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    Bytes& u64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            data += static_cast<char>((v >> (8 * i)) & 0xff);
        return *this;
    }
    // Copies the bit pattern instead of converting the value, so a NaN can be placed in a body
    // too.
    Bytes& f32(float v)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
};

// The declared size is separate from the body, so a test can claim more or fewer bytes than the
// stream really holds.
void readBody(CarPaintBTF& btf, int kind, const std::string& body, std::uint64_t size)
{
    std::istringstream stream(body);
    btf.readChunk(kind, stream, size);
}

void readBody(CarPaintBTF& btf, int kind, const std::string& body)
{
    readBody(btf, kind, body, body.size());
}

// Stereographic point of a direction at polar angle theta, azimuth 0.
float pointU(float theta)
{
    // sin / (1 + cos) equals tan(theta / 2), so theta 0 lands on the centre 0.5 and 90° on the
    // rim: 0.5 + 0.5 · 1 / 1 = 1.
    return 0.5f + 0.5f * std::sin(theta) / (1.0f + std::cos(theta));
}

// SMPL with the given view angles (azimuth 0) and one light straight up.
std::string samples(const std::vector<float>& viewThetas, std::uint32_t lights = 1)
{
    // Three words (views, lights, isotropy flag) come before two floats per direction. The body is
    // therefore 12 + 8 · (views + lights) bytes, which is 36 for two views and one light.
    Bytes b;
    b.u32(static_cast<std::uint32_t>(viewThetas.size())).u32(lights).u32(1);
    for (float theta : viewThetas)
        b.f32(pointU(theta)).f32(0.5f);
    for (std::uint32_t i = 0; i < lights; ++i)
        b.f32(0.5f).f32(0.5f);
    return b.data;
}

TEST(CarPaintBTF, NoFlakesStateIsOneZeroPatch)
{
    CarPaintBTF btf;
    btf.resetToNoFlakes(3);
    ASSERT_EQ(btf.patches.size(), 1u);
    EXPECT_EQ(btf.patches[0].width(), 1u);
    EXPECT_EQ(btf.patches[0].channels(), 3u);
    EXPECT_EQ(btf.viewDirs, std::vector<Direction>{Direction(0, 0, 1)});
    EXPECT_EQ(btf.lightDirs, std::vector<Direction>{Direction(0, 0, 1)});
    ASSERT_EQ(btf.synthMaps.size(), 1u);
    EXPECT_EQ(btf.synthMaps[0].patches, std::vector<std::int32_t>{0});
    EXPECT_TRUE(btf.hasNoFlakes());
    btf.prepareDecoding(true, nullptr);
    // Starts from non-zero values so that the check proves evaluate writes zeros and does not just
    // leave the buffer alone.
    float values[3] = {7, 7, 7};
    btf.evaluate(values, Direction(0, 0, 1), Direction(0, 0, 1), 0.3f, 0.6f, std::nullopt, 1.5f);
    EXPECT_THAT(values, testing::Each(0.0f));
}

TEST(CarPaintBTF, NoFlakesOnlyForASingleZeroPixel)
{
    struct Case
    {
        std::size_t patchCount;
        std::uint64_t depth;
        float value;
        bool noFlakes;
        const char* why;
    };
    // Depth and patch count are tested with zero data, so those two cases must be told apart by
    // shape alone. The NaN case guards against a test that only looks for values above or below
    // zero.
    const Case cases[] = {
        {0, 1, 0.0f, true, "no patches"},
        {1, 1, 0.0f, true, "one zero pixel"},
        {1, 1, -0.0f, true, "negative zero is zero"},
        {1, 1, 0.001f, false, "one bright channel"},
        {1, 1, std::nanf(""), false, "NaN is no zero"},
        {1, 2, 0.0f, false, "two slices"},
        {2, 1, 0.0f, false, "two patches"},
    };
    for (const Case& c : cases) {
        CarPaintBTF btf;
        btf.patches.assign(c.patchCount, HalfImage());
        for (auto& patch : btf.patches) {
            patch.resize(1, 1, c.depth, 3);
            // Sets the middle channel only, so a check that stops at the first channel would miss
            // the bright and NaN cases.
            patch.data()[1] = vk::half(c.value);
        }
        EXPECT_EQ(btf.hasNoFlakes(), c.noFlakes) << c.why;
    }
}

// Directions without a single patch are a legal state: preparation must not throw, and evaluation
// must still overwrite every channel with zero.
TEST(CarPaintBTF, WithoutPatchesPreparationAndEvaluationGiveNothing)
{
    CarPaintBTF btf;
    btf.setup(3, {4, 4}, {16, 16}, 11.8f, false);
    readBody(btf, carPaintChunkSMPL, samples({0.0f, 0.5f}));
    EXPECT_TRUE(btf.hasNoFlakes());
    btf.prepareDecoding(true, nullptr);
    float values[3] = {7, 7, 7};
    btf.evaluate(values, Direction(0, 0, 1), Direction(0, 0, 1), 0.3f, 0.6f, std::nullopt, 1.5f);
    EXPECT_THAT(values, testing::Each(0.0f));
}

TEST(CarPaintBTF, CompressionGivesObliqueViewsFewerRows)
{
    CarPaintBTF btf;
    // 32 texels over patches of 4 give 8 columns and 8 rows for a view from straight above.
    btf.setup(3, {4, 4}, {32, 32}, 11.8f, true);
    EXPECT_EQ(btf.synthCols, 8u);
    EXPECT_EQ(btf.synthRows, 8u);
    // The row count scales with the cosine of the view angle: acos(0.25) gives weight 0.25, hence
    // 8 · 0.25 = 2 rows, while the columns stay at 8.
    readBody(btf, carPaintChunkSMPL, samples({0.0f, std::acos(0.25f)}));
    EXPECT_NEAR(btf.viewWeight[1], 0.25f, 1e-5f);
    EXPECT_EQ(btf.rowsPerView[0], 8u);
    EXPECT_EQ(btf.rowsPerView[1], 2u);

    // Writes two map records, each made of view, light, width, height and then width · height
    // patch numbers. Only the second view's height varies.
    const auto synth = [](std::uint32_t secondHeight) {
        Bytes b;
        b.u32(2);
        b.u32(0).u32(0).u32(8).u32(8);
        for (int i = 0; i < 64; ++i)
            b.u32(0);
        b.u32(1).u32(0).u32(8).u32(secondHeight);
        for (std::uint32_t i = 0; i < 8 * secondHeight; ++i)
            b.u32(0);
        return b.data;
    };
    // Two rows of 8 tiles match rowsPerView[1]. The full 8 rows are refused below even though the
    // body is complete, because a map has to have exactly the rows its view was given.
    readBody(btf, carPaintChunkSYNT, synth(2));
    EXPECT_EQ(btf.synthMaps[1].patches.size(), 16u);
    EXPECT_THAT([&] { readBody(btf, carPaintChunkSYNT, synth(8)); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("SYNT data broken (width,height)")));
}

TEST(CarPaintBTF, ChunkReadersRefuseForgedAndInconsistentBodies)
{
    struct Case
    {
        int kind;
        std::string body;
        std::uint64_t size;
        std::string message;
    };
    const std::string smpl = samples({0.0f, 0.5f});
    // The expected size must be computed in 64 bits: 12 + 8 · 2^32 = 34359738380. In 32 bits the
    // sum would vanish and the 12-byte body would seem to fit.
    Bytes wrap;
    wrap.u32(0x80000000u).u32(0x80000000u).u32(1); // (V + L) wraps to 0 in 32 bits
    // The declared 28 bytes fit one view and one light, but the stream ends after the header.
    // Getting the isotropy message and not the truncation one shows that the flag is checked
    // before any direction is read.
    Bytes anisotropic;
    anisotropic.u32(1).u32(1).u32(0);
    Bytes notANumber;
    notANumber.u32(1).u32(1).u32(1).f32(NAN).f32(0.5f).f32(0.5f).f32(0.5f);
    Bytes syntCount;
    syntCount.u32(3);
    // The first record names light 1 where view 0, light 0 is due. Records have to come in the
    // order of the map index.
    Bytes syntOrder;
    syntOrder.u32(2).u32(0).u32(1).u32(1).u32(1).u32(0);
    // Setup with 2 × 2 patches in a 2 × 2 synthesis area allows one column, so a width of 2 is
    // refused.
    Bytes syntWidth;
    syntWidth.u32(2).u32(0).u32(0).u32(2).u32(1).u32(0);
    // A well-formed body of 11 words, 44 bytes. The cases declare 48 and 36 bytes for it, so a
    // size too large and one too small both have to fail.
    Bytes syntForged;
    syntForged.u32(2).u32(0).u32(0).u32(1).u32(1).u32(0).u32(1).u32(0).u32(1).u32(1).u32(0);
    Bytes liplVersion;
    liplVersion.u32(2).u32(1).u64(0);
    Bytes liplForged;
    liplForged.u32(1).u32(4).u64(0x0aaaaaaaaaaaaaabull); // × 24 + 16 wraps to 16 in 64 bits
    // One 24-byte entry after the 16-byte header makes the declared 40 bytes right, so only the
    // mismatch between entry count and resolution is left to fail.
    Bytes liplResolution;
    liplResolution.u32(1).u32(4).u64(1).i32(0).i32(0).i32(0).f32(1).f32(0).f32(0);
    // The same single entry with an enormous resolution. It has to end in the same runtime_error;
    // a bad_alloc from sizing a table by the declared resolution would fail the case.
    Bytes liplHuge;
    liplHuge.u32(1).u32(0x7fffffff).u64(1).i32(0).i32(0).i32(0).f32(1).f32(0).f32(0);
    // For PTCH, one patch here takes 2 · 2 texels of one half, 8 bytes. 33 is no multiple of that,
    // while 64 is one but the stream holds only 32.
    const Case cases[] = {
        {carPaintChunkSMPL, wrap.data, 12, "SMPL chunk has wrong size: 12 (34359738380 expected)"},
        {carPaintChunkSMPL, anisotropic.data, 28, "Cannot read non-isotropic carpaint files"},
        {carPaintChunkSMPL, smpl, smpl.size() + 8, "SMPL chunk has wrong size: 44 (36 expected)"},
        {carPaintChunkSMPL, smpl.substr(0, 30), 36, "SMPL chunk is truncated"},
        {carPaintChunkSMPL, notANumber.data, 28, "SMPL chunk holds a direction that is not a number"},
        {carPaintChunkSYNT, syntCount.data, 4, "SYNT chunk has 3 dirs, SMPL chunk provides 2"},
        {carPaintChunkSYNT, syntOrder.data, 40, "SYNT data broken (view,light index)"},
        {carPaintChunkSYNT, syntWidth.data, 40, "SYNT data broken (width,height)"},
        {carPaintChunkSYNT, syntForged.data, 48, "Synth chunk has wrong size"},
        {carPaintChunkSYNT, syntForged.data, 36, "Synth chunk has wrong size"},
        {carPaintChunkPTCH, std::string(33, '\0'), 33, "PTCH chunk has wrong size"},
        {carPaintChunkPTCH, std::string(32, '\0'), 64, "PTCH chunk is truncated"},
        {carPaintChunkLIPL, liplVersion.data, 16, "Wrong LIPL version"},
        {carPaintChunkLIPL, liplForged.data, 16, "LIPL chunk has wrong size: 16 (18446744073709551615 expected)"},
        {carPaintChunkLIPL, liplResolution.data, 40, "LIPL entries do not match the table resolution"},
        {carPaintChunkLIPL, liplHuge.data, 40, "LIPL entries do not match the table resolution"},
        {carPaintChunkLIPL, liplResolution.data.substr(0, 30), 40, "LIPL chunk is truncated"},
    };
    for (const Case& c : cases) {
        CarPaintBTF btf;
        btf.setup(1, {2, 2}, {2, 2}, 11.8f, false);
        // SYNT is checked against the two directions of SMPL, so without this step its cases would
        // fail for another reason than the one expected.
        if (c.kind != carPaintChunkSMPL)
            readBody(btf, carPaintChunkSMPL, smpl);
        EXPECT_THAT([&] { readBody(btf, c.kind, c.body, c.size); },
                    testing::ThrowsMessage<std::runtime_error>(testing::StrEq(c.message)))
            << c.message;
    }

    // Neither setup nor SMPL has run on this object, so SYNT has to be refused before its
    // direction count is compared.
    CarPaintBTF uninitialised;
    EXPECT_THAT(
        [&] { readBody(uninitialised, carPaintChunkSYNT, syntCount.data); },
        testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Cannot read SYNT chunk before being initialized")));
}

TEST(CarPaintBTF, ReadsEveryChunkAndRefusesEachTruncation)
{
    // View 0 uses patch 1 and view 1 uses patch 0, so the later check on synthMaps[0] would notice
    // swapped records.
    Bytes synt;
    synt.u32(2);
    synt.u32(0).u32(0).u32(1).u32(1).u32(1);
    synt.u32(1).u32(0).u32(1).u32(1).u32(0);
    Bytes ptch;
    // The explicit length 2 is needed because the first byte is zero; without it the string would
    // end up empty. Eight halves make two patches of 2 × 2.
    for (int i = 0; i < 8; ++i)
        ptch.data += std::string("\x00\x3c", 2); // half 1.0
    Bytes lipl;
    // Resolution 2 needs 4 entries, and the reader derives one line per row from it, which gives
    // the 2 lines checked below.
    lipl.u32(1).u32(2).u64(4);
    for (int i = 0; i < 4; ++i)
        lipl.i32(0).i32(0).i32(0).f32(1).f32(0).f32(0);
    const std::pair<int, std::string> chunks[] = {{carPaintChunkSMPL, samples({0.0f, 0.5f})},
                                                  {carPaintChunkSYNT, synt.data},
                                                  {carPaintChunkPTCH, ptch.data},
                                                  {carPaintChunkLIPL, lipl.data}};
    CarPaintBTF btf;
    btf.setup(1, {2, 2}, {2, 2}, 11.8f, false);
    for (const auto& [kind, body] : chunks) {
        // Cuts at each byte, the empty body included, while the declared size stays that of the
        // whole body. The reader has to notice the short stream itself.
        for (std::size_t cut = 0; cut < body.size(); ++cut) {
            // A fresh object for each cut keeps data from an earlier partial read from influencing
            // the next one.
            CarPaintBTF partial;
            partial.setup(1, {2, 2}, {2, 2}, 11.8f, false);
            if (kind != carPaintChunkSMPL)
                readBody(partial, carPaintChunkSMPL, chunks[0].second);
            EXPECT_THROW(readBody(partial, kind, body.substr(0, cut), body.size()), std::runtime_error)
                << kind << " cut at " << cut;
        }
        readBody(btf, kind, body);
    }
    EXPECT_EQ(btf.patches.size(), 2u);
    EXPECT_EQ(btf.lightLUT.resolution, 2);
    EXPECT_EQ(btf.lightLUT.lines.size(), 2u);
    EXPECT_EQ(btf.synthMaps[0].patches, std::vector<std::int32_t>{1});
    btf.prepareDecoding(false, nullptr);
    EXPECT_EQ(btf.patchStdDev.size(), 2u);
}

TEST(CarPaintBTF, PrepareRefusesMapsNamingMissingPatches)
{
    CarPaintBTF btf;
    btf.setup(1, {2, 2}, {2, 2}, 11.8f, false);
    btf.viewDirs = btf.lightDirs = {Direction(0, 0, 1)};
    // Patch number 5 is accepted here although only patch 0 exists. The range is checked in
    // prepareDecoding, so preparation must come before anything indexes patches by these numbers.
    btf.setPatchesAndSynthTable({HalfImage(2, 2, 1, 1)}, {5});
    EXPECT_THAT([&] { btf.prepareDecoding(false, nullptr); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Synthesis map 0 names patch 5 of 1")));
    // One view, one light and one tile call for exactly one number, so two are refused at once.
    EXPECT_THROW(btf.setPatchesAndSynthTable({HalfImage(2, 2, 1, 1)}, {0, 0}), std::runtime_error);
}

// A BTF of one view and one light whose 4 × 4 patch holds 10·y + x, tiled
// five times across.
CarPaintBTF numberedTiles()
{
    // A 20 × 4 area over 4 × 4 patches gives 5 tiles in one row. All of them name patch 0, so
    // differences between tiles can come only from the tile index. The values 0 to 33 are exact in
    // half precision and reveal the column and row that were read.
    CarPaintBTF btf;
    btf.setup(1, {4, 4}, {20, 4}, 11.8f, false);
    btf.viewDirs = btf.lightDirs = {Direction(0, 0, 1)};
    HalfImage patch(4, 4, 1, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            patch(x, y, 0, 0) = vk::half(static_cast<float>(10 * y + x));
    btf.setPatchesAndSynthTable({patch}, {0, 0, 0, 0, 0});
    btf.prepareDecoding(false, nullptr);
    return btf;
}

TEST(CarPaintBTF, TilesAreMirroredAndRotatedByTheirNumber)
{
    const CarPaintBTF btf = numberedTiles();
    const auto read = [&](std::uint64_t tile, std::uint64_t x, std::uint64_t y) {
        FlakeTile location;
        EXPECT_TRUE(btf.mapToTile(tile * 4 + x, y, 0, location));
        EXPECT_EQ(location.tile, tile);
        // Has to start at zero, because fetchTexel adds to the value and does not replace it.
        float value = 0.0f;
        btf.fetchTexel(&value, 1.0f, btf.synthMaps[0], location);
        return static_cast<int>(value);
    };
    for (std::uint64_t y = 0; y < 4; ++y) {
        for (std::uint64_t x = 0; x < 4; ++x) {
            // For x = 1, y = 0 the three variants read 1, 31 and 20. The rotated one takes its
            // column from y and its row from 3 - x, so patches have to be square for it to stay
            // inside.
            const int unchanged = static_cast<int>(10 * y + x);
            const int vertical = static_cast<int>(10 * (3 - y) + x);
            const int rotated = static_cast<int>(10 * (3 - x) + y);
            EXPECT_EQ(read(1, x, y), unchanged);
            EXPECT_EQ(read(2, x, y), vertical);
            EXPECT_EQ(read(4, x, y), vertical);
            EXPECT_EQ(read(0, x, y), rotated);
            EXPECT_EQ(read(3, x, y), rotated);
        }
    }
}

TEST(CarPaintBTF, BottomLeftOriginReadsMirroredRows)
{
    const CarPaintBTF btf = numberedTiles();
    const Direction up(0, 0, 1);
    float flipped = 0.0f;
    float plain = 0.0f;
    float other = 0.0f;
    // A bottom-left origin turns v = 0.25 into 1 - 0.25 = 0.75. Both are exact in binary, which
    // allows an exact comparison with the plain lookup below. The top-left read makes sure that
    // the two rows really differ.
    btf.evaluate(&flipped, up, up, 0.3f, 0.25f, ymf::TextureOriginBase::BOTTOM_LEFT, 1.5f);
    btf.evaluate(&plain, up, up, 0.3f, 0.75f, std::nullopt, 1.5f);
    btf.evaluate(&other, up, up, 0.3f, 0.25f, ymf::TextureOriginBase::TOP_LEFT, 1.5f);
    EXPECT_EQ(flipped, plain);
    EXPECT_NE(flipped, other);
}

// Two views at 0 and 0.6 rad and one light; view 0 tiles patch 0 (all 1),
// view 1 patch 1 (all 2).
CarPaintBTF twoViews()
{
    // One tile per map, so the two patch numbers are one for each view. Constant patches of 1 and
    // 2 make the evaluated value show directly how much each view contributes.
    CarPaintBTF btf;
    btf.setup(1, {2, 2}, {2, 2}, 11.8f, false);
    btf.viewDirs = {Direction(0, 0, 1), Direction(std::sin(0.6f), 0, std::cos(0.6f))};
    btf.lightDirs = {Direction(0, 0, 1)};
    HalfImage one(2, 2, 1, 1);
    HalfImage two(2, 2, 1, 1);
    for (int i = 0; i < 4; ++i) {
        one.data()[i] = vk::half(1.0f);
        two.data()[i] = vk::half(2.0f);
    }
    btf.setPatchesAndSynthTable({one, two}, {0, 1});
    btf.prepareDecoding(false, nullptr);
    return btf;
}

TEST(CarPaintBTF, ViewWeightsFollowTheAngleBetweenMeasuredViews)
{
    const CarPaintBTF btf = twoViews();
    // c1 is exp(-1/2) and c2 is 1 - c1, so the weight runs from 0 at t = 0 to 1 at t = 1. At t =
    // 0.5 it is 1 - ((0.8825 - 0.6065) / 0.3935)^4, about 0.758.
    const float c1 = 0.60653067f;
    const float c2 = 0.39346933f;
    const auto weight = [&](float t) { return 1.0f - std::pow((std::exp(-t * t / 2) - c1) / c2, 4.0f); };
    struct Case
    {
        float theta;
        float expected;
        const char* why;
    };
    // Half-way between the last view and 90°, so t is 0.5 and the expected value 2 · 0.758 =
    // 1.516.
    const float beyond = 0.6f + 0.5f * (std::numbers::pi_v<float> / 2 - 0.6f);
    // The half-way case expects 0.758 · 1 + 0.758 · 2 = 2.274, more than either patch holds,
    // because the weights add up to about 1.516. Dividing by their sum would break it.
    const Case cases[] = {
        {0.0f, 1.0f, "at view 0: only view 0"},
        {0.3f, 0.758f * 1 + 0.758f * 2, "half-way: both about 0.758, not normalised"},
        {0.6f, 2.0f, "at the last view"},
        {beyond, 2.0f * weight(0.5f), "beyond the last view: it fades towards 90°"},
        {std::numbers::pi_v<float> / 2, 0.0f, "at 90°: nothing"},
    };
    for (const Case& c : cases) {
        float value = -1.0f;
        btf.evaluate(&value, Direction(std::sin(c.theta), 0, std::cos(c.theta)), Direction(0, 0, 1), 0.1f, 0.1f,
                     std::nullopt, 1.5f);
        EXPECT_NEAR(value, c.expected, 2e-3f) << c.why;
    }
}

TEST(CarPaintBTF, RoughScaleCanEndInTotalInternalReflection)
{
    CarPaintBTF btf = twoViews();
    const Direction view(std::sin(1.396f), 0, std::cos(1.396f)); // 80°
    const Direction light(0, 0, 1);
    float value = -1.0f;
    // Serves as the control: with the default scale this view still gives flakes, so the later
    // zero comes from roughScale alone. The change takes effect without preparing again.
    btf.evaluate(&value, view, light, 0.1f, 0.1f, std::nullopt, 1.5f);
    EXPECT_GT(value, 0.0f);
    btf.roughScale = 0.3f;
    btf.evaluate(&value, view, light, 0.1f, 0.1f, std::nullopt, 1.5f);
    EXPECT_EQ(value, 0.0f);
}

TEST(CarPaintBTF, ViewBelowTheSurfaceGetsNoRows)
{
    CarPaintBTF btf;
    btf.setup(1, {2, 2}, {4, 4}, 11.8f, true);
    // The point (1.2, 0.5) lies outside the disc: a direction of negative z.
    Bytes body;
    body.u32(1).u32(1).u32(1).f32(1.2f).f32(0.5f).f32(0.5f).f32(0.5f);
    readBody(btf, carPaintChunkSMPL, body.data);
    // The point is 1.4 radii from the centre, so z = (1 - 1.96) / (1 + 1.96), about -0.32.
    EXPECT_LT(btf.viewDirs[0].z(), 0.0f);
    // The row count is unsigned, so a negative weight has to end at 0 and must not wrap to a huge
    // number.
    EXPECT_EQ(btf.rowsPerView[0], 0u);
}

TEST(CarPaintBTF, ViewWithoutSynthesisRowsGivesNoFlakes)
{
    CarPaintBTF btf;
    btf.setup(1, {2, 2}, {4, 4}, 11.8f, true);
    btf.viewDirs = {Direction(0, 0, 1), Direction(1, 0, 0)}; // the second lies in the surface plane
    btf.lightDirs = {Direction(0, 0, 1)};
    HalfImage one(2, 2, 1, 1);
    for (int i = 0; i < 4; ++i)
        one.data()[i] = vk::half(1.0f);
    // View 0 takes all four numbers for its 2 × 2 tiles. View 1 has no rows and takes none, so the
    // table length depends on the rows of each view and is not simply views · lights · tiles.
    btf.setPatchesAndSynthTable({one}, {0, 0, 0, 0});
    EXPECT_EQ(btf.rowsPerView[1], 0u);
    btf.prepareDecoding(false, nullptr);
    FlakeTile tile;
    EXPECT_FALSE(btf.lookupTile(0.5f, 0.5f, 1, tile));
    float value = -1.0f;
    // Looks exactly along the view whose map is empty, so evaluate has to cope with a failed tile
    // lookup and still write zero.
    btf.evaluate(&value, Direction(1, 0, 0), Direction(0, 0, 1), 0.5f, 0.5f, std::nullopt, 1.5f);
    EXPECT_EQ(value, 0.0f);
}

TEST(CarPaintBTF, PreparationSortsDeviationsAndBuildsMipLevels)
{
    CarPaintBTF btf;
    btf.setup(1, {16, 16}, {16, 16}, 11.8f, false);
    btf.viewDirs = btf.lightDirs = {Direction(0, 0, 1)};
    std::vector<HalfImage> images;
    for (int p = 0; p < 3; ++p) {
        HalfImage& image = images.emplace_back(16, 16, 1, 1);
        // Patch p alternates between 0 and p, so its deviation is p / 2: 0, 0.5 and 1. Sorting has
        // to reverse the patch order.
        for (int i = 0; i < 256; ++i)
            image.data()[i] = vk::half(static_cast<float>((i % 2) * p));
    }
    btf.setPatchesAndSynthTable(images, {2});
    btf.prepareDecoding(true, nullptr);
    ASSERT_EQ(btf.patchStdDev.size(), 3u);
    EXPECT_EQ(btf.patchStdDev[0].patch, 2);
    EXPECT_FLOAT_EQ(btf.patchStdDev[0].deviation, 1.0f);
    EXPECT_EQ(btf.patchStdDev[2].patch, 0);
    // Halving 16 down to 1 gives widths 8, 4, 2 and 1, hence four levels besides the patch itself.
    ASSERT_EQ(btf.mipLevels.size(), 4u);
    for (std::size_t l = 0; l < 4; ++l)
        EXPECT_EQ(btf.mipLevels[l][1].width(), 8u >> l);
}

TEST(CarPaintBTF, DownsamplingRoundsToHalfAfterEachAddAndDropsOddEdges)
{
    HalfImage input(3, 3, 1, 1);
    // The nines fill the odd last column and row. The one output texel is (1 + 2 + 3 + 4) / 4 =
    // 2.5, which any nine would change.
    const float values[9] = {1, 2, 9, 3, 4, 9, 9, 9, 9};
    for (int i = 0; i < 9; ++i)
        input.data()[i] = vk::half(values[i]);
    HalfImage output;
    downsampleHalf2x2(input, output);
    ASSERT_EQ(output.width(), 1u);
    ASSERT_EQ(output.height(), 1u);
    EXPECT_EQ(static_cast<float>(output(0, 0, 0, 0)), 2.5f);
    // All nine values count here: the mean is 55 / 9 and the mean square 435 / 9, so the variance
    // is about 10.99. Dividing by 8 in place of 9 would give about 3.52.
    EXPECT_NEAR(patchStandardDeviation(input), 3.3148f, 1e-3f);
}

} // namespace
} // namespace KELMIRO::carpaint
