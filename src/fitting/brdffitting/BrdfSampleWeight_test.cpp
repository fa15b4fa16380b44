/*
 * Checks the sample weights on hand-made records and inside packed sets. RecordBuffer supplies
 * single records for calling weight directly, while packedSet builds small sets whose population
 * counts feed init. The last test runs whole schemes, first on one record and then through
 * setWeightingScheme, where the stored weights and the count of weighted samples show the effect.
 */
#include "fitting/brdffitting/BrdfSampleWeight.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fitting/brdffitting/BrdfInputSamples.h"
#include "fitting/testing/InMemoryInputData.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using svbrdffitting::Area;
using svbrdffitting::Luminance;
using svbrdffitting::Point;
using svbrdffitting::SampleIndex;
using svbrdffitting::Trichromatic;
using testing::InMemoryInputData;

// One record with n lights along `light` and c channels of `value`, in its
// own storage.
class RecordBuffer
{
public:
    // The 64-bit elements give the record 8-byte alignment, and the + 1 rounds the size up: 96
    // bytes for one light and one channel become 13 elements.
    RecordBuffer(std::uint32_t n, std::uint16_t c, std::array<float, 3> view, std::array<float, 3> light,
                 float value = 1.0f)
        : storage(SampleRecord::bytesFor(n, c) / 8 + 1)
    {
        SampleRecord& r = record();
        r = SampleRecord{};
        r.scale = 1.0f;
        std::copy_n(view.data(), 3, r.view);
        r.numLights = n;
        r.numChannels = c;
        // -1 stands for no known integral; tests that need one overwrite it.
        r.integral = -1.0f;
        for (std::uint32_t i = 0; i < n; ++i) {
            // All n lights share one direction, so for the weights n mainly decides whether the
            // record counts as point or area light.
            std::copy_n(light.data(), 3, r.lights()[i].direction);
            r.lights()[i].weight = 1.0f;
        }
        for (std::uint16_t i = 0; i < c; ++i)
            r.channels()[i] = {value, 1.0f};
    }
    // The reference points into the buffer's own storage and is valid only as long as the buffer
    // lives.
    SampleRecord& record() { return *reinterpret_cast<SampleRecord*>(storage.data()); }

private:
    std::vector<std::uint64_t> storage;
};

// Samples of one pixel: `area` area-light and `point` point-light integrals.
BrdfInputSamples packedSet(std::uint64_t area, std::uint64_t point)
{
    InMemoryInputData input(1, 1, point, area);
    std::vector<SampleIndex> indices;
    for (std::uint64_t i = 0; i < point; ++i) {
        // Light indices start at 0 for each light type; the type in the index keeps point sample i
        // apart from area sample i.
        indices.push_back({0, 0, i, 0, Luminance, Point});
        InMemoryInputData::Entry e;
        e.light = InMemoryInputData::pointLight({0.0f, 0.0f, 1.0f});
        e.values = {0.5f};
        input.add(indices.back(), e);
    }
    for (std::uint64_t i = 0; i < area; ++i) {
        indices.push_back({0, 0, i, 0, Luminance, Area});
        InMemoryInputData::Entry e;
        // Two directions are the fewest that make a record count as area light; that they coincide
        // does not matter for the counts.
        e.light.directions = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}};
        e.light.intensities = {0.5f, 0.5f};
        e.values = {0.5f};
        input.add(indices.back(), e);
    }
    BrdfInputSamples samples(0, 0, -1);
    samples.setSamples(input, indices, false);
    // The class declares no move constructor, so this return is either elided or goes through the
    // copy constructor, which gives the result its own records.
    return samples;
}

