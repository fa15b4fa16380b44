/*
 * Declares ring-lit geometries as a mix of two bases: one holds the pair of angles, the other
 * makes the object a spot or an image geometry. The angle base has a protected constructor and is
 * meant to be inherited, not created by itself. The concrete classes answer the virtual questions
 * about light source, detector and shape from those angles.
 */
#pragma once

#include "vk/measurement/SpotGeometry.h"

#include <Eigen/Core>

#include <memory>

namespace vk::measurement {

// Light from a ring at one inclination, viewed from one angle in the x-z
// plane; both angles in degrees from the normal.
class AnnularGeometry
{
public:
    virtual ~AnnularGeometry();

    double getLightAngle() const noexcept { return lightAngle; }
    double getViewAngle() const noexcept { return viewAngle; }
    Eigen::Vector3d getViewDirection() const noexcept;
    // Viewed along the normal, so turning the sample changes nothing.
    bool isRotationallySymmetric() const noexcept { return viewAngle == 0.0; }

protected:
    // Throws std::invalid_argument for angles that are not finite.
    AnnularGeometry(double lightAngle, double viewAngle);
    // Copying is protected so that code outside the hierarchy cannot slice a spot or image
    // geometry down to its angles.
    AnnularGeometry(const AnnularGeometry&) = default;
    AnnularGeometry& operator=(const AnnularGeometry&) = default;

    // Serves the hasSameShape overrides of both derived classes.
    bool hasSameAngles(const AnnularGeometry& other) const noexcept;

private:
    // Kept in degrees as given; the conversion to radians happens when a direction is computed.
    double lightAngle;
    double viewAngle;
};

// SpotGeometry comes first in the base list and is therefore constructed before the angles are
// checked.
class AnnularSpotGeometry : public SpotGeometry, public AnnularGeometry
{
public:
    AnnularSpotGeometry(double lightAngle, double viewAngle, AperturePointer aperture, std::wstring name,
                        Illumination illumination);

    // Creates the geometry already shared; name and illumination may be left out, which the
    // constructor does not allow.
    static std::shared_ptr<AnnularSpotGeometry> fromAngles(double lightAngle, double viewAngle,
                                                           AperturePointer aperture, std::wstring name = {},
                                                           Illumination illumination = {});

    std::shared_ptr<const geometry::SampleSource> getSampleSource() const override;
    std::shared_ptr<const geometry::SampleSource> getDetectorSource() const override;

protected:
    // Expects other to be an AnnularSpotGeometry and throws std::bad_cast otherwise.
    bool hasSameShape(const Geometry& other) const override;
};

class AnnularImageGeometry : public ImageGeometry, public AnnularGeometry
{
public:
    AnnularImageGeometry(ImageSize pixels, const Eigen::Vector2d& sizeMM, double lightAngle, double viewAngle,
                         std::wstring name, Illumination illumination);

    static std::shared_ptr<AnnularImageGeometry> fromAngles(ImageSize pixels, const Eigen::Vector2d& sizeMM,
                                                            double lightAngle, double viewAngle,
                                                            std::wstring name = {}, Illumination illumination = {});

    std::shared_ptr<const geometry::SampleSource> getSampleSource() const override;
    std::shared_ptr<const geometry::SampleSource> getDetectorSource() const override;

protected:
    // Expects other to be an AnnularImageGeometry and throws std::bad_cast otherwise.
    bool hasSameShape(const Geometry& other) const override;
};

} // namespace vk::measurement
