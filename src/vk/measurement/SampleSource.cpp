/*
 * Turns a light or detector arrangement into weighted unit directions and into the divisor that
 * scales its measured values to albedo. Samples come out as (x, y, z, weight), so a caller can
 * average over a source without knowing its kind. RadianceToReflectanceFactor then inverts
 * normalization() once and keeps the result as a float.
 */
#include "vk/measurement/SampleSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vk::measurement::geometry {

namespace {

// A count of 0 becomes 1, which keeps the later divisions by n defined; 100000 becomes 65536.
std::size_t boundedCount(std::size_t count)
{
    return std::clamp<std::size_t>(count, 1, SampleSource::maxDirectionSamples);
}

} // namespace

SampleSource::~SampleSource() = default;

Eigen::Vector3d SampleSource::direction() const
{
    throw std::runtime_error("the measurement geometry's light or detector has no single direction");
}

std::vector<Eigen::Vector4d> SingleDirection::directionSamples(std::size_t) const
{
    return {Eigen::Vector4d(singleDirection.x(), singleDirection.y(), singleDirection.z(), 1.0)};
}

double SingleDirection::normalization() const
{
    // A direction below the surface has negative z and gives 0, which RadianceToReflectanceFactor
    // turns into a factor of 0.
    return std::max(singleDirection.z(), 0.0) / std::numbers::pi;
}

Eigen::Vector3d AnnularIllumination::direction() const
{
    const double theta = inclination * std::numbers::pi / 180.0;
    return {-std::sin(theta), 0.0, std::cos(theta)};
}

std::vector<Eigen::Vector4d> AnnularIllumination::directionSamples(std::size_t count) const
{
    const std::size_t n = boundedCount(count);
    const double theta = inclination * std::numbers::pi / 180.0;
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    std::vector<Eigen::Vector4d> samples;
    samples.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Starting at π makes sample 0 agree with direction(), since cos π = -1 puts it at
        // negative x. With n = 4 the azimuths are 180°, 270°, 360° and 450°.
        const double phi = std::numbers::pi + 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        samples.emplace_back(s * std::cos(phi), s * std::sin(phi), c, 1.0 / static_cast<double>(n));
    }
    return samples;
}

double AnnularIllumination::normalization() const
{
    // The directions of the ring share one z, so their mean cosine is the cosine of the
    // inclination.
    return std::max(std::cos(inclination * std::numbers::pi / 180.0), 0.0) / std::numbers::pi;
}

std::vector<Eigen::Vector4d> IdealDiffuseIllumination::directionSamples(std::size_t count) const
{
    // Rings of equal polar width; ring i gets azimuths in proportion to
    // sin θ, so the directions spread evenly over the solid angle.
    const std::size_t n = boundedCount(count);
    // For n = 16 this gives sqrt(4) = 2 rings of 45°; below 4 the root truncates to 0 and the
    // maximum restores one ring.
    const std::size_t rings = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(n / 4.0)));
    const double width = (std::numbers::pi / 2.0) / static_cast<double>(rings);
    const double sign = hemisphere == Hemisphere::Upper ? 1.0 : -1.0;
    std::vector<double> ringWeight(rings);
    std::vector<std::size_t> ringCount(rings);
    double totalSine = 0.0;
    for (std::size_t i = 0; i < rings; ++i)
        totalSine += std::sin((static_cast<double>(i) + 0.5) * width);
    std::vector<Eigen::Vector4d> samples;
    samples.reserve(n + rings);
    for (std::size_t i = 0; i < rings; ++i) {
        const double theta = (static_cast<double>(i) + 0.5) * width;
        // The ring's share of the hemisphere's solid angle, 2π (cos a - cos b) of 2π.
        const double share = std::cos(static_cast<double>(i) * width) - std::cos(static_cast<double>(i + 1) * width);
        // With n = 16 the ring centres are 22.5° and 67.5°, and the counts round down to 4 and 11.
        // The shares 0.293 and 0.707 are split within their rings, so rounding the counts leaves
        // the weight sum at 1.
        const auto m = std::max<std::size_t>(
            1, static_cast<std::size_t>(std::floor(static_cast<double>(n) * std::sin(theta) / totalSine)));
        for (std::size_t k = 0; k < m; ++k) {
            const double phi = 2.0 * std::numbers::pi * (static_cast<double>(k) + 0.5) / static_cast<double>(m);
            samples.emplace_back(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                 sign * std::cos(theta), share / static_cast<double>(m));
        }
    }
    return samples;
}

RadianceToReflectanceFactor::RadianceToReflectanceFactor(const SampleSource& source)
{
    // Ideal diffuse light gives 1; a single direction along the normal gives 1/π and so a factor
    // of π.
    const double n = source.normalization();
    factor = n > 0.0 ? static_cast<float>(1.0 / n) : 0.0f;
}

} // namespace vk::measurement::geometry
