/*
 * Turns measured values and a reconstruction into weighted residuals, and into targets and
 * coefficients for linear solves. Measurements come as interleaved pairs, value then weight.
 * Plain, relative and root kinds treat the channels separately. The delta-E kinds tie X and Z to Y
 * through a record per sample: precompute() fills it from the measurement, updatePrecompute() adds
 * the reconstructed Y, and then the residuals of X and Z can be evaluated one by one. Channel 1
 * therefore comes first in their order. makeFitMetric() picks a kind by number.
 */
#include "fitting/brdffitting/metrics/FitMetric.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <boost/format.hpp>

#include "fitting/brdffitting/TrichromaticBrdfInputSamples.h"
#include "utils/CieLab.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::brdffitting::metrics {

namespace fitmetricdetail {

// CIELAB has a* = 500 (fx - fy) and b* = 200 (fy - fz), while lightness has the factor 116.
// Dividing by 116 lets a* and b* be written as differences of lightness values, in which the
// constant -16 cancels.
constexpr float kA = 4.3103447f;  // 500 / 116
constexpr float kB = 1.7241379f;  // 200 / 116
// Marks record fields that wait for the reconstructed Y. It has to be tested with std::isnan,
// since NaN compares unequal even to itself.
const float notSet = std::numeric_limits<float>::quiet_NaN();

using KELMIRO::utils::cielab::fitLightness;
using KELMIRO::utils::cielab::fitLightnessSlope;
using KELMIRO::utils::cielab::fitLightnessWithSlope;

// Odd extension of the root: 0.04 gives 0.2 and -0.04 gives -0.2.
float signedSqrt(float t)
{
    return std::copysign(std::sqrt(std::fabs(t)), t);
}

// A single channel is treated as luminance, so channel 0 of 1 takes the Y path, while channel 0 of
// 3 is X.
inline bool isYChannel(unsigned channel, unsigned numChannels)
{
    return channel == 1 || numChannels == 1;
}

[[noreturn]] void invalidChannel()
{
    throw std::runtime_error("invalid channel index");
}

// The cast is unchecked: the caller's pointer must refer to a DeltaEPrecomputeData, and callers
// here that accept null test for it first.
inline DeltaEPrecomputeData* record(void* data)
{
    return static_cast<DeltaEPrecomputeData*>(data);
}

inline const DeltaEPrecomputeData* record(const void* data)
{
    return static_cast<const DeltaEPrecomputeData*>(data);
}

// The X or Z record of the linearised kinds, with its checks.
inline const DeltaEPrecomputeData& linearisedRecord(const void* data, unsigned channel)
{
    if (data == nullptr)
        throw std::runtime_error(channel == 0
                                     ? "DeltaELinearApproximationMetric: must supply precompute data for X channel!"
                                     : "DeltaELinearApproximationMetric: must supply precompute data for Z channel!");
    const DeltaEPrecomputeData& d = *record(data);
    // Still NaN means that precompute() has run but updatePrecompute() has not yet supplied Y for
    // this sample.
    if (std::isnan(channel == 0 ? d.offsetX : d.offsetZ))
        throw std::runtime_error("DeltaELinearApproximationMetric: must supply reconstruction of Y channel first!");
    return d;
}

} // namespace fitmetricdetail

using namespace fitmetricdetail;

template <class T>
void FitMetric<T>::init(const BrdfInputSamples& samples)
{
    // All entries are rewritten, so calling init() again with other samples leaves no trace of an
    // earlier order.
    channelOrder.resize(samples.numChannels());
    for (std::uint64_t c = 0; c < channelOrder.size(); ++c)
        channelOrder[c] = c;
}

template <class T>
void FitMetric<T>::computeResiduals(T* out, const T* pairs, const T* reconstruction, unsigned numChannels,
                                    const void* data) const
{
    // The order and the number of residuals come from channelOrder, so init() must have run for
    // samples with as many channels as these arrays hold. The data is read-only here: a kind that
    // needs the reconstructed Y must have received it before.
    for (const std::uint64_t d : channelOrder)
        out[d] = this->residual(pairs + 2 * d, reconstruction[d], static_cast<unsigned>(d), numChannels, data);
}

