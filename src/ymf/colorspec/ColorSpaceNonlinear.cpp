/*
 * Converts strided pixel arrays between linear colour values and sRGB-encoded ones, in float,
 * 16-bit or 8-bit form. Every matrix step is folded into one 3x3 matrix, so a pixel costs one
 * multiplication, an offset and the curve; a transform that is no matrix runs separately, before
 * the matrix when encoding and after it when decoding. The free functions at the end obtain the
 * transform from a colour spec and the viewing conditions and pass it to encode() or decode().
 * Without a transform they assume sRGB with an equal-energy white and return false; exceptions are
 * logged and also return false.
 */
#include "ymf/colorspec/ColorSpaceNonlinear.h"

#include "utils/ChromaticitiesToXYZMatrix.h"
#include "vk/color/ChromaticAdaptation.h"
#include "vk/color/ColorTransform.h"
#include "vk/color/ConversionToXYZ.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/Illuminants.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"
#include "ymf/core/YmfLogger.h"

#include <boost/log/sources/record_ostream.hpp>
#include <Eigen/LU>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace ymf::resource {

namespace {

// Generic transforms run through a stack buffer of this many pixels of three
// floats (1020 of 1024 bytes).
constexpr std::size_t chunkPixels = 85;

// The white that default viewing conditions use.
const vk::Chromaticity d65WhitePoint(0.3127f, 0.3290f);
// The white for which the non-spectral paths have colour specs balanced, before the result is
// moved to the white of the viewing conditions.
const vk::Chromaticity equalEnergyWhitePoint(1.0f / 3.0f, 1.0f / 3.0f);

// Computed on the first call and then shared; C++ guarantees that a function-local static is
// initialized once even when threads race for it.
const Matrix3& xyzToSRGB()
{
    static const Matrix3 matrix
        = vk::conversion_from_XYZ(colorSpaceSRGB_D65().primaries, colorSpaceSRGB_D65().whitePoint);
    return matrix;
}

// Built from the same primaries and white as xyzToSRGB(), so that decoding undoes encoding.
const Matrix3& sRGBToXYZ()
{
    static const Matrix3 matrix
        = vk::conversion_to_XYZ(colorSpaceSRGB_D65().primaries, colorSpaceSRGB_D65().whitePoint);
    return matrix;
}

// Strides count elements, not bytes. Rounding up lets the last pixel lack its padding: 7 elements
// at stride 4 give (7 + 3) / 4 = 2 pixels. The stride must not be zero, so callers run their
// stride checks first.
template <class T> std::size_t pixelCount(const StridedSource<T>& source)
{
    // Also catches a reversed range, whose negative length would become a huge unsigned number in
    // the cast below.
    if (source.end <= source.begin)
        return 0;
    const auto elements = static_cast<std::size_t>(source.end - source.begin);
    return (elements + source.stride - 1) / source.stride;
}

// The exception reaches the transform functions at the end, which log it and return false.
void checkStride(std::size_t stride, std::size_t required)
{
    if (stride < required)
        throw std::runtime_error("Stride of given range is too small");
}

// The matrix of a transform that reports one; null otherwise. A transform
// that is no matrix must meet the encoding with three channels.
const vk::ColorTransform* splitTransform(const std::shared_ptr<const vk::ColorTransform>& transform, Matrix3& matrix,
                                         bool threeOutputs)
{
    // With no transform, or one that is no matrix, the caller multiplies its own matrices onto the
    // identity.
    matrix.setIdentity();
    if (!transform)
        return nullptr;
    // A separate variable, so that whatever getMatrix() leaves behind when it returns false does
    // not reach the caller's identity.
    Matrix3 reported;
    if (transform->getMatrix(reported)) {
        matrix = reported;
        return nullptr;
    }
    // Encoding puts its matrix after the transform and so needs three outputs; decoding puts it
    // before and needs three inputs.
    if ((threeOutputs ? transform->outputChannels() : transform->inputChannels()) != 3)
        throw std::invalid_argument("Color transform does not meet the three channels of the encoding");
    // A borrowed pointer: the caller's shared_ptr has to outlive its use.
    return transform.get();
}

// The sRGB curve, with the exponent 1 / 2.4. Nothing is clamped: negative input stays on the
// straight part, 0.002 gives 0.02584, 1 gives 1.055 - 0.055 = 1, and larger values go on rising.
// NaN fails the comparison and comes out as NaN.
inline float encodeCurve(float u)
{
    return u > 0.0031308f ? 1.055f * std::pow(u, 0.41666666f) - 0.055f : 12.92f * u;
}

// Inverse of encodeCurve(), with 1 / 1.055 and 1 / 12.92 as factors. The comparison is made in
// double because 0.04045 has no exact float. Among 8-bit codes, 10 (0.0392) still takes the
// straight part and 11 (0.0431) the power.
inline float decodeCurve(float x)
{
    return static_cast<double>(x) > 0.04045 ? std::pow((x + 0.055f) * 0.94786733f, 2.4f) : x * 0.07739938f;
}

// Clamps and rounds to the nearest code: for 8 bits, 0.5 gives 0.5 * 255 + 0.5 = 128.
template <class T> inline T quantize(float c)
{
    constexpr double top = static_cast<double>(std::numeric_limits<T>::max());
    // Written as a negation so that NaN, which fails every comparison, also becomes 0.
    if (!(c > 0.0f))
        return 0;
    // Has to come before the cast, since converting a floating-point value that the integer type
    // cannot hold is undefined.
    if (c >= 1.0f)
        return std::numeric_limits<T>::max();
    return static_cast<T>(static_cast<double>(c) * top + 0.5);
}

// Float output keeps values below 0 and above 1; integer output is clamped by quantize().
template <class T> inline void store(T* out, float c0, float c1, float c2)
{
    if constexpr (std::is_same_v<T, float>) {
        out[0] = c0;
        out[1] = c1;
        out[2] = c2;
    } else {
        out[0] = quantize<T>(c0);
        out[1] = quantize<T>(c1);
        out[2] = quantize<T>(c2);
    }
}

// Matrix and curve over count pixels of three (stride >= 3) or one (grey)
// input values.
template <class T>
void encodePixels(const float* in, std::size_t inStride, std::size_t count, T* out, std::size_t outStride,
                  const Matrix3& m, float offset)
{
    const float m00 = m(0, 0), m01 = m(0, 1), m02 = m(0, 2);
    const float m10 = m(1, 0), m11 = m(1, 1), m12 = m(1, 2);
    const float m20 = m(2, 0), m21 = m(2, 1), m22 = m(2, 2);
    // Below stride 3 there is no room for three channels, so the first value stands for all of
    // them: 0.5 is treated as (0.5, 0.5, 0.5). At stride 2 the second element is ignored.
    const bool grey = inStride < 3;
    for (std::size_t i = 0; i < count; ++i, in += inStride, out += outStride) {
        const float v0 = in[0];
        const float v1 = grey ? v0 : in[1];
        const float v2 = grey ? v0 : in[2];
        // All three results are computed before store() writes, which lets encodeInto() pass the
        // same memory as input and output.
        const float l0 = m00 * v0 + m01 * v1 + m02 * v2 - offset;
        const float l1 = m10 * v0 + m11 * v1 + m12 * v2 - offset;
        const float l2 = m20 * v0 + m21 * v1 + m22 * v2 - offset;
        store(out, encodeCurve(l0), encodeCurve(l1), encodeCurve(l2));
    }
}

// What encodeInto() applies to each pixel, in this order: the generic transform if there is one,
// the matrix, the subtraction of the offset, then the curve.
struct EncodeChain
{
    Matrix3 matrix;
    // Null when the transform was a matrix and is already part of the one above. Not owned.
    const vk::ColorTransform* generic = nullptr;
    // Already divided by 1 - encoding.offset, to match the scaled matrix.
    float offset = 0.0f;
};

// Later steps are multiplied on from the left, so a pixel meets the transform's matrix, the extra
// matrix, the white point adaptation and XYZ to sRGB in that order. The stride checks here run
// before any pixel is written.
EncodeChain encodeChain(const ColorSpaceNonlinear_sRGB& encoding,
                        const std::shared_ptr<const vk::ColorTransform>& transform, const Matrix3* extraMatrix,
                        const OptionalWhitePoint& sourceWhitePoint, std::size_t sourceStride, std::size_t targetStride)
{
    EncodeChain chain;
    chain.generic = splitTransform(transform, chain.matrix, true);
    if (extraMatrix != nullptr)
        chain.matrix = (*extraMatrix * chain.matrix).eval();
    // Adapts from the source's white to the encoding's. This works on XYZ values, so it must be in
    // place before the step to sRGB.
    if (sourceWhitePoint)
        chain.matrix
            = (vk::getChromaticAdaptationMatrix(*sourceWhitePoint, encoding.whitePoint, encoding.adaptationMethod)
               * chain.matrix)
                  .eval();
    chain.matrix = (xyzToSRGB() * chain.matrix).eval();
    // Without a generic transform one channel is enough, because encodePixels() spreads grey input
    // over three.
    checkStride(sourceStride, chain.generic != nullptr ? chain.generic->inputChannels() : 1);
    checkStride(targetStride, 3);
    if (encoding.offset != 0.0f) {
        // Maps v to (v - offset) / (1 - offset). With 0.0125 the matrix grows by 1.012658 and
        // 0.012658 is subtracted, so 1 stays 1, 0.0125 becomes 0, and darker values turn negative.
        chain.matrix /= 1.0f - encoding.offset;
        chain.offset = encoding.offset / (1.0f - encoding.offset);
    }
    return chain;
}

// Takes one of three routes: matrix alone, generic transform straight into a float target, or
// generic transform through the stack buffer. The target must have room for as many pixels as the
// source holds; just its stride is checked.
template <class T>
void encodeInto(const ColorSpaceNonlinear_sRGB& encoding, const StridedSource<float>& source,
                const BasicStridedRange<T>& target, const std::shared_ptr<const vk::ColorTransform>& transform,
                const Matrix3* extraMatrix, const OptionalWhitePoint& sourceWhitePoint)
{
    const EncodeChain chain
        = encodeChain(encoding, transform, extraMatrix, sourceWhitePoint, source.stride, target.stride);
    const std::size_t count = pixelCount(source);
    if (chain.generic == nullptr) {
        encodePixels(source.begin, source.stride, count, target.data, target.stride, chain.matrix, chain.offset);
        return;
    }
    if constexpr (std::is_same_v<T, float>) {
        // The transform writes the destination, which the curve then encodes
        // in place.
        chain.generic->apply(source.begin, source.stride, source.begin + count * source.stride, target.data,
                             target.stride);
        encodePixels(target.data, target.stride, count, target.data, target.stride, chain.matrix, chain.offset);
    } else {
        // An integer target cannot hold the transform's float results, so they wait here until the
        // curve has been applied.
        float buffer[chunkPixels * 3];
        for (std::size_t done = 0; done < count; done += chunkPixels) {
            // The last chunk may be shorter: 200 pixels run as 85, 85 and 30.
            const std::size_t n = std::min(chunkPixels, count - done);
            const float* from = source.begin + done * source.stride;
            chain.generic->apply(from, source.stride, from + n * source.stride, buffer, 3);
            encodePixels(buffer, 3, n, target.data + done * target.stride, target.stride, chain.matrix, chain.offset);
        }
    }
}

// Scales integer codes so that the type's maximum becomes 1: for 8 bits, 255 gives 1 and 128 gives
// about 0.502. Floats pass through without clamping.
template <class T> inline float normalized(T value)
{
    if constexpr (std::is_same_v<T, float>)
        return value;
    else
        return static_cast<float>(static_cast<double>(value) / static_cast<double>(std::numeric_limits<T>::max()));
}

// Mirror of encodeInto(). Here later steps must end up on the left, but the last one, the
// transform, is known first, so each earlier step is multiplied on from the right. A pixel goes
// through the curve, the offset, sRGB to XYZ, adaptation, the extra matrix and the transform.
template <class T>
void decodeFrom(const ColorSpaceNonlinear_sRGB& encoding, const StridedSource<T>& source,
                const BasicStridedRange<float>& target, const Matrix3* extraMatrix,
                const std::shared_ptr<const vk::ColorTransform>& transform, const OptionalWhitePoint& targetWhitePoint)
{
    Matrix3 m;
    const vk::ColorTransform* generic = splitTransform(transform, m, false);
    if (extraMatrix != nullptr)
        m = (m * *extraMatrix).eval();
    // Leads from the encoding's white to the target's, the opposite direction of the adaptation in
    // encodeChain().
    if (targetWhitePoint)
        m = (m * vk::getChromaticAdaptationMatrix(encoding.whitePoint, *targetWhitePoint, encoding.adaptationMethod))
                .eval();
    m = (m * sRGBToXYZ()).eval();
    checkStride(source.stride, 3);
    // A matrix result fits any stride from 1 up, because a narrow target receives the mean.
    checkStride(target.stride, generic != nullptr ? generic->outputChannels() : 1);
    float offset = 0.0f;
    if (encoding.offset != 0.0f) {
        // Undoes the offset by v * (1 - offset) + offset, with the addition moved ahead of the
        // matrix. With 0.0125, a decoded 0 gives 0.012658 * 0.9875 = 0.0125, and 1 gives 1.012658
        // * 0.9875 = 1.
        m *= 1.0f - encoding.offset;
        offset = encoding.offset / (1.0f - encoding.offset);
    }

    const float m00 = m(0, 0), m01 = m(0, 1), m02 = m(0, 2);
    const float m10 = m(1, 0), m11 = m(1, 1), m12 = m(1, 2);
    const float m20 = m(2, 0), m21 = m(2, 1), m22 = m(2, 2);
    const std::size_t count = pixelCount(source);
    const T* in = source.begin;
    float* out = target.data;
    if (generic == nullptr) {
        // Below stride 3 the three results are averaged into one value; at stride 2 the second
        // element stays as it was.
        const bool mean = target.stride < 3;
        for (std::size_t i = 0; i < count; ++i, in += source.stride, out += target.stride) {
            const float l0 = decodeCurve(normalized(in[0])) + offset;
            const float l1 = decodeCurve(normalized(in[1])) + offset;
            const float l2 = decodeCurve(normalized(in[2])) + offset;
            const float r0 = m00 * l0 + m01 * l1 + m02 * l2;
            const float r1 = m10 * l0 + m11 * l1 + m12 * l2;
            const float r2 = m20 * l0 + m21 * l1 + m22 * l2;
            if (mean) {
                out[0] = (r0 + r1 + r2) / 3.0f;
            } else {
                out[0] = r0;
                out[1] = r1;
                out[2] = r2;
            }
        }
        return;
    }
    // A whole chunk is read before the transform writes it back, so that
    // decoding in place works.
    float buffer[chunkPixels * 3];
    // The loop header has no step: the inner loop moves in, while out and done advance by the
    // chunk's size after the transform has run.
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(chunkPixels, count - done);
        for (std::size_t i = 0; i < n; ++i, in += source.stride) {
            const float l0 = decodeCurve(normalized(in[0])) + offset;
            const float l1 = decodeCurve(normalized(in[1])) + offset;
            const float l2 = decodeCurve(normalized(in[2])) + offset;
            buffer[3 * i] = m00 * l0 + m01 * l1 + m02 * l2;
            buffer[3 * i + 1] = m10 * l0 + m11 * l1 + m12 * l2;
            buffer[3 * i + 2] = m20 * l0 + m21 * l1 + m22 * l2;
        }
        generic->apply(buffer, 3, buffer + 3 * n, out, target.stride);
        out += n * target.stride;
        done += n;
    }
}

