#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <array>

#include <Eigen/Core>
#include <boost/shared_ptr.hpp>

#include "fitting/brdffitting/TrichromaticBrdfInputSamples.h"

namespace vk::measurement {
class Measurement;
class Sample;
} // namespace vk::measurement

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::fitting::brdffitting {

using MeasurementTuple = BrdfInputTuples<float>::Tuple;

// The tuples of a measurement's samples as a sample set; the reference
// values of collectMeasurementTuples are dropped. `names`, when given,
// receives one sample name per tuple.
BrdfInputTuples<float> makeBrdfInputTuples(const vk::measurement::Measurement& measurement,
                                           const ymf::resource::ColorSpec& target, float saturationThreshold,
                                           bool skipSpatialSamples, bool applyCoat, float ior, bool nonRefractiveCoat,
                                           std::vector<std::wstring>* names = nullptr);

// One tuple per usable sample (one seen or lit from the horizon or below
// is left out with a warning), its value converted into `target` and, with
// applyCoat and an index other than 1, weighted by the coat's Fresnel
// transmission and (unless the coat is non-refractive) seen through it.
// Around the tuples: the value (and channels) of the sample nearest to
// backscatter and of the one nearest to the mirror configuration, among
// samples below 1 (left untouched when none qualifies), and whether the
// measurement shows a strong specular peak. A sample without a transform
// into `target` logs an error and gives no tuples at all. Values that are
// not finite, or a value count that does not match the sample's colour
// specification, throw std::runtime_error.
std::vector<MeasurementTuple>
collectMeasurementTuples(const vk::measurement::Measurement& measurement, const ymf::resource::ColorSpec& target,
                         float& backscatterValue, float& specularValue, bool& strongSpecularPeak,
                         std::vector<float>* backscatterChannels, std::vector<float>* specularChannels,
                         bool dropSpecularSamples, bool skipSpatialSamples, bool applyCoat, float ior,
                         bool nonRefractiveCoat, std::vector<std::wstring>* names = nullptr);

// The tuples of one pixel (row, column) of the image samples among
// `samples` (bidirectional image geometries only; others are skipped). No
// coat, no reference values. A pixel outside a sample's image throws
// std::out_of_range.
std::vector<MeasurementTuple>
collectPixelTuples(const std::vector<std::shared_ptr<const vk::measurement::Sample>>& samples, std::uint64_t row,
                   std::uint64_t column, const ymf::resource::ColorSpec& target);

// collectPixelTuples for many pixels: the samples' colour transforms and
// directions are prepared once. Every pixel of an image geometry sees its
// light and detector from the same directions.
class PixelTupleCollector
{
public:
    PixelTupleCollector(const std::vector<std::shared_ptr<const vk::measurement::Sample>>& samples,
                        const ymf::resource::ColorSpec& target);
    ~PixelTupleCollector();

    // The pixel's tuples into `out` (emptied first); empty when a sample had
    // no transform into the target.
    void collect(std::uint64_t row, std::uint64_t column, std::vector<MeasurementTuple>& out) const;

private:
    struct Entry;
    std::vector<Entry> entries;
    std::size_t channels;
    bool convertible = true;
};

// The first pixel of the sample in `target`; std::runtime_error "Cannot
// transform measurement data to target color space" without a transform.
Eigen::RowVectorXf sampleValueInColorSpace(const vk::measurement::Sample& sample,
                                           const boost::shared_ptr<const ymf::resource::ColorSpec>& target);

} // namespace KELMIRO::fitting::brdffitting