template <class T>
T FitMetric<T>::residual(const T* pair, T x, unsigned channel, unsigned numChannels, const void*) const
{
    if (channel >= numChannels)
        invalidChannel();
    return (x - pair[0]) * pair[1];
}

template <class T>
T FitMetric<T>::updatedResidual(const T* pair, T x, unsigned channel, unsigned numChannels, void* data) const
{
    // The update has to come first, because the residual of Y may read what it stores, and those
    // of X and Z depend on an earlier call for Y.
    this->updatePrecompute(pair, channel, numChannels, x, data);
    return this->residual(pair, x, channel, numChannels, data);
}

template <class T>
T FitMetric<T>::linearTarget(const T* pair, unsigned channel, unsigned numChannels, const void*) const
{
    if (channel >= numChannels)
        invalidChannel();
    // Target and coefficient carry the same root of the weight: value 0.5 with weight 4 gives
    // target 1 and coefficient 2, and 2 * x = 1 leads back to 0.5. The weight must not be
    // negative.
    return std::sqrt(pair[1]) * pair[0];
}

template <class T>
void FitMetric<T>::linearTargets(const T* pairs, unsigned numChannels, T* out, const void* data) const
{
    for (unsigned c = 0; c < numChannels; ++c)
        out[c] = this->linearTarget(pairs + 2 * c, c, numChannels, data);
}

template <class T>
T FitMetric<T>::linearCoefficient(const T* pair, unsigned channel, unsigned numChannels, const void*) const
{
    if (channel >= numChannels)
        invalidChannel();
    return std::sqrt(pair[1]);
}

template <class T>
void FitMetric<T>::linearCoefficientMatrix(const T* pairs, unsigned numChannels, T* out, const void* data) const
{
    // The channels are independent in this kind, so the matrix is diagonal and the rest has to be
    // cleared. The cast widens before multiplying, and out must hold numChannels squared elements.
    std::fill_n(out, static_cast<std::size_t>(numChannels) * numChannels, T(0));
    for (unsigned c = 0; c < numChannels; ++c)
        out[c * numChannels + c] = this->linearCoefficient(pairs + 2 * c, c, numChannels, data);
}

// Relative kinds: max(v, 0) keeps the divisor at 0.01 or above for every
// measured value, so no residual becomes infinite or changes sign.
template <class T>
T RelativeErrorMetric<T>::residual(const T* pair, T x, unsigned, unsigned, const void*) const
{
    // A value of 0.09 gives the divisor 0.1, so x = 0.19 with weight 1 yields a residual of 1. A
    // negative value such as -0.02 gives 0.01.
    const T d = std::max(pair[0], T(0)) + T(0.01f);
    return pair[1] * (x - pair[0]) / d;
}

template <class T>
T RelativeErrorMetric<T>::linearTarget(const T* pair, unsigned, unsigned, const void*) const
{
    const T d = std::max(pair[0], T(0)) + T(0.01f);
    // The divisor is the one in residual(), so coefficient times x minus this target is exactly
    // the residual. The three methods have to change together.
    return pair[1] * pair[0] / d;
}

template <class T>
T RelativeErrorMetric<T>::linearCoefficient(const T* pair, unsigned, unsigned, const void*) const
{
    const T d = std::max(pair[0], T(0)) + T(0.01f);
    return pair[1] / d;
}

template <class T>
T SemiRelativeErrorMetric<T>::residual(const T* pair, T x, unsigned, unsigned, const void*) const
{
    // The clamp also keeps pow() from a negative base, which gives NaN for a fractional exponent.
    // With exponent 2/3, the value 0.125 gives 0.25 + 0.01 = 0.26.
    const T d = std::pow(std::max(pair[0], T(0)), exponent) + T(0.01f);
    return pair[1] * (x - pair[0]) / d;
}