void warnAboutNonlinear(const std::string& text)
{
    BOOST_LOG_SEV(logger(), base::logging::ESeverity::warning) << text;
}

void logNonlinearError(const std::string& text)
{
    BOOST_LOG_SEV(logger(), base::logging::ESeverity::error) << text;
}

const char* const toFallbackWarning
    = "transform to ColorSpaceNonlinear: invalid/unsupported source color spec; falling back to sRGB,E assumption (if "
      "applicable)";
const char* const fromFallbackWarning
    = "transform from ColorSpaceNonlinear: invalid/unsupported dest color spec; falling back to sRGB,E assumption (if "
      "applicable)";

Matrix3 toXYZ(const vk::Primaries& primaries, const vk::Chromaticity& whitePoint)
{
    return KELMIRO::utils::chromaticitiesToXYZMatrix(primaries, whitePoint).toXYZ;
}

// Mode 2 sends any valid spec through spectra, mode 1 those that are spectral themselves, and
// other modes none. A valid three-channel spec that is not spectral thus takes the spectral route
// in mode 2 but not in mode 1.
bool usesSpectra(const ColorSpec& spec, int spectralMode)
{
    return (spec.isValid() && spectralMode == 2) || (spectralMode == 1 && spec.isSpectral());
}

// The projection for the 1931 two-degree observer under the illuminant of the conditions, with
// their white point.
boost::shared_ptr<const CanonicalSpectralProjectionSpec> litProjection(const ViewingConditions& conditions)
{
    return makeCanonicalProjectionForWhitePoint(CIEObserver::CIE1931_2Degree, {}, TristimulusMethod::Default,
                                                conditions.illuminant, conditions.whitePoint);
}

