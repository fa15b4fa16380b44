/*
 * Checks datum arithmetic, the comparator, running and per-cluster statistics and the outlier dump
 * output against numbers worked out by hand. The textures start with the same texel in every
 * pixel, so an expected value follows from that texel; where pixels must differ, a test overwrites
 * one. ListProvider serves clusters from a literal list, which allows an empty cluster, an
 * uncovered pixel and a size that disagrees with the items. Failure cases compare the whole
 * exception text, so rewording a message breaks them. The dump test reads the written text files
 * back and thereby pins their column layout.
 */
#include "fitting/svbrdffitting/ParameterSpaceDatum.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "fitting/testing/InMemoryInputData.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace parameter_space_datum_test {

using namespace KELMIRO::fitting::svbrdffitting;
using KELMIRO::fitting::testing::InMemoryInputData;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;
using Datum = ParameterSpaceDatum<float>;
using Spatial = SampleIndexProvider<float>::SpatialIndex;
constexpr float pi = 3.14159265f;

// The texel's length sets the channel count, so a one-element texel gives a single-channel
// texture.
boost::shared_ptr<Texture> uniform(std::uint64_t w, std::uint64_t h, std::vector<float> texel)
{
    auto t = boost::make_shared<Texture>(w, h, 1, texel.size());
    KELMIRO::utils::fillTexels(*t, texel);
    return t;
}

Datum filled(float v)
{
    Datum d;
    d.fields.fill(v);
    d.diffuseColor.fill(v);
    d.specularColor.fill(v);
    return d;
}

// Serves the listed pixel lists as work items. The announced size is kept apart from the list so
// that a test can make the two disagree.
class ListProvider final : public SampleIndexProvider<float>
{
public:
    explicit ListProvider(std::vector<std::vector<Spatial>> items, std::uint64_t announced)
        : items(std::move(items))
        , announced(announced)
    {
    }
    void reset() override { next = 0; }
    void init(const SvbrdfInputData<float>&) override { }
    bool nextWorkItem(std::uint64_t& item) override
    {
        // The counter moves on even when the list is exhausted, so a second walk over the items
        // needs reset() first.
        item = next++;
        return item < items.size();
    }
    void getSampleIndices(std::uint64_t, const SvbrdfInputData<float>&, const Data&, std::vector<SampleIndex>&,
                          const SamplingOptions&, int, SampleSetInfo*, KELMIRO::utils::ProgressListener*) const override
    {
    }
    void getSpatialIndices(std::uint64_t item, std::vector<Spatial>& pixels) const override { pixels = items.at(item); }
    std::uint64_t size() const override { return announced; }

    std::vector<std::vector<Spatial>> items;
    std::uint64_t announced;
    std::uint64_t next = 0;
};

TEST(ParameterSpaceDatum, ReadsThePixelsParameters)
{
    Data data;
    // The normal is tilted by 0.5 rad from z towards y, so the polar angle is 0.5 and the azimuth
    // atan2(sin 0.5, 0) = pi/2.
    data.normal = uniform(2, 1, {0.0f, std::sin(0.5f), std::cos(0.5f)});
    data.diffuse = uniform(2, 1, {0.1f, 0.2f, 0.6f});
    data.specular = uniform(2, 1, {0.5f});
    data.lobe = uniform(2, 1, {0.25f});
    data.fresnel = uniform(2, 1, {0.04f});
    data.ccNormal = uniform(2, 1, {0.0f, 0.0f, 1.0f});
    const Datum d = makeParameterSpaceDatum<float>(data, Spatial{1, 0});
    EXPECT_NEAR(d.fields[Datum::NORMAL_POLAR], 0.5f, 1e-6);
    EXPECT_NEAR(d.fields[Datum::NORMAL_AZIMUTH], pi / 2, 1e-6);
    // The level is the mean of the three channels: (0.1 + 0.2 + 0.6) / 3 = 0.3.
    EXPECT_NEAR(d.fields[Datum::DIFFUSE_LEVEL], 0.3f, 1e-6);
    EXPECT_DOUBLE_EQ(d.diffuseColor[2], 0.6f);
    EXPECT_FLOAT_EQ(d.fields[Datum::SPECULAR_LEVEL], 0.5f);
    // One specular channel: no specular triple.
    EXPECT_EQ(d.specularColor[0], 0.0);
    EXPECT_FLOAT_EQ(d.fields[Datum::LOBE_1], 0.25f);
    EXPECT_EQ(d.fields[Datum::LOBE_2], 0.0f);
    EXPECT_FLOAT_EQ(d.fields[Datum::FRESNEL], 0.04f);
    // A clear-coat normal without IOR is not read.
    EXPECT_EQ(d.fields[Datum::CC_NORMAL_POLAR], 0.0f);
    EXPECT_EQ(d.fields[Datum::CC_IOR], 0.0f);

    Data none;
    try {
        makeParameterSpaceDatum<float>(none, Spatial{});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No normal data found?!");
    }
}