template <class T>
T SemiRelativeErrorMetric<T>::linearTarget(const T* pair, unsigned, unsigned, const void*) const
{
    const T d = std::pow(std::max(pair[0], T(0)), exponent) + T(0.01f);
    return pair[1] * pair[0] / d;
}

template <class T>
T SemiRelativeErrorMetric<T>::linearCoefficient(const T* pair, unsigned, unsigned, const void*) const
{
    const T d = std::pow(std::max(pair[0], T(0)), exponent) + T(0.01f);
    // Uses the divisor of residual() and linearTarget() again; a different one here would move the
    // solution away from the measured value.
    return pair[1] / d;
}

template <class T>
void DeltaELinearApproximationMetric<T>::init(const BrdfInputSamples& samples)
{
    // The conversion constants hold for XYZ, and this sample type is the one that can tell its
    // working space.
    const auto* trichromatic = dynamic_cast<const TrichromaticBrdfInputSamples*>(&samples);
    if (trichromatic == nullptr)
        throw std::runtime_error("The delta-E metric expects trichromatic BRDF samples to be given, but input "
                                 "samples are not of type TrichromaticBrdfInputSamples!");
    // An empty set has no channels worth checking and is let through.
    if (trichromatic->numSamples() > 0) {
        const auto& xyz = ymf::resource::colorSpecXYZ_E();
        if (trichromatic->numChannels() != 3 || !trichromatic->workingSpaceEquals(xyz))
            throw std::runtime_error(
                (boost::format("The delta-E metric expects trichromatic BRDF samples to be given in %s") %
                 xyz->getName())
                    .str());
    }
    FitMetric<T>::init(samples);
    // Three channels are visited as 1, 0, 2, because X and Z need the reconstruction of Y. The
    // size test leaves empty and one-channel orders alone.
    if (this->channelOrder.size() >= 2) {
        this->channelOrder[0] = 1;
        this->channelOrder[1] = 0;
    }
}

template <class T>
void DeltaELinearApproximationMetric<T>::precompute(const T* pairs, unsigned numChannels, void* data) const
{
    DeltaEPrecomputeData& d = *record(data);
    // The even positions 0, 2 and 4 are the measured values; the weights between them are not
    // stored in the record.
    if (numChannels == 3) {
        fitLightnessWithSlope(pairs[0], d.lightnessX, d.slopeX);
        fitLightnessWithSlope(pairs[2], d.lightnessY, d.slopeY);
        fitLightnessWithSlope(pairs[4], d.lightnessZ, d.slopeZ);
    } else {
        // The single value goes into the Y fields, in line with isYChannel(); the X and Z fields
        // are zeroed so that they hold no leftovers.
        fitLightnessWithSlope(pairs[0], d.lightnessY, d.slopeY);
        d.lightnessX = d.lightnessZ = 0.0f;
        d.slopeX = d.slopeZ = 0.0f;
    }
    // Resetting the offsets makes a residual of X or Z fail until Y has been supplied for this
    // sample, instead of using the Y of an earlier one.
    d.offsetX = notSet;
    d.offsetZ = notSet;
}

template <class T>
void DeltaELinearApproximationMetric<T>::updatePrecompute(const T* pair, unsigned channel, unsigned numChannels,
                                                          T x, void* data) const
{
    // Other channels leave the record as it is, so callers may pass every channel through here.
    // Without a record there is nothing to update.
    if (data == nullptr || !isYChannel(channel, numChannels))
        return;
    DeltaEPrecomputeData& d = *record(data);
    // First-order change of the lightness of Y. If slopeY is 100, a measured 0.2 and a
    // reconstructed 0.25 give 5, and a lightnessX of 50 makes offsetX 55. The offsets start from
    // the measured lightness each time, so repeated calls replace the shift and do not add it up.
    const float delta = (x - pair[0]) * d.slopeY;
    d.offsetX = d.lightnessX + delta;
    d.offsetZ = d.lightnessZ + delta;
}

