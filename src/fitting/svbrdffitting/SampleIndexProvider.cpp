/*
 * Translates work items into the pixels, and the measured samples at those pixels, that a fitting
 * step works on. An item is either one pixel of the image or one cluster of pixels; the
 * single-cluster variant puts all pixels the mask admits into one item. init() prepares the items
 * and rewinds the counter, after which threads draw item numbers through takeWorkItem() and ask
 * for the indices of each. For clusters, the pixels are first filtered by roughness and mask, then
 * thinned to a budget, and only then turned into samples.
 */
#include "fitting/svbrdffitting/SampleIndexProvider.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/svbrdffitting/ClusteringAlgorithm.h"
#include "fitting/utils/RandomNumbers.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// Without a mask, or with an empty one, every pixel is allowed. Otherwise the first mask channel
// must be above zero, so a value of exactly 0 excludes the pixel.
bool pixelAllowed(const std::shared_ptr<const vk::Image<float>>& mask, std::uint64_t x, std::uint64_t y)
{
    if (!mask || mask->isEmpty())
        return true;
    // A mask smaller than the image masks out what it does not cover.
    if (x >= mask->width() || y >= mask->height())
        return false;
    return (*mask)(x, y, 0, 0) > 0.0f;
}

// The lobe parameter as a fraction of the model's roughness range, [0, 1].
template <class T> float normalizedRoughness(const brdf::LambertBasedBrdfModel<T>& model, T value)
{
    // The conversion may run against the direction of glossiness, so the two ends are swapped if
    // needed to make low the smaller one.
    T low = model.glossinessToLobeParameter(model.getMinimumGlossiness(0));
    T high = model.glossinessToLobeParameter(model.getMaximumGlossiness(0));
    if (low > high)
        std::swap(low, high);
    // Written as a negation so that a NaN limit is caught along with an empty range; both would
    // spoil the division below.
    if (!(high > low))
        return 0.0f;
    // For a range of 0.1 to 0.5, a value of 0.2 gives (0.2 - 0.1) / 0.4 = 0.25. Values outside the
    // range end up at 0 or 1.
    return static_cast<float>(std::clamp<T>((value - low) / (high - low), T(0), T(1)));
}

} // namespace

// Reading and advancing the counter form one critical section, so no two threads get the same
// item. The counter also advances past the end: with three items, callers get 0, 1 and 2, then 3
// with a result of false, so item may be used only after true. size() is read outside the section
// and must not change while threads are drawing.
template <class T> bool SampleIndexProvider<T>::takeWorkItem(std::uint64_t& counter, std::uint64_t& item) const
{
#pragma omp critical(SampleIndexProviderNextWorkItem)
    {
        item = counter;
        ++counter;
    }
    return item < size();
}

// Compacts the list in place and keeps the order of the remaining samples.
template <class T>
void SampleIndexProvider<T>::removeFlaggedSamples(const SvbrdfInputData<T>& input, std::vector<SampleIndex>& samples)
{
    samples.erase(
        std::remove_if(samples.begin(), samples.end(), [&](const SampleIndex& s) { return input.isSampleFlagged(s); }),
        samples.end());
}

template <class T>
PerPixelSampleIndexProvider<T>::PerPixelSampleIndexProvider(std::uint64_t width, std::uint64_t height,
                                                            bool removeInvalid)
    : width(width)
    , height(height)
    , removeInvalid(removeInvalid)
{
}

template <class T> void PerPixelSampleIndexProvider<T>::init(const SvbrdfInputData<T>&)
{
    // The image size was fixed in the constructor, so there is nothing to take from the input.
    reset();
}

template <class T>
void PerPixelSampleIndexProvider<T>::getSampleIndices(std::uint64_t item, const SvbrdfInputData<T>& input,
                                                      const typename FittingStep<T>::FittingData&,
                                                      std::vector<SampleIndex>& samples, const SamplingOptions& options,
                                                      int, SampleSetInfo*, KELMIRO::utils::ProgressListener*) const
{
    // A zero width would make the modulo and division below undefined.
    if (width == 0)
        throw std::runtime_error("work item of an empty image");
    // Items count pixels row by row: with a width of 6, item 15 is x = 3, y = 2. Only the lowest
    // bit of includeOverexposed is tested, so a value of 2 counts as off here.
    input.collectPixelSampleIndices(item % width, item / width, samples, (options.includeOverexposed & 1) != 0,
                                    options.colorType, options.lightType);
    if (removeInvalid)
        this->removeFlaggedSamples(input, samples);
}

template <class T>
void PerPixelSampleIndexProvider<T>::getSpatialIndices(std::uint64_t item, std::vector<SpatialIndex>& pixels) const
{
    if (width == 0)
        throw std::runtime_error("work item of an empty image");
    // Replaces whatever the caller's vector held. The mask is not consulted.
    pixels.assign(1, SpatialIndex{item % width, item / width, 1.0f});
}

