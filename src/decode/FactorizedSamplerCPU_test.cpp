/*
 * Checks the factorised sampler from build through storage to load, using a decoder whose lobe is
 * known in closed form. The fixture builds once into a file, and its tests compare stored shapes,
 * drawn directions, lookups and a reloaded copy against that one result. The remaining tests make
 * their own files, because they reopen them, change their contents or need an empty node. Forged
 * datasets start from a small consistent set, which one case loads unchanged to show that the
 * refusals come from the forgery.
 */
#include "decode/FactorizedSamplerCPU.h"

#include "decode/CPUDecoder.h"
#include "decode/DecoderRegistry.h"
#include "decode/testing/SvbrdfSamplerFixtures.h"
#include "utils/logging/testing/LogCapture.h"

#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfSamplerNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::decode::factorized_sampler_test {

using sampler_testing::samplerLog;
using ymf::node_testing::SmallMaterial;
using Lookup = FactorizedSamplerCPU::Lookup;

// A glossy lobe about the mirror direction over a small diffuse floor, the
// same everywhere on the surface, with the base's table sizes.
class LobeDecoder : public CPUDecoder
{
public:
    LobeDecoder() { init(8, 8, 10.0f, 10.0f, ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::TOP_LEFT); }

    int evaluate(float* out, float* opacity, const float* light, const float* view, const float*,
                 const void*) const override
    {
        // The cosine between the light and the view mirrored about +z. For view (0.6, 0, 0.8) and
        // light (-0.6, 0, 0.8) it is 2 * 0.64 - 0.28 = 1, the peak of the lobe.
        const float mirror = 2 * light[2] * view[2] - (light[0] * view[0] + light[1] * view[1] + light[2] * view[2]);
        // Ranges from 0.05 to about 4.05 for unit directions. Without the clamp the even exponent
        // would turn negative cosines into a second lobe on the opposite side.
        const float value = 0.05f + 4.0f * std::pow(std::max(mirror, 0.0f), 30.0f);
        std::fill(out, out + channelCount, value);
        if (opacity)
            *opacity = 1.0f;
        return 0;
    }
    bool supportsRepresentation(const ymf::YmfRepresentationNode*) const override { return false; }
};

// Starts at -1, which none of the expected counts equals, so a failed read cannot pass for a right
// value.
std::int32_t readInt(const ymf::YmfBaseNode& node, const std::string& name)
{
    std::int32_t value = -1;
    EXPECT_TRUE(node.readDataset(name, &value, 1, H5T_NATIVE_INT32)) << name;
    return value;
}

void writeInt(ymf::YmfBaseNode& node, const std::string& name, std::int32_t value)
{
    node.writeDataset(name, &value, H5T_NATIVE_INT32, sizeof value, 0, nullptr);
}

// The values are a constant filler, since the load checks under test look at shapes and sizes.
// Forged cases call this again for a name already written, to replace the dataset with one of
// another shape.
void writeFloats(ymf::YmfBaseNode& node, const std::string& name, hsize_t rows, hsize_t columns)
{
    const std::vector<float> values(rows * columns, 0.5f);
    const hsize_t dims[2] = {rows, columns};
    node.writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
}

const float normalView[3] = {0.0f, 0.0f, 1.0f};
// Of unit length, as 0.36 + 0.64 = 1.
const float slantedView[3] = {0.6f, 0.0f, 0.8f};

// One build of the base-size decoder into a file, shared by the tests that
// only read it: the factorisation is the slow part.
class BuiltSampler : public ::testing::Test
{
protected:
    // The node belongs to the file, so the file is kept beside the sampler for the tests that read
    // the stored factors.
    static void SetUpTestSuite()
    {
        file = std::make_unique<SmallMaterial>();
        auto* node = file->addRepresentation<ymf::YmfTabulatedBrdfNode>();
        ASSERT_NE(node, nullptr);
        const LobeDecoder decoder;
        built = std::make_unique<FactorizedSamplerCPU>();
        ASSERT_TRUE(built->build(node, &decoder, nullptr));
    }
    static void TearDownTestSuite()
    {
        // Both are static and would otherwise live until the program exits.
        built.reset();
        file.reset();
    }
    // The fixture adds a single representation, hence index 0.
    static ymf::YmfRepresentationNode* node() { return file->materialNode().getRepresentation(0); }

    static std::unique_ptr<SmallMaterial> file;
    static std::unique_ptr<FactorizedSamplerCPU> built;
};

