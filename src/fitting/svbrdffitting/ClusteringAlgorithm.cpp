/*
 * Builds lists of pixel positions, one list per cluster, from images that carry a label per pixel.
 * ClusteringAlgorithm holds shared helpers: the projection to appearance space, the conversion of
 * a label map to lists and a debug dump of such a map. ClustersFromImage takes its labels from a
 * float image given at construction and renumbers them without gaps. Both list builders count
 * first, then reserve, then fill, so the pixels of a cluster stand in row order.
 */
#include "fitting/svbrdffitting/ClusteringAlgorithm.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <stdexcept>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "fitting/svbrdffitting/AppSpaceProjection.h"
#include "utils/FreeImageWriting.h"
#include "utils/ImageHeader.h"
#include "utils/OpenEXRImages.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// Uniform in [0, 255] from the minimal-standard engine, by rejection, so the
// palette is the same with every standard library.
int paletteComponent(std::minstd_rand& engine)
{
    constexpr std::uint64_t range = std::minstd_rand::max() - std::minstd_rand::min() + 1;
    // The engine yields 1 to 2147483646, so range is 2147483646 and limit 2147483392. The top 254
    // values are drawn again; keeping them would favour the components 0 to 253.
    constexpr std::uint64_t limit = range - range % 256;
    for (;;) {
        const std::uint64_t v = engine() - std::minstd_rand::min();
        if (v < limit)
            return static_cast<int>(v % 256);
    }
}

std::string pathText(const boost::filesystem::path& path)
{
    return vk::toUtf8(vk::displayPath(path));
}

} // namespace

template <class T> void ClusteringAlgorithm<T>::computeAppearanceSpace(const SvbrdfInputData<T>& input)
{
    if (debugLevel > 0)
        std::cout << "  Computing appearance space projection..." << std::endl;
    AppSpaceProjectionSettings settings;
    settings.excludeInvalid = true;
    appearanceSpace = boost::make_shared<KELMIRO::utils::Texture<float>>(
        projectToAppearanceSpace(input, colorType, lightType, settings, nullptr, {}));
}

// Label k becomes list k, and a label without pixels keeps an empty list: labels 0, 2, -1, 0 with
// count 3 give sizes 2, 0, 1. Negative labels belong to no cluster.
template <class T>
void ClusteringAlgorithm<T>::buildClusterLists(const SvbrdfInputData<T>&, const KELMIRO::utils::Texture<int>& labels,
                                               ClusterList& clusters, unsigned count)
{
    const std::uint64_t width = labels.width(), height = labels.height();
    std::vector<std::uint64_t> sizes(count, 0);
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            const int label = labels(x, y, 0, 0);
            if (label < 0)
                continue;
            // Checked before sizes is indexed and before clusters is touched, so a bad label
            // leaves the caller's lists as they were.
            if (static_cast<unsigned>(label) >= count)
                throw std::runtime_error(
                    (boost::format("cluster label %d out of range (%d clusters)") % label % count).str());
            ++sizes[static_cast<std::size_t>(label)];
        }
    clusters.resize(count);
    for (unsigned k = 0; k < count; ++k) {
        // resize keeps the lists that already exist, so their old pixels must be dropped here.
        clusters[k].clear();
        clusters[k].reserve(sizes[k]);
    }
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            const int label = labels(x, y, 0, 0);
            if (label >= 0)
                clusters[static_cast<std::size_t>(label)].push_back({x, y, 1.0f});
        }
}

