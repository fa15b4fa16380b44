/*
 * Describes a geometry by one light and one view direction and converts between unit vectors,
 * polar angles and theta-aspecular angles, the last two also from text. The constructors normalise
 * both directions, and the angle calculations rely on that unit length. Conversions towards
 * vectors yield a DirectionPair, which the factories pass on to the spot geometry's constructor.
 * Malformed text gives an empty result, whereas non-finite numbers and zero vectors throw
 * std::invalid_argument.
 */
#include "vk/measurement/BidirectionalGeometry.h"

#include "vk/base/NumberParsing.h"
#include "vk/measurement/SampleSource.h"
#include "vk/measurement/detail/Angles.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cwctype>
#include <stdexcept>

namespace vk::measurement {
namespace {

Eigen::Vector3d unitDirection(const Eigen::Vector3d& direction)
{
    const double length = direction.norm();
    // The length is checked as well as the components: finite components such as 1e200 overflow
    // when squared and give an infinite length.
    if (!direction.allFinite() || !(length > 0.0) || !std::isfinite(length))
        throw std::invalid_argument("geometry directions must be finite and not zero");
    return direction / length;
}

// Gives the shortest digits that read back as the same double, with a decimal point in every
// locale. The longest such text has 24 characters, so the buffer suffices.
std::wstring shortestText(double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::wstring(buffer, result.ptr);
}

// A whole text as a finite number, white space around it allowed.
std::optional<double> finiteNumber(std::wstring_view text)
{
    while (!text.empty() && std::iswspace(text.back()))
        text.remove_suffix(1);
    double value = 0.0;
    const auto [whole, error] = vk::tryFromString<double>(text, value);
    // Refusing infinities and NaN here lets a bad text end in an empty result and not in the
    // exception of the conversion that follows.
    if (!whole || error != std::errc{} || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Rounding can push the component of a unit vector slightly past 1, for which acos would return
// NaN.
double clampedAcos(double cosine) noexcept
{
    return std::acos(std::clamp(cosine, -1.0, 1.0));
}

// Replaces character by character, so positions found in the result also hold in the original
// text.
std::wstring lowerCase(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

} // namespace

BidirectionalGeometry::BidirectionalGeometry(const Eigen::Vector3d& light, const Eigen::Vector3d& view)
    : light(unitDirection(light)), view(unitDirection(view))
{
}

BidirectionalGeometry::~BidirectionalGeometry() = default;

// View angles come first, then light, each as inclination and azimuth in radians. This is the
// order that polarToCartesian takes, though that one expects degrees.
std::array<double, 4> BidirectionalGeometry::getPolarCoordinates() const noexcept
{
    return {clampedAcos(view.z()), std::atan2(view.y(), view.x()), clampedAcos(light.z()),
            std::atan2(light.y(), light.x())};
}

// Writes degrees in the order that convertPolarCoordinateStringToCartesian reads. The numbers use
// a decimal point, so a comma is always a separator.
std::wstring BidirectionalGeometry::getPolarCoordinateString() const
{
    std::wstring text;
    for (const double radians : getPolarCoordinates()) {
        if (!text.empty())
            text += L',';
        text += shortestText(detail::toDegrees(radians));
    }
    return text;
}

// Expresses the view relative to the mirror direction of the light. Both directions are first
// turned about the normal until the light lies on the negative x side, which makes y the
// out-of-plane axis. The convention argument has no influence on the result.
ThetaAspecularCoordinates BidirectionalGeometry::getThetaAspecularCoordinates(ThetaAspecularConvention) const noexcept
{
    const double lightTheta = clampedAcos(light.z());
    // Turn the light onto the side of negative x.
    const double turn = detail::pi - std::atan2(light.y(), light.x());
    const Eigen::Vector3d turned = Eigen::AngleAxisd(turn, Eigen::Vector3d::UnitZ()) * view;
    // The mirror direction of the turned light. Together with towardsLight, which is perpendicular
    // to it on the light's side, it spans the plane of incidence.
    const Eigen::Vector3d specular(std::sin(lightTheta), 0.0, std::cos(lightTheta));
    const Eigen::Vector3d towardsLight(-std::cos(lightTheta), 0.0, std::sin(lightTheta));

    ThetaAspecularCoordinates result;
    result.illuminationAngle = detail::toDegrees(lightTheta);
    const double alongSpecular = turned.dot(specular);
    const double alongLight = turned.dot(towardsLight);
    const double outOfPlane = turned.y();
    // In the plane the aspecular angle is signed, positive towards the light, and the azimuth
    // stays empty. With light at 45 degrees, a view along the normal gives 45, and a view 60
    // degrees out on the mirror side gives -15.
    if (std::abs(outOfPlane) <= 1e-12) {
        result.aspecular = detail::toDegrees(std::atan2(alongLight, alongSpecular));
    } else {
        // Out of the plane the angle runs from 0 to 180 without a sign; the azimuth about the
        // mirror direction, counted from the light's side, tells where the view lies.
        result.aspecular = detail::toDegrees(clampedAcos(alongSpecular));
        result.azimuth = detail::toDegrees(std::atan2(outOfPlane, alongLight));
    }
    return result;
}

bool BidirectionalGeometry::isCoplanar() const noexcept
{
    // The z component of the cross product vanishes when light, view and normal lie in one plane.
    // That includes either direction running along the normal.
    return std::abs(light.cross(view).z()) <= 1e-9;
}

bool BidirectionalGeometry::isForTransmission() const noexcept
{
    // Opposite signs of z mean opposite sides of the sample. A direction lying exactly in the
    // surface gives zero and does not count as transmission.
    return light.z() * view.z() < 0.0;
}

bool BidirectionalGeometry::isParallel() const noexcept
{
    // True when the view continues the light's path straight through the sample.
    return detail::sameDirection(view, -light);
}

bool BidirectionalGeometry::hasSameDirections(const BidirectionalGeometry& other) const noexcept
{
    return detail::sameDirection(light, other.light) && detail::sameDirection(view, other.view);
}

// Takes degrees with the view first, but returns the light first; swapping them would exchange
// source and detector unnoticed.
DirectionPair BidirectionalGeometry::polarToCartesian(double viewTheta, double viewPhi, double lightTheta,
                                                      double lightPhi)
{
    if (!std::isfinite(viewTheta) || !std::isfinite(viewPhi) || !std::isfinite(lightTheta)
        || !std::isfinite(lightPhi))
        throw std::invalid_argument("polar coordinates must be finite");
    return {detail::directionFromPolar(detail::toRadians(lightTheta), detail::toRadians(lightPhi)),
            detail::directionFromPolar(detail::toRadians(viewTheta), detail::toRadians(viewPhi))};
}

// The inverse of getThetaAspecularCoordinates, using the same axes with the light on the negative
// x side. The original azimuth of the light is not part of these coordinates and cannot be
// restored.
DirectionPair BidirectionalGeometry::thetaAspecularToCartesian(const ThetaAspecularCoordinates& coordinates)
{
    const double theta = detail::toRadians(coordinates.illuminationAngle);
    const double aspecular = detail::toRadians(coordinates.aspecular);
    // A missing azimuth means in-plane, where the sign of the aspecular angle selects the side.
    const double azimuth = detail::toRadians(coordinates.azimuth.value_or(0.0));
    if (!std::isfinite(theta) || !std::isfinite(aspecular) || !std::isfinite(azimuth))
        throw std::invalid_argument("theta-aspecular coordinates must be finite");
    const Eigen::Vector3d specular(std::sin(theta), 0.0, std::cos(theta));
    const Eigen::Vector3d towardsLight(-std::cos(theta), 0.0, std::sin(theta));
    const Eigen::Vector3d outOfPlane = Eigen::Vector3d::UnitY();
    // Tilts the mirror direction by the aspecular angle towards the side named by the azimuth. For
    // 45 degrees of light and 45 aspecular without azimuth, the x parts cancel and the view is the
    // normal (0, 0, 1).
    const Eigen::Vector3d view = std::cos(aspecular) * specular
                                 + std::sin(aspecular)
                                       * (std::cos(azimuth) * towardsLight + std::sin(azimuth) * outOfPlane);
    return {Eigen::Vector3d(-std::sin(theta), 0.0, std::cos(theta)), view.normalized()};
}

std::optional<DirectionPair> BidirectionalGeometry::convertPolarCoordinateStringToCartesian(const std::wstring& text)
{
    std::array<double, 4> angles{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const std::size_t comma = text.find(L',', start);
        // A comma must follow each of the first three numbers and must not follow the fourth:
        // "1,2,3" fails at the third number, "1,2,3,4,5" at the fourth.
        if ((i + 1 < angles.size()) == (comma == std::wstring::npos))
            return std::nullopt;
        // For the last number comma is npos, and substr shortens the oversized count to the end of
        // the text.
        const auto number = finiteNumber(std::wstring_view(text).substr(start, comma - start));
        if (!number)
            return std::nullopt;
        angles[i] = *number;
        // After the last number this wraps round to 0, which is harmless because the loop ends
        // there.
        start = comma + 1;
    }
    return polarToCartesian(angles[0], angles[1], angles[2], angles[3]);
}

// Reads texts such as "45as15" or "45as15az90", with the two markers in either case.
std::optional<DirectionPair> BidirectionalGeometry::convertThetaAspecularStringToCartesian(const std::wstring& text)
{
    const std::wstring lower = lowerCase(text);
    const std::size_t as = lower.find(L"as");
    if (as == std::wstring::npos)
        return std::nullopt;
    const std::size_t az = lower.find(L"az", as + 2);
    // The numbers are cut from the original text at positions found in the lower-case copy.
    const std::wstring_view view(text);
    const auto theta = finiteNumber(view.substr(0, as));
    // In "45as15az90" the markers stand at 2 and 6, so the aspecular part starts at 4 and has 6 -
    // 2 - 2 = 2 characters. Without "az" it runs to the end.
    const auto aspecular = finiteNumber(view.substr(as + 2, az == std::wstring::npos ? az : az - as - 2));
    if (!theta || !aspecular)
        return std::nullopt;
    ThetaAspecularCoordinates coordinates{*theta, *aspecular, std::nullopt};
    if (az != std::wstring::npos) {
        coordinates.azimuth = finiteNumber(view.substr(az + 2));
        // An azimuth that is announced but unreadable rejects the whole text instead of counting
        // as missing.
        if (!coordinates.azimuth)
            return std::nullopt;
    }
    return thetaAspecularToCartesian(coordinates);
}

// The directions may have any finite length above zero; the BidirectionalGeometry base normalises
// them, or throws if it cannot.
BidirectionalSpotGeometry::BidirectionalSpotGeometry(const Eigen::Vector3d& light, const Eigen::Vector3d& view,
                                                     AperturePointer aperture, std::wstring name,
                                                     Illumination illumination)
    : SpotGeometry(std::move(aperture), std::move(name), std::move(illumination)), BidirectionalGeometry(light, view)
{
}

std::shared_ptr<BidirectionalSpotGeometry> BidirectionalSpotGeometry::fromCartesianCoordinates(
    const Eigen::Vector3d& light, const Eigen::Vector3d& view, AperturePointer aperture, std::wstring name,
    Illumination illumination)
{
    return std::make_shared<BidirectionalSpotGeometry>(light, view, std::move(aperture), std::move(name),
                                                       std::move(illumination));
}

// Angles are in degrees, view before light, while the Cartesian factory it calls expects the light
// first.
std::shared_ptr<BidirectionalSpotGeometry> BidirectionalSpotGeometry::fromPolarCoordinates(
    double viewTheta, double viewPhi, double lightTheta, double lightPhi, AperturePointer aperture, std::wstring name,
    Illumination illumination)
{
    const DirectionPair directions = polarToCartesian(viewTheta, viewPhi, lightTheta, lightPhi);
    return fromCartesianCoordinates(directions.light, directions.view, std::move(aperture), std::move(name),
                                    std::move(illumination));
}

std::shared_ptr<BidirectionalSpotGeometry> BidirectionalSpotGeometry::fromThetaAspecularCoordinates(
    const ThetaAspecularCoordinates& coordinates, AperturePointer aperture, std::wstring name,
    Illumination illumination)
{
    const DirectionPair directions = thetaAspecularToCartesian(coordinates);
    return fromCartesianCoordinates(directions.light, directions.view, std::move(aperture), std::move(name),
                                    std::move(illumination));
}

std::shared_ptr<const geometry::SampleSource> BidirectionalSpotGeometry::getSampleSource() const
{
    // The light is the source as seen from the sample; getDetectorSource does the same with the
    // view direction.
    return std::make_shared<const geometry::SingleDirection>(getLightDirection());
}

std::shared_ptr<const geometry::SampleSource> BidirectionalSpotGeometry::getDetectorSource() const
{
    return std::make_shared<const geometry::SingleDirection>(getViewDirection());
}

// Compares directions only, and throws std::bad_cast unless other is a BidirectionalSpotGeometry.
bool BidirectionalSpotGeometry::hasSameShape(const Geometry& other) const
{
    return hasSameDirections(dynamic_cast<const BidirectionalSpotGeometry&>(other));
}

BidirectionalImageGeometry::BidirectionalImageGeometry(ImageSize pixels, const Eigen::Vector2d& sizeMM,
                                                       const Eigen::Vector3d& light, const Eigen::Vector3d& view,
                                                       std::wstring name, Illumination illumination)
    : ImageGeometry(pixels, sizeMM, std::move(name), std::move(illumination)), BidirectionalGeometry(light, view)
{
}

// Unlike the spot geometry, the image geometry has just this Cartesian factory; angles have to go
// through polarToCartesian or thetaAspecularToCartesian first.
std::shared_ptr<BidirectionalImageGeometry> BidirectionalImageGeometry::fromCartesianCoordinates(
    ImageSize pixels, const Eigen::Vector2d& sizeMM, const Eigen::Vector3d& light, const Eigen::Vector3d& view,
    std::wstring name, Illumination illumination)
{
    return std::make_shared<BidirectionalImageGeometry>(pixels, sizeMM, light, view, std::move(name),
                                                        std::move(illumination));
}

std::shared_ptr<const geometry::SampleSource> BidirectionalImageGeometry::getSampleSource() const
{
    return std::make_shared<const geometry::SingleDirection>(getLightDirection());
}

std::shared_ptr<const geometry::SampleSource> BidirectionalImageGeometry::getDetectorSource() const
{
    return std::make_shared<const geometry::SingleDirection>(getViewDirection());
}

// Requires other to be a BidirectionalImageGeometry, as the reference cast throws otherwise. Pixel
// count and size are left out of this comparison.
bool BidirectionalImageGeometry::hasSameShape(const Geometry& other) const
{
    return hasSameDirections(dynamic_cast<const BidirectionalImageGeometry&>(other));
}

} // namespace vk::measurement
