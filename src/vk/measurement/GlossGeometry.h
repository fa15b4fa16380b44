#pragma once

#include "vk/measurement/BidirectionalGeometry.h"

#include <memory>

namespace vk::measurement {

// A glossmeter's geometry: light at the gloss angle, viewed in the specular
// direction.
class GlossGeometry : public SpotGeometry, public BidirectionalGeometry
{
public:
    // Throws std::invalid_argument when the view is not the specular
    // direction of the light.
    GlossGeometry(const Eigen::Vector3d& light, const Eigen::Vector3d& view, AperturePointer aperture,
                  std::wstring name, Illumination illumination);

    // The angle in degrees from the normal; the light lies on the side of
    // negative x.
    static std::shared_ptr<GlossGeometry> fromGlossAngle(double angle, AperturePointer aperture,
                                                         std::wstring name = {}, Illumination illumination = {});
    // The view is the mirror direction of the light.
    static std::shared_ptr<GlossGeometry> fromCartesianCoordinates(const Eigen::Vector3d& light,
                                                                   AperturePointer aperture, std::wstring name = {},
                                                                   Illumination illumination = {});

    double getGlossAngle() const noexcept;
    // Whether the gloss angle is `degrees` (within a thousandth of a degree).
    bool hasGlossAngle(double degrees) const noexcept;
    // The gloss angle in whole degrees (or with the decimals it needs) and
    // the degree sign, such as "60°".
    std::wstring getGlossAngleString() const;
    // Whether a view direction is the specular one of this geometry's light.
    bool hasSpecularPickup(const Eigen::Vector3d& view) const noexcept;

    std::shared_ptr<const geometry::SampleSource> getSampleSource() const override;
    std::shared_ptr<const geometry::SampleSource> getDetectorSource() const override;

protected:
    bool hasSameShape(const Geometry& other) const override;
};

} // namespace vk::measurement