// Dereferences spec, so it must not be null; usesSpectra() callers have tested that. A spec that
// already has a reconstruction is returned unchanged, without a copy.
boost::shared_ptr<const ColorSpec> withReconstruction(const boost::shared_ptr<const ColorSpec>& spec)
{
    return spec->hasSpectralReconstruction(false) ? spec : spec->withDefaultSpectralReconstruction(1);
}

} // namespace

ColorSpaceNonlinear::~ColorSpaceNonlinear() = default;

// An offset of exactly 0 switches the scaling off, since encodeChain() and decodeFrom() compare
// with 0.0f.
ColorSpaceNonlinear_sRGB::ColorSpaceNonlinear_sRGB(bool withOffset, int method, const vk::Chromaticity& white)
    : adaptationMethod(method)
    , whitePoint(white)
    , offset(withOffset ? 0.0125f : 0.0f)
{
}

// Float output is not clamped, so out-of-range colours survive a later decode().
void ColorSpaceNonlinear_sRGB::encode(const StridedSource<float>& source, const BasicStridedRange<float>& target,
                                      const std::shared_ptr<const vk::ColorTransform>& transform,
                                      const Matrix3* extraMatrix, const OptionalWhitePoint& sourceWhitePoint) const
{
    encodeInto(*this, source, target, transform, extraMatrix, sourceWhitePoint);
}

