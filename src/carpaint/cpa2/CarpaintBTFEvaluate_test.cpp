/*
 * Exercises CarpaintBTF::evaluate on small synthetic flake records whose blends can be worked out
 * by hand. flakes builds a record in which the patch index is the light-angle row and the slice is
 * the half-angle bin; evaluateAt turns fractional bin positions into a view and light pair through
 * viewAndLight and returns the single channel. The tests compare uv changes, interpolation, row
 * sharing, coat transmission, odd input and channel counts with numbers that follow from the texel
 * values. evaluate rewrites the uv pair it is given, so calls that depend on the tile start from a
 * fresh one.
 */
#include "brdf/ClearCoatModels.h"
#include "carpaint/cpa2/CarPaintBRDF.h"
#include "carpaint/cpa2/CarpaintBTF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {
namespace evaluation {

using KELMIRO::cpa2::CarpaintBTF;
using Vector3 = vk::MatrixT<float, 3, 1>;

// Half of pi. The numThetaF bins span this angle, so bin position p lies at p / numThetaF of it.
constexpr float quarterTurn = 1.5707964f;

// Half angle thetaF and light-to-half angle thetaI in the x-z plane.
std::pair<Vector3, Vector3> viewAndLight(float thetaF, float thetaI)
{
    // The half vector of the pair is (sin thetaF, 0, cos thetaF), because the two directions lie
    // thetaI to either side of it. With 0.4 and 0.3 the view stands at 0.1 and the light at 0.7
    // from the normal.
    return {Vector3(std::sin(thetaF - thetaI), 0.0f, std::cos(thetaF - thetaI)),
            Vector3(std::sin(thetaF + thetaI), 0.0f, std::cos(thetaF + thetaI))};
}

// rows × slices patches of 4 × 4 texels; texel value x + 4 y + 16 slice +
// 100 row, or, with uniform, 10 row + slice + 1, times c + 1 in channel c.
CarpaintBTF flakes(std::uint64_t numThetaF, std::uint64_t numThetaI, std::uint64_t rows, std::uint64_t slices,
                   bool uniform, std::uint64_t channels = 1)
{
    CarpaintBTF result;
    // The bin counts are set apart from the patches held, so a test can ask for more bins than
    // there are rows or slices and reach the missing ones.
    result.numThetaF = result.maxThetaF = numThetaF;
    result.numThetaI = result.maxThetaI = numThetaI;
    result.textureOrigin = ymf::TextureOrigin::TOP_LEFT;
    for (std::uint64_t r = 0; r < rows; ++r) {
        KELMIRO::utils::Texture<vk::half> row(4, 4, slices, channels);
        // Channels run fastest, then x, y and slice: with one channel, texel (2, 2) of slice 1 is
        // element (4 + 2) * 4 + 2 = 26.
        for (std::uint64_t s = 0; s < slices; ++s)
            for (std::uint64_t y = 0; y < 4; ++y)
                for (std::uint64_t x = 0; x < 4; ++x)
                    for (std::uint64_t c = 0; c < channels; ++c)
                        row.data()[((s * 4 + y) * 4 + x) * channels + c] = vk::half(static_cast<float>(
                            (uniform ? 10 * r + s + 1 : x + 4 * y + 16 * s + 100 * r) * (c + 1)));
        result.patches.push_back(std::move(row));
    }
    return result;
}

float evaluateAt(const CarpaintBTF& btf, float pf, float pi, std::pair<float, float> uv = {0.1f, -0.3f},
                 std::shared_ptr<const KELMIRO::brdf::ClearCoatTransmissionModel> model = nullptr, float ior = 1.0f)
{
    // Both angles are scaled by numThetaF, the light angle too: with 4 half-angle bins and 2 light
    // bins, pi 1.5 means 1.5 / 4 of a quarter turn.
    const float bins = static_cast<float>(btf.numThetaF);
    const auto [view, light] = viewAndLight(pf / bins * quarterTurn, pi / bins * quarterTurn);
    // No stored texel is negative, so a -1 that comes back shows that evaluate wrote nothing. One
    // float has room for one channel, so btf must not have more.
    float out = -1.0f;
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    btf.evaluate(&out, view, light, uv, ymf::TextureOrigin::TOP_LEFT, model, ior, normal);
    return out;
}

// Answers 0.5 from both transmittance and evaluate, whichever the lookup calls, so the result
// shows whether the coat factor was applied.
class HalfTransmission final : public KELMIRO::brdf::ClearCoatTransmissionModel
{
public:
    ymf::TransmissionModel transmissionModel() const override { return ymf::TransmissionModel::GGX; }
    ymf::TransmissionVariant transmissionVariant() const override { return {}; }
    bool usesIorFresnel() const override { return false; }
    float transmittance(const float*, float, const float*) const override { return 0.5f; }
    float evaluate(const float*, float, float*, float*) const override { return 0.5f; }
};

struct TileCase
{
    std::pair<float, float> uv;
    ymf::TextureOrigin requested;
    std::pair<float, float> expected;
};

TEST(CarpaintBTFEvaluate, TilesAreShiftedOrMirroredByTheirRow)
{
    const CarpaintBTF btf = flakes(2, 2, 2, 2, true);
    // Both directions along the normal put the lookup in bin 0, so the cases differ in uv and
    // origin alone.
    const Vector3 up(0.0f, 0.0f, 1.0f);
    const std::vector<TileCase> cases = {
        {{2.7f, 0.3f}, ymf::TextureOrigin::TOP_LEFT, {-2.7f, 0.3f}},  // floor(−0.3) odd, 2 no multiple of 3
        {{3.2f, 0.3f}, ymf::TextureOrigin::TOP_LEFT, {3.2f, -0.3f}},  // 3 is: v mirrored
        {{2.7f, -0.3f}, ymf::TextureOrigin::TOP_LEFT, {3.2f, -0.3f}}, // floor(0.3) even: shifted
        {{2.7f, 0.3f}, ymf::TextureOrigin::BOTTOM_LEFT, {3.2f, 0.3f}}, // flipped: floor(0.3) even
        {{2.7f, 0.3f}, ymf::TextureOrigin(), {-2.7f, 0.3f}},         // unknown origin: no flip
    };
    for (const TileCase& c : cases) {
        // The copy takes the tiled position that evaluate writes back, and c.uv stays as it was
        // for the failure message.
        auto uv = c.uv;
        float out = 0.0f;
        btf.evaluate(&out, up, up, uv, c.requested, nullptr, 1.0f, nullptr);
        EXPECT_FLOAT_EQ(uv.first, c.expected.first) << c.uv.first << " " << c.uv.second;
        EXPECT_FLOAT_EQ(uv.second, c.expected.second) << c.uv.first << " " << c.uv.second;
    }
}

TEST(CarpaintBTFEvaluate, InterpolatesBetweenBinsAndFadesPastTheStoredOnes)
{
    const CarpaintBTF btf = flakes(2, 2, 2, 2, true);
    EXPECT_FLOAT_EQ(evaluateAt(btf, 0.0f, 0.0f), 1.0f);
    // iF 0, wF 0.5 in row 1 (11, 12); row 2 is not stored.
    EXPECT_NEAR(evaluateAt(btf, 0.5f, 1.25f), 0.75f * 11.5f, 1e-4f);
    // Slice 2 does not exist, so b and d are zero: 0.75 (0.5 · 2) + 0.25 (0.5 · 12).
    EXPECT_NEAR(evaluateAt(btf, 1.5f, 0.25f), 2.25f, 1e-4f);
}

TEST(CarpaintBTFEvaluate, CoarserLightBinsShareRowsAtOffsetPositions)
{
    // Equal counts: no offsets, rows are bins; texel (x, y) from u 0.6, v −0.3.
    const CarpaintBTF equal = flakes(2, 2, 2, 1, false);
    // u 0.1 is shifted by half a tile to 0.6, so x = floor(2.4) = 2, and v -0.3 wraps to 0.7, so y
    // = floor(2.8) = 2. Row 0 holds 10 there and row 1 holds 110; the even blend is 60.
    EXPECT_NEAR(evaluateAt(equal, 0.0f, 0.5f), 0.5f * (2 + 4 * 2) + 0.5f * (2 + 4 * 2 + 100), 1e-3f);

    // Four θf bins over two rows: bin 1 takes row 0 at offsets (0.4845, 0.0794)
    // (texel (0, 3)) and bin 2 row 1 at (0.6744, 0.0815) (texel (1, 3)).
    const CarpaintBTF coarse = flakes(4, 2, 2, 1, false);
    EXPECT_NEAR(evaluateAt(coarse, 0.0f, 1.5f), 0.5f * 12.0f + 0.5f * 113.0f, 1e-3f);
}

TEST(CarpaintBTFEvaluate, TransmissionScalesOnlyAboveIndexOne)
{
    const CarpaintBTF btf = flakes(2, 2, 2, 2, true);
    const auto model = std::make_shared<HalfTransmission>();
    EXPECT_FLOAT_EQ(evaluateAt(btf, 0.0f, 0.0f, {0.1f, -0.3f}, model, 1.0f), 1.0f);
    // At normal incidence refraction does not turn the directions, so the bin is the one used
    // above and its value 1 is just halved.
    EXPECT_FLOAT_EQ(evaluateAt(btf, 0.0f, 0.0f, {0.1f, -0.3f}, model, 1.5f), 0.5f);
}

// The flake bins hold angles inside the coat: under a refracting coat the
// lookup takes the refracted directions (Snell's law), scaled by the coat's
// factor.
TEST(CarpaintBTFEvaluate, RefractingCoatLooksUpTheAnglesInsideTheCoat)
{
    // Four bins each way keep both lookups within stored data. Inside the coat the position is
    // about 0.53 in half angle and 0.87 in light angle, which blends to 1 + 0.53 + 8.7 = 10.2; the
    // outer directions would give about 15.9, so skipping the refraction shows clearly.
    const CarpaintBTF btf = flakes(4, 4, 4, 4, true);
    const auto model = KELMIRO::brdf::createClearCoatTransmissionModel(
        ymf::TransmissionModel(ymf::TransmissionModel::RefractiveDirac),
        ymf::TransmissionVariant(ymf::TransmissionVariant::NoSolidAngleCompression));
    const float ior = 1.5f;
    const float normal[3] = {0.0f, 0.0f, 1.0f};
    const float viewAngle = 0.9f, lightAngle = -0.2f;
    const Vector3 view(std::sin(viewAngle), 0.0f, std::cos(viewAngle));
    const Vector3 light(std::sin(lightAngle), 0.0f, std::cos(lightAngle));
    const float vIn = std::asin(std::sin(viewAngle) / ior), lIn = std::asin(std::sin(lightAngle) / ior);
    const Vector3 viewInside(std::sin(vIn), 0.0f, std::cos(vIn));
    const Vector3 lightInside(std::sin(lIn), 0.0f, std::cos(lIn));
    float factor = 0.0f;
    KELMIRO::cpa2::evaluateClearcoatTransmission(model, ior, normal, view, light, factor);
    // A factor near zero would let the final comparison pass whatever bins were read.
    ASSERT_GT(factor, 0.5f);

    std::pair<float, float> uv{0.1f, -0.3f};
    float inside = 0.0f;
    btf.evaluate(&inside, viewInside, lightInside, uv, ymf::TextureOrigin::TOP_LEFT, nullptr, 1.0f, normal);
    // The first call has shifted u, so the pair is set again to give both lookups the same start.
    uv = {0.1f, -0.3f};
    float outside = 0.0f;
    btf.evaluate(&outside, view, light, uv, ymf::TextureOrigin::TOP_LEFT, model, ior, normal);
    EXPECT_NEAR(outside, factor * inside, 1e-4f * inside);
}

TEST(CarpaintBTFEvaluate, NeutralAndHostileFlakesStayInsideTheirData)
{
    CarpaintBTF neutral;
    neutral.setNeutral(3);
    for (const float pi : {0.0f, 0.3f, 0.9f}) {
        const auto [view, light] = viewAndLight(0.4f, pi);
        std::pair<float, float> uv{5.5f, -7.25f};
        float out[3] = {1.0f, 1.0f, 1.0f};
        neutral.evaluate(out, view, light, uv, {}, nullptr, 1.0f, nullptr);
        EXPECT_EQ(out[0] + out[1] + out[2], 0.0f);
    }

    // Counts far beyond the rows and slices held, a row of another shape,
    // non-finite input: no read outside the patches.
    CarpaintBTF forged = flakes(2, 2, 1, 1, true);
    forged.numThetaF = forged.maxThetaF = 1000000;
    forged.numThetaI = 3;
    forged.patches.emplace_back(2, 2, 1, 1);
    // A NaN and the start value -1 both fail this comparison, so it also proves that a number was
    // written.
    EXPECT_GE(evaluateAt(forged, 1.0f, 999999.0f), 0.0f);
    EXPECT_EQ(evaluateAt(forged, 999999.0f, 0.0f), 0.0f);
    EXPECT_EQ(evaluateAt(forged, 0.5f, 0.5f, {std::numeric_limits<float>::infinity(), 0.0f}), 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::pair<float, float> uv{0.0f, 0.0f};
    float out = -1.0f;
    forged.evaluate(&out, Vector3(nan, 0.0f, 1.0f), Vector3(0.0f, 0.0f, 1.0f), uv, {}, nullptr, 1.0f, nullptr);
    EXPECT_EQ(out, 0.0f);

    CarpaintBTF wide;
    wide.setNeutral(KELMIRO::cpa2::maxEvaluationChannels + 1);
    // The buffer has room for all channels, so the count alone is what evaluate refuses.
    std::vector<float> values(KELMIRO::cpa2::maxEvaluationChannels + 1);
    EXPECT_THROW(wide.evaluate(values.data(), Vector3(0, 0, 1), Vector3(0, 0, 1), uv, {}, nullptr, 1.0f, nullptr),
                 std::runtime_error);
}

TEST(CarpaintBTFEvaluate, EveryChannelCountBlendsLikeOneChannel)
{
    // 1 and 3 channels take fixed-length paths, the others the general one;
    // the cases include a missing slice and a missing row.
    const CarpaintBTF single = flakes(2, 2, 2, 2, true);
    const std::pair<float, float> bins[] = {{0.0f, 0.0f}, {0.5f, 1.25f}, {1.5f, 0.25f}, {0.7f, 1.9f}};
    for (const std::uint64_t channels : {1u, 2u, 3u, 5u}) {
        const CarpaintBTF btf = flakes(2, 2, 2, 2, true, channels);
        for (const auto& [pf, pi] : bins) {
            // Channel c holds c + 1 times the texel of the single-channel record, so the blend
            // must scale alike: bins (1.5, 0.25) give 2.25, and 11.25 in channel 4.
            const float expected = evaluateAt(single, pf, pi);
            // The divisor 2 is the numThetaF passed to flakes above; the two have to change
            // together.
            const auto [view, light] = viewAndLight(pf / 2.0f * quarterTurn, pi / 2.0f * quarterTurn);
            std::pair<float, float> uv{0.1f, -0.3f};
            std::vector<float> out(channels, -1.0f);
            btf.evaluate(out.data(), view, light, uv, ymf::TextureOrigin::TOP_LEFT, nullptr, 1.0f, nullptr);
            for (std::uint64_t c = 0; c < channels; ++c)
                EXPECT_NEAR(out[c], expected * float(c + 1), 1e-5f * expected * float(c + 1))
                    << channels << " channels, bins (" << pf << ", " << pi << "), channel " << c;
        }
    }
}

} // namespace evaluation
} // namespace