std::unique_ptr<SmallMaterial> BuiltSampler::file;
std::unique_ptr<FactorizedSamplerCPU> BuiltSampler::built;

TEST_F(BuiltSampler, StoresTheBaseGridWithKOneAndFactorsThatFitIt)
{
    auto* stored = dynamic_cast<ymf::YmfFactorizedSamplerNode*>(node()->getSampler());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(readInt(*stored, "NumThetaO"), 16);
    EXPECT_EQ(readInt(*stored, "NumPhiO"), 16);
    EXPECT_EQ(readInt(*stored, "NumThetaH"), 32);
    EXPECT_EQ(readInt(*stored, "NumPhiH"), 16);
    EXPECT_EQ(readInt(*stored, "K"), 1);
    hsize_t g[2] = {0, 0};
    hsize_t f[2] = {0, 0};
    ASSERT_TRUE(stored->readDatasetDims("G", 2, g));
    ASSERT_TRUE(stored->readDatasetDims("F", 2, f));
    // One row per half-vector bin makes 512 rows in G, and one column per view bin makes 256
    // columns in F. The side they share, 4, is the factor count that build asks for.
    EXPECT_EQ(g[0], 32u * 16u);
    EXPECT_EQ(g[1], 4u);
    EXPECT_EQ(f[0], 4u);
    EXPECT_EQ(f[1], 16u * 16u);
}

TEST_F(BuiltSampler, SampleReportsThePdfOfTheDrawnDirectionAndFollowsTheLobe)
{
    for (const float* view : {normalView, slantedView}) {
        int drawn = 0;
        int nearMirror = 0;
        for (int i = 0; i < 400; ++i) {
            // Midpoints of equal cells, so no number is exactly 0 or 1. 7919 shares no factor with
            // 400, so the third number visits each of its 400 cells once; for i = 1 it is 319.5 /
            // 400.
            const float u[3] = {(i % 7 + 0.5f) / 7, (i % 19 + 0.5f) / 19, ((i * 7919) % 400 + 0.5f) / 400};
            float light[3] = {0, 0, 0};
            const float density = built->sample(u[0], u[1], u[2], view, nullptr, light, nullptr);
            // A density of 0 means that nothing was drawn, so light holds no direction to compare.
            if (density <= 0.0f)
                continue;
            ++drawn;
            // The tolerance is relative, one part in a thousand, because densities differ widely
            // between the lobe and the floor.
            EXPECT_NEAR(built->pdf(light, view, nullptr, nullptr), density, 1e-3f * density);
            // The view reflected about +z. A cosine above 0.9 keeps the light within about 26
            // degrees of it.
            const float mirror[3] = {-view[0], -view[1], view[2]};
            if (light[0] * mirror[0] + light[1] * mirror[1] + light[2] * mirror[2] > 0.9f)
                ++nearMirror;
        }
        EXPECT_GT(drawn, 300);
        // The lobe holds most of the table's weight.
        EXPECT_GT(nearMirror, drawn / 2);
    }
    // A unit direction under the surface, where the density has to be exactly 0.
    const float below[3] = {0.0f, 0.6f, -0.8f};
    EXPECT_EQ(built->pdf(below, normalView, nullptr, nullptr), 0.0f);
}

TEST_F(BuiltSampler, AGivenLookupIsUsedUnchanged)
{
    // This lookup is later paired with the slanted view on purpose. The results can match the
    // direct calls only if the wrapper passes it on instead of computing one for the view.
    Lookup ofNormal;
    built->lookupDirection(normalView, ofNormal);
    Lookup ofSlanted;
    built->lookupDirection(slantedView, ofSlanted);
    const Eigen::Vector3f slanted(slantedView[0], slantedView[1], slantedView[2]);
    float light[3];
    const float density = built->sample(0.3f, 0.4f, 0.6f, slantedView, nullptr, light, &ofNormal);
    Eigen::Vector3f direct;
    // Exact equality is right here, since both sides run the same inner call with the same
    // arguments.
    EXPECT_EQ(density, built->factorizedSampler()->sample(ofNormal, slanted, 0.3f, 0.4f, 0.6f, direct));
    EXPECT_EQ(built->pdf(light, slantedView, nullptr, &ofNormal),
              built->factorizedSampler()->pdf(ofNormal, slanted, direct));
    // The matching lookup has to give the same density as passing none, which makes pdf compute it
    // itself.
    EXPECT_EQ(built->pdf(light, slantedView, nullptr, &ofSlanted), built->pdf(light, slantedView, nullptr, nullptr));
}

