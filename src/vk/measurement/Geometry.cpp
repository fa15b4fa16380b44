#include "vk/measurement/Geometry.h"

#include "vk/serialization/Values.h"

namespace vk::measurement {

Geometry::Geometry(std::wstring name, Illumination illumination, std::size_t rows, std::size_t columns)
    : name(std::move(name)), illumination(std::move(illumination)), rows(rows), columns(columns)
{
}

Geometry::~Geometry() = default;

void Geometry::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, name);
    vk::serialization::write(archiver, illumination);
}

} // namespace vk::measurement