// A null clustering is accepted here and rejected only in init(), which lets a derived class that
// overrides init() do without one.
template <class T>
ClusteredSampleIndexProvider<T>::ClusteredSampleIndexProvider(boost::shared_ptr<ClusteringAlgorithm<T>> clustering,
                                                              const brdf::LambertBasedBrdfModel<T>* brdfModel,
                                                              std::uint64_t pixelsPerCluster, int sampleSelectionMode,
                                                              bool removeInvalid,
                                                              boost::shared_ptr<ColorConverter<T>> colorConverter,
                                                              boost::filesystem::path debugFolder)
    : debugFolder(std::move(debugFolder))
    , sampleSelectionMode(sampleSelectionMode)
    , pixelsPerCluster(pixelsPerCluster)
    , clustering(std::move(clustering))
    , brdfModel(brdfModel)
    , removeInvalid(removeInvalid)
    , colorConverter(std::move(colorConverter))
{
}

template <class T> void ClusteredSampleIndexProvider<T>::init(const SvbrdfInputData<T>& input)
{
    if (!clustering)
        throw std::runtime_error("clustered sample provider without a clustering algorithm");
    // The clusters must be complete before any item is drawn, since the item number is the
    // position in this list.
    clustering->computeClusters(input, clusters, debugFolder);
    // Stable, so that clusters of equal size keep the algorithm's order.
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    // Comes after sorting, so item 0 is the largest cluster. Sizes 3, 8, 3 are handed out as 8, 3,
    // 3.
    reset();
}

template <class T>
void ClusteredSampleIndexProvider<T>::getSpatialIndices(std::uint64_t item, std::vector<SpatialIndex>& pixels) const
{
    // Returns the full cluster as a copy, without the mask and roughness filters that
    // getSampleIndices() applies.
    pixels = clusters.at(item);
}

// Works on a copy of the cluster, so the filters depend on the options of this call and leave the
// stored cluster whole. The result can be empty when the mask excludes every pixel.
template <class T>
std::vector<typename ClusteredSampleIndexProvider<T>::SpatialIndex>
ClusteredSampleIndexProvider<T>::usablePixels(std::uint64_t item, const SvbrdfInputData<T>& input,
                                              const typename FittingStep<T>::FittingData& data,
                                              const SamplingOptions& options) const
{
    std::vector<SpatialIndex> pixels = clusters.at(item);
    const std::shared_ptr<const vk::Image<float>> mask = input.getMask();

    if (options.restrictToMedianRoughness) {
        if (!brdfModel)
            throw std::runtime_error("roughness restriction needs a BRDF model");
        if (!data.lobe || data.lobe->isEmpty())
            throw std::runtime_error("roughness restriction needs the lobe map");
        // The lobe map may differ in size from the clustered image, so each position is checked
        // before the texel is read.
        const auto roughnessAt = [&](const SpatialIndex& p) {
            if (p.x >= data.lobe->width() || p.y >= data.lobe->height())
                throw std::runtime_error("cluster pixel outside the lobe map");
            return normalizedRoughness(*brdfModel, (*data.lobe)(p.x, p.y, 0, 0));
        };
        // Only pixels the mask allows contribute to the median, so excluded areas cannot shift it.
        std::vector<float> roughness;
        for (const SpatialIndex& p : pixels)
            if (pixelAllowed(mask, p.x, p.y))
                roughness.push_back(roughnessAt(p));
        // Without a usable pixel there is no median; the cluster stays.
        if (!roughness.empty()) {
            // nth_element places just the middle value correctly, which is cheaper than a full
            // sort. For an even count this is the upper of the two middle values: 0.2, 0.3, 0.35,
            // 0.9 gives 0.35.
            const std::size_t middle = roughness.size() / 2;
            std::nth_element(roughness.begin(), roughness.begin() + static_cast<std::ptrdiff_t>(middle),
                             roughness.end());
            const float median = roughness[middle];
            // The window is 0.1 to each side in normalized roughness, cut to [0, 1]. A median of
            // 0.35 keeps 0.25 to 0.45, so of 0.2, 0.3, 0.35 and 0.9 the middle two remain.
            const float low = std::max(median - 0.1f, 0.0f);
            const float high = std::min(median + 0.1f, 1.0f);
            std::vector<SpatialIndex> kept;
            for (const SpatialIndex& p : pixels) {
                // Masked pixels are still in the list here and also pass through roughnessAt(), so
                // one of them outside the lobe map throws as well.
                const float r = roughnessAt(p);
                if (r >= low && r <= high)
                    kept.push_back(p);
            }
            pixels.swap(kept);
        }
    }

    // Runs whether or not roughness was restricted, and removes the masked pixels that fell inside
    // the window.
    pixels.erase(std::remove_if(pixels.begin(), pixels.end(),
                                [&](const SpatialIndex& p) { return !pixelAllowed(mask, p.x, p.y); }),
                 pixels.end());
    return pixels;
}