TEST(BrdfSampleWeightTest, PointVersusAreaBalancesTheTwoPopulations)
{
    const BrdfInputSamples samples = packedSet(1, 3);
    // The balancing weight is expected at position 0 of the built-in scheme. The cast to a
    // reference throws std::bad_cast if another type stands there, so a changed order fails the
    // test.
    const auto& balance = dynamic_cast<const BrdfSampleWeightPointVsAreaLight&>(*samples.builtInWeights().weights[0]);
    // The two weights add up to 2 and their ratio is the square root of 3, the ratio of the record
    // counts.
    EXPECT_NEAR(balance.areaWeight, 1.2679f, 1e-4f);
    EXPECT_NEAR(balance.pointWeight, 0.7321f, 1e-4f);
    // The packed weights carry them: three point records, then the area one.
    const SampleRecord* r = samples.firstIntegralRecord();
    // The loop leaves r on the fourth record, the area-light one, which is checked next.
    for (int i = 0; i < 3; ++i, r = r->next)
        EXPECT_NEAR(r->channels()[0].weight, 0.7321f, 1e-4f);
    EXPECT_NEAR(r->channels()[0].weight, 1.2679f, 1e-4f);

    const BrdfInputSamples pointOnly = packedSet(0, 3);
    const auto& even = dynamic_cast<const BrdfSampleWeightPointVsAreaLight&>(*pointOnly.builtInWeights().weights[0]);
    EXPECT_EQ(even.areaWeight, 1.0f);
    EXPECT_EQ(even.pointWeight, 1.0f);
}

TEST(BrdfSampleWeightTest, PointLightCutOffCases)
{
    // The channel count picks the branch: rows with 1 are judged by value, rows with 3 by
    // integral, so the value of 9 in the colour rows has no influence.
    struct Case
    {
        const char* why;
        float threshold, factor;
        std::uint16_t channels;
        float value, integral;
        float expected;
    };
    // The area reference is 2, the light is at the axis (cosine 1).
    const Case cases[] = {
        {"switched off never removes an integral", 0, 0, 1, 100, -1, 1},
        {"switched off never removes a colour", 0, 0, 3, 100, 100, 1},
        {"integral above threshold", 0.5f, 0, 1, 0.6f, -1, 0},
        {"integral at threshold", 0.5f, 0, 1, 0.5f, -1, 1},
        {"colour whose integral is within threshold", 0.5f, 0, 3, 9, 0.5f, 1},
        {"colour within factor × reference", 0, 1.5f, 3, 9, 3.0f, 1},
        {"colour beyond factor × reference", 0, 1.5f, 3, 9, 3.1f, 0},
        {"colour beyond threshold, no factor", 0.5f, 0, 3, 9, 0.6f, 0},
    };
    // Only the presence of an area-light record matters here, as it makes the cut-off active; the
    // records under test come from RecordBuffer.
    const BrdfInputSamples withArea = packedSet(1, 1);
    for (const Case& c : cases) {
        BrdfSampleWeightPointLightCutOff cutOff(c.threshold, c.factor);
        cutOff.init(withArea);
        // The reference is given by hand and init does not touch it. With a factor of 1.5 the
        // limit is 3, which the rows with 3.0 and 3.1 enclose.
        cutOff.setAreaReference(2.0f);
        RecordBuffer buffer(1, c.channels, {0, 0, 1}, {0, 0, 1}, c.value);
        buffer.record().integral = c.integral;
        EXPECT_EQ(cutOff.weight(buffer.record()), c.expected) << c.why;
    }
    // Without area-light samples the cut-off is inactive.
    BrdfSampleWeightPointLightCutOff cutOff(0.5f, 0);
    // The temporary set may vanish after this call because init keeps nothing of it but a flag.
    cutOff.init(packedSet(0, 1));
    RecordBuffer bright(1, 1, {0, 0, 1}, {0, 0, 1}, 9.0f);
    // The value 9 is far above the threshold of 0.5 and would get 0 if the cut-off were active.
    EXPECT_EQ(cutOff.weight(bright.record()), 1.0f);
}

