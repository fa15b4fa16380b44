/*
 * Turns measured samples into tuples of light direction, view direction and colour for fitting a
 * BRDF. Measurement-wide collection walks the samples once: it filters by geometry, applies the
 * optional coat, converts the first pixel into the target colour space and gathers reference
 * values and the peak verdict on the way. Collection by pixel is split in two: the collector's
 * constructor resolves transforms, directions and image limits per sample, and its collect call
 * then only reads, checks and converts one pixel of each. Both routes store the mean of the
 * target's channels as the tuple's value, and directions have the surface normal along +z.
 */
#include "fitting/brdffitting/MeasurementTuples.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <typeinfo>

#include <boost/log/sources/record_ostream.hpp>

#include "utils/Refraction.h"
#include "utils/logging/Logger.h"
#include "vk/base/Utf8.h"
#include "vk/color/ColorTransform.h"
#include "vk/color/MatrixColorTransform.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/Horizon.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "vk/measurement/SampleSource.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/MeasuredColorSpecs.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

using Vector3 = vk::MatrixT<float, 3, 1>;

// The result may be null when no transform exists, so each caller tests it first. The two tuple
// collectors log and give no tuples, while sampleValueInColorSpace throws.
std::shared_ptr<const vk::ColorTransform> transformOf(const vk::measurement::Sample& sample,
                                                      const ymf::resource::ColorSpec& target)
{
    return ymf::resource::makeColorSpec(sample.getColorSpecification())->transformTo(target, 1, 1);
}

// The pixel's channels in the target space, refused when they cannot be
// what the colour specification says or are not finite.
std::vector<float> convertedPixel(const vk::measurement::Sample& sample, const vk::ColorTransform& transform,
                                  std::uint64_t row, std::uint64_t column)
{
    // The size test has to precede the read below, since an empty image has no pixel to fetch.
    const auto& image = sample.getValue();
    if (image.width() == 0 || image.height() == 0)
        throw std::runtime_error("measurement sample \"" + vk::toUtf8Replacing(sample.getName())
                                 + "\" holds no values");
    // The sample takes the column first, the reverse of this function's own parameter order.
    const Eigen::VectorXf value = sample.getValue(column, row);
    // Checked before apply, which is handed a span of exactly value.size() floats and would
    // otherwise get a different count from the one it declares.
    if (static_cast<std::size_t>(value.size()) != transform.inputChannels())
        throw std::runtime_error("measurement sample \"" + vk::toUtf8Replacing(sample.getName()) + "\" holds "
                                 + std::to_string(value.size()) + " values per pixel, its colour specification "
                                 + std::to_string(transform.inputChannels()));
    // A single NaN would pass into the channel mean and the running sums, where comparisons with
    // it are false and references or the peak verdict would silently go wrong.
    if (!value.allFinite())
        throw std::runtime_error("measurement sample \"" + vk::toUtf8Replacing(sample.getName())
                                 + "\" holds values that are not finite");
    std::vector<float> channels(transform.outputChannels());
    transform.apply(std::span<const float>(value.data(), value.size()), channels);
    return channels;
}

std::array<float, 3> toFloat(const Eigen::Vector3d& d)
{
    return {static_cast<float>(d.x()), static_cast<float>(d.y()), static_cast<float>(d.z())};
}

// Seen or lit along the surface or from below (the grazing r75as-15 view of
// some instruments), a sample carries no reflectance: a coat transmits
// nothing there and the models divide by the view's height.
bool leftOutAtHorizon(const vk::measurement::Sample& sample, const Vector3& light, const Vector3& view)
{
    // The third component is the height above the surface. One direction at or below the horizon
    // is enough to reject the sample.
    if (!vk::measurement::atOrBelowHorizon(light(2)) && !vk::measurement::atOrBelowHorizon(view(2)))
        return false;
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
        << "Left out sample " << vk::toUtf8Replacing(sample.getGeometry()->getName())
        << ": its view or light lies at or below the horizon";
    return true;
}

void logConversionFailure()
{
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::error) << "failed to convert to target color space";
}

} // namespace