template <class T>
T DeltaELinearApproximationMetric<T>::residual(const T* pair, T x, unsigned channel, unsigned numChannels,
                                               const void* data) const
{
    const T v = pair[0];
    const T w = pair[1];
    if (isYChannel(channel, numChannels)) {
        // A NaN would otherwise spread into the offsets and thus into X and Z, so it is stopped at
        // the channel where it arises.
        if (std::isnan(x))
            throw std::runtime_error("reconstruction of Y channel was not successful (NaN value)!");
        if (data != nullptr)
            return w * (x * record(data)->slopeY - record(data)->lightnessY);
        // Without a record the same expression is evaluated from the measured value, at the cost
        // of computing lightness and slope on each call.
        return w * (fitLightnessSlope(v) * x - fitLightness(v));
    }
    if (channel == 0) {
        const DeltaEPrecomputeData& d = linearisedRecord(data, 0);
        // Linearised a* difference: offsetX already contains the shift of Y, so X moving along
        // with Y in lightness costs nothing.
        return kA * w * (x * d.slopeX - d.offsetX);
    }
    if (channel == 2) {
        const DeltaEPrecomputeData& d = linearisedRecord(data, 2);
        // The sign is negative because b* is fy - fz, with Z subtracted.
        return -kB * w * (x * d.slopeZ - d.offsetZ);
    }
    invalidChannel();
}

template <class T>
T DeltaELinearApproximationMetric<T>::linearTarget(const T* pair, unsigned channel, unsigned numChannels,
                                                   const void* data) const
{
    // The factors kA and kB are missing here and in linearCoefficient() alike. They cancel when
    // one channel is solved alone: X comes out as offsetX / slopeX, which is also where its
    // residual is zero.
    const T root = std::sqrt(pair[1]);
    if (isYChannel(channel, numChannels))
        return root * (data != nullptr ? record(data)->lightnessY : fitLightness(pair[0]));
    if (channel == 0)
        return root * linearisedRecord(data, 0).offsetX;
    if (channel == 2)
        return root * linearisedRecord(data, 2).offsetZ;
    invalidChannel();
}

template <class T>
void DeltaELinearApproximationMetric<T>::linearTargets(const T* pairs, unsigned numChannels, T* out,
                                                       const void* data) const
{
    if (numChannels != 3)
        throw std::runtime_error("Wrong number of channels!");
    // The weight of the first pair is used for all three rows.
    const T sigma = std::sqrt(pairs[1]);
    const float lx = data ? record(data)->lightnessX : fitLightness(pairs[0]);
    const float ly = data ? record(data)->lightnessY : fitLightness(pairs[2]);
    const float lz = data ? record(data)->lightnessZ : fitLightness(pairs[4]);
    // The rows are a*, lightness and b* of the measurement. No offsets are needed, since Y is an
    // unknown of the joint system here and not a value supplied beforehand.
    out[0] = kA * sigma * (lx - ly);
    out[1] = sigma * ly;
    out[2] = -kB * sigma * (lz - ly);
}

template <class T>
T DeltaELinearApproximationMetric<T>::linearCoefficient(const T* pair, unsigned channel, unsigned numChannels,
                                                        const void* data) const
{
    const T root = std::sqrt(pair[1]);
    if (data == nullptr) {
        // This path needs no record, but it keeps the same range check as the path below.
        if (channel > 2 && !isYChannel(channel, numChannels))
            invalidChannel();
        return root * fitLightnessSlope(pair[0]);
    }
    // Reads the slopes directly and without the NaN check of linearisedRecord(), because slopes
    // depend on the measurement alone and are valid before Y is known.
    const DeltaEPrecomputeData& d = *record(data);
    if (isYChannel(channel, numChannels))
        return root * d.slopeY;
    if (channel == 0)
        return root * d.slopeX;
    if (channel == 2)
        return root * d.slopeZ;
    invalidChannel();
}