TEST_F(BuiltSampler, LoadsTheStoredFactorsIntoTheSameSampler)
{
    FactorizedSamplerCPU loaded;
    ASSERT_TRUE(loaded.load(node(), nullptr));
    const auto* a = built->factorizedSampler();
    const auto* b = loaded.factorizedSampler();
    EXPECT_EQ(b->thetaViewBins(), 16);
    EXPECT_EQ(b->phiHalfBins(), 16);
    // Asserted, since the loop indexes both sets of tables by this count.
    ASSERT_EQ(a->termCount(), b->termCount());
    // The loaded tables are recomputed from the factors, so they are compared within a relative
    // tolerance.
    for (std::size_t k = 0; k < a->termCount(); ++k)
        EXPECT_TRUE(a->weightTables()[k].isApprox(b->weightTables()[k], 1e-5f));
    float light[3];
    const float density = loaded.sample(0.2f, 0.7f, 0.1f, slantedView, nullptr, light, nullptr);
    float again[3];
    EXPECT_FLOAT_EQ(built->sample(0.2f, 0.7f, 0.1f, slantedView, nullptr, again, nullptr), density);
}

TEST(FactorizedSamplerCPU, RebuildsTheSameFactorsFromTheSameDecoderAndStoresNothingInAReadOnlyFile)
{
    const LobeDecoder decoder;
    SmallMaterial file;
    ASSERT_NE(file.addRepresentation<ymf::YmfTabulatedBrdfNode>(), nullptr);
    file.reopen(true);
    // Fetched after reopening, so that the node belongs to the read-only file.
    auto* node = file.materialNode().getRepresentation(0);
    FactorizedSamplerCPU first;
    FactorizedSamplerCPU second;
    // Capture starts before the builds, because the test also requires that skipping a read-only
    // file logs no storage warning.
    const testing::LogCapture log = samplerLog();
    ASSERT_TRUE(first.build(node, &decoder, nullptr));
    ASSERT_TRUE(second.build(nullptr, &decoder, nullptr));
    EXPECT_FALSE(node->hasChild("com.vemko.Sampler"));
    EXPECT_EQ(log.text().find("could not be stored"), std::string::npos) << log.text();
    EXPECT_EQ(first.factorizedSampler()->thetaHalfBins(), 32);
    // Compared exactly: each build seeds its own random engine alike, and whether a node is given
    // must not affect the factors.
    for (std::size_t k = 0; k < first.factorizedSampler()->termCount(); ++k)
        EXPECT_EQ(first.factorizedSampler()->weightTables()[k], second.factorizedSampler()->weightTables()[k]);
}

TEST(FactorizedSamplerCPU, LoadNeedsAFactorizedSamplerNode)
{
    SmallMaterial file;
    auto* node = file.addRepresentation<ymf::YmfTabulatedBrdfNode>();
    FactorizedSamplerCPU sampler;
    // The three refusals are a null node, a node without a sampler and a node whose sampler is of
    // another type.
    EXPECT_FALSE(sampler.load(nullptr, nullptr));
    EXPECT_FALSE(sampler.load(node, nullptr));
    ASSERT_NE(node->createSampler("com.vemko.WardSampler"), nullptr);
    EXPECT_FALSE(sampler.load(node, nullptr));
    float light[3] = {1, 2, 3};
    EXPECT_EQ(sampler.sample(0.5f, 0.5f, 0.5f, normalView, nullptr, light, nullptr), 0.0f);
}