// Results are clamped and rounded to 0..65535.
void ColorSpaceNonlinear_sRGB::encode(const StridedSource<float>& source,
                                      const BasicStridedRange<std::uint16_t>& target,
                                      const std::shared_ptr<const vk::ColorTransform>& transform,
                                      const Matrix3* extraMatrix, const OptionalWhitePoint& sourceWhitePoint) const
{
    encodeInto(*this, source, target, transform, extraMatrix, sourceWhitePoint);
}

// Results are clamped and rounded to 0..255.
void ColorSpaceNonlinear_sRGB::encode(const StridedSource<float>& source, const BasicStridedRange<std::uint8_t>& target,
                                      const std::shared_ptr<const vk::ColorTransform>& transform,
                                      const Matrix3* extraMatrix, const OptionalWhitePoint& sourceWhitePoint) const
{
    encodeInto(*this, source, target, transform, extraMatrix, sourceWhitePoint);
}

// Accepts values outside 0..1; negative ones are decoded by the straight part of the curve.
void ColorSpaceNonlinear_sRGB::decode(const StridedSource<float>& source, const BasicStridedRange<float>& target,
                                      const Matrix3* extraMatrix,
                                      const std::shared_ptr<const vk::ColorTransform>& transform,
                                      const OptionalWhitePoint& targetWhitePoint) const
{
    decodeFrom(*this, source, target, extraMatrix, transform, targetWhitePoint);
}

