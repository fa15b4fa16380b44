#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace KELMIRO::translucency {

struct SpectralConfig;

// One measured place on the sample: a quadrilateral in the chip plane.
struct Spot
{
    double corners[4][2] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}}; // P0 .. P3 around it, mm
    double height = 0.0; // z of the sample surface, the chip thickness
    double weight = 1.0; // of the spot when errors are accumulated
};

// The values of one curve: a row of numChannels values per spot,
// spot-major. Copies are deep.
class Curve
{
public:
    Curve() = default;
    // All values 0, piece 0.
    Curve(std::vector<Spot> spots, std::int64_t numChannels);
    Curve(const Curve& other);
    Curve& operator=(const Curve& other);
    Curve(Curve&&) noexcept = default;
    Curve& operator=(Curve&&) noexcept = default;

    float* row(std::size_t spot) { return values.get() + spot * static_cast<std::size_t>(numChannels); }
    const float* row(std::size_t spot) const { return values.get() + spot * static_cast<std::size_t>(numChannels); }
    float& value(std::size_t spot, std::size_t channel) { return row(spot)[channel]; }
    float value(std::size_t spot, std::size_t channel) const { return row(spot)[channel]; }
    std::size_t valueCount() const { return spots.size() * static_cast<std::size_t>(numChannels); }

    // Products in double, stored as float.
    void scale(double factor);

    std::unique_ptr<float[]> values;
    std::vector<Spot> spots;
    std::int64_t numChannels = 0;
    std::int64_t pieceIndex = 0;
};

// Every row resampled from source to target channels. Throws
// std::runtime_error "Source config does not match in rectangular
// resampling" when the curve's channel count is not the source's, and the
// errors of resampleSpectrum.
Curve resampleCurveSpectrum(const Curve& curve, const SpectralConfig& source, const SpectralConfig& target);

} // namespace KELMIRO::translucency
