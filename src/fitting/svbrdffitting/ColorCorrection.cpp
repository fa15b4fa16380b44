/*
 * Corrects the colours of an image sample against a spectral spot sample measured at the same
 * named geometry. Both are converted to XYZ, the image is reduced to its mean colour, and a 4 × 4
 * matrix computed from the two colours is applied to each pixel before the image is converted back
 * to its own colour specification. The mode decides how that matrix is built. Conditions that rule
 * a correction out give null, while colour data that cannot be processed raises an exception.
 */
#include "fitting/svbrdffitting/ColorCorrection.h"

#include <cmath>
#include <stdexcept>

#include "utils/ChannelVector.h"
#include "utils/VectorHelpers.h"
#include "vk/color/ColorTransform.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SpotGeometry.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/MeasuredColorSpecs.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// Spectral grids meet on their common wavelengths; a missing reconstruction
// falls back to the default one.
constexpr int correctionWavelengthMode = 1;
constexpr int correctionReconstructionMode = 1;

// How much of the rotation and of the brightness ratio RotateAndScale
// applies; the rest stays as measured.
constexpr float correctionRotationWeight = 0.9f;
constexpr float correctionScaleWeight = 0.6f;

// An unusable colour specification and a missing transform end in the same exception, so callers
// need no null check.
std::shared_ptr<const vk::ColorTransform> correctionToXYZ(const vk::measurement::Sample& sample)
{
    const auto spec = ymf::resource::makeColorSpec(sample.getColorSpecification());
    std::shared_ptr<const vk::ColorTransform> transform;
    if (spec)
        transform = spec->transformTo(*ymf::resource::colorSpecXYZ_E(), correctionWavelengthMode,
                                      correctionReconstructionMode);
    if (!transform)
        throw std::runtime_error("encountered invalid color space");
    return transform;
}

// The comparison is exact on purpose: a very dark colour still has a direction and is corrected.
bool isZeroColor(const XYZColor& c)
{
    return c[0] == 0.0f && c[1] == 0.0f && c[2] == 0.0f;
}

float colorLength(const XYZColor& c)
{
    return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

} // namespace

std::shared_ptr<const vk::measurement::Sample>
findSpectralPartnerSample(const vk::measurement::Measurement& measurement, const vk::measurement::Sample& imageSample)
{
    for (const auto& candidate : measurement.getSamplesByGeometryName(imageSample.getGeometry()->getName())) {
        const vk::measurement::Sample& s = *candidate;
        // The reflectance test is more than a filter: correctImageSample casts the returned sample
        // to ReflectanceSample without checking again.
        if (dynamic_cast<const vk::measurement::ReflectanceSample*>(&s) && s.isSpectral() && s.isUniform()
            && !s.isSpatial())
            return candidate.pointer();
    }
    return nullptr;
}

// Builds the axis from the cross product and the angle from the dot product, then fills in the
// axis-angle rotation formula. For u = (1, 0, 0) and v = (0, 1, 0) the axis is (0, 0, 1) and the
// angle 90°, so m(1, 0) = 1 and m(0, 1) = -1, which turns x onto y. The fourth row and column stay
// those of the identity.
ColorCorrectionMatrix rotationBetweenDirections(const XYZColor& u, const XYZColor& v)
{
    XYZColor a = u;
    XYZColor b = v;
    KELMIRO::utils::normalizeVector3(a.data());
    KELMIRO::utils::normalizeVector3(b.data());
    const float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    ColorCorrectionMatrix m = ColorCorrectionMatrix::Identity();
    // Near ±1 the cross product almost vanishes and its direction would be mostly rounding error.
    // Leaving here also keeps a dot product rounded to slightly above 1 away from acos, which
    // would return NaN. The tolerance treats directions less than about 0.26° apart as parallel.
    if (std::abs(std::abs(dot) - 1.0f) < 1e-5f)
        return m;
    XYZColor axis = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    KELMIRO::utils::normalizeVector3(axis.data());
    // A zero direction gives a zero dot product and a zero axis: no rotation
    // is defined, so none is applied.
    if (isZeroColor(axis))
        return m;
    const float angle = std::acos(dot);
    if (angle < 1e-5f)
        return m;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float t = 1.0f - c;
    const float x = axis[0];
    const float y = axis[1];
    const float z = axis[2];
    m(0, 0) = x * x * t + c;
    m(0, 1) = x * y * t - z * s;
    m(0, 2) = x * z * t + y * s;
    m(1, 0) = x * y * t + z * s;
    m(1, 1) = y * y * t + c;
    m(1, 2) = y * z * t - x * s;
    m(2, 0) = x * z * t - y * s;
    m(2, 1) = y * z * t + x * s;
    m(2, 2) = z * z * t + c;
    return m;
}