// Code 65535 counts as 1 before the curve.
void ColorSpaceNonlinear_sRGB::decode(const StridedSource<std::uint16_t>& source,
                                      const BasicStridedRange<float>& target, const Matrix3* extraMatrix,
                                      const std::shared_ptr<const vk::ColorTransform>& transform,
                                      const OptionalWhitePoint& targetWhitePoint) const
{
    decodeFrom(*this, source, target, extraMatrix, transform, targetWhitePoint);
}

// Code 255 counts as 1 before the curve.
void ColorSpaceNonlinear_sRGB::decode(const StridedSource<std::uint8_t>& source, const BasicStridedRange<float>& target,
                                      const Matrix3* extraMatrix,
                                      const std::shared_ptr<const vk::ColorTransform>& transform,
                                      const OptionalWhitePoint& targetWhitePoint) const
{
    decodeFrom(*this, source, target, extraMatrix, transform, targetWhitePoint);
}

// The primaries are the red, green and blue of Rec. 709, in the order in which the transform
// functions index them.
ViewingConditions::ViewingConditions()
    : whitePoint(d65WhitePoint)
    , primaries{vk::Chromaticity(0.64f, 0.33f), vk::Chromaticity(0.30f, 0.60f), vk::Chromaticity(0.15f, 0.06f)}
{
}