// Specular samples are kept here, and the reference outputs go into locals that are discarded. If
// a sample cannot be converted, the returned set holds no tuples but still carries the threshold.
BrdfInputTuples<float> makeBrdfInputTuples(const vk::measurement::Measurement& measurement,
                                           const ymf::resource::ColorSpec& target, float saturationThreshold,
                                           bool skipSpatialSamples, bool applyCoat, float ior, bool nonRefractiveCoat,
                                           std::vector<std::wstring>* names)
{
    BrdfInputTuples<float> samples(saturationThreshold);
    float backscatter = 0.0f;
    float specular = 0.0f;
    bool peak = false;
    samples.setTuples(collectMeasurementTuples(measurement, target, backscatter, specular, peak, nullptr, nullptr,
                                               false, skipSpatialSamples, applyCoat, ior, nonRefractiveCoat, names));
    return samples;
}

// Each sample passes through the filters, the coat, the conversion, the statistics and the
// reference search in that order. Samples filtered out early touch neither the sums nor the
// references, and their colour is never read.
std::vector<MeasurementTuple> collectMeasurementTuples(const vk::measurement::Measurement& measurement,
                                                       const ymf::resource::ColorSpec& target, float& backscatterValue,
                                                       float& specularValue, bool& strongSpecularPeak,
                                                       std::vector<float>* backscatterChannels,
                                                       std::vector<float>* specularChannels, bool dropSpecularSamples,
                                                       bool skipSpatialSamples, bool applyCoat, float ior,
                                                       bool nonRefractiveCoat, std::vector<std::wstring>* names)
{
    std::vector<MeasurementTuple> tuples;
    tuples.reserve(measurement.getSampleCount());
    if (names != nullptr) {
        names->clear();
        names->reserve(measurement.getSampleCount());
    }
    // Reset up front so that an early return reports no peak. The two reference values are
    // deliberately not reset, because callers rely on them staying as they were when no sample
    // qualifies.
    strongSpecularPeak = false;
    // Starting at the largest float lets the first qualifying sample win.
    float minAngle = std::numeric_limits<float>::max();
    // For floats, min() is the smallest positive normal number, not the most negative one, so a
    // half vector pointing above the surface beats it.
    float maxHalfZ = std::numeric_limits<float>::min();
    float peak = 0.0f;
    double specularSum = 0.0;
    double otherSum = 0.0;
    std::uint64_t specularCount = 0;
    std::uint64_t otherCount = 0;
    const Vector3 up(0.0f, 0.0f, 1.0f);
    const std::size_t c = target.channelCount();

    for (const auto& sample : measurement) {
        if (skipSpatialSamples && sample->isSpatial())
            continue;
        const auto& geometry = *sample->getGeometry();
        const auto illumination = geometry.illuminationSource(0, 0);
        Vector3 light(toFloat(illumination->direction()).data());
        Vector3 view(toFloat(geometry.detectionSource(0, 0)->direction()).data());
        // Has to run before the coat weight, which divides by the cosine of the light's angle.
        if (leftOutAtHorizon(*sample, light, view))
            continue;

        float w = 1.0f;
        // The weight undoes the loss at the coat's surface: the value is divided by the share
        // transmitted along the view and along the light. A refracting coat also scales by the
        // ratio of the light's cosines inside and outside. For light at 45 degrees and an index of
        // 1.5 that ratio is 0.882 / 0.707, about 1.25.
        if (applyCoat && ior != 1.0f) {
            Vector3 refracted;
            float fView = 0.0f, fLight = 0.0f, cosI = 1.0f, cosT = 1.0f, unusedI = 0.0f, unusedT = 0.0f;
            KELMIRO::utils::refractAtInterface(up, view, 1.0f, ior, refracted, fView, unusedI, unusedT);
            KELMIRO::utils::refractAtInterface(up, light, 1.0f, ior, refracted, fLight, cosI, cosT);
            // The floor of 0.05 keeps near-grazing directions, where almost nothing is
            // transmitted, from blowing up the weight: 1 / (a * cc) cannot exceed 400.
            const float a = std::clamp(1.0f - fView, 0.05f, 1.0f);
            const float cc = std::clamp(1.0f - fLight, 0.05f, 1.0f);
            const float b = nonRefractiveCoat ? 1.0f : cosT / cosI;
            w = std::max(b / (a * cc), 0.0f);
        }
        // Follows the weight because the weight needs the directions in air. From here on the half
        // vector, the angles and the stored tuple use the directions inside the coat.
        if (applyCoat && !nonRefractiveCoat) {
            light = KELMIRO::utils::refractIntoCoat(light, ior, false, up);
            view = KELMIRO::utils::refractIntoCoat(view, ior, false, up);
        }
        Vector3 h = light + view;
        if (h.norm() > 0.0f)
            h.normalize();
        // The half vector lies within about 8 degrees of the normal. With light at 45 degrees, a
        // view at 30 degrees on the opposite side tilts it by 7.5 degrees (0.991, specular), one
        // at 20 degrees by 12.5 degrees (0.976, not specular).
        const bool specular = h(2) >= 0.99f;
        if (dropSpecularSamples && specular)
            continue;

        const auto transform = transformOf(*sample, target);
        if (!transform) {
            logConversionFailure();
            return {};
        }
        std::vector<float> channels = convertedPixel(*sample, *transform, 0, 0);
        // Pads with zeros or cuts to the target's channel count. The mean below divides by that
        // count, so a lone channel of 0.6 padded to three gives a value of 0.2.
        channels.resize(c, 0.0f);
        if (w != 1.0f)
            for (float& v : channels)
                v *= w;
        float sum = 0.0f;
        for (float v : channels)
            sum += v;
        const float value = sum / static_cast<float>(c);

        if (specular) {
            specularSum += value;
            ++specularCount;
            if (value > peak)
                peak = value * vk::measurement::RadianceToReflectanceFactor(*illumination).factor;
        } else {
            otherSum += value;
            ++otherCount;
        }
        // Rounding can push the dot product of two unit vectors slightly past 1, where acos
        // returns NaN and the sample could never become the backscatter reference.
        const float theta = std::acos(std::clamp(view.dot(light), -1.0f, 1.0f));
        // Brighter samples are barred from being references but have already entered the sums and
        // still become tuples. The strict comparisons below keep the first of several equally
        // placed samples.
        if (value < 1.0f) {
            if (theta < minAngle) {
                backscatterValue = value;
                if (backscatterChannels != nullptr)
                    *backscatterChannels = channels;
                minAngle = theta;
            }
            if (h(2) > maxHalfZ) {
                specularValue = value;
                if (specularChannels != nullptr)
                    *specularChannels = channels;
                maxHalfZ = h(2);
            }
        }
        MeasurementTuple tuple;
        tuple.value = value;
        // Moving is allowed only here, after the references have taken their copies.
        tuple.channels = std::move(channels);
        tuple.view = {view(0), view(1), view(2)};
        tuple.light = {light(0), light(1), light(2)};
        tuples.push_back(std::move(tuple));
        // Appended together with the tuple, past every filter, so that names and tuples share
        // their indices.
        if (names != nullptr)
            names->push_back(sample->getName());
    }
    // Compares the mean specular value with the mean of the rest. Both counts must be positive, or
    // a mean would divide by zero; with only one kind of sample the peak value alone decides.
    const bool ratioTest = specularCount > 0 && otherCount > 0
        && (specularSum / double(specularCount)) / (otherSum / double(otherCount)) > 20.0;
    strongSpecularPeak = ratioTest || peak > 5.5f;
    return tuples;
}