template <class T>
void ClusteringAlgorithm<T>::dumpClusterMap(const KELMIRO::utils::Texture<int>& labels, unsigned count,
                                            const boost::filesystem::path& folder, const std::string& name)
{
    // With a fixed seed and components drawn in label order, a label keeps its colour from run to
    // run, even when count grows.
    std::minstd_rand engine(1);
    std::vector<unsigned char> palette(3 * static_cast<std::size_t>(count));
    for (auto& component : palette)
        component = static_cast<unsigned char>(paletteComponent(engine));

    const std::uint64_t width = labels.width(), height = labels.height();
    KELMIRO::utils::Texture<unsigned char> colours(width, height, 1, 3);
    KELMIRO::utils::Texture<float> values(width, height, 1, 1);
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            const int label = labels(x, y, 0, 0);
            // Stored ahead of the range check, so the EXR also shows labels that get no palette
            // colour. Floats hold whole numbers exactly only up to 16777216.
            values(x, y, 0, 0) = static_cast<float>(label);
            if (label < 0 || static_cast<unsigned>(label) >= count)
                continue;
            for (std::uint64_t c = 0; c < 3; ++c)
                colours(x, y, 0, c) = palette[3 * static_cast<std::size_t>(label) + c];
        }
    const boost::filesystem::path png = folder / (name + ".png");
    if (!KELMIRO::utils::saveTexture8(vk::widePath(png), colours))
        throw std::runtime_error("could not write " + pathText(png));
    const boost::filesystem::path exr = folder / (name + ".exr");
    if (!KELMIRO::utils::saveOpenEXR(vk::widePath(exr), values, KELMIRO::utils::ImageHeader(), true))
        throw std::runtime_error("could not write " + pathText(exr));
}

// A null image is accepted here and refused only in computeClusters.
template <class T>
ClustersFromImage<T>::ClustersFromImage(boost::shared_ptr<KELMIRO::utils::Texture<float>> clusterImage)
    : clusterImage(std::move(clusterImage))
{
}

// Labels may have gaps, since only those in use get a cluster, in ascending order. Pixels 7, 2.9,
// -1, 7 give cluster 0 for label 2 with one pixel and cluster 1 for label 7 with two.
template <class T>
void ClustersFromImage<T>::computeClusters(const SvbrdfInputData<T>& input, ClusterList& clusters,
                                           const boost::filesystem::path&)
{
    if (!clusterImage || clusterImage->isEmpty())
        throw std::runtime_error("no valid cluster image");
    const KELMIRO::utils::Texture<float>& image = *clusterImage;
    const std::uint64_t width = input.getWidth(), height = input.getHeight();
    if (image.width() != width || image.height() != height || image.depth() != 1 || image.channels() != 1)
        throw std::runtime_error(
            (boost::format(
                 "dimensions do not match! Expected a %dX%d pixel single channel 2D image with cluster index as values")
             % width % height)
                .str());

    // Label of a pixel, -1 for none; truncated toward zero.
    const auto labelAt = [&image](std::uint64_t x, std::uint64_t y) {
        const float v = image(x, y, 0, 0);
        // The negated form also catches NaN, which fails both comparisons. Values between -1 and 0
        // pass and truncate to label 0.
        if (!(v > -2147483649.0f && v < 2147483648.0f))
            return std::int64_t{-1};
        return static_cast<std::int64_t>(std::trunc(v));
    };
    // Index and pixel count of every label used; at most one entry per pixel.
    std::map<std::int64_t, std::pair<std::size_t, std::uint64_t>> used;
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::int64_t label = labelAt(x, y);
            if (label >= 0)
                ++used[label].second;
        }
    // Discards earlier contents; an image with only negative labels leaves no clusters at all.
    clusters.assign(used.size(), {});
    std::size_t next = 0;
    for (auto& [label, entry] : used) {
        entry.first = next;
        clusters[next++].reserve(entry.second);
    }
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::int64_t label = labelAt(x, y);
            // The lookup cannot miss, because the counting pass entered the same labels from the
            // same image.
            if (label >= 0)
                clusters[used.find(label)->second.first].push_back({x, y, 1.0f});
        }
}

// The member templates are defined in this source file, so another element type needs its own
// instantiation here.
template class ClusteringAlgorithm<float>;
template class ClustersFromImage<float>;

} // namespace KELMIRO::fitting::svbrdffitting
