#include "vk/measurement/Geometry.h"

#include "vk/measurement/Aperture.h"
#include "vk/measurement/SampleSource.h"
#include "vk/serialization/Values.h"

#include <typeinfo>

namespace vk::measurement {

Geometry::Geometry(std::wstring name, Illumination illumination, std::size_t rows, std::size_t columns,
                   AperturePointer aperture)
    : name(std::move(name)), illumination(std::move(illumination)), rows(rows), columns(columns),
      aperture(std::move(aperture))
{
}

Geometry::~Geometry() = default;

std::shared_ptr<const geometry::SampleSource> Geometry::getSampleSource() const
{
    return nullptr;
}

bool Geometry::isSameGeometry(const Geometry& other) const
{
    if (typeid(*this) != typeid(other) || name != other.name || !(illumination == other.illumination)
        || rows != other.rows || columns != other.columns || !(standardGeometry == other.standardGeometry))
        return false;
    if ((aperture == nullptr) != (other.aperture == nullptr))
        return false;
    if (aperture && !aperture->isEqual(*other.aperture))
        return false;
    return hasSameShape(other);
}

bool Geometry::hasSameShape(const Geometry&) const
{
    return true;
}

void Geometry::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, name);
    vk::serialization::write(archiver, illumination);
}

} // namespace vk::measurement
