#pragma once

#include "vk/measurement/SpotGeometry.h"

#include <Eigen/Core>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace vk::measurement {

// A light and a view direction, unit vectors pointing away from the sample.
struct DirectionPair
{
    Eigen::Vector3d light;
    Eigen::Vector3d view;
};

// The multi-angle notation, in degrees: the light's polar angle, the view's
// angle from the specular direction (positive towards the light), and, for a
// view outside the plane of incidence, the azimuth of the view around the
// specular direction (0 towards the light, 90 towards +y of the plane).
struct ThetaAspecularCoordinates
{
    double illuminationAngle = 0.0;
    double aspecular = 0.0;
    std::optional<double> azimuth;
};

enum class ThetaAspecularConvention
{
    // The light lies in the x-z plane on the side of negative x.
    Standard = 0,
};

// Light from one direction, viewed from one direction; z is the normal.
class BidirectionalGeometry
{
public:
    virtual ~BidirectionalGeometry();

    const Eigen::Vector3d& getLightDirection() const noexcept { return light; }
    const Eigen::Vector3d& getViewDirection() const noexcept { return view; }

    // Radians: view polar angle, view azimuth, light polar angle, light
    // azimuth.
    std::array<double, 4> getPolarCoordinates() const noexcept;
    // The polar coordinates in degrees as four numbers joined by commas, in
    // the order above (such as 0,0,45,180); read back by
    // convertPolarCoordinateStringToCartesian.
    std::wstring getPolarCoordinateString() const;
    ThetaAspecularCoordinates getThetaAspecularCoordinates(ThetaAspecularConvention convention) const noexcept;

    // Normal, light and view lie in one plane.
    bool isCoplanar() const noexcept;
    // Light and view lie on opposite sides of the sample.
    bool isForTransmission() const noexcept;
    // The view continues the light's path straight through the sample.
    bool isParallel() const noexcept;

    // Directions from degrees; both throw std::invalid_argument for angles
    // that are not finite.
    static DirectionPair polarToCartesian(double viewTheta, double viewPhi, double lightTheta, double lightPhi);
    static DirectionPair thetaAspecularToCartesian(const ThetaAspecularCoordinates& coordinates);

    // Texts that name a geometry: the polar form above, or the multi-angle
    // form "45as15" with an optional azimuth "45as15az90" (letters in any
    // case). Empty for a text of another form.
    static std::optional<DirectionPair> convertPolarCoordinateStringToCartesian(const std::wstring& text);
    static std::optional<DirectionPair> convertThetaAspecularStringToCartesian(const std::wstring& text);

protected:
    // Normalises both; throws std::invalid_argument for a zero or non-finite
    // direction.
    BidirectionalGeometry(const Eigen::Vector3d& light, const Eigen::Vector3d& view);
    BidirectionalGeometry(const BidirectionalGeometry&) = default;
    BidirectionalGeometry& operator=(const BidirectionalGeometry&) = default;

    bool hasSameDirections(const BidirectionalGeometry& other) const noexcept;

private:
    Eigen::Vector3d light;
    Eigen::Vector3d view;
};

class BidirectionalSpotGeometry : public SpotGeometry, public BidirectionalGeometry
{
public:
    BidirectionalSpotGeometry(const Eigen::Vector3d& light, const Eigen::Vector3d& view, AperturePointer aperture,
                              std::wstring name, Illumination illumination);

    static std::shared_ptr<BidirectionalSpotGeometry> fromCartesianCoordinates(const Eigen::Vector3d& light,
                                                                               const Eigen::Vector3d& view,
                                                                               AperturePointer aperture,
                                                                               std::wstring name = {},
                                                                               Illumination illumination = {});
    // Angles in degrees, view first.
    static std::shared_ptr<BidirectionalSpotGeometry> fromPolarCoordinates(double viewTheta, double viewPhi,
                                                                           double lightTheta, double lightPhi,
                                                                           AperturePointer aperture,
                                                                           std::wstring name = {},
                                                                           Illumination illumination = {});
    static std::shared_ptr<BidirectionalSpotGeometry> fromThetaAspecularCoordinates(
        const ThetaAspecularCoordinates& coordinates, AperturePointer aperture, std::wstring name = {},
        Illumination illumination = {});

    std::shared_ptr<const geometry::SampleSource> getSampleSource() const override;
    std::shared_ptr<const geometry::SampleSource> getDetectorSource() const override;

protected:
    bool hasSameShape(const Geometry& other) const override;
};

class BidirectionalImageGeometry : public ImageGeometry, public BidirectionalGeometry
{
public:
    BidirectionalImageGeometry(ImageSize pixels, const Eigen::Vector2d& sizeMM, const Eigen::Vector3d& light,
                               const Eigen::Vector3d& view, std::wstring name, Illumination illumination);

    static std::shared_ptr<BidirectionalImageGeometry> fromCartesianCoordinates(
        ImageSize pixels, const Eigen::Vector2d& sizeMM, const Eigen::Vector3d& light, const Eigen::Vector3d& view,
        std::wstring name = {}, Illumination illumination = {});

    std::shared_ptr<const geometry::SampleSource> getSampleSource() const override;
    std::shared_ptr<const geometry::SampleSource> getDetectorSource() const override;

protected:
    bool hasSameShape(const Geometry& other) const override;
};

} // namespace vk::measurement
