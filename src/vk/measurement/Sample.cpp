#include "vk/measurement/Sample.h"

#include "vk/image/MatrixArchiving.h"
#include "vk/measurement/Geometry.h"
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

Sample::~Sample() = default;

bool Sample::isSpatial() const
{
    return geometry->getRows() > 1 || geometry->getColumns() > 1;
}

Eigen::VectorXf Sample::getValue(std::uint64_t x, std::uint64_t y) const
{
    if (x >= value.width() || y >= value.height())
        throw std::out_of_range("sample pixel outside the image");
    const float* first = &value(x, y, 0, 0);
    return Eigen::Map<const Eigen::VectorXf>(first, static_cast<Eigen::Index>(value.channels()));
}

const std::wstring& Sample::getName() const noexcept
{
    return explicitName ? *explicitName : geometry->getName();
}

void Sample::archive(vk::serialization::Archiver& archiver) const
{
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
    if (version <= 2)
        throw std::runtime_error("Breaking change prevents deserialization of Sampel version 2 or below.");
    vk::serialization::throwCannotBeDeserialized(typeid(Sample));
}

} // namespace vk::measurement