struct PixelTupleCollector::Entry
{
    // Borrowed, not owned: the samples given to the constructor must outlive the collector.
    const vk::measurement::Sample* sample;
    std::shared_ptr<const vk::ColorTransform> transform;
    bool copies;  // the transform copies the channels as they are
    std::array<float, 3> light;
    std::array<float, 3> view;
    std::uint64_t rows;
    std::uint64_t columns;
};

// Checks what holds for a whole image once, so collect has only the pixel position and finiteness
// left to test. One sample without a transform empties the collector for good, and every collect
// call then gives no tuples.
PixelTupleCollector::PixelTupleCollector(const std::vector<std::shared_ptr<const vk::measurement::Sample>>& samples,
                                         const ymf::resource::ColorSpec& target)
    : channels(target.channelCount())
{
    entries.reserve(samples.size());
    for (const auto& sample : samples) {
        const auto& geometry = *sample->getGeometry();
        if (dynamic_cast<const vk::measurement::BidirectionalImageGeometry*>(&geometry) == nullptr)
            continue;
        auto transform = transformOf(*sample, target);
        if (!transform) {
            convertible = false;
            entries.clear();
            return;
        }
        const auto& image = sample->getValue();
        if (image.width() == 0 || image.height() == 0)
            throw std::runtime_error("measurement sample \"" + vk::toUtf8Replacing(sample->getName())
                                     + "\" holds no values");
        if (image.channels() != transform->inputChannels())
            throw std::runtime_error("measurement sample \"" + vk::toUtf8Replacing(sample->getName()) + "\" holds "
                                     + std::to_string(image.channels())
                                     + " values per pixel, its colour "
                                       "specification "
                                     + std::to_string(transform->inputChannels()));
        // An exact type match, so a class derived from the identity transform does not count.
        // Evaluated before the transform is moved into the entry.
        const bool copies = typeid(*transform) == typeid(vk::IdentityColorTransform);
        entries.push_back({sample.get(), std::move(transform), copies,
                           toFloat(geometry.illuminationSampling()->direction()),
                           toFloat(geometry.detectionSampling()->direction()),
                           std::min<std::uint64_t>(geometry.getRows(), image.height()),
                           std::min<std::uint64_t>(geometry.getColumns(), image.width())});
    }
}