// Derives the white from the light so that the two agree. The members are assigned in the body
// because a delegating constructor may have no other initializers; the primaries stay at their
// defaults.
ViewingConditions::ViewingConditions(const CIEIlluminant& light, int mode)
    : ViewingConditions()
{
    illuminant = light;
    whitePoint = illuminantWhitePoint(light);
    spectralMode = mode;
}

// Asks the spec for a transform to XYZ, so no extra matrix is needed. A result of false does not
// mean an untouched target: after the fallback it is filled, and after an exception it may be
// partly written.
bool transformToColorSpaceNonlinear(const ColorSpaceNonlinear& encoding, const StridedSource<float>& source,
                                    const BasicStridedRange<float>& target,
                                    const boost::shared_ptr<const ColorSpec>& sourceSpec,
                                    const OptionalWhitePoint& sourceWhitePoint, unsigned flag)
{
    try {
        const std::shared_ptr<const vk::ColorTransform> transform
            = sourceSpec ? sourceSpec->transformToProjection(*projectionXYZ(), static_cast<int>(flag)) : nullptr;
        if (!transform) {
            warnAboutNonlinear(toFallbackWarning);
            // With no transform the source values are taken as linear sRGB with an equal-energy
            // white, and this matrix brings them to XYZ.
            encoding.encode(source, target, nullptr, &colorSpaceSRGB_E().toXYZ, sourceWhitePoint);
            return false;
        }
        encoding.encode(source, target, transform, nullptr, sourceWhitePoint);
        return true;
    } catch (const std::exception& error) {
        logNonlinearError(std::string("transform to ColorSpaceNonlinear: ") + error.what());
        return false;
    }
}

// Tries a spectral route first, where the spec's spectra are lit by the illuminant of the
// conditions, and otherwise goes through RGB in the conditions' primaries. False means that the
// fallback was used or an exception was caught.
bool transformToColorSpaceNonlinear(const ColorSpaceNonlinear& encoding, const StridedSource<float>& source,
                                    const BasicStridedRange<std::uint8_t>& target,
                                    const boost::shared_ptr<const ColorSpec>& sourceSpec,
                                    const ViewingConditions& conditions, unsigned flag)
{
    const int wavelengthMode = static_cast<int>(flag);
    try {
        if (sourceSpec && usesSpectra(*sourceSpec, conditions.spectralMode)) {
            const SpectralProjectionSpec lit(litProjection(conditions), nullptr);
            const auto transform = withReconstruction(sourceSpec)->transformToProjection(lit, wavelengthMode);
            // Without a spectral transform, control drops to the route below instead of failing.
            if (transform) {
                encoding.encode(source, target, transform, nullptr, conditions.whitePoint);
                return true;
            }
        }
        const SpectralProjectionSpec balanced(standardCanonicalProjection(), conditions.primaries[0],
                                              conditions.primaries[1], conditions.primaries[2], equalEnergyWhitePoint,
                                              nullptr);
        const auto transform = sourceSpec ? sourceSpec->transformToProjection(balanced, wavelengthMode) : nullptr;
        // Balanced for equal energy by the transform, shown balanced for the
        // conditions' white point.
        Matrix3 extra = toXYZ(conditions.primaries, conditions.whitePoint);
        if (!transform) {
            warnAboutNonlinear(toFallbackWarning);
            // Read from right to left: sRGB,E to XYZ, then to RGB of the conditions' primaries,
            // which is the space the missing transform would have delivered, then the usual
            // matrix.
            extra = (extra * toXYZ(conditions.primaries, equalEnergyWhitePoint).inverse() * colorSpaceSRGB_E().toXYZ)
                        .eval();
        }
        // The matrix above ends in XYZ under the conditions' white; encode() adapts from there to
        // the white of the encoding.
        encoding.encode(source, target, transform, &extra, conditions.whitePoint);
        return transform != nullptr;
    } catch (const std::exception& error) {
        logNonlinearError(std::string("transform to ColorSpaceNonlinear: ") + error.what());
        return false;
    }
}

