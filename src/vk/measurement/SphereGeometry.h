#pragma once

#include "vk/measurement/SpotGeometry.h"

#include <Eigen/Core>

#include <memory>

namespace vk::measurement {

// An integrating sphere's spot: diffuse light, one view direction. For
// reflectance the specular component is included, or excluded by a cone
// (gloss trap) of the given apex angle in degrees; for transmission the
// sphere lights the sample from behind.
class SphereGeometry : public SpotGeometry
{
public:
    SphereGeometry(const Eigen::Vector3d& view, bool forTransmission, double specularExcludedApexAngle,
                   AperturePointer aperture, std::wstring name, Illumination illumination);

    static std::shared_ptr<SphereGeometry> createForTransmission(const Eigen::Vector3d& view,
                                                                 AperturePointer aperture, std::wstring name = {},
                                                                 Illumination illumination = {});
    // An apex angle of 0 includes the specular component. Throws
    // std::invalid_argument for a negative or non-finite angle.
    static std::shared_ptr<SphereGeometry> createForReflectance(const Eigen::Vector3d& view,
                                                                AperturePointer aperture, std::wstring name = {},
                                                                double specularExcludedApexAngle = 0.0,
                                                                Illumination illumination = {});

    const Eigen::Vector3d& getViewDirection() const noexcept { return view; }
    bool isForTransmission() const noexcept { return forTransmission; }
    bool isSpecularIncluded() const noexcept { return !forTransmission && apexAngle == 0.0; }
    bool isSpecularExcluded() const noexcept { return !forTransmission && apexAngle > 0.0; }
    double getSpecularExcludedConeApexAngle() const noexcept { return apexAngle; }

    std::shared_ptr<const geometry::SampleSource> getSampleSource() const override;
    std::shared_ptr<const geometry::SampleSource> getDetectorSource() const override;

protected:
    bool hasSameShape(const Geometry& other) const override;

private:
    Eigen::Vector3d view;
    bool forTransmission;
    double apexAngle;
};

// An image taken straight (orthographically) under diffuse light.
class DiffuseOrthoImageGeometry : public ImageGeometry
{
public:
    DiffuseOrthoImageGeometry(ImageSize pixels, const Eigen::Vector2d& sizeMM, const Eigen::Vector3d& view,
                              std::wstring name, Illumination illumination);

    static std::shared_ptr<DiffuseOrthoImageGeometry> fromCartesianCoordinates(ImageSize pixels,
                                                                               const Eigen::Vector2d& sizeMM,
                                                                               const Eigen::Vector3d& view,
                                                                               std::wstring name = {},
                                                                               Illumination illumination = {});

    const Eigen::Vector3d& getViewDirection() const noexcept { return view; }

    std::shared_ptr<const geometry::SampleSource> getSampleSource() const override;
    std::shared_ptr<const geometry::SampleSource> getDetectorSource() const override;

protected:
    bool hasSameShape(const Geometry& other) const override;

private:
    Eigen::Vector3d view;
};

} // namespace vk::measurement
