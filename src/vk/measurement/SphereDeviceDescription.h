#pragma once

#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Geometry.h"

#include <memory>
#include <string>

namespace vk::measurement {

class BidirectionalSpotGeometry;
class SphereGeometry;

// A spectrophotometer with an integrating sphere.
class SphereDeviceDescription : public FixedGeometryDeviceDescription
{
public:
    static constexpr double defaultSphereRadiusMM = 75.0;
    static constexpr double defaultSphereOpeningRadiusMM = 20.0;
    // The gloss trap of the specular-excluded geometry.
    static constexpr double specularExclusionApexAngle = 10.0;

    explicit SphereDeviceDescription(std::wstring manufacturer = {}, std::wstring model = {},
                                     std::wstring serialNumber = {});
    ~SphereDeviceDescription() override;

    double getSphereRadiusMM() const noexcept { return sphereRadius; }
    double getSphereOpeningRadiusMM() const noexcept { return openingRadius; }
    void setSphereRadiusMM(double radius) noexcept { sphereRadius = radius; }
    void setSphereOpeningRadiusMM(double radius) noexcept { openingRadius = radius; }

    // The aperture of this instrument's geometries named `name` (in any
    // letter case); empty when none is.
    std::shared_ptr<const geometry::Aperture> createDefaultAperture(const std::wstring& name) const override;

    // The sphere's standard geometries, viewed at 8° (d:8) for reflectance
    // and along the normal for transmission: "D8Spex" (specular component
    // excluded), "D8Spin" (included), "T0" (total transmission) and
    // "DirectTransmission" (a beam straight through the sample).
    static std::shared_ptr<SphereGeometry> createD8Spex(Geometry::AperturePointer aperture,
                                                        Illumination illumination = {});
    static std::shared_ptr<SphereGeometry> createD8Spin(Geometry::AperturePointer aperture,
                                                        Illumination illumination = {});
    static std::shared_ptr<SphereGeometry> createT0(Geometry::AperturePointer aperture,
                                                    Illumination illumination = {});
    static std::shared_ptr<BidirectionalSpotGeometry> createDirectTransmissionGeometry(
        Geometry::AperturePointer aperture, Illumination illumination = {});

private:
    double sphereRadius = defaultSphereRadiusMM;
    double openingRadius = defaultSphereOpeningRadiusMM;
};

} // namespace vk::measurement
