#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <boost/shared_ptr.hpp>

#include "vk/image/Image.h"

namespace ymf::resource {
class ColorSpec;
}

namespace KELMIRO::fitting::svbrdffitting {

enum ColorType : std::int32_t { Unspecific = 1, Spectral = 2, Trichromatic = 3, Luminance = 4 };
enum LightType : std::int32_t { Any = 1, Point = 2, Area = 3 };

// Names one value of an input: pixel, sample (light position), sub-sample,
// colour type and light type. y counts rows from the bottom of the image.
struct SampleIndex
{
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t sample = 0;
    std::uint64_t subSample = 0;
    std::int32_t colorType = Unspecific;
    std::int32_t lightType = Any;

    bool operator==(const SampleIndex&) const = default;
};

// The rectangle of an area light: two opposite corners and the axis along
// which the light source extends.
struct AreaLightGeometry
{
    std::array<float, 3> firstCorner{};
    std::array<float, 3> oppositeCorner{};
    std::array<float, 3> axis{};
};

// The light of one sample: unit directions with their intensities, and the
// geometry of an area light when the input knows it.
struct SampleLight
{
    std::vector<std::array<float, 3>> directions;
    std::vector<float> intensities;
    std::optional<AreaLightGeometry> area;
};

using Pixel = std::pair<std::uint64_t, std::uint64_t>;

// The input of an SVBRDF or single-BRDF fit: image size, the samples of each
// pixel and, per sample, view direction, light, values and weight. The base
// operations below enumerate and read samples through the virtual ones only.
template <class T>
class SvbrdfInputData
{
public:
    using SamplePredicate = std::function<bool(const SvbrdfInputData&, const SampleIndex&)>;

    virtual std::uint64_t getWidth() const = 0;
    virtual std::uint64_t getHeight() const = 0;
    // Samples of a light type; a light type other than 1, 2, 3 throws
    // std::runtime_error "invalid light type".
    virtual std::uint64_t getNumSamples(std::int32_t lightType) const = 0;
    virtual std::uint64_t getNumSubSamples() const = 0;
    // Samples of a light type that have a value of the colour type; light
    // types as getNumSamples. With excludeFlagged, flagged samples do not
    // count.
    virtual std::uint64_t countSamples(std::int32_t colorType, std::int32_t lightType,
                                       bool excludeFlagged) const = 0;
    // The wavelengths of the spectral values; none without spectral values.
    virtual std::optional<std::vector<float>> getWavelengths() const = 0;
    // The weights (n × 1) that turn a value of the colour type into
    // luminance: (0, 1, 0) for trichromatic (XYZ) values, (1) for luminance,
    // one per wavelength for spectra. Throws std::runtime_error for the
    // unspecific colour type and for spectra without wavelengths.
    virtual void getSpectralResponse(std::int32_t colorType, Eigen::MatrixXd& response) const = 0;
    // kindMask 0 accepts every kind; bit 0 stands for ordinary samples.
    virtual bool isValidSample(const SampleIndex& index, int kindMask) const = 0;
    virtual std::uint64_t getNumLightDirections(const SampleIndex& index) const = 0;
    virtual std::uint64_t getNumChannels(const SampleIndex& index) const = 0;
    virtual void getViewDirection(const SampleIndex& index, float* direction) const = 0;
    virtual void getLight(const SampleIndex& index, SampleLight& light) const = 0;
    virtual void getRadiance(const SampleIndex& index, std::vector<T>& values) const = 0;
    // May be empty.
    virtual boost::shared_ptr<const ymf::resource::ColorSpec> getColorSpec(const SampleIndex& index) const = 0;
    virtual T getSampleWeight(const SampleIndex& index) const = 0;
    // Validity mask (first channel > 0 is valid); null when every pixel is valid.
    virtual std::shared_ptr<const vk::Image<float>> getMask() const = 0;
    // A per-input vector of further values; none for the inputs that exist.
    virtual std::optional<std::vector<float>> getAuxiliaryVector() const = 0;
    virtual bool hasAuxiliaryFeatureA() const = 0;
    virtual bool hasAuxiliaryFeatureB() const = 0;
    virtual bool hasAuxiliaryFeatureC() const = 0;
    // Whether the input offers a capability at the threshold for samples of
    // the light type.
    virtual bool checkCapability(float threshold, std::int32_t lightType) const = 0;
    virtual bool isPixelFlagged(const Pixel& pixel) const = 0;
    // What clearSample does to one sample; inputs that cannot change do nothing.
    virtual void setSampleValue(const SampleIndex& index, const T& value, bool flag) const = 0;

    // Samples the input excludes from fits (none unless an input says so).
    virtual bool isSampleFlagged(const SampleIndex& index) const
    {
        static_cast<void>(index);
        return false;
    }
    // Whether the input marks overexposed samples, and which; none unless an
    // input says so.
    virtual bool hasOverexposureFlags() const { return false; }
    virtual bool isOverexposed(const SampleIndex& index) const
    {
        static_cast<void>(index);
        return false;
    }
    // Asks the input to keep at most `count` samples per pixel for the given
    // mode; true when it does. Inputs that cannot limit answer false.
    virtual bool limitSamples(std::uint64_t count, std::int32_t mode)
    {
        static_cast<void>(count);
        static_cast<void>(mode);
        return false;
    }
    // Opacity of a pixel; opaque unless an input says otherwise.
    virtual T getAlpha(const Pixel& pixel) const
    {
        static_cast<void>(pixel);
        return T(1);
    }

    // View direction, light, values and weight of one sample, in this order.
    virtual void getSample(const SampleIndex& index, float* view, SampleLight& light, std::vector<T>& values,
                           T& scale) const;
    // The indices of the samples of the given pixels that exist (see the
    // .cpp for the selection of colour and light types and the thinning of
    // area-light pixels).
    virtual void collectSampleIndices(const std::vector<Pixel>& pixels, std::vector<SampleIndex>& indices,
                                      bool flag, std::int32_t colorType, std::int32_t lightType,
                                      std::int32_t limitAreaPixels) const;
    virtual void collectPixelSampleIndices(std::uint64_t x, std::uint64_t y, std::vector<SampleIndex>& indices,
                                           bool flag, std::int32_t colorType, std::int32_t lightType) const;
    virtual void clearSample(const SampleIndex& index) const;
    // Over all pixels, all colour and light types; returns the number cleared.
    virtual std::uint64_t clearSamplesWhere(const SamplePredicate& predicate) const;
    virtual std::uint64_t clearSamplesWhere(const std::vector<SampleIndex>& indices,
                                            const SamplePredicate& predicate) const;
    virtual std::uint64_t clearSamples(const std::vector<SampleIndex>& indices) const;

    // Puts a clear coat of the unit normal and index of refraction on the
    // pixel; scratch is working memory the caller reuses across calls.
    // Inputs without coat support throw std::runtime_error "coating not
    // supported".
    virtual void applyClearCoat(std::uint64_t x, std::uint64_t y, const float* normal, float ior,
                                std::vector<float>& scratch);

    // width × height without a mask (or an empty one), else the number of
    // mask values greater than 0.
    std::uint64_t numValidPixels() const;

protected:
    // Creators own inputs as their concrete type.
    ~SvbrdfInputData() = default;
};

extern template class SvbrdfInputData<float>;

} // namespace KELMIRO::fitting::svbrdffitting
