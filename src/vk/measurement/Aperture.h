#pragma once

#include <Eigen/Core>

#include <string>

namespace vk::measurement::geometry {

// The measured area of a geometry, in millimetres. Apertures are immutable
// and shared between geometries as shared pointers to const.
class Aperture
{
public:
    virtual ~Aperture();

    const std::wstring& getName() const noexcept { return name; }

    // The diameter in mm of the smallest circle that holds the aperture.
    virtual double getDiameter() const noexcept = 0;

    // Same kind, same name and the same dimensions (within a millionth,
    // relative: a diameter that went through single precision still counts).
    virtual bool isEqual(const Aperture& other) const = 0;

protected:
    explicit Aperture(std::wstring name);
    Aperture(const Aperture&) = default;
    Aperture& operator=(const Aperture&) = default;

    static bool sameLength(double a, double b) noexcept;

private:
    std::wstring name;
};

// A round aperture given by its radius (callers holding a diameter pass half
// of it).
class DiscAperture : public Aperture
{
public:
    // Throws std::invalid_argument for a negative or non-finite radius.
    explicit DiscAperture(double radiusMM, std::wstring name = {});

    double getRadius() const noexcept { return radius; }
    double getDiameter() const noexcept override { return 2.0 * radius; }
    bool isEqual(const Aperture& other) const override;

private:
    double radius;
};

// A rectangular aperture (width × height in mm) around a centre point.
class RectangularAperture : public Aperture
{
public:
    // Throws std::invalid_argument for a negative or non-finite size or a
    // non-finite centre.
    RectangularAperture(const Eigen::Vector2d& sizeMM, const Eigen::Vector2d& center, std::wstring name = {});

    double getWidthMM() const noexcept { return size.x(); }
    double getHeightMM() const noexcept { return size.y(); }
    const Eigen::Vector2d& getCenter() const noexcept { return center; }
    // The diagonal.
    double getDiameter() const noexcept override;
    bool isEqual(const Aperture& other) const override;

private:
    Eigen::Vector2d size;
    Eigen::Vector2d center;
};

} // namespace vk::measurement::geometry