TEST(ParameterSpaceDatum, NormalChangeIsTheAngleBetweenNormals)
{
    Datum up, tilted, same;
    // With polar angle 0 the normal points along z whatever its azimuth, so this 2.0 must not
    // influence the angle to the tilted normal.
    up.fields[Datum::NORMAL_AZIMUTH] = 2.0f;
    tilted.fields[Datum::NORMAL_POLAR] = pi / 2;
    tilted.fields[Datum::NORMAL_AZIMUTH] = -1.0f;
    same = tilted;
    same.fields[Datum::DIFFUSE_LEVEL] = 0.5f;
    EXPECT_NEAR(parameterDifference(up, tilted).fields[Datum::NORMAL_CHANGE], pi / 2, 1e-6);
    const Datum d = parameterDifference(tilted, same);
    EXPECT_NEAR(d.fields[Datum::NORMAL_CHANGE], 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(d.fields[Datum::DIFFUSE_LEVEL], 0.5f);
    // Unit weights, zero offsets: the Euclidean length of the difference.
    EXPECT_NEAR(parameterDistance(tilted, same, filled(1.0f), filled(0.0f)), 0.5f, 1e-6);
}

TEST(ParameterSpaceDatum, ArithmeticAndSanitizeCoverEveryElement)
{
    // Away from the two planted values each element runs through |-2| * 3 + 1 = 7 and 7 / 7 = 1.
    // The elements zeroed by sanitize() end at (0 * 3 + 1) / 7 = 1/7, as specularColor[1] shows.
    Datum a = filled(-2.0f);
    a.fields[3] = std::numeric_limits<float>::quiet_NaN();
    a.specularColor[1] = std::numeric_limits<double>::infinity();
    a.sanitize();
    EXPECT_EQ(a.fields[3], 0.0f);
    EXPECT_EQ(a.specularColor[1], 0.0);
    const Datum b = (a.abs() * 3.0 + filled(1.0f)) / 7.0;
    EXPECT_FLOAT_EQ(b.fields[0], 1.0f);
    EXPECT_DOUBLE_EQ(b.diffuseColor[2], 1.0);
    EXPECT_DOUBLE_EQ(b.specularColor[1], 1.0 / 7.0);
}

TEST(ParameterSpaceChangeComparator, ComparesTheSelectedFieldsAgainstTheirLimits)
{
    try {
        // 8192 is bit 13 alone, one above the highest bit the comparator knows, so no criterion
        // remains and the constructor has to throw.
        ParameterSpaceChangeComparator<float> bitThirteenOnly(8192);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ParameterChangeComparator requires at least one comparison criterion!");
    }
    ParameterSpaceChangeComparator<float> comparator(0x1fff);
    Datum value = filled(0.5f);
    const Datum limit = filled(-0.5f); // limits count by magnitude
    // Starts at a nonzero value to show that compare() also overwrites the result when nothing
    // exceeds.
    std::uint32_t bits = 99;
    // A magnitude equal to the limit, 0.5 against 0.5, does not count as exceeding.
    EXPECT_TRUE(comparator.compare(value, limit, 0xffffffff, bits));
    EXPECT_EQ(bits, 0u);

    value.fields[4] = std::numeric_limits<float>::quiet_NaN();
    value.fields[12] = 0.7f; // alone, not enough for bit 12
    value.diffuseColor[0] = 100.0; // colours are never compared
    EXPECT_FALSE(comparator.compare(value, limit, 0xffffffff, bits));
    EXPECT_EQ(bits, 1u << 4);
    EXPECT_EQ(comparator.lastResult.load(), 1u << 4);
    // Now |0.7| and |-0.7| both exceed 0.5, and bit 12 joins the bit 4 already raised by the NaN.
    value.fields[13] = -0.7f;
    EXPECT_FALSE(comparator.compare(value, limit, 0xffffffff, bits));
    EXPECT_EQ(bits, (1u << 4) | (1u << 12));
    // With no field allowed nothing can exceed, so even the NaN passes.
    EXPECT_TRUE(comparator.compare(value, limit, 0, bits));
    // The NaN sits in field 4, outside this mask, and field 5 is still at its limit of 0.5.
    ParameterSpaceChangeComparator<float> diffuseOnly(1u << 5);
    EXPECT_TRUE(diffuseOnly.compare(value, limit, 0xffffffff, bits));
}

TEST(RunningStatistics, WelfordMeanAndSampleVariance)
{
    ParameterStatistics s;
    s.reset();
    s.push(filled(1.0f));
    // A single sample has no spread; the variance must be 0 here and not the result of a division
    // by n - 1 = 0.
    EXPECT_EQ(s.variance.fields[0], 0.0f);
    s.push(filled(2.0f));
    s.push(filled(3.0f));
    EXPECT_EQ(s.count, 3u);
    EXPECT_FLOAT_EQ(s.mean.fields[7], 2.0f);
    // Sample variance of 1, 2, 3: (1 + 0 + 1) / (3 - 1) = 1. Dividing by n would give 2/3.
    EXPECT_FLOAT_EQ(s.variance.fields[7], 1.0f);
    EXPECT_DOUBLE_EQ(s.variance.specularColor[2], 1.0);
}

TEST(ClusterInfo, CollectsStatisticsPerClusterAndChecksIndices)
{
    InMemoryInputData input(3, 1, 0, 0);
    Data current, previous;
    current.normal = uniform(3, 1, {0.0f, 0.0f, 1.0f});
    current.diffuse = uniform(3, 1, {0.2f, 0.2f, 0.2f});
    (*current.diffuse)(2, 0, 0, 0) = 0.5f;
    previous.normal = uniform(3, 1, {1.0f, 0.0f, 0.0f});
    previous.diffuse = uniform(3, 1, {0.1f, 0.1f, 0.1f});
    // Cluster 0 holds pixels 2 and 0, cluster 1 is empty, and pixel 1 belongs to neither, which
    // gives it the index -1 below.
    auto provider = boost::make_shared<ListProvider>(std::vector<std::vector<Spatial>>{{{2, 0}, {0, 0}}, {}}, 2);
    ParameterSpaceClusterInfo info;
    computeClusterInfo(info, &previous, provider, input, current);
    EXPECT_EQ(info.numClusters, 2u);
    EXPECT_EQ(clusterIndexAt(info, Spatial{0, 0}), 0);
    EXPECT_EQ(clusterIndexAt(info, Spatial{1, 0}), -1);
    const auto& values = clusterStatisticsAt(info, ClusterStatisticsKind::VALUE, Spatial{2, 0});
    EXPECT_EQ(values.count, 2u);
    // Pixel 2 has the level (0.5 + 0.2 + 0.2) / 3 = 0.3 and pixel 0 has 0.2, so the cluster mean
    // is 0.25.
    EXPECT_NEAR(values.mean.fields[Datum::DIFFUSE_LEVEL], 0.25f, 1e-6);
    const auto& changes = clusterStatisticsAt(info, ClusterStatisticsKind::CHANGE, Spatial{0, 0});
    // The previous normals point along x and the current ones along z, so both pixels changed by a
    // right angle.
    EXPECT_NEAR(changes.mean.fields[Datum::NORMAL_CHANGE], pi / 2, 1e-6);
    EXPECT_EQ(info.changeStatistics[1].count, 0u);

    const auto expectText = [&](auto call, const char* text) {
        try {
            call();
            FAIL() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    // Looking up the index of an uncovered pixel is allowed and gives -1; asking for its
    // statistics is an error.
    expectText(
        [&] {
            clusterStatisticsAt(info, ClusterStatisticsKind::VALUE, Spatial{1, 0});
        },
        "ParameterStatistics: Encountered invalid cluster index!");
    // The map is 3 pixels wide, so x = 3 is the first column outside it.
    expectText(
        [&] {
            clusterIndexAt(info, Spatial{3, 0});
        },
        "ParameterStatistics: Mismatch cluster map size and pixel coordinates!");
    expectText([&] { clusterIndexAt(ParameterSpaceClusterInfo{}, Spatial{}); },
               "ParameterStatistics: Invalid cluster map!");
    // A provider handing out an item beyond its announced size.
    auto overrun = boost::make_shared<ListProvider>(std::vector<std::vector<Spatial>>{{{0, 0}}, {{1, 0}}}, 1);
    // nextWorkItem follows the item list, size the announced count.
    expectText([&] { computeClusterInfo(info, nullptr, overrun, input, current); }, "Invalid cluster index!");
}

TEST(OutlierDumps, WriteImagesAndTexts)
{
    vk::testing::TemporaryFolder folder;
    const std::string prefix = (folder.path() / "run").string();
    OutlierDump dump(3, 2, prefix);
    Datum d;
    for (std::size_t k = 0; k < 9; ++k)
        d.fields[k] = static_cast<float>(k);
    writeDatumPixel(dump.mean, Spatial{2, 1}, d);
    // Fields 6, 7 and 8 go to image 2, so its channel 1 holds field 7.
    EXPECT_EQ((*dump.mean[2])(2, 1, 0, 1), 7.0f);
    // One info for two outliers: the counts differ, so even the first outlier's line shows the
    // invalid text, criterion 0 and zero flags instead of the values pushed here.
    dump.infos.push_back({2, 5u});
    writeOutlierDumps(dump, {{1, 0}, {2, 1}});
    // A dump that cannot be written leaves the fit going; a folder below a
    // regular file stops root as well.
    std::ofstream((folder.path() / "blocker").string()) << "x";
    EXPECT_NO_THROW(writeOutlierDumps(OutlierDump(3, 2, (folder.path() / "blocker" / "run").string()), {{1, 0}}));
    for (const char* name : {"run_outliermap.exr", "run_change0.exr", "run_var2.exr", "run_mean1.exr"})
        EXPECT_TRUE(boost::filesystem::exists(folder.path() / name)) << name;
    std::ifstream text((folder.path() / "run_outliers.txt").string());
    std::string line;
    ASSERT_TRUE(std::getline(text, line));
    EXPECT_EQ(line,
              "outlier#000 (001,000) criterion=0 \"INVALID OUTLIER INFO!" + std::string(29, ' ')
                  + "\" flags=" + std::string(32, '0'));

    // With a second info the counts match and the values appear: criterion 3 selects the cluster
    // text, and bit 6 shows as a 1 followed by six zeros in the 32-digit field. Both texts are
    // padded to 50 characters.
    dump.infos.push_back({3, 1u << 6});
    writeOutlierDumps(dump, {{1, 0}, {2, 1}});
    std::ifstream again((folder.path() / "run_outliers.txt").string());
    std::getline(again, line);
    std::getline(again, line);
    EXPECT_EQ(line,
              "outlier#001 (002,001) criterion=3 \"Cluster statistics on parameter value." + std::string(12, ' ')
                  + "\" flags=" + std::string(25, '0') + "1000000");

    // The samples 1 and 2 give the mean 1.5 and the sample variance (0.25 + 0.25) / 1 = 0.5, the
    // pair printed for each field.
    ParameterStatistics s;
    s.push(filled(1.0f));
    s.push(filled(2.0f));
    writeClusterStatistics(dump, {s}, "values");
    std::ifstream stats((folder.path() / "run_values.txt").string());
    ASSERT_TRUE(std::getline(stats, line));
    EXPECT_EQ(line,
              "cluster#00 n=0002 normal_change=( 1.5000,  0.5000) AR=(1.500, 0.500) lobeP1=( 1.5000,  0.5000) "
              "lobeP2=( 1.5000,  0.5000) fresnelF0=( 1.5000,  0.5000) diffuse=( 1.5000,  0.5000) "
              "specular=( 1.5000,  0.5000)");
}

} // namespace parameter_space_datum_test
