#include "fitting/svbrdffitting/KMeansClustering.h"

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <omp.h>

#include "brdf/BrdfModelInfo.h"
#include "fitting/svbrdffitting/AppSpaceProjection.h"
#include "fitting/svbrdffitting/ClusterSvbrdfFitter.h"
#include "fitting/testing/SyntheticSvbrdfInput.h"
#include "fitting/utils/KMeans.h"
#include "utils/ProgressListener.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace kmeans_clustering_test {

namespace ft = KELMIRO::fitting::testing;
using namespace KELMIRO::fitting::svbrdffitting;
using Texture = KELMIRO::utils::Texture<float>;
using Labels = KELMIRO::utils::Texture<int>;

class Listener : public KELMIRO::utils::ProgressListener
{
public:
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { fractions.push_back(fraction); }
    void setActionText(const std::wstring&) override { }
    void log(const std::wstring&) override { }
    std::vector<double> fractions;
};

// Three materials in column bands of 4 columns each, rendered with the
// test model; material of pixel (x, y) is x / 4.
std::unique_ptr<ft::InMemoryInputData> threeMaterials(std::uint64_t height)
{
    auto model = KELMIRO::brdf::BrdfModelInfo::fromModelId(8).createModel();
    std::vector<float> lobe(static_cast<std::size_t>(model->getNumberOfLobeParameters()));
    model->initDefaultLobeParameters(lobe.data());
    ft::SyntheticMaps maps;
    maps.width = 12;
    maps.height = height;
    const std::array<float, 3> diffuse[3] = {{0.5f, 0.2f, 0.1f}, {0.1f, 0.4f, 0.2f}, {0.2f, 0.2f, 0.6f}};
    const std::array<float, 3> specular[3] = {{0.3f, 0.3f, 0.3f}, {0.6f, 0.5f, 0.4f}, {0.15f, 0.2f, 0.25f}};
    const float factors[3] = {0.7f, 1.0f, 1.4f};
    for (int m = 0; m < 3; ++m) {
        std::vector<float> l = lobe;
        l[0] *= factors[m];
        maps.materials.push_back(ft::syntheticMaterial(diffuse[m], specular[m], l));
    }
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < 12; ++x)
            maps.materialOf.push_back(static_cast<int>(x / 4));
    return ft::renderSyntheticInput(*model, maps, ft::hemisphereGeometries(30));
}

TEST(AppearanceSpaceKMeansClustering, RecoversThreeMaterialsFromTheirOwnProjection)
{
    const auto in = threeMaterials(3);
    auto kmeans = boost::make_shared<AppearanceSpaceKMeansClustering<float>>(3, 900, 50, 20);
    kmeans->colorType = Trichromatic;
    Listener listener;
    kmeans->progressListener = &listener;
    ClusteringAlgorithm<float>::ClusterList clusters;
    kmeans->computeClusters(*in, clusters, {});
    ASSERT_TRUE(kmeans->appearanceSpace);
    EXPECT_EQ(kmeans->appearanceSpace->channels(), 21u);
    ASSERT_EQ(clusters.size(), 3u);
    std::set<std::uint64_t> materials;
    for (const auto& c : clusters) {
        ASSERT_EQ(c.size(), 12u);
        for (const auto& p : c)
            EXPECT_EQ(p.x / 4, c.front().x / 4);
        materials.insert(c.front().x / 4);
    }
    EXPECT_EQ(materials.size(), 3u);
    ASSERT_EQ(listener.fractions.size(), 21u);
    EXPECT_NEAR(listener.fractions.front(), 1.0 / 20 * 0.89 + 0.1, 1e-12);
    EXPECT_NEAR(listener.fractions[19], 0.99, 1e-12);
    EXPECT_EQ(listener.fractions.back(), 1.0);
}

// Sixteen materials far apart in colour and gloss, each in its own 4 x 4
// block of a 16 x 16 input.
std::unique_ptr<ft::InMemoryInputData> sixteenMaterials()
{
    auto model = KELMIRO::brdf::BrdfModelInfo::fromModelId(45).createModel();
    ft::SyntheticMaps maps;
    maps.width = 16;
    maps.height = 16;
    for (int m = 0; m < 16; ++m) {
        const float r = (m & 1) != 0 ? 0.6f : 0.1f;
        const float g = (m & 2) != 0 ? 0.6f : 0.1f;
        const float b = (m & 4) != 0 ? 0.6f : 0.1f;
        const float s = (m & 8) != 0 ? 0.8f : 0.1f;
        maps.materials.push_back(ft::syntheticMaterial({r, g, b}, {s, s, s}, {(m & 8) != 0 ? 0.1f : 0.4f}, {0.04f}));
    }
    for (std::uint64_t y = 0; y < 16; ++y)
        for (std::uint64_t x = 0; x < 16; ++x)
            maps.materialOf.push_back(static_cast<int>(y / 4 * 4 + x / 4));
    return ft::renderSyntheticInput(*model, maps, ft::hemisphereGeometries(30), 0.02f, 3);
}

