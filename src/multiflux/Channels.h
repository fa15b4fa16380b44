#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KELMIRO::multiflux {

// One angular channel of the multi-flux method. Angles are polar angles in
// radians, measured from the surface normal.
struct Channel {
    double lowerAngle = 0.0;
    double upperAngle = 0.0;
    double centerAngle = 0.0; // arccos of meanCosine
    double meanCosine = 0.0;  // (cos lowerAngle + cos upperAngle) / 2
    double fresnel = 0.0;     // inside channels: cosine-weighted surface reflectance
    std::uint64_t mirror = 0; // inside channels: the channel mirrored at 90 degrees
    double solidAngle = 0.0;
    bool totalReflection = false; // outside channels: the inside band lies beyond the critical angle
};

// The angular discretisation of a slab of refractive index n (relative to
// the outside): 26 inside channels from 0 to pi, the first 13 travelling
// down into the slab and the rest up, and the 13 outside channels that the
// first 13 refract into. The first nine boundaries are the refracted images
// of fixed outside angles, so the outside channels keep their bounds for any
// n. Immutable after construction and shared read-only.
//
// Below n of about 1.269 the critical angle would exceed the fixed 52
// degree boundary, so such an index (and NaN) is refused.
struct Channels {
    // Throws std::invalid_argument for an index of 1.269 or less, or NaN.
    explicit Channels(double n);

    // The first outside channel with lowerAngle <= angle < upperAngle, else
    // the last one (90 degrees and more, or an empty interval's angle).
    std::size_t findOutsideChannel(double angle) const;

    double refractiveIndex;
    std::vector<Channel> insideChannels;  // 26, ascending polar angle
    std::vector<Channel> outsideChannels; // 13, outside channel j belongs to inside channel j
};

// Solid angle of the cone band between polar angles a and b (midpoint rule,
// 20 intervals, as the channel fluxes are normalised with it).
double coneSolidAngle(double a, double b);

// R(theta) cos(theta) sin(theta) for each angle, R the unpolarised Fresnel
// reflectance with p = 1/n and q = n for light inside the medium (1 beyond
// the critical angle).
std::vector<double> weightedFresnel(std::vector<double> angles, double p, double q);

// Integral of 2 pi R cos sin over [a, b] (composite Simpson, 50 panels).
double integratedFresnel(double a, double b, double p, double q);

} // namespace KELMIRO::multiflux
