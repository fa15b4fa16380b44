/*
 * Provides the behaviour that the kinds of measurement geometry inherit: access to the light and
 * detector sources, and comparison. Pixel lookups check the grid and hand over to the sampling
 * methods, which ask the virtual source getters and turn an empty answer into an exception.
 * Comparison settles the common properties first and leaves the angles to the virtual
 * hasSameShape.
 */
#include "vk/measurement/Geometry.h"

#include "vk/measurement/Aperture.h"
#include "vk/measurement/SampleSource.h"
#include "vk/serialization/Values.h"

#include "vk/base/Utf8.h"

#include <stdexcept>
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

std::shared_ptr<const geometry::SampleSource> Geometry::getDetectorSource() const
{
    return nullptr;
}

namespace {

std::shared_ptr<const geometry::SampleSource> required(std::shared_ptr<const geometry::SampleSource> source,
                                                       const std::wstring& name, const char* what)
{
    // A kind that does not override the source getters ends here, since the base versions return
    // empty pointers.
    if (!source)
        throw std::runtime_error("measurement geometry \"" + vk::toUtf8Replacing(name) + "\" has no " + what);
    return source;
}

} // namespace

std::shared_ptr<const geometry::SampleSource> Geometry::illuminationSource(std::size_t row, std::size_t column) const
{
    // Indices count from zero: a grid of 3 rows and 4 columns accepts (2, 3) and refuses (3, 0).
    if (row >= rows || column >= columns)
        throw std::out_of_range("pixel outside the measurement geometry's image");
    return illuminationSampling();
}

std::shared_ptr<const geometry::SampleSource> Geometry::detectionSource(std::size_t row, std::size_t column) const
{
    if (row >= rows || column >= columns)
        throw std::out_of_range("pixel outside the measurement geometry's image");
    return detectionSampling();
}

std::shared_ptr<const geometry::SampleSource> Geometry::illuminationSampling() const
{
    return required(getSampleSource(), name, "illumination source");
}

std::shared_ptr<const geometry::SampleSource> Geometry::detectionSampling() const
{
    return required(getDetectorSource(), name, "detection source");
}

bool Geometry::isSameGeometry(const Geometry& other) const
{
    // Requiring the same dynamic type lets overrides of hasSameShape cast the other geometry to
    // their own class.
    if (typeid(*this) != typeid(other) || name != other.name || !(illumination == other.illumination)
        || rows != other.rows || columns != other.columns || !(standardGeometry == other.standardGeometry))
        return false;
    // After this test both apertures are set or both are empty, so the dereference below is valid.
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
    // Readers depend on this order. Grid, aperture and standard geometry are not written.
    vk::serialization::write(archiver, name);
    vk::serialization::write(archiver, illumination);
}

} // namespace vk::measurement
