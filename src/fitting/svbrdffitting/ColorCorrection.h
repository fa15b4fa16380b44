#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <Eigen/Core>

namespace vk::measurement {
class Measurement;
class ReflectanceSample;
class Sample;
} // namespace vk::measurement

// Colour correction of the images of an imaging multi-angle measurement:
// each image is moved so that its mean colour agrees with the spectral spot
// the instrument measured at the same geometry.

namespace KELMIRO::fitting::svbrdffitting {

// Any other value acts as Identity.
enum ColorCorrectionMode : std::int32_t {
    None = 0,
    Identity = 1,
    RotateAndScale = 2,
    ChromaticScaling = 3,
    Offset = 4,
};

// Applied to (X, Y, Z, 1) column vectors; only the first three rows count.
using ColorCorrectionMatrix = Eigen::Matrix4f;
// CIE XYZ with equal-energy white ("XYZ,E").
using XYZColor = std::array<float, 3>;

// The first sample named like the image's geometry that is a spectral,
// uniform, non-spatial reflectance sample; null when there is none.
std::shared_ptr<const vk::measurement::Sample>
findSpectralPartnerSample(const vk::measurement::Measurement& measurement, const vk::measurement::Sample& imageSample);

// The matrix that moves the image colour towards the spot colour. A division
// by zero (a zero channel or channel sum in ChromaticScaling, a zero image
// colour in RotateAndScale) gives the identity instead of infinities.
ColorCorrectionMatrix computeColorCorrectionMatrix(const XYZColor& spot, const XYZColor& image, std::int32_t mode);

// The rotation that turns the direction of u into that of v; the identity
// for parallel, opposite or zero directions.
ColorCorrectionMatrix rotationBetweenDirections(const XYZColor& u, const XYZColor& v);

// The image sample corrected against its spectral partner: a new sample,
// the sample itself when its mean colour or its partner's colour is zero
// (there is no direction to correct along), or null when it cannot be
// corrected (not a reflectance sample, no partner, no image geometry).
// Throws std::invalid_argument "number of elements between begin and end do
// not match Matrix dimension" for an image that is not three-channel.
std::shared_ptr<const vk::measurement::Sample>
correctImageSample(const vk::measurement::Measurement& measurement,
                   const std::shared_ptr<const vk::measurement::Sample>& imageSample, std::int32_t mode);

} // namespace KELMIRO::fitting::svbrdffitting