TEST(AppearanceSpaceKMeansClustering, FindsEverySeparatedMaterialWithTheStepsDefaults)
{
    // With random pixels as seeds the best of the twenty tries still kept
    // two materials together.
    const auto in = sixteenMaterials();
    AppearanceSpaceKMeansClustering<float> kmeans(16, 900, 50, 20);
    kmeans.colorType = Trichromatic;
    ClusteringAlgorithm<float>::ClusterList clusters;
    testing::internal::CaptureStdout();
    kmeans.computeClusters(*in, clusters, {});
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(clusters.size(), 16u);
    std::set<std::uint64_t> blocks;
    for (const auto& c : clusters) {
        ASSERT_EQ(c.size(), 16u);
        const std::uint64_t block = c.front().y / 4 * 4 + c.front().x / 4;
        for (const auto& p : c)
            EXPECT_EQ(p.y / 4 * 4 + p.x / 4, block) << p.x << ", " << p.y;
        blocks.insert(block);
    }
    EXPECT_EQ(blocks.size(), 16u);
}

TEST(AppearanceSpaceKMeansClustering, DumpsTryMapsAboveDebugLevelOne)
{
    vk::testing::TemporaryFolder folder;
    const auto in = threeMaterials(1);
    AppearanceSpaceKMeansClustering<float> kmeans(3, 50, 10, 2);
    kmeans.colorType = Luminance;
    kmeans.debugLevel = 2;
    ClusteringAlgorithm<float>::ClusterList clusters;
    std::vector<float> centres;
    Labels labels;
    kmeans.run(*in, clusters, centres, labels, folder.path());
    EXPECT_EQ(centres.size(), 3u * 7u);
    EXPECT_EQ(labels.width(), 12u);
    EXPECT_TRUE(boost::filesystem::exists(folder.path() / "clustermap.png"));
    int tryMaps = 0;
    for (const auto& e : boost::filesystem::directory_iterator(folder.path()))
        tryMaps += e.path().filename().string().rfind("clustermap_try0", 0) == 0 ? 1 : 0;
    EXPECT_EQ(tryMaps, 4); // two tries, png and exr each
}

// The cluster fitter's debug subfolders, the cluster maps and the
// appearance-space image under folder names beyond ASCII.
TEST(ClusteringDebugFolderInAnyLocale, SubfolderMapsAndAppearanceSpaceAreWrittenUnderTheName)
{
    const auto in = threeMaterials(1);
    for (const auto& name : vk::testing::namesBeyondAscii) {
        vk::testing::TemporaryFolder scratch;
        const boost::filesystem::path folder = makeDebugSubfolder(scratch.path().string(), name.bytes);
        ASSERT_EQ(folder, scratch.path() / name.bytes);
        EXPECT_TRUE(boost::filesystem::is_directory(folder));

        AppearanceSpaceKMeansClustering<float> kmeans(3, 50, 10, 1);
        kmeans.colorType = Luminance;
        kmeans.debugLevel = 2;
        ClusteringAlgorithm<float>::ClusterList clusters;
        std::vector<float> centres;
        Labels labels;
        kmeans.run(*in, clusters, centres, labels, folder);
        EXPECT_TRUE(boost::filesystem::is_regular_file(folder / "clustermap.png")) << name.bytes;
        EXPECT_TRUE(boost::filesystem::is_regular_file(folder / "clustermap.exr")) << name.bytes;

        AppSpaceProjectionSettings settings;
        settings.excludeInvalid = true;
        projectToAppearanceSpace(*in, Luminance, Point, settings, nullptr, folder);
        EXPECT_TRUE(boost::filesystem::is_regular_file(folder / "appearance-space.exr")) << name.bytes;
    }
}

// Pixel values i / 100 + material offset in dim channels.
Texture noisyImage(std::size_t width, std::size_t height, std::size_t dim)
{
    Texture image(width, height, 1, dim);
    std::mt19937 engine(7);
    for (std::size_t i = 0; i < width * height; ++i)
        for (std::size_t c = 0; c < dim; ++c)
            image.data()[i * dim + c]
                = static_cast<float>((i * 7 + c) % 5) + static_cast<float>(engine() % 1000) * 1e-3f;
    return image;
}

struct Result
{
    std::vector<int> labels;
    std::vector<float> centres;
    double error;
    std::size_t iterations;
};