template <class T>
void DeltaELinearApproximationMetric<T>::linearCoefficientMatrix(const T* pairs, unsigned numChannels, T* out,
                                                                 const void* data) const
{
    if (numChannels != 3)
        throw std::runtime_error("Wrong number of channels!");
    // Must be the same weight as in linearTargets(), or the two sides of the system would be
    // scaled differently.
    const T sigma = std::sqrt(pairs[1]);
    const float sx = data ? record(data)->slopeX : fitLightnessSlope(pairs[0]);
    const float sy = data ? record(data)->slopeY : fitLightnessSlope(pairs[2]);
    const float sz = data ? record(data)->slopeZ : fitLightnessSlope(pairs[4]);
    // Every input is read above, so writing straight to `out` is safe even
    // if it overlapped them; a copy from a local array stalls on the loads.
    out[0] = kA * sigma * sx;
    // The layout is row by row, with columns X, Y and Z. The a* row reads kA * (sx * x - sy * y),
    // and the b* row below likewise sets Y against Z with the opposite sign.
    out[1] = -kA * sigma * sy;
    out[2] = 0;
    out[3] = 0;
    out[4] = sigma * sy;
    out[5] = 0;
    out[6] = 0;
    out[7] = kB * sigma * sy;
    out[8] = -kB * sigma * sz;
}

template <class T>
void DeltaEMetric<T>::precompute(const T* pairs, unsigned numChannels, void* data) const
{
    DeltaELinearApproximationMetric<T>::precompute(pairs, numChannels, data);
    // Cleared for each new measurement, so that X and Z cannot be compared with the reconstructed
    // Y of another sample.
    record(data)->lightnessYReconstructed = notSet;
}

template <class T>
void DeltaEMetric<T>::updatePrecompute(const T* pair, unsigned channel, unsigned numChannels, T x,
                                       void* data) const
{
    // The linear offsets are kept up to date too, because the inherited linear targets for X and Z
    // read them.
    DeltaELinearApproximationMetric<T>::updatePrecompute(pair, channel, numChannels, x, data);
    if (data != nullptr && isYChannel(channel, numChannels))
        record(data)->lightnessYReconstructed = fitLightness(x);
}

template <class T>
T DeltaEMetric<T>::residual(const T* pair, T x, unsigned channel, unsigned numChannels, const void* data) const
{
    const T v = pair[0];
    const T w = pair[1];
    // Uses the lightness of x itself instead of slope times x, so this residual is not linear in
    // x.
    if (isYChannel(channel, numChannels))
        return w * (fitLightness(x) - (data != nullptr ? record(data)->lightnessY : fitLightness(v)));
    if (channel != 0 && channel != 2)
        invalidChannel();
    if (data == nullptr)
        throw std::runtime_error(channel == 0 ? "DeltaEMetric: must supply precompute data for X channel!"
                                              : "DeltaEMetric: must supply precompute data for Z channel!");
    const DeltaEPrecomputeData& d = *record(data);
    if (std::isnan(d.lightnessYReconstructed))
        throw std::runtime_error("DeltaEMetric: must supply reconstruction of Y channel first!");
    // Compares lightness differences to Y. With reconstructed X at 60 and Y at 50, and measured 58
    // and 50, the differences are 10 and 8, and the residual of X is kA * 2, about 8.6 times the
    // weight.
    const float l = fitLightness(x) - d.lightnessYReconstructed;
    if (channel == 0)
        return kA * w * (l - (d.lightnessX - d.lightnessY));
    return -kB * w * (l - (d.lightnessZ - d.lightnessY));
}

