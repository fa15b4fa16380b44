/*
 * Holds one measured value together with its geometry and the meaning of its channels, and answers
 * questions about it. The alternative held by the colour specification decides whether a sample is
 * spectral, trichromatic or integral; the size of the image decides whether it is uniform, and the
 * geometry whether it is spatial. Samples can be written to an archive but not read back.
 */
#include "vk/measurement/Sample.h"

#include "vk/image/MatrixArchiving.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/SpotGeometry.h"
#include "vk/serialization/Errors.h"
#include "vk/serialization/Values.h"

#include <stdexcept>

namespace vk::measurement {

Sample::Sample(GeometryPointer geometry, vk::Image<float> value, ColorSpecification colorSpecification,
               std::optional<std::wstring> explicitName)
    : geometry(std::move(geometry)), value(std::move(value)), colorSpecification(std::move(colorSpecification)),
      explicitName(std::move(explicitName))
{
}

namespace {

// Lays the spectrum out along the channels of a single pixel: 31 wavelengths become a 1 x 1 x 1 x
// 31 image.
vk::Image<float> spotValue(const Spectrum& spectrum)
{
    vk::Image<float> value(1, 1, 1, static_cast<std::uint64_t>(spectrum.size()));
    for (Eigen::Index channel = 0; channel < spectrum.size(); ++channel)
        value(0, 0, 0, static_cast<std::uint64_t>(channel)) = spectrum.getValues()[channel];
    return value;
}

// Runs in the constructor's initializer list, so an empty pointer is reported as
// std::invalid_argument before the not_null member is made.
Sample::GeometryPointer spotGeometry(std::shared_ptr<const SpotGeometry> geometry)
{
    if (!geometry)
        throw std::invalid_argument("sample needs a geometry");
    return Sample::GeometryPointer(std::move(geometry));
}

} // namespace

Sample::Sample(const Spectrum& spectrum, std::shared_ptr<const SpotGeometry> geometry)
    : geometry(spotGeometry(std::move(geometry))), value(spotValue(spectrum)),
      colorSpecification(spectrum.getWavelengths())
{
}

Sample::~Sample() = default;

bool Sample::isSpatial() const
{
    // One direction is enough: a single row of several columns is spatial too.
    return geometry->getRows() > 1 || geometry->getColumns() > 1;
}

std::size_t getNumberOfChannels(const ColorSpecification& specification) noexcept
{
    // An empty list of wavelengths gives zero channels.
    if (const auto* wavelengths = std::get_if<Eigen::VectorXf>(&specification))
        return static_cast<std::size_t>(wavelengths->size());
    return std::holds_alternative<vk::MatrixT<float, 3, 3>>(specification) ? 3 : 1;
}

std::shared_ptr<Sample> Sample::copy() const
{
    // The protected copy constructor is out of reach for std::make_shared, hence the plain new.
    return std::shared_ptr<Sample>(new Sample(*this));
}

bool Sample::isUniform() const noexcept
{
    // Several layers over one pixel do not count as uniform.
    return value.width() == 1 && value.height() == 1 && value.depth() == 1;
}

bool Sample::isSpectral() const noexcept
{
    const auto* wavelengths = std::get_if<Eigen::VectorXf>(&colorSpecification);
    // The wavelength alternative alone is not enough, as a default-constructed specification holds
    // an empty vector.
    return wavelengths != nullptr && wavelengths->size() > 0;
}

bool Sample::isTrichromatic() const noexcept
{
    return std::holds_alternative<vk::MatrixT<float, 3, 3>>(colorSpecification);
}

bool Sample::isIntegral() const noexcept
{
    return std::holds_alternative<Spectrum>(colorSpecification);
}

Eigen::VectorXf Sample::getWavelengths() const
{
    const auto* wavelengths = std::get_if<Eigen::VectorXf>(&colorSpecification);
    return wavelengths ? *wavelengths : Eigen::VectorXf();
}

Eigen::VectorXf Sample::getValue(std::uint64_t x, std::uint64_t y) const
{
    // The coordinates are unsigned, so the upper bounds are the only ones to check.
    if (x >= value.width() || y >= value.height())
        throw std::out_of_range("sample pixel outside the image");
    // Reads the channels as consecutive floats from the first one, which relies on the image
    // keeping the channels of a pixel side by side. The return copies them, so the result does not
    // depend on the sample's lifetime.
    const float* first = &value(x, y, 0, 0);
    return Eigen::Map<const Eigen::VectorXf>(first, static_cast<Eigen::Index>(value.channels()));
}

const std::wstring& Sample::getName() const noexcept
{
    // The reference points into the sample or its geometry; a later setName can change the text
    // behind it.
    return explicitName ? *explicitName : geometry->getName();
}

void Sample::archive(vk::serialization::Archiver& archiver) const
{
    // The order of these writes is the archived format; changing it calls for a new
    // archiveVersion.
    vk::serialization::write(archiver, geometry);
    vk::serialization::writePolymorphicValue(archiver, value);
    vk::serialization::write(archiver, colorSpecification);
    // The flag says "no name", unlike an optional's usual "has value".
    archiver.writeBool(!explicitName.has_value());
    if (explicitName)
        archiver.writeWString(*explicitName);
}

void Sample::unarchive(vk::serialization::Unarchiver&, std::int32_t version)
{
    // Old versions get a message of their own, later ones the general error for this class.
    if (version <= 2)
        throw std::runtime_error("Breaking change prevents deserialization of Sampel version 2 or below.");
    vk::serialization::throwCannotBeDeserialized(typeid(Sample));
}

} // namespace vk::measurement