TEST(BrdfSampleWeightTest, LlsAngleOutOfRangeIsClampedWithAWarning)
{
    struct Case
    {
        float angle;
        float used;
        bool warns;
    };
    for (const Case& c : {Case{0.5f, 1.0f, true}, Case{120.0f, 90.0f, true}, Case{90.0f, 90.0f, true},
                          Case{45.0f, 45.0f, false}}) {
        ::testing::internal::CaptureStdout();
        // The warning is written by the constructor, so the object has to be created between
        // starting and reading the capture.
        const BrdfSampleWeightLLS lls(c.angle);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(lls.thresholdAngle, c.used) << c.angle;
        EXPECT_EQ(!out.empty(), c.warns) << c.angle;
        // The full text is compared for one angle only; the other rows just check whether anything
        // was printed.
        if (c.angle == 120.0f) {
            EXPECT_EQ(out, "WARNING: BrdfSampleWeightLLS() received an out of range threshold angle (120) that is "
                           "clamped to a reasonable range [1,90]!\n");
        }
    }
    // Half vector 30 degrees off the normal: 1 - θ/π > (90 - angle)/90 keeps
    // half-vector angles below twice the threshold, so 20 keeps it and 10 not.
    RecordBuffer area(2, 1, {0.5f, 0.0f, 0.8660254f}, {0.5f, 0.0f, 0.8660254f});
    // The weight reads the light from the area fields, not from the light list. The extent stays
    // zero from the initialisation, so the origin is also the centre.
    area.record().areaOrigin[0] = 0.5f;
    area.record().areaOrigin[2] = 0.8660254f;
    EXPECT_EQ(BrdfSampleWeightLLS(20.0f).weight(area.record()), 1.0f);
    EXPECT_EQ(BrdfSampleWeightLLS(10.0f).weight(area.record()), 0.0f);
    // The same geometry that a threshold of 10 has just rejected passes here, because a record
    // with one light is not judged.
    RecordBuffer point(1, 1, {0.5f, 0.0f, 0.8660254f}, {0.5f, 0.0f, 0.8660254f});
    EXPECT_EQ(BrdfSampleWeightLLS(10.0f).weight(point.record()), 1.0f);
}

TEST(BrdfSampleWeightTest, FresnelUniformAndViewAngleWeights)
{
    const BrdfSampleWeightFresnel<float> fresnel;
    // Grazing view (z = 0.1), light 90 degrees away: 1/0.1 capped to 5.
    const float s = std::sqrt(1.0f - 0.01f);
    // s gives the view unit length. Light and view are perpendicular, so the light is 45 degrees
    // from the half vector, just enough to get past the zero range.
    RecordBuffer grazing(1, 3, {s, 0.0f, 0.1f}, {0.0f, 1.0f, 0.0f});
    EXPECT_FLOAT_EQ(fresnel.weight(grazing.record()), 5.0f);
    // Near retro-reflection θd is below 40 degrees.
    RecordBuffer retro(1, 3, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f});
    EXPECT_EQ(fresnel.weight(retro.record()), 0.0f);
    // The half vector is the normal and the light is 53.1 degrees from it; 1/0.6 stays below the
    // cap, so the uncapped value shows.
    RecordBuffer wide(1, 3, {0.8f, 0.0f, 0.6f}, {-0.8f, 0.0f, 0.6f});
    EXPECT_FLOAT_EQ(fresnel.weight(wide.record()), 1.0f / 0.6f);

    const BrdfSampleWeightUniform<float> uniform;
    // A scale of 0 must not be inverted and gives 1, while 4 gives 0.25.
    retro.record().scale = 0.0f;
    EXPECT_EQ(uniform.weight(retro.record()), 1.0f);
    retro.record().scale = 4.0f;
    EXPECT_EQ(uniform.weight(retro.record()), 0.25f);

    // The limit of 0.5 is in radians. The retro record views along the normal at angle 0, the
    // grazing one at acos 0.1 = 1.47, so they fall on opposite sides.
    const BrdfSampleWeightThresholdViewAngle keepBelow(0.5f, true);
    const BrdfSampleWeightThresholdViewAngle keepAbove(0.5f, false);
    EXPECT_EQ(keepBelow.weight(retro.record()), 1.0f);
    EXPECT_EQ(keepAbove.weight(retro.record()), 0.0f);
    EXPECT_EQ(keepBelow.weight(grazing.record()), 0.0f);
    EXPECT_EQ(keepAbove.weight(grazing.record()), 1.0f);
    EXPECT_TRUE(keepBelow.equals(&keepBelow));
    // A different direction flag, another type and null each make the weights unequal.
    EXPECT_FALSE(keepBelow.equals(&keepAbove));
    EXPECT_FALSE(keepBelow.equals(&uniform));
    EXPECT_FALSE(keepBelow.equals(nullptr));
}