template <class T>
T DeltaEMetric<T>::updatedResidual(const T* pair, T x, unsigned channel, unsigned numChannels, void* data) const
{
    // Y with a record is the one case with a shortcut; the others take the general update followed
    // by residual().
    if (data == nullptr || !isYChannel(channel, numChannels))
        return FitMetric<T>::updatedResidual(pair, x, channel, numChannels, data);
    // The parent's update is named explicitly, as this class's own would compute fitLightness(x)
    // as well. Computing it once below serves both the record and the residual, with the same
    // result as the general path.
    DeltaELinearApproximationMetric<T>::updatePrecompute(pair, channel, numChannels, x, data);
    DeltaEPrecomputeData& d = *record(data);
    d.lightnessYReconstructed = fitLightness(x);
    return pair[1] * (d.lightnessYReconstructed - d.lightnessY);
}

template <class T>
void DeltaEMetric<T>::computeResiduals(T* out, const T* pairs, const T* reconstruction, unsigned numChannels,
                                       const void*) const
{
    // All three channels are needed together for a Lab colour, so neither channelOrder nor the
    // precomputed record plays a part here.
    if (numChannels != 3)
        throw std::runtime_error("Invalid number of channels!");
    constexpr auto f = KELMIRO::utils::cielab::f<KELMIRO::utils::cielab::Variant::Float>;
    // With each component divided by 1/3, the colour (1/3, 1/3, 1/3) gives f = 1 three times,
    // hence L* = 116 - 16 = 100 and a* = b* = 0.
    constexpr float white = 1.0f / 3.0f;
    const auto lab = [&](float x, float y, float z, float out3[3]) {
        const float fx = f(x / white), fy = f(y / white), fz = f(z / white);
        out3[0] = 116.0f * fy - 16.0f;
        out3[1] = 500.0f * (fx - fy);
        out3[2] = 200.0f * (fy - fz);
    };
    float rec[3], ref[3];
    lab(reconstruction[0], reconstruction[1], reconstruction[2], rec);
    lab(pairs[0], pairs[2], pairs[4], ref);
    // The output is in the order L*, a*, b*, so index 0 is lightness and not the X channel. Each
    // difference is scaled by the weight at the same position in pairs.
    for (int i = 0; i < 3; ++i)
        out[i] = (rec[i] - ref[i]) * pairs[2 * i + 1];
}

template <class T>
void SimpleDeltaECombinationColorMetric<T>::precompute(const T* pairs, unsigned numChannels, void* data) const
{
    // For other channel counts the record stays unwritten; that is fine because the plain methods
    // used then ignore it.
    if (numChannels == 3)
        DeltaELinearApproximationMetric<T>::precompute(pairs, numChannels, data);
}

template <class T>
void SimpleDeltaECombinationColorMetric<T>::updatePrecompute(const T* pair, unsigned channel, unsigned numChannels,
                                                             T x, void* data) const
{
    // Has to follow the same channel test as precompute(), or it would work with fields that were
    // not filled.
    if (numChannels == 3)
        DeltaELinearApproximationMetric<T>::updatePrecompute(pair, channel, numChannels, x, data);
}

template <class T>
T SimpleDeltaECombinationColorMetric<T>::residual(const T* pair, T x, unsigned channel, unsigned numChannels,
                                                  const void* data) const
{
    // Three channels are taken as XYZ and get the linearised delta-E; any other count, one channel
    // included, gets the plain weighted difference.
    if (numChannels == 3)
        return DeltaELinearApproximationMetric<T>::residual(pair, x, channel, numChannels, data);
    return FitMetric<T>::residual(pair, x, channel, numChannels, data);
}

template <class T>
T SimpleDeltaECombinationColorMetric<T>::linearTarget(const T* pair, unsigned channel, unsigned numChannels,
                                                      const void* data) const
{
    if (numChannels == 3)
        return DeltaELinearApproximationMetric<T>::linearTarget(pair, channel, numChannels, data);
    // The choice must match the one in linearCoefficient(), since target and coefficient form one
    // equation.
    return FitMetric<T>::linearTarget(pair, channel, numChannels, data);
}

