#pragma once

#include "vk/color/Spectrum.h"
#include "vk/measurement/StandardGeometry.h"
#include "vk/measurement/StandardIllumination.h"
#include "vk/serialization/ObjectArchiving.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace vk::measurement {

namespace geometry {
class Aperture;
class SampleSource;
} // namespace geometry

// How a geometry is lit: a standard illumination or a spectrum. The default
// is the default (empty) standard illumination.
using Illumination = std::variant<StandardIllumination, Spectrum>;

// A measurement geometry: how an instrument lights and views the measured
// spot. The kinds of geometry (annular, bidirectional, gloss, sphere, ...)
// derive from it. Samples and instruments share geometries as shared
// pointers to const, and a geometry owned that way hands out its owner
// (weak_from_this), so a reference found by a cast can be shared again.
class Geometry : public std::enable_shared_from_this<Geometry>
{
public:
    using AperturePointer = std::shared_ptr<const geometry::Aperture>;

    explicit Geometry(std::wstring name = {}, Illumination illumination = {}, std::size_t rows = 1,
                      std::size_t columns = 1, AperturePointer aperture = nullptr);
    virtual ~Geometry();

    const std::wstring& getName() const noexcept { return name; }
    void setName(std::wstring newName) { name = std::move(newName); }

    const Illumination& getIllumination() const noexcept { return illumination; }
    void setIllumination(Illumination newIllumination) { illumination = std::move(newIllumination); }

    // The pixel grid of the geometry's images (1 × 1 for a spot).
    std::size_t getRows() const noexcept { return rows; }
    std::size_t getColumns() const noexcept { return columns; }

    // The measured area; may be empty.
    const AperturePointer& getAperture() const noexcept { return aperture; }

    // Empty when no standard defines the geometry.
    const StandardGeometry& getStandardGeometry() const noexcept { return standardGeometry; }
    void setStandardGeometry(StandardGeometry value) noexcept { standardGeometry = value; }

    // How the sample is lit; empty for a geometry that does not say.
    virtual std::shared_ptr<const geometry::SampleSource> getSampleSource() const;
    // How the detector sees the sample; empty for a geometry that does not say.
    virtual std::shared_ptr<const geometry::SampleSource> getDetectorSource() const;

    // The light and the detector at pixel (row, column) of the pixel grid.
    // Every pixel sees the same directions: a geometry is given for a distant
    // light and an orthographic detector. std::out_of_range outside the
    // grid, std::runtime_error for a geometry without that source.
    std::shared_ptr<const geometry::SampleSource> illuminationSource(std::size_t row, std::size_t column) const;
    std::shared_ptr<const geometry::SampleSource> detectionSource(std::size_t row, std::size_t column) const;
    // The sources to draw direction samples from for the whole measured
    // area; the same errors.
    std::shared_ptr<const geometry::SampleSource> illuminationSampling() const;
    std::shared_ptr<const geometry::SampleSource> detectionSampling() const;

    // The same kind of geometry with the same name, illumination, standard
    // geometry, pixel grid, aperture (both empty or equal) and angles
    // (directions within a billionth).
    bool isSameGeometry(const Geometry& other) const;

    // Version 1: name; the illumination's alternative index (uint64), then
    // the standard illumination or the spectrum. Only written.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;

protected:
    Geometry(const Geometry&) = default;
    Geometry& operator=(const Geometry&) = default;

    // Called by isSameGeometry with a geometry of the same dynamic type whose
    // common properties are equal; kinds with angles compare them.
    virtual bool hasSameShape(const Geometry& other) const;

private:
    std::wstring name;
    Illumination illumination;
    std::size_t rows;
    std::size_t columns;
    AperturePointer aperture;
    StandardGeometry standardGeometry;
};

} // namespace vk::measurement

template <>
struct vk::serialization::ObjectSize<vk::measurement::Geometry> : std::integral_constant<std::uint64_t, 96>
{
};