TEST(BrdfSampleWeightTest, SchemesMultiplyAndReplaceTheAdditionalWeights)
{
    RecordBuffer grazing(1, 3, {0.99498744f, 0.0f, 0.1f}, {0.0f, 1.0f, 0.0f});
    BrdfSampleWeightingScheme scheme;
    EXPECT_EQ(scheme.weight(grazing.record()), 1.0f);
    scheme.addWeight(nullptr);
    EXPECT_TRUE(scheme.isEmpty());
    scheme.addWeight(std::make_shared<BrdfSampleWeightFresnel<float>>());
    // Appending the scheme to itself must end after one round: the single weight is then held
    // twice, and the product becomes 5 · 5 = 25.
    scheme.appendWeights(scheme);
    EXPECT_EQ(scheme.weights.size(), 2u);
    EXPECT_FLOAT_EQ(scheme.weight(grazing.record()), 25.0f);

    // Replacing the additional scheme of a packed set recomputes its weights;
    // an equal scheme changes nothing.
    InMemoryInputData input(1, 1, 2, 0);
    const std::vector<SampleIndex> indices = {{0, 0, 0, 0, Trichromatic, Point}, {0, 0, 1, 0, Trichromatic, Point}};
    InMemoryInputData::Entry e;
    e.light = InMemoryInputData::pointLight({0.0f, 0.0f, 1.0f});
    e.values = {1, 1, 1};
    input.add(indices[0], e);
    // Only the view changes for the second sample; it lies acos 0.6 = 0.927 radians off the
    // normal, beyond the limit of 0.5 used below.
    e.view = {0.8f, 0.0f, 0.6f};
    input.add(indices[1], e);
    BrdfInputSamples samples(0, 0, -1);
    samples.setSamples(input, indices, false);
    EXPECT_EQ(samples.numWeightedSamples(), 2u);

    BrdfSampleWeightingScheme steep;
    steep.addWeight(std::make_shared<BrdfSampleWeightThresholdViewAngle>(0.5f, true));
    samples.setWeightingScheme(steep);
    // The rejected sample stays packed and can still be reached through next; its channels merely
    // carry weight 0 and it no longer counts as weighted.
    EXPECT_EQ(samples.numWeightedSamples(), 1u);
    EXPECT_EQ(samples.firstColorRecord()->next->channels()[2].weight, 0.0f);
    EXPECT_TRUE(samples.copyAdditionalWeights().equalsScheme(steep));

    BrdfSampleWeightingScheme same;
    same.addWeight(std::make_shared<BrdfSampleWeightThresholdViewAngle>(0.5f, true));
    samples.setWeightingScheme(same);
    // Comparing the pointers shows that the earlier weight object is still in place, so the equal
    // scheme was not taken over.
    EXPECT_EQ(samples.copyAdditionalWeights().weights[0], steep.weights[0]);
    // An empty scheme differs in size from the current one, so it does replace it, and the second
    // sample regains its weight.
    samples.setWeightingScheme(BrdfSampleWeightingScheme());
    EXPECT_EQ(samples.numWeightedSamples(), 2u);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