template <class T>
void ClusteredSampleIndexProvider<T>::getSampleIndices(std::uint64_t item, const SvbrdfInputData<T>& input,
                                                       const typename FittingStep<T>::FittingData& data,
                                                       std::vector<SampleIndex>& samples,
                                                       const SamplingOptions& options, int threads, SampleSetInfo* info,
                                                       KELMIRO::utils::ProgressListener* progress) const
{
    std::vector<SpatialIndex> pixels = usablePixels(item, input, data, options);
    if (options.strategy == SAMPLES_HIGHLIGHT || options.strategy == SAMPLES_NOHIGHLIGHT
        || options.strategy == SAMPLES_HIGHLIGHT_AND_NOHIGHLIGHT) {
        // Highlight strategies get all usable pixels. The branch returns before the pixel budget
        // and the removal of flagged samples below.
        highlightSamples(item, pixels, input, data, samples, options, threads, info, progress);
        // With fewer than 100 samples off the highlight, the item is collected again with uniform
        // selection. The changed copy of the options no longer matches this branch, so the
        // recursion goes one level deep at most.
        if (options.strategy == SAMPLES_NOHIGHLIGHT && samples.size() < 100) {
            SamplingOptions uniform = options;
            uniform.strategy = SAMPLES_UNIFORM;
            getSampleIndices(item, input, data, samples, uniform, threads, info, progress);
        }
        return;
    }

    // A budget of 0 means no limit, and one that is not below the pixel count changes nothing. The
    // strategy matters only when thinning is needed, so an unsupported one throws only then.
    const std::uint64_t budget = pixelsPerCluster;
    const std::uint64_t count = pixels.size();
    if (budget > 0 && budget < count) {
        if (options.strategy == SAMPLES_RANDOM) {
            // The seed depends on the item alone, so item 2 starts from 46 whichever thread
            // handles it and however often it is asked for.
            std::mt19937 engine(static_cast<std::uint32_t>(item * 23));
            utils::shuffle(pixels.begin(), pixels.end(), engine);
            pixels.resize(budget);
        } else if (options.strategy == SAMPLES_UNIFORM) {
            std::vector<SpatialIndex> kept;
            kept.reserve(budget);
            // Steps evenly through the list: 10 pixels with a budget of 4 give a step of 2.5 and
            // positions 0, 2.5, 5 and 7.5, hence indices 0, 2, 5 and 7. The limit of count - 1
            // guards against rounding that builds up in s.
            const double step = static_cast<double>(count) / static_cast<double>(budget);
            double s = 0.0;
            for (std::uint64_t k = 0; k < budget; ++k, s += step)
                kept.push_back(pixels[std::min<std::uint64_t>(static_cast<std::uint64_t>(s), count - 1)]);
            pixels.swap(kept);
        } else {
            throw std::runtime_error("selected subsampling strategy not yet implemented");
        }
    }

    std::vector<Pixel> positions;
    positions.reserve(pixels.size());
    for (const SpatialIndex& p : pixels)
        positions.emplace_back(p.x, p.y);
    input.collectSampleIndices(positions, samples, (options.includeOverexposed & 1) != 0, options.colorType,
                               options.lightType, sampleSelectionMode);
    // Flagged samples go after the thinning and are not replaced, so the budget bounds the number
    // of pixels, not the number of samples.
    if (removeInvalid)
        this->removeFlaggedSamples(input, samples);
}

template <class T>
SingleClusterSampleIndexProvider<T>::SingleClusterSampleIndexProvider(const brdf::LambertBasedBrdfModel<T>* brdfModel,
                                                                      std::uint64_t pixelsPerCluster,
                                                                      int sampleSelectionMode)
    : ClusteredSampleIndexProvider<T>(nullptr, brdfModel, pixelsPerCluster, sampleSelectionMode, true, nullptr, {})
{
}

// Replaces the base version, which would throw because the constructor passes no clustering
// algorithm.
template <class T> void SingleClusterSampleIndexProvider<T>::init(const SvbrdfInputData<T>& input)
{
    const std::shared_ptr<const vk::Image<float>> mask = input.getMask();
    std::vector<typename SampleIndexProvider<T>::SpatialIndex> all;
    for (std::uint64_t y = 0; y < input.getHeight(); ++y)
        for (std::uint64_t x = 0; x < input.getWidth(); ++x)
            if (pixelAllowed(mask, x, y))
                all.push_back({x, y, 1.0f});
    // There is one cluster even if the mask excludes everything; it is then empty.
    this->clusters.assign(1, std::move(all));
    this->reset();
}

// The member templates are defined in this source file, so a further value type needs its own
// instantiations here or its users will not link.
template class SampleIndexProvider<float>;
template class PerPixelSampleIndexProvider<float>;
template class ClusteredSampleIndexProvider<float>;
template class SingleClusterSampleIndexProvider<float>;

// Copies the values without checking them. The first four parameters share one type, so the
// compiler will not notice swapped arguments.
SamplingOptions samplingOptions(std::int32_t colorType, std::int32_t lightType, std::int32_t strategy,
                                std::int32_t includeOverexposed, bool restrictToMedianRoughness,
                                bool rankHighlightsByFit)
{
    SamplingOptions options;
    options.colorType = colorType;
    options.lightType = lightType;
    options.strategy = strategy;
    options.includeOverexposed = includeOverexposed;
    options.restrictToMedianRoughness = restrictToMedianRoughness;
    options.rankHighlightsByFit = rankHighlightsByFit;
    return options;
}

} // namespace KELMIRO::fitting::svbrdffitting