// Defined here because destroying the vector needs Entry to be a complete type, which the header
// only declares.
PixelTupleCollector::~PixelTupleCollector() = default;

// Resizing instead of clearing lets a caller pass the same vector for pixel after pixel and reuse
// the channel buffers of its tuples. Tuples come in the order of the image samples; after a throw,
// part of them may still hold an earlier pixel.
void PixelTupleCollector::collect(std::uint64_t row, std::uint64_t column, std::vector<MeasurementTuple>& out) const
{
    out.resize(entries.size());
    if (!convertible) {
        logConversionFailure();
        return;
    }
    std::vector<float> converted;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (row >= e.rows || column >= e.columns)
            throw std::out_of_range("pixel outside the measurement's image");
        const auto& image = e.sample->getValue();
        // Points at the pixel's first channel; the others are read as the floats that follow it.
        const float* value = &image(column, row, 0, 0);
        for (std::uint64_t k = 0; k < image.channels(); ++k)
            if (!std::isfinite(value[k]))
                throw std::runtime_error("measurement sample \"" + vk::toUtf8Replacing(e.sample->getName())
                                         + "\" holds values that are not finite");
        MeasurementTuple& tuple = out[i];
        const std::span<const float> input(value, image.channels());
        if (e.copies && e.transform->outputChannels() == channels) {
            tuple.channels.assign(value, value + channels);
        } else if (e.transform->outputChannels() == channels) {
            // Straight into the tuple: no buffer per pixel.
            tuple.channels.resize(channels);
            e.transform->apply(input, tuple.channels);
        } else {
            // The transform's channel count differs from the target's, so it writes to a buffer
            // shared by the loop, and the result is padded with zeros or cut as in
            // collectMeasurementTuples.
            converted.resize(e.transform->outputChannels());
            e.transform->apply(input, converted);
            tuple.channels.assign(channels, 0.0f);
            std::copy_n(converted.begin(), std::min(channels, converted.size()), tuple.channels.begin());
        }
        float sum = 0.0f;
        for (float v : tuple.channels)
            sum += v;
        tuple.value = sum / static_cast<float>(channels);
        tuple.light = e.light;
        tuple.view = e.view;
    }
}

// The collector lives only for the one statement, so its borrowed sample pointers cannot outlast
// the argument.
std::vector<MeasurementTuple>
collectPixelTuples(const std::vector<std::shared_ptr<const vk::measurement::Sample>>& samples, std::uint64_t row,
                   std::uint64_t column, const ymf::resource::ColorSpec& target)
{
    std::vector<MeasurementTuple> tuples;
    PixelTupleCollector(samples, target).collect(row, column, tuples);
    return tuples;
}

Eigen::RowVectorXf sampleValueInColorSpace(const vk::measurement::Sample& sample,
                                           const boost::shared_ptr<const ymf::resource::ColorSpec>& target)
{
    const auto transform = transformOf(sample, *target);
    if (!transform)
        throw std::runtime_error("Cannot transform measurement data to target color space");
    const std::vector<float> channels = convertedPixel(sample, *transform, 0, 0);
    // Starts at zero so that target channels the transform does not deliver stay defined.
    Eigen::RowVectorXf out = Eigen::RowVectorXf::Zero(static_cast<Eigen::Index>(target->channelCount()));
    std::copy_n(channels.begin(), std::min<std::size_t>(channels.size(), target->channelCount()), out.data());
    return out;
}

} // namespace KELMIRO::fitting::brdffitting