template <class T>
void SimpleDeltaECombinationColorMetric<T>::linearTargets(const T* pairs, unsigned numChannels, T* out,
                                                          const void* data) const
{
    // The three-channel version couples the rows. The plain one loops over linearTarget(), which
    // comes back to this class and takes the plain branch again, as the count is the same.
    if (numChannels == 3)
        DeltaELinearApproximationMetric<T>::linearTargets(pairs, numChannels, out, data);
    else
        FitMetric<T>::linearTargets(pairs, numChannels, out, data);
}

template <class T>
T SimpleDeltaECombinationColorMetric<T>::linearCoefficient(const T* pair, unsigned channel, unsigned numChannels,
                                                           const void* data) const
{
    if (numChannels == 3)
        return DeltaELinearApproximationMetric<T>::linearCoefficient(pair, channel, numChannels, data);
    return FitMetric<T>::linearCoefficient(pair, channel, numChannels, data);
}

template <class T>
void SimpleDeltaECombinationColorMetric<T>::linearCoefficientMatrix(const T* pairs, unsigned numChannels, T* out,
                                                                    const void* data) const
{
    // Goes with linearTargets(): both switch on the same count, so a coupled matrix is never
    // paired with separate targets.
    if (numChannels == 3)
        DeltaELinearApproximationMetric<T>::linearCoefficientMatrix(pairs, numChannels, out, data);
    else
        FitMetric<T>::linearCoefficientMatrix(pairs, numChannels, out, data);
}

// Signed roots: a negative reconstruction or measurement (noise around 0)
// gives a finite residual instead of NaN.
template <class T>
T SqrtDeltaECombinationMetric<T>::residual(const T* pair, T x, unsigned, unsigned, const void*) const
{
    // For x = -0.04 and a measured 0.09 with weight 1 this is -0.2 - 0.3 = -0.5.
    return pair[1] * (signedSqrt(x) - signedSqrt(pair[0]));
}

template <class T>
T Sqrt3DeltaECombinationMetric<T>::residual(const T* pair, T x, unsigned, unsigned, const void*) const
{
    // The cube root is defined for negative arguments, for example -0.2 for -0.008, so it needs no
    // signed helper.
    return pair[1] * (std::cbrt(x) - std::cbrt(pair[0]));
}

// The numbers are the callers' way to choose a kind, so renumbering would silently change which
// metric they get. Anything above 7 is refused.
std::shared_ptr<FitMetric<float>> makeFitMetric(unsigned number)
{
    switch (number) {
    case 0:
        return std::make_shared<FitMetric<float>>();
    case 1:
        return std::make_shared<RelativeErrorMetric<float>>();
    case 2:
        return std::make_shared<SemiRelativeErrorMetric<float>>(0.6666667f);
    case 3:
        return std::make_shared<DeltaELinearApproximationMetric<float>>();
    case 4:
        return std::make_shared<DeltaEMetric<float>>();
    case 5:
        return std::make_shared<SimpleDeltaECombinationColorMetric<float>>();
    case 6:
        return std::make_shared<SqrtDeltaECombinationMetric<float>>();
    case 7:
        return std::make_shared<Sqrt3DeltaECombinationMetric<float>>();
    default:
        throw std::runtime_error("unknown metric");
    }
}

// The member definitions are in this source file and not visible to other translation units, so
// the types usable elsewhere are those instantiated here. A new metric or another T needs its own
// line.
template class FitMetric<float>;
template class RelativeErrorMetric<float>;
template class SemiRelativeErrorMetric<float>;
template class DeltaELinearApproximationMetric<float>;
template class DeltaEMetric<float>;
template class SimpleDeltaECombinationColorMetric<float>;
template class SqrtDeltaECombinationMetric<float>;
template class Sqrt3DeltaECombinationMetric<float>;

} // namespace KELMIRO::fitting::brdffitting::metrics