ColorCorrectionMatrix computeColorCorrectionMatrix(const XYZColor& spot, const XYZColor& image, std::int32_t mode)
{
    ColorCorrectionMatrix m = ColorCorrectionMatrix::Identity();
    switch (mode) {
    case RotateAndScale: {
        // The length is the divisor of the brightness ratio below, so zero has to leave first.
        const float imageLength = colorLength(image);
        if (imageLength == 0.0f)
            return m;
        const ColorCorrectionMatrix rotation = rotationBetweenDirections(image, spot);
        // This mixes matrices, not angles. For perpendicular colours the result is 0.9 of the
        // target direction plus 0.1 of the old one, with a length of about 0.91 instead of 1.
        const ColorCorrectionMatrix blend = correctionRotationWeight * rotation
            + (1.0f - correctionRotationWeight) * ColorCorrectionMatrix::Identity();
        // A spot twice as long as the image colour gives 0.6 · 2 + 0.4 = 1.6; equal lengths give
        // 1.
        const float f = correctionScaleWeight * colorLength(spot) / imageLength + (1.0f - correctionScaleWeight);
        m = f * blend;
        // The factor has also scaled this entry, which must be 1 again for a proper homogeneous
        // matrix.
        m(3, 3) = 1.0f;
        return m;
    }
    case ChromaticScaling: {
        const float spotSum = spot[0] + spot[1] + spot[2];
        if (spotSum == 0.0f || image[0] == 0.0f || image[1] == 0.0f || image[2] == 0.0f)
            return m;
        const float imageSum = image[0] + image[1] + image[2];
        // Channel i of the mean becomes spot[i] · imageSum / spotSum: it takes the spot's
        // proportions but keeps the image's channel sum. Spot (0.3, 0.3, 0.4) and image (0.2, 0.4,
        // 0.4) give the factors 1.5, 0.75 and 1.
        for (int i = 0; i < 3; ++i)
            m(i, i) = spot[i] / image[i] * imageSum / spotSum;
        return m;
    }
    case Offset:
        // The shift sits in the fourth column, which the implied 1 of each colour vector adds in
        // full.
        for (int i = 0; i < 3; ++i)
            m(i, 3) = spot[i] - image[i];
        return m;
    default:
        return m;
    }
}

std::shared_ptr<const vk::measurement::Sample>
correctImageSample(const vk::measurement::Measurement& measurement,
                   const std::shared_ptr<const vk::measurement::Sample>& imageSample, std::int32_t mode)
{
    // A null imageSample also ends here, since the cast of a null pointer is null.
    const auto* reflectance = dynamic_cast<const vk::measurement::ReflectanceSample*>(imageSample.get());
    if (!reflectance)
        return nullptr;
    auto geometry
        = std::dynamic_pointer_cast<const vk::measurement::ImageGeometry>(reflectance->getGeometry().pointer());
    if (!geometry)
        return nullptr;
    const auto partner = findSpectralPartnerSample(measurement, *reflectance);
    if (!partner)
        return nullptr;

    XYZColor spot{};
    {
        const Eigen::VectorXf value
            = static_cast<const vk::measurement::ReflectanceSample&>(*partner).getValueAsReflectanceFactor(0, 0);
        const auto transform = correctionToXYZ(*partner);
        // Has to precede apply, because spot has room for exactly three values.
        if (transform->outputChannels() != 3)
            throw std::runtime_error("encountered invalid color space");
        transform->apply({value.data(), static_cast<std::size_t>(value.size())}, spot);
    }

    vk::Image<float> image = reflectance->getValueAsReflectanceFactor();
    const std::size_t channels = image.channels();
    if (channels != 3)
        throw std::invalid_argument("number of elements between begin and end do not match Matrix dimension");
    const auto toXYZ = correctionToXYZ(*reflectance);
    const auto fromXYZ = vk::ColorTransform::getInverse(toXYZ);
    if (toXYZ->outputChannels() != 3 || !fromXYZ)
        throw std::runtime_error("encountered invalid color space");
    float* const begin = image.data();
    float* const end = begin + image.elementCount();
    // Converts in place: source and destination share the start and the stride of three floats per
    // pixel.
    toXYZ->apply(begin, channels, end, begin, channels);

    // The mean is taken after the conversion because the matrix is built and applied in XYZ.
    const KELMIRO::utils::ChannelVector mean = KELMIRO::utils::channelMean(image);
    if (mean.size() != 3)
        throw std::invalid_argument("number of elements between begin and end do not match Matrix dimension");
    const XYZColor imageColor = {mean[0], mean[1], mean[2]};
    // The original pointer is returned whatever the mode is, so a caller can recognise this case
    // by comparing pointers.
    if (isZeroColor(imageColor) || isZeroColor(spot))
        return imageSample;

    const ColorCorrectionMatrix m = computeColorCorrectionMatrix(spot, imageColor, mode);
    // The mapping is affine, so the mean of the corrected pixels equals the corrected mean. This
    // is why a matrix derived from one mean colour suits the whole image, and why Offset puts the
    // new mean on the spot colour up to rounding.
    for (float* p = begin; p != end; p += channels) {
        // All three channels are read before the first is written, as every output channel depends
        // on each of them.
        const float x = p[0];
        const float y = p[1];
        const float z = p[2];
        for (int i = 0; i < 3; ++i)
            p[i] = m(i, 0) * x + m(i, 1) * y + m(i, 2) * z + m(i, 3);
    }
    fromXYZ->apply(begin, channels, end, begin, channels);

    return vk::measurement::ReflectanceSample::fromReflectanceFactor(
        std::move(image), reflectance->getColorSpecification(), std::move(geometry));
}

} // namespace KELMIRO::fitting::svbrdffitting
