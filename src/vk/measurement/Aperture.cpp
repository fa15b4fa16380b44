/*
 * Checks the dimensions of disc and rectangular apertures on construction and compares apertures
 * by kind, name and size. Lengths are compared with a tolerance, names exactly.
 */
#include "vk/measurement/Aperture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vk::measurement::geometry {

Aperture::Aperture(std::wstring name) : name(std::move(name)) {}

Aperture::~Aperture() = default;

bool Aperture::sameLength(double a, double b) noexcept
{
    // The tolerance is relative but has a floor: lengths up to 1 mm may differ by 0.000001 mm,
    // lengths of 100 mm by 0.0001 mm. Without the floor, values near zero would hardly ever match.
    return std::abs(a - b) <= 1e-6 * std::max({1.0, std::abs(a), std::abs(b)});
}

DiscAperture::DiscAperture(double radiusMM, std::wstring name) : Aperture(std::move(name)), radius(radiusMM)
{
    // Written as a negated comparison so that NaN fails it too. A radius of zero is allowed.
    if (!(radiusMM >= 0.0) || !std::isfinite(radiusMM))
        throw std::invalid_argument("disc aperture radius must be finite and not negative");
}

bool DiscAperture::isEqual(const Aperture& other) const
{
    // The pointer cast gives null for another kind of aperture, which makes the two unequal
    // instead of throwing.
    const auto* disc = dynamic_cast<const DiscAperture*>(&other);
    return disc != nullptr && disc->getName() == getName() && sameLength(disc->radius, radius);
}

RectangularAperture::RectangularAperture(const Eigen::Vector2d& sizeMM, const Eigen::Vector2d& center,
                                         std::wstring name)
    : Aperture(std::move(name)), size(sizeMM), center(center)
{
    // The smaller side decides, so one negative side is enough to reject; the centre may be
    // negative.
    if (!sizeMM.allFinite() || !center.allFinite() || sizeMM.minCoeff() < 0.0)
        throw std::invalid_argument("rectangular aperture size must be finite and not negative");
}

double RectangularAperture::getDiameter() const noexcept
{
    return size.norm();
}

bool RectangularAperture::isEqual(const Aperture& other) const
{
    const auto* rectangle = dynamic_cast<const RectangularAperture*>(&other);
    return rectangle != nullptr && rectangle->getName() == getName() && sameLength(rectangle->size.x(), size.x())
           && sameLength(rectangle->size.y(), size.y()) && sameLength(rectangle->center.x(), center.x())
           && sameLength(rectangle->center.y(), center.y());
}

} // namespace vk::measurement::geometry
