#pragma once

#include "vk/color/Spectrum.h"
#include "vk/measurement/StandardIllumination.h"
#include "vk/serialization/ObjectArchiving.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace vk::measurement {

// How a geometry is lit: a standard illumination or a spectrum. The default
// is the default (empty) standard illumination.
using Illumination = std::variant<StandardIllumination, Spectrum>;

// A measurement geometry: how an instrument lights and views the measured
// spot. The kinds of geometry (annular, bidirectional, gloss, sphere, ...)
// derive from it; samples and instruments share geometries as shared
// pointers to const.
class Geometry
{
public:
    explicit Geometry(std::wstring name = {}, Illumination illumination = {}, std::size_t rows = 1,
                      std::size_t columns = 1);
    virtual ~Geometry();

    const std::wstring& getName() const noexcept { return name; }
    void setName(std::wstring newName) { name = std::move(newName); }

    const Illumination& getIllumination() const noexcept { return illumination; }
    void setIllumination(Illumination newIllumination) { illumination = std::move(newIllumination); }

    // The pixel grid of the geometry's images (1 × 1 for a spot).
    std::size_t getRows() const noexcept { return rows; }
    std::size_t getColumns() const noexcept { return columns; }

    // Version 1: name; the illumination's alternative index (uint64), then
    // the standard illumination or the spectrum. Only written.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;

protected:
    Geometry(const Geometry&) = default;
    Geometry& operator=(const Geometry&) = default;

private:
    std::wstring name;
    Illumination illumination;
    std::size_t rows;
    std::size_t columns;
};

} // namespace vk::measurement

template <>
struct vk::serialization::ObjectSize<vk::measurement::Geometry> : std::integral_constant<std::uint64_t, 96>
{
};
