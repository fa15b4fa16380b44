/*
 * Keeps a curve's value array at spots times channels through construction and copying, and
 * converts curves between spectral configurations row by row. The array carries no size of its
 * own, so spots and numChannels must change together with it.
 */
#include "translucency/Curve.h"

#include "translucency/RenderSpectrum.h"

#include <algorithm>
#include <stdexcept>

namespace KELMIRO::translucency {

Curve::Curve(std::vector<Spot> spotList, std::int64_t channels)
    : spots(std::move(spotList))
    , numChannels(channels)
{
    // Allocated in the body because values is declared before spots and numChannels, which
    // valueCount reads. make_unique sets the floats to 0.
    values = std::make_unique<float[]>(valueCount());
}

Curve::Curve(const Curve& other)
    : spots(other.spots)
    , numChannels(other.numChannels)
    , pieceIndex(other.pieceIndex)
{
    const std::size_t count = valueCount();
    values = std::make_unique<float[]>(count);
    if (count > 0)
        std::copy_n(other.values.get(), count, values.get());
}

Curve& Curve::operator=(const Curve& other)
{
    if (this != &other) {
        // The copy is finished before anything is moved in, so a failed allocation leaves this
        // curve as it was.
        Curve copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Curve::scale(double factor)
{
    const std::size_t count = valueCount();
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(values[i] * factor);
}

Curve resampleCurveSpectrum(const Curve& curve, const SpectralConfig& source, const SpectralConfig& target)
{
    if (source.numChannels != curve.numChannels)
        throw std::runtime_error("Source config does not match in rectangular resampling");
    Curve result(curve.spots, target.numChannels);
    // The constructor starts at piece 0, so the index is carried over by hand.
    result.pieceIndex = curve.pieceIndex;
    for (std::size_t i = 0; i < curve.spots.size(); ++i) {
        RenderSpectrum row(source.numChannels, 0.0f);
        std::copy_n(curve.row(i), source.numChannels, row.values.data());
        const RenderSpectrum resampled = resampleSpectrum(row, source, target);
        std::copy_n(resampled.values.data(), target.numChannels, result.row(i));
    }
    return result;
}

} // namespace KELMIRO::translucency