Result runCluster(const Texture& image, std::size_t k, std::size_t iterations, std::size_t reseed,
                  const float* mask = nullptr)
{
    std::mt19937 engine;
    Result r;
    r.labels.assign(image.width() * image.height(), 7);
    r.centres.assign(k * image.channels(), 0.0f);
    r.iterations = iterations;
    r.error = KELMIRO::utils::cluster(image.data(), image.width(), image.height(), image.channels(),
                                      image.width() * image.channels(), image.channels(), 1, r.labels.data(),
                                      image.width(), 1, r.centres.data(), k, r.iterations, reseed, engine, mask);
    return r;
}

TEST(KMeans, FirstDrawsArePinned)
{
    // The engine's first outputs 3499211612 and 581869302 pick pixels 0 and
    // 2 as centres (3499211612 mod 4 = 0; then 0.135 of the squared
    // distances 100, 400, 900 lands in pixel 2's share); the tie of pixel 1
    // goes to the first centre.
    Texture image(4, 1, 1, 1);
    const float values[4] = {0, 10, 20, 30};
    std::copy(values, values + 4, image.data());
    const Result r = runCluster(image, 2, 1, 100);
    EXPECT_EQ(r.labels, (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(r.centres, (std::vector<float>{5, 25}));
    EXPECT_EQ(r.error, 20.0);
    EXPECT_EQ(r.iterations, 1u);
}

TEST(KMeans, OneClusterIsTheMeanAndConvergenceStopsTheCounter)
{
    Texture image(3, 1, 1, 2);
    const float values[6] = {0, 0, 3, 0, 0, 4};
    std::copy(values, values + 6, image.data());
    const Result r = runCluster(image, 1, 100, 50);
    EXPECT_EQ(r.labels, (std::vector<int>{0, 0, 0}));
    EXPECT_FLOAT_EQ(r.centres[0], 1.0f);
    EXPECT_FLOAT_EQ(r.centres[1], 4.0f / 3.0f);
    const double expected = std::hypot(1.0, 4.0 / 3.0) + std::hypot(2.0, 4.0 / 3.0) + std::hypot(1.0, 8.0 / 3.0);
    EXPECT_NEAR(r.error, expected, 1e-5);
    // Converged in the second iteration.
    EXPECT_EQ(r.iterations, 1u);
}

// Four distinct values, twelve clusters: the clusters left without a
// sample are re-seeded onto occupied centres in every iteration and can
// only tie; the run still stops once the occupied centres settle, with
// every pixel on its own value's centre.
TEST(KMeans, FewerDistinctValuesThanClustersConverge)
{
    Texture image(8, 1, 1, 1);
    const float values[8] = {0, 0, 10, 10, 20, 20, 30, 30};
    std::copy(values, values + 8, image.data());
    const Result r = runCluster(image, 12, 900, 50);
    EXPECT_LT(r.iterations, 900u);
    EXPECT_EQ(r.error, 0.0);
    for (std::size_t i = 0; i < 8; i += 2) {
        EXPECT_EQ(r.labels[i], r.labels[i + 1]) << i;
        EXPECT_EQ(r.centres[std::size_t(r.labels[i])], values[i]) << i;
    }
}

TEST(KMeans, MaskedPixelsGetNoLabel)
{
    Texture image = noisyImage(20, 10, 3);
    std::vector<float> mask(200, 1.0f);
    for (std::size_t i = 0; i < 200; i += 3)
        mask[i] = 1e-6f;
    const Result r = runCluster(image, 4, 30, 5, mask.data());
    for (std::size_t i = 0; i < 200; ++i)
        if (i % 3 == 0)
            EXPECT_EQ(r.labels[i], -1) << i;
        else
            EXPECT_GE(r.labels[i], 0) << i;
}

TEST(KMeans, RepeatsAcrossRunsAndThreadCounts)
{
    // 10001 pixels: drawn samples and the full final pass; 100 pixels: all;
    // 12000 pixels in 40 channels with 50 clusters: enough distance work for
    // both passes to run on a team.
    struct Case
    {
        std::size_t w, h, dim, k, iterations;
    };
    for (const Case& c : {Case{10001, 1, 4, 6, 60}, Case{10, 10, 4, 6, 60}, Case{120, 100, 40, 50, 8}}) {
        const Texture image = noisyImage(c.w, c.h, c.dim);
        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        const Result first = runCluster(image, c.k, c.iterations, 7);
        for (const int n : {1, 2, 8}) {
            omp_set_num_threads(n);
            const Result r = runCluster(image, c.k, c.iterations, 7);
            EXPECT_EQ(r.labels, first.labels) << n;
            EXPECT_EQ(r.centres, first.centres) << n;
            EXPECT_EQ(r.error, first.error) << n;
            EXPECT_EQ(r.iterations, first.iterations) << n;
        }
        omp_set_num_threads(threads);
        std::set<int> used(first.labels.begin(), first.labels.end());
        if (c.k == 6) {
            EXPECT_EQ(used.size(), 6u);
        }
        EXPECT_EQ(used.count(-1), 0u);
        EXPECT_LT(*used.rbegin(), static_cast<int>(c.k));
    }
}

// K clusters far apart (centres on the corners of a hypercube of side 10
// and more) with a spread of 0.1: any clustering that keeps two of them
// together is far from the best one. Pixel i belongs to cluster i mod K.
struct SeparatedClusters
{
    Texture image;
    std::vector<int> truth;
};

SeparatedClusters separatedClusters(std::size_t width, std::size_t height, std::size_t k, std::size_t dim)
{
    SeparatedClusters s{Texture(width, height, 1, dim), {}};
    std::mt19937 engine(11);
    std::normal_distribution<float> spread(0.0f, 0.1f);
    for (std::size_t i = 0; i < width * height; ++i) {
        const std::size_t cluster = i % k;
        s.truth.push_back(static_cast<int>(cluster));
        for (std::size_t c = 0; c < dim; ++c) {
            const float corner = ((cluster >> (c % 4)) & 1) != 0 ? 10.0f : 0.0f;
            s.image.data()[i * dim + c] = corner + (c >= 4 ? 3.0f * static_cast<float>(cluster) : 0.0f) + spread(engine);
        }
    }
    return s;
}

// Clusters of the truth that share a label with another one.
std::size_t mergedClusters(const std::vector<int>& labels, const std::vector<int>& truth, std::size_t k)
{
    std::vector<std::set<int>> labelsOf(k);
    std::vector<std::set<int>> truthOf(k);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        labelsOf[static_cast<std::size_t>(truth[i])].insert(labels[i]);
        truthOf[static_cast<std::size_t>(labels[i])].insert(truth[i]);
    }
    std::size_t merged = 0;
    for (std::size_t c = 0; c < k; ++c)
        merged += truthOf[static_cast<std::size_t>(*labelsOf[c].begin())].size() > 1 ? 1 : 0;
    return merged;
}

TEST(KMeans, SeedingFindsEveryWellSeparatedCluster)
{
    // Sixteen clusters: random pixels as seeds kept about a third of them
    // merged in a single try; k-means++ finds all in every try. Both the
    // all-pixel and the drawn-sample path, one try per engine state.
    for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{64, 64}, {120, 100}}) {
        const SeparatedClusters s = separatedClusters(w, h, 16, 6);
        std::mt19937 engine;
        for (int t = 0; t < 10; ++t) {
            std::vector<int> labels(w * h, 7);
            std::vector<float> centres(16 * 6);
            std::size_t iterations = 900;
            KELMIRO::utils::cluster(s.image.data(), w, h, 6, w * 6, 6, 1, labels.data(), w, 1, centres.data(), 16,
                                    iterations, 50, engine, nullptr);
            EXPECT_EQ(mergedClusters(labels, s.truth, 16), 0u) << w << " x " << h << ", try " << t;
        }
    }
}

