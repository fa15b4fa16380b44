#pragma once

#include "vk/base/not_null.h"
#include "vk/color/Spectrum.h"
#include "vk/image/HalfOpenRect.h"
#include "vk/image/Image.h"
#include "vk/image/MatrixT.h"
#include "vk/serialization/ObjectArchiving.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vk::options {
class Option;
} // namespace vk::options

namespace vk::measurement {

using vk::Spectrum;

class Geometry;
class SpotGeometry;

// What the channels of a sample's value mean: the wavelengths of spectral
// channels, a 3×3 colour matrix of trichromatic channels, or a spectrum.
using ColorSpecification = std::variant<Eigen::VectorXf, vk::MatrixT<float, 3, 3>, Spectrum>;

// The channels a value of this specification has: one per wavelength, three
// for a colour matrix, one for a spectrum (an integral value).
std::size_t getNumberOfChannels(const ColorSpecification& specification) noexcept;

// One measured value of a measurement: an image (1 × 1 for a spot) taken
// with one geometry. The kinds of sample (reflectance, transmittance, gloss)
// derive from it.
class Sample
{
public:
    using GeometryPointer = vk::not_null<std::shared_ptr<const Geometry>>;
    // Options that travel with the sample (texture-scale entries, ...), in
    // the order they were added.
    using AuxiliaryDataList = std::vector<std::shared_ptr<const vk::options::Option>>;

    Sample(GeometryPointer geometry, vk::Image<float> value, ColorSpecification colorSpecification,
           std::optional<std::wstring> explicitName = std::nullopt);
    // A spot sample: one pixel holding the spectrum's values, on its
    // wavelengths. Throws std::invalid_argument for an empty geometry.
    Sample(const Spectrum& spectrum, std::shared_ptr<const SpotGeometry> geometry);
    virtual ~Sample();

    // A new sample copied from this one; each kind of sample overrides it to
    // copy its own class.
    virtual std::shared_ptr<Sample> copy() const;

    const GeometryPointer& getGeometry() const noexcept { return geometry; }
    const vk::Image<float>& getValue() const noexcept { return value; }
    // The channels of pixel (x, y) of the first layer; throws
    // std::out_of_range outside the image.
    Eigen::VectorXf getValue(std::uint64_t x, std::uint64_t y) const;
    const ColorSpecification& getColorSpecification() const noexcept { return colorSpecification; }

    // One pixel: the same value over the whole measured area.
    bool isUniform() const noexcept;
    // The channels are values at wavelengths (at least one).
    bool isSpectral() const noexcept;
    // The channels are three colour coordinates with a colour matrix.
    bool isTrichromatic() const noexcept;
    // One channel that integrates a spectral sensitivity (the colour
    // specification is a spectrum).
    bool isIntegral() const noexcept;
    // The wavelengths of a spectral sample; empty for any other.
    Eigen::VectorXf getWavelengths() const;

    // The explicit name when there is one, else the geometry's name.
    const std::wstring& getName() const noexcept;
    bool hasExplicitName() const noexcept { return explicitName.has_value(); }
    void setName(std::wstring name) { explicitName = std::move(name); }

    // An image sample (its geometry's pixel grid is more than one pixel)
    // rather than a spot.
    bool isSpatial() const;
    // The measured area on the sample in millimetres: origin, then extent.
    const vk::HalfOpenRect<double>& getMeasurementSpot() const noexcept { return measurementSpot; }
    void setMeasurementSpot(const vk::HalfOpenRect<double>& spot) noexcept { measurementSpot = spot; }

    const AuxiliaryDataList& getAuxiliaryDataList() const noexcept { return auxiliaryData; }
    void setAuxiliaryDataList(AuxiliaryDataList list) { auxiliaryData = std::move(list); }

    // Version 3: geometry; value (no null flag); colour specification
    // (alternative index, then the vector, matrix or spectrum); a byte that
    // is 1 without an explicit name, then the name when there is one.
    static constexpr std::int32_t archiveVersion = 3;
    void archive(vk::serialization::Archiver& archiver) const;
    // Versions 2 and below cannot be read at all (a breaking change); this
    // system creates no sample for reading, so every version is refused.
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

protected:
    Sample(const Sample&) = default;
    Sample& operator=(const Sample&) = default;

private:
    GeometryPointer geometry;
    vk::Image<float> value;
    ColorSpecification colorSpecification;
    std::optional<std::wstring> explicitName;
    // Not part of the archived form, which predates them.
    AuxiliaryDataList auxiliaryData;
    vk::HalfOpenRect<double> measurementSpot;
};

} // namespace vk::measurement

template <>
struct vk::serialization::ObjectSize<vk::measurement::Sample> : std::integral_constant<std::uint64_t, 184>
{
};

template <>
struct vk::serialization::ObjectCreation<vk::measurement::Sample>
{
    static constexpr bool creatable = false;
};