// Counterpart of the function above for decoding, with the same two routes, fallback and meaning
// of the result.
bool transformFromColorSpaceNonlinear(const ColorSpaceNonlinearReversible& encoding, const StridedSource<float>& source,
                                      const BasicStridedRange<float>& target,
                                      const boost::shared_ptr<const ColorSpec>& targetSpec,
                                      const ViewingConditions& conditions, unsigned flag)
{
    const int wavelengthMode = static_cast<int>(flag);
    try {
        if (targetSpec && usesSpectra(*targetSpec, conditions.spectralMode)) {
            const auto canonical = litProjection(conditions);
            std::shared_ptr<const vk::ColorTransform> transform;
            // For three non-spectral channels the forward transform to the lit projection can be
            // inverted. Spectral targets and other channel counts take the branch below, which
            // builds a temporary spec with a spectral reconstruction and transforms from that.
            if (!targetSpec->isSpectral() && targetSpec->channelCount() == 3) {
                const SpectralProjectionSpec lit(canonical, nullptr);
                transform = vk::ColorTransform::getInverse(
                    withReconstruction(targetSpec)->transformToProjection(lit, wavelengthMode));
            } else {
                const auto litSpec = boost::make_shared<const NonSpectralColorSpec>(
                    "lit", makeSpectralProjection(canonical, nullptr),
                    deriveSpectralReconstruction(canonical, vk::SpectrumArray(), 4));
                transform = litSpec->transformTo(*targetSpec, wavelengthMode, 0);
            }
            // A null transform is not an error here either; the RGB route below takes over.
            if (transform) {
                encoding.decode(source, target, nullptr, transform, conditions.whitePoint);
                return true;
            }
        }
        const auto balanced = makeCustomColorSpec(
            KELMIRO::utils::chromaticitiesToXYZMatrix(conditions.primaries, equalEnergyWhitePoint).colorSpace);
        const auto transform = targetSpec ? balanced->transformTo(*targetSpec, wavelengthMode, 1) : nullptr;
        // Inverse of the extra matrix used for encoding: XYZ under the conditions' white back to
        // RGB in their primaries, where that white is (1, 1, 1).
        Matrix3 extra = toXYZ(conditions.primaries, conditions.whitePoint).inverse();
        if (!transform) {
            warnAboutNonlinear(fromFallbackWarning);
            // Read from right to left: RGB of the conditions' primaries, XYZ as if balanced for
            // equal energy, then linear sRGB,E, which the target is assumed to hold.
            extra = (colorSpaceSRGB_E().toXYZ.inverse() * toXYZ(conditions.primaries, equalEnergyWhitePoint) * extra)
                        .eval();
        }
        encoding.decode(source, target, &extra, transform, conditions.whitePoint);
        // False after the fallback, although the target has been filled.
        return transform != nullptr;
    } catch (const std::exception& error) {
        logNonlinearError(std::string("transform from ColorSpaceNonlinear: ") + error.what());
        return false;
    }
}

} // namespace ymf::resource

namespace KELMIRO::utils {

// Default viewing conditions already hold the Rec. 709 primaries and the D65 white, so changing
// those defaults changes this result too.
ymf::resource::ViewingConditions rec709Chromaticities()
{
    return ymf::resource::ViewingConditions();
}

} // namespace KELMIRO::utils