TEST(FactorizedSamplerCPU, RefusesStoredFactorsThatDoNotFitTheirBinCounts)
{
    using Forge = std::function<void(ymf::YmfBaseNode&)>;
    struct Case
    {
        // Printed with a failure, and also used to pick out the control case.
        const char* why;
        Forge forge;
    };
    // Measured against the base set below, the first forgeries give G 11 rows instead of 4 * 3 =
    // 12, F 5 columns instead of 2 * 3 = 6, and F 3 rows where G has 2 columns. A removed count
    // reads as 0, and K 5 with rank 2 asks for 10 terms.
    const Case cases[] = {
        {"consistent", [](ymf::YmfBaseNode&) {}},
        {"G rows are not the half-vector bins", [](ymf::YmfBaseNode& n) { writeFloats(n, "G", 11, 2); }},
        {"F columns are not the view bins", [](ymf::YmfBaseNode& n) { writeFloats(n, "F", 2, 5); }},
        {"G columns are not F rows", [](ymf::YmfBaseNode& n) { writeFloats(n, "F", 3, 6); }},
        {"a bin count is missing", [](ymf::YmfBaseNode& n) { n.removeDataset("NumPhiO"); }},
        {"K is missing", [](ymf::YmfBaseNode& n) { n.removeDataset("K"); }},
        {"more terms than a lookup holds", [](ymf::YmfBaseNode& n) { writeInt(n, "K", 5); }},
        {"a negative bin count",
         [](ymf::YmfBaseNode& n) {
             // The product is still 6, the number of F's columns, so only a check of each count's
             // sign can refuse it.
             writeInt(n, "NumThetaO", -2);
             writeInt(n, "NumPhiO", -3);
         }},
        {"more half-vector bins than a density holds",
         [](ymf::YmfBaseNode& n) {
             // G is rewritten to 400 x 1 = 400 rows, so the shapes agree and the limit of 128 bins
             // is what refuses it.
             writeInt(n, "NumThetaH", 400);
             writeInt(n, "NumPhiH", 1);
             writeFloats(n, "G", 400, 2);
         }},
        {"G is one-dimensional",
         [](ymf::YmfBaseNode& n) {
             // As many values as 12 x 2 needs, but with the wrong rank.
             const std::vector<float> values(24, 1.0f);
             const hsize_t count = 24;
             n.writeDataset("G", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &count);
         }},
        {"F declares far more than the file stores",
         [](ymf::YmfBaseNode& n) {
             // The view bins multiply to 2^32, which matches F's declared columns, so the shape
             // checks pass. With no data written, the check on stored size has to refuse it before
             // load allocates 2 * 2^32 floats, 32 GiB.
             writeInt(n, "NumThetaO", 65536);
             writeInt(n, "NumPhiO", 65536);
             const hsize_t dims[2] = {2, 65536ull * 65536ull};
             const hsize_t chunk[2] = {1, 4096};
             n.writeDataset("F", nullptr, H5T_NATIVE_FLOAT, sizeof(float), 2, dims, chunk);
         }},
    };
    for (const Case& c : cases) {
        // A new file for each case, so that no forgery carries over into the next.
        SmallMaterial file;
        auto* node = file.addRepresentation<ymf::YmfTabulatedBrdfNode>();
        auto* stored = node->createSampler("com.vemko.FactorizedSampler");
        ASSERT_NE(stored, nullptr);
        // A 2 x 3 view grid and a 4 x 3 half-vector grid, factor rank 2.
        writeInt(*stored, "NumThetaO", 2);
        writeInt(*stored, "NumPhiO", 3);
        writeInt(*stored, "NumThetaH", 4);
        writeInt(*stored, "NumPhiH", 3);
        writeInt(*stored, "K", 1);
        writeFloats(*stored, "G", 12, 2);
        writeFloats(*stored, "F", 2, 6);
        c.forge(*stored);

        FactorizedSamplerCPU sampler;
        const testing::LogCapture log = samplerLog();
        // Made a std::string because comparing the two character pointers would compare addresses.
        const bool consistent = std::string(c.why) == "consistent";
        EXPECT_EQ(sampler.load(node, nullptr), consistent) << c.why;
        if (consistent) {
            // Rank 2 times K 1.
            EXPECT_EQ(sampler.factorizedSampler()->termCount(), 2u);
            continue;
        }
        EXPECT_NE(log.text().find("error|FactorizedSampler data in "), std::string::npos) << c.why << log.text();
        // The sampler had nothing before the load, and a refusal must leave it that way.
        EXPECT_EQ(sampler.factorizedSampler(), nullptr) << c.why;
    }
}

TEST(FactorizedSamplerCPU, CreatedForADecoderWithoutAnAnalyticModel)
{
    const LobeDecoder decoder;
    SmallMaterial file;
    auto* node = file.addRepresentation<ymf::YmfTabulatedBrdfNode>();
    // Without a node there is no sampler, even though the decoder alone would be enough for build.
    EXPECT_EQ(createSampler(nullptr, &decoder, nullptr), nullptr);
    const SamplerPtr sampler = createSampler(node, &decoder, nullptr);
    ASSERT_NE(dynamic_cast<FactorizedSamplerCPU*>(sampler.get()), nullptr);
    // Creating the sampler also stored it in the node, so the last call shows that a stored
    // sampler is not enough when the decoder is missing.
    EXPECT_NE(dynamic_cast<ymf::YmfFactorizedSamplerNode*>(node->getSampler()), nullptr);
    EXPECT_EQ(createSampler(node, nullptr, nullptr), nullptr);
}

} // namespace KELMIRO::decode::factorized_sampler_test