TEST(KMeans, SeedingSeparatesClustersThatAreCloseRelativeToTheirNumber)
{
    // Sixteen random centres in [0, 1]^21, spread 0.03 per channel: with one
    // weighted draw per centre the late draws still fell into a cluster that
    // had its seed (their many small distances outweigh the few clusters
    // left), and two clusters stayed merged (here in the first of five
    // tries; in every try on a 512 x 512 image of the same kind).
    const std::size_t w = 120, h = 100, dim = 21, k = 16;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> spread(0.0f, 0.03f);
    std::vector<float> centres(k * dim);
    for (float& c : centres)
        c = unit(random);
    Texture image(w, h, 1, dim);
    std::vector<int> truth(w * h);
    for (std::size_t p = 0; p < w * h; ++p) {
        truth[p] = static_cast<int>(random() % k);
        for (std::size_t c = 0; c < dim; ++c)
            image.data()[p * dim + c] = centres[static_cast<std::size_t>(truth[p]) * dim + c] + spread(random);
    }
    std::mt19937 engine;
    for (int t = 0; t < 5; ++t) {
        std::vector<int> labels(w * h);
        std::vector<float> found(k * dim);
        std::size_t iterations = 100;
        KELMIRO::utils::cluster(image.data(), w, h, dim, w * dim, dim, 1, labels.data(), w, 1, found.data(), k,
                                iterations, 50, engine, nullptr);
        EXPECT_EQ(mergedClusters(labels, truth, k), 0u) << "try " << t;
    }
}

} // namespace kmeans_clustering_test
