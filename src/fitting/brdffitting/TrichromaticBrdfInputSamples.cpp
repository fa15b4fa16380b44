/*
 * Fills blocks of packed sample records for BRDF fitting. One path takes trichromatic and
 * luminance samples from measured input and multiplies colour triples by a 3 × 3 matrix into the
 * working space while they are packed. The other writes ready-made tuples straight into the block,
 * the one-value integral records first and the colour records behind them, linked by next
 * pointers. Both begin with clear(), so a new set replaces the former one.
 */
#include "fitting/brdffitting/TrichromaticBrdfInputSamples.h"

#include <algorithm>
#include <stdexcept>

#include "fitting/svbrdffitting/SvbrdfInputData.h"
#include "ymf/colorspec/ColorSpec.h"

namespace KELMIRO::fitting::brdffitting {

using svbrdffitting::SampleIndex;

TrichromaticBrdfInputSamples::TrichromaticBrdfInputSamples(float cutOffThreshold, float cutOffFactor,
                                                           float llsAngle, const ColorConversionInfo& info)
    : BrdfInputSamples(cutOffThreshold, cutOffFactor, llsAngle), conversion(info)
{
}

void TrichromaticBrdfInputSamples::setSamples(const svbrdffitting::SvbrdfInputData<float>& source,
                                              const std::vector<SampleIndex>& indices, const bool& flag)
{
    clear();
    sampleFlag = flag;
    if (indices.empty())
        return;

    // Samples of one input mostly share one colour space: keep its matrix.
    const ymf::resource::ColorSpec* lastSpace = nullptr;
    Matrix3 m{};
    const auto accept = [](const SampleIndex& index) {
        return index.colorType == svbrdffitting::Trichromatic || index.colorType == svbrdffitting::Luminance;
    };
    const auto convert = [&](const SampleIndex& index, SampleRecord& record) {
        const boost::shared_ptr<const ymf::resource::ColorSpec> space = source.getColorSpec(index);
        if (!space)
            throw std::runtime_error("no proper input colorspace set!");
        // Objects are compared by address, so an equal space held in another object just costs a
        // new matrix. lastSpace starts as null and space is not null here, so the first converted
        // sample sets m.
        if (space.get() != lastSpace) {
            m = trichromaticMatrix(conversion.workingSpace, *space, true);
            lastSpace = space.get();
        }
        SampleChannel* c = record.channels();
        // The inputs are copied first, because channel 0 is overwritten before the rows for
        // channels 1 and 2 read it.
        const float v[3] = {c[0].value, c[1].value, c[2].value};
        for (int i = 0; i < 3; ++i)
            c[i].value = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
    };
    pack(source, indices, accept, convert);
    finishPacking();
}

bool TrichromaticBrdfInputSamples::workingSpaceEquals(
    const boost::shared_ptr<const ymf::resource::ColorSpec>& other) const
{
    // With a null on either side the pointers are compared, so two nulls are equal and a single
    // null is not. isEqual() is reached with two valid objects.
    if (!conversion.workingSpace || !other)
        return conversion.workingSpace == other;
    return conversion.workingSpace->isEqual(*other);
}

BrdfInputTuples<float>::BrdfInputTuples(float threshold)
    : TrichromaticBrdfInputSamples(0, 0, -1, ColorConversionInfo()), saturationThreshold(threshold)
{
}

void BrdfInputTuples<float>::setTuples(const std::vector<Tuple>& tuples)
{
    // A block of the size needed is kept (every byte of a record is written
    // again): per-pixel refits set as many tuples for every pixel.
    const std::size_t c = tuples.empty() ? 0 : tuples.front().channels.size();
    const std::uint64_t n = tuples.size();
    const std::uint64_t integralBytes = SampleRecord::bytesFor(1, 1);
    const std::uint64_t colorBytes = SampleRecord::bytesFor(1, c);
    // For 2 tuples of 31 channels, at 96 bytes per integral record and 336 per colour record, this
    // is 2 * 96 + 2 * 336 = 864.
    const std::uint64_t bytes = n * integralBytes + n * colorBytes;
    unsigned char* kept = nullptr;
    // Moving the pointer out of block hides the buffer from clear(), which then has nothing to
    // release.
    if (n > 0 && block != nullptr && blockSize == bytes)
        std::swap(kept, block);
    clear();
    block = kept;
    if (tuples.empty())
        return;
    // Colour records share one stride, worked out from the first tuple, so a longer tuple would
    // run into the record behind it.
    for (const Tuple& t : tuples)
        if (t.channels.size() != c)
            throw std::runtime_error("all tuples must have the same number of spectral samples");
    // numChannels is a 16-bit field, so 65535 is the largest count that survives the cast below.
    if (c > 0xffff)
        throw std::runtime_error("too many spectral samples per tuple");
    channelCount = c;

    blockSize = bytes;
    if (block == nullptr)
        allocateBlock(blockSize);
    integralRecords = reinterpret_cast<SampleRecord*>(block);
    colorRecords = reinterpret_cast<SampleRecord*>(block + n * integralBytes);

    // The saturation weight also goes into the scale, so recomputed weights
    // (scheme × scale) keep saturated tuples out.
    const auto write = [](unsigned char* at, std::uint64_t bytes, const Tuple& t, float w, const float* values,
                          std::size_t count) {
        auto* r = reinterpret_cast<SampleRecord*>(at);
        // Records lie back to back, so the last integral record leads to the first colour record.
        // The last colour record points just past the block, so a walk has to count records and
        // not wait for a null.
        r->next = reinterpret_cast<SampleRecord*>(at + bytes);
        r->scale = w;
        std::copy_n(t.view.data(), 3, r->view);
        r->numLights = 1;
        r->numChannels = static_cast<std::uint16_t>(count);
        r->texelIndex = 0;
        std::fill_n(r->areaOrigin, 3, 0.0f);
        std::fill_n(r->areaExtent, 3, 0.0f);
        r->areaAngle = 0.0f;
        r->integral = t.value;
        r->slack = 0.0f;
        std::copy_n(t.light.data(), 3, r->lights()[0].direction);
        r->lights()[0].weight = 1.0f;
        for (std::size_t i = 0; i < count; ++i)
            r->channels()[i] = SampleChannel{values[i], w};
    };
    unsigned char* integralAt = block;
    unsigned char* colorAt = block + n * integralBytes;
    for (const Tuple& t : tuples) {
        // A value equal to the threshold still counts: with 0.5, a tuple of 0.5 gets weight 1 and
        // one of 0.9 gets 0. The integral decides for both records of the tuple.
        const float w = t.value > saturationThreshold ? 0.0f : 1.0f;
        write(integralAt, integralBytes, t, w, &t.value, 1);
        write(colorAt, colorBytes, t, w, t.channels.data(), c);
        integralAt += integralBytes;
        colorAt += colorBytes;
    }
    numPointIntegral = n;
    numPointColor = n;
}

} // namespace KELMIRO::fitting::brdffitting
