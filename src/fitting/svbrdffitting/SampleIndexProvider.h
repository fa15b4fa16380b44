#pragma once

#include <cstdint>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "fitting/svbrdffitting/ColorConverter.h"
#include "fitting/svbrdffitting/FittingStep.h"
#include "fitting/svbrdffitting/SvbrdfInputData.h"

namespace KELMIRO::brdf {
template <class T> class LambertBasedBrdfModel;
}

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::fitting::svbrdffitting {

template <class T> class ClusteringAlgorithm;

// How a cluster's samples are chosen when it has more pixels than its budget.
enum SamplingStrategy : std::int32_t {
    SAMPLES_RANDOM = 1,
    SAMPLES_UNIFORM = 2,
    SAMPLES_HIGHLIGHT = 4,
    SAMPLES_NOHIGHLIGHT = 5,
    SAMPLES_HIGHLIGHT_AND_NOHIGHLIGHT = 6,
};

// What a fitting step asks for with every sample request.
struct SamplingOptions
{
    std::int32_t colorType = Unspecific;
    std::int32_t lightType = Any;
    std::int32_t strategy = SAMPLES_UNIFORM;
    // Bit 0: the input's overexposure flag; highlight strategies keep
    // overexposed candidates.
    std::int32_t includeOverexposed = 0;
    // Clustered providers: keep the pixels within 0.1 of the cluster's median
    // normalised roughness.
    bool restrictToMedianRoughness = false;
    // Clustered providers: rank highlight candidates by the fit, else shuffle.
    bool rankHighlightsByFit = true;
};

// The options in the order the pipelines list them.
SamplingOptions samplingOptions(std::int32_t colorType, std::int32_t lightType, std::int32_t strategy,
                                std::int32_t includeOverexposed, bool restrictToMedianRoughness = false,
                                bool rankHighlightsByFit = true);

// Facts about the sample set of one work item.
struct SampleSetInfo
{
    // More than 10 % of the cluster's highlight samples are overexposed.
    bool overexposed = false;
};

// Splits the image of a fit into work items (single pixels or clusters) and
// lists the samples of each. Work items are handed out by nextWorkItem, which
// is safe to call from many threads; the other operations only read once init
// has finished.
template <class T> class SampleIndexProvider
{
public:
    struct SpatialIndex
    {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        float weight = 1.0f;
    };

    virtual void reset() = 0;
    // Builds the work items; not thread-safe.
    virtual void init(const SvbrdfInputData<T>& input) = 0;
    // Takes the next item number; false once the items are used up.
    virtual bool nextWorkItem(std::uint64_t& item) = 0;
    virtual void getSampleIndices(std::uint64_t item, const SvbrdfInputData<T>& input,
                                  const typename FittingStep<T>::FittingData& data, std::vector<SampleIndex>& samples,
                                  const SamplingOptions& options, int threads, SampleSetInfo* info,
                                  KELMIRO::utils::ProgressListener* progress) const = 0;
    virtual void getSpatialIndices(std::uint64_t item, std::vector<SpatialIndex>& pixels) const = 0;
    virtual std::uint64_t size() const = 0;

protected:
    // Held by shared pointers made for the concrete class.
    ~SampleIndexProvider() = default;
    // The shared rule of nextWorkItem: one lock for every provider.
    bool takeWorkItem(std::uint64_t& counter, std::uint64_t& item) const;
    // Drops the samples the input flags as excluded, keeping the order.
    static void removeFlaggedSamples(const SvbrdfInputData<T>& input, std::vector<SampleIndex>& samples);
};

// One work item per pixel, in rows.
template <class T> class PerPixelSampleIndexProvider : public SampleIndexProvider<T>
{
public:
    using typename SampleIndexProvider<T>::SpatialIndex;

    PerPixelSampleIndexProvider(std::uint64_t width, std::uint64_t height, bool removeInvalid);

    void reset() override { nextItem = 0; }
    void init(const SvbrdfInputData<T>& input) override;
    bool nextWorkItem(std::uint64_t& item) override { return this->takeWorkItem(nextItem, item); }
    void getSampleIndices(std::uint64_t item, const SvbrdfInputData<T>& input,
                          const typename FittingStep<T>::FittingData& data, std::vector<SampleIndex>& samples,
                          const SamplingOptions& options, int threads, SampleSetInfo* info,
                          KELMIRO::utils::ProgressListener* progress) const override;
    void getSpatialIndices(std::uint64_t item, std::vector<SpatialIndex>& pixels) const override;
    std::uint64_t size() const override { return width * height; }

    std::uint64_t width;
    std::uint64_t height;
    std::uint64_t nextItem = 0;
    bool removeInvalid;
};

// One work item per cluster of a clustering algorithm, largest first; a
// cluster larger than the pixel budget is subsampled by the strategy asked.
template <class T> class ClusteredSampleIndexProvider : public SampleIndexProvider<T>
{
public:
    using typename SampleIndexProvider<T>::SpatialIndex;

    ClusteredSampleIndexProvider(boost::shared_ptr<ClusteringAlgorithm<T>> clustering,
                                 const brdf::LambertBasedBrdfModel<T>* brdfModel, std::uint64_t pixelsPerCluster,
                                 int sampleSelectionMode, bool removeInvalid,
                                 boost::shared_ptr<ColorConverter<T>> colorConverter,
                                 boost::filesystem::path debugFolder);

    void reset() override { nextItem = 0; }
    void init(const SvbrdfInputData<T>& input) override;
    bool nextWorkItem(std::uint64_t& item) override { return this->takeWorkItem(nextItem, item); }
    void getSampleIndices(std::uint64_t item, const SvbrdfInputData<T>& input,
                          const typename FittingStep<T>::FittingData& data, std::vector<SampleIndex>& samples,
                          const SamplingOptions& options, int threads, SampleSetInfo* info,
                          KELMIRO::utils::ProgressListener* progress) const override;
    void getSpatialIndices(std::uint64_t item, std::vector<SpatialIndex>& pixels) const override;
    std::uint64_t size() const override { return clusters.size(); }

    std::vector<std::vector<SpatialIndex>> clusters;
    boost::filesystem::path debugFolder;
    int sampleSelectionMode;
    std::uint64_t nextItem = 0;
    std::uint64_t pixelsPerCluster;
    boost::shared_ptr<ClusteringAlgorithm<T>> clustering;
    const brdf::LambertBasedBrdfModel<T>* brdfModel;
    bool removeInvalid;
    boost::shared_ptr<ColorConverter<T>> colorConverter;

protected:
    // The samples inside and/or outside the specular highlight of the current
    // fit (strategies 4, 5 and 6) of the given pixels.
    void highlightSamples(std::uint64_t item, const std::vector<SpatialIndex>& pixels, const SvbrdfInputData<T>& input,
                          const typename FittingStep<T>::FittingData& data, std::vector<SampleIndex>& samples,
                          const SamplingOptions& options, int threads, SampleSetInfo* info,
                          KELMIRO::utils::ProgressListener* progress) const;
    // The pixels of the cluster left after the roughness restriction and the
    // input's mask.
    std::vector<SpatialIndex> usablePixels(std::uint64_t item, const SvbrdfInputData<T>& input,
                                           const typename FittingStep<T>::FittingData& data,
                                           const SamplingOptions& options) const;
};

// One work item holding every valid pixel.
template <class T> class SingleClusterSampleIndexProvider : public ClusteredSampleIndexProvider<T>
{
public:
    SingleClusterSampleIndexProvider(const brdf::LambertBasedBrdfModel<T>* brdfModel, std::uint64_t pixelsPerCluster,
                                     int sampleSelectionMode);

    void init(const SvbrdfInputData<T>& input) override;
};

extern template class SampleIndexProvider<float>;
extern template class PerPixelSampleIndexProvider<float>;
extern template class ClusteredSampleIndexProvider<float>;
extern template class SingleClusterSampleIndexProvider<float>;

} // namespace KELMIRO::fitting::svbrdffitting
