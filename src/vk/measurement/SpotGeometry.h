#pragma once

#include "vk/measurement/Geometry.h"

#include <Eigen/Core>

#include <cstddef>

namespace vk::measurement {

namespace geometry {
class RectangularAperture;
} // namespace geometry

// A geometry that measures one spot: one pixel, an aperture that may be
// empty.
class SpotGeometry : public Geometry
{
protected:
    SpotGeometry(AperturePointer aperture, std::wstring name, Illumination illumination);
};

// The pixel grid of an image geometry.
struct ImageSize
{
    std::size_t width = 1;
    std::size_t height = 1;
};

// A geometry that measures an image: width × height pixels over a
// rectangular area, centred on the sample.
class ImageGeometry : public Geometry
{
public:
    // The rectangular aperture of the imaged area.
    const geometry::RectangularAperture& getImageAperture() const noexcept;
    std::size_t getWidthPixel() const noexcept { return getColumns(); }
    std::size_t getHeightPixel() const noexcept { return getRows(); }
    double getWidthMM() const noexcept;
    double getHeightMM() const noexcept;

protected:
    // Throws std::invalid_argument for an empty pixel grid or a size that is
    // not finite and positive.
    ImageGeometry(ImageSize pixels, const Eigen::Vector2d& sizeMM, std::wstring name, Illumination illumination);
};

} // namespace vk::measurement
