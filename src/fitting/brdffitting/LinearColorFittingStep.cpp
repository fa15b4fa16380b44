/*
 * Measures how well given diffuse, specular and sheen amplitudes reproduce the measured records
 * under a metric. prepareSamples() has to run first: it writes the model terms and the value and
 * weight pairs of each record into one flat buffer, colour records first and integral records
 * behind them, and lets the metric precompute its own data alongside. computeChannelError() and
 * computeIntegralError() then walk the same record lists and read those buffers by index, so
 * samples and buffers must still match. To save repeated work, model terms are kept per record
 * while the geometry parameters stay the same, and metric results can be held in a shared object;
 * both are reused only on bitwise equal inputs.
 */
#include "fitting/brdffitting/LinearColorFittingStep.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/BrdfTerms.h"
#include "fitting/brdffitting/metrics/FitMetric.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

// Bitwise, element by element (a call to memcmp costs more than a few
// floats): NaN equals itself, 0 and -0 differ.
template <class T>
bool sameBits(const T* a, const T* b, std::uint64_t count)
{
    // Stops at the first difference, and a count of zero compares equal.
    for (std::uint64_t i = 0; i < count; ++i)
        if (std::memcmp(a + i, b + i, sizeof(T)) != 0)
            return false;
    return true;
}

// memcpy with the sizes of the trichromatic records inlined: pairs of three
// channels and the delta-E metrics' precompute records. A library call costs
// more than copying them; the per-pixel refits copy dozens per pixel.
void copyRecord(void* to, const void* from, std::size_t bytes)
{
    // A constant size lets the compiler expand the copy in place. Three channels of value and
    // weight in 4-byte floats make 3 · 2 · 4 = 24 bytes. Other sizes give the same result through
    // the default branch.
    switch (bytes) {
    case 24:
        std::memcpy(to, from, 24);
        return;
    case 32:
        std::memcpy(to, from, 32);
        return;
    case 36:
        std::memcpy(to, from, 36);
        return;
    default:
        std::memcpy(to, from, bytes);
    }
}

// Grows a malloc buffer to at least `bytes`; a zero request leaves an absent
// buffer absent.
void reserveTermBuffer(unsigned char*& buffer, std::uint64_t& capacity, std::uint64_t bytes)
{
    // The buffer never shrinks, so repeated calls with similar sample counts do not allocate.
    if (capacity >= bytes)
        return;
    // The old contents are dropped, not moved over, so the caller has to refill the whole buffer.
    // Pointer and capacity are reset before malloc so that a throw leaves a consistent empty state
    // and the destructor does not free the old block twice.
    std::free(buffer);
    buffer = nullptr;
    capacity = 0;
    buffer = static_cast<unsigned char*>(std::malloc(bytes));
    if (buffer == nullptr)
        throw std::bad_alloc();
    capacity = bytes;
}

} // namespace

// The model is dereferenced here and must not be null. Whether it has a sheen lobe is read once
// and from then on decides the number of terms per record, the buffer stride and which overloads
// may be called.
template <class T, class Norm>
LinearColorFittingStep<T, Norm>::LinearColorFittingStep(metrics::FitMetric<T>* metric,
                                                        const brdf::LambertBasedBrdfModel<T>* model,
                                                        const Eigen::MatrixXd& channelWeights,
                                                        bool useIntegralSamples, bool integralErrorWeighting)
    : model(model), metric(metric), channelWeights(channelWeights), useIntegralSamples(useIntegralSamples),
      integralErrorWeighting(integralErrorWeighting), hasSheen(model->hasSheenLobe())
{
}

// Both buffers come from malloc, so they need free and not delete; free accepts the null of a
// buffer that was never reserved.
template <class T, class Norm>
LinearColorFittingStep<T, Norm>::~LinearColorFittingStep()
{
    std::free(precomputeData);
    std::free(terms);
}

// The index counts colour records first and then integral records. The result is null when the
// metric asked for no precompute space; the index itself is not checked.
template <class T, class Norm>
const void* LinearColorFittingStep<T, Norm>::precomputeRecordAt(std::uint64_t index) const
{
    return precomputeData ? precomputeData + index * precomputeStride : nullptr;
}

// Fills one record as terms first, then value and weight for each channel. Three channels without
// sheen give d, s, v0, w0, v1, w1, v2, w2. The terms come from the cache slot if one is set and
// its directions match, otherwise from the model. The pairs are always written anew, because the
// weighting below depends on the current amplitudes.
template <class T, class Norm>
void LinearColorFittingStep<T, Norm>::computeSampleTerms(const BrdfInputSamples&, const data::FittingData<T>& data,
                                                         const SampleRecord& record, T* termRecord)
{
    unsigned count;
    if (hasSheen) {
        const BrdfSheenTerms t = computeBrdfTermsWithSheen(*model, record, data);
        termRecord[0] = t.diffuse;
        termRecord[1] = t.specular;
        termRecord[2] = t.sheen;
        count = 3;
    } else if (termSlot != nullptr && termSlot->valid && sameDirections(*termSlot, record)) {
        termRecord[0] = termSlot->diffuse;
        termRecord[1] = termSlot->specular;
        count = 2;
    } else {
        const BrdfTerms t = computeBrdfTerms(*model, record, data);
        termRecord[0] = t.diffuse;
        termRecord[1] = t.specular;
        count = 2;
        // The slot has room for a single light, so records with several lights are evaluated on
        // each call.
        if (termSlot != nullptr && record.numLights == 1) {
            std::copy_n(record.view, 3, termSlot->view);
            std::copy_n(record.lights()[0].direction, 3, termSlot->light);
            termSlot->lightWeight = record.lights()[0].weight;
            termSlot->diffuse = t.diffuse;
            termSlot->specular = t.specular;
            termSlot->valid = true;
        }
    }
    T* pairs = termRecord + count;
    const SampleChannel* channels = record.channels();
    for (std::uint16_t c = 0; c < record.numChannels; ++c) {
        pairs[2 * c] = channels[c].value;
        pairs[2 * c + 1] = channels[c].weight;
    }
    // Records that the integral amplitudes explain badly lose weight. A relative error up to 1/6
    // keeps the full weight, 0.3 gives 1.5 - 0.9 = 0.6, and from about 0.5 on the floor of 0.001
    // holds. Only the copied weights change: recordsError() tests the record's own weight, so a
    // record reduced here still counts.
    if (integralErrorWeighting) {
        const T e = hasSheen ? computeRelativeIntegralReconstructionError(record, termRecord, data.diffuseIntegral,
                                                                          data.specularIntegral, data.sheenIntegral)
                             : computeRelativeIntegralReconstructionError(record, termRecord, data.diffuseIntegral,
                                                                          data.specularIntegral);
        const T factor = std::clamp(T(1.5f) - T(3) * e, T(0.001f), T(1));
        for (std::uint16_t c = 0; c < record.numChannels; ++c)
            pairs[2 * c + 1] *= factor;
    }
}

// The length of the colour array selects the overload. The check catches a caller whose array does
// not fit the term layout, where the third value would be read from the first pair instead of a
// sheen term.
template <class T, class Norm>
T LinearColorFittingStep<T, Norm>::computeReconstruction(const BrdfInputSamples&, const data::FittingData<T>&,
                                                         const SampleRecord&, const T* termRecord,
                                                         const std::array<T, 3>& colours)
{
    if (!hasSheen)
        throw std::runtime_error("wrong overload of computeReconstruction() called for a model without sheen lobe.");
    return dot(termRecord, colours.data());
}

template <class T, class Norm>
T LinearColorFittingStep<T, Norm>::computeReconstruction(const BrdfInputSamples&, const data::FittingData<T>&,
                                                         const SampleRecord&, const T* termRecord,
                                                         const std::array<T, 2>& colours)
{
    if (hasSheen)
        throw std::runtime_error("wrong overload of computeReconstruction() called for a model with sheen lobe.");
    // Floating-point addition is order dependent, so regrouping this sum can change the last bits
    // of the errors.
    return termRecord[1] * colours[1] + (termRecord[0] * colours[0] + T(0));
}

// Compares one scalar per record: the channel value itself, or the channels combined with row 0 of
// channelWeights. The 0.01 keeps the quotient finite for black records and softens it for dark
// ones. A value of 0.5 reconstructed as 0.4 gives 0.1 / 0.51, about 0.196.
template <class T, class Norm>
T LinearColorFittingStep<T, Norm>::computeRelativeIntegralReconstructionError(const SampleRecord& record,
                                                                              const T* termValues, T integralDiffuse,
                                                                              T integralSpecular) const
{
    if (hasSheen)
        throw std::runtime_error("wrong overload of computeRelativeIntegralReconstructionError() called with a Brdf "
                                 "with sheen lobe.");
    const T reconstruction = termValues[0] * integralDiffuse + termValues[1] * integralSpecular;
    T y;
    if (record.numChannels < 2) {
        y = record.channels()[0].value;
    } else {
        double sum = 0.0;
        for (std::uint16_t c = 0; c < record.numChannels; ++c)
            sum += channelWeights(0, c) * record.channels()[c].value;
        y = static_cast<T>(sum);
    }
    return std::fabs(y - reconstruction) / (std::fabs(y) + T(0.01f));
}

// Same measure and scale as the overload without sheen, so the weighting formula in
// computeSampleTerms() serves both.
template <class T, class Norm>
T LinearColorFittingStep<T, Norm>::computeRelativeIntegralReconstructionError(const SampleRecord& record,
                                                                              const T* termValues, T integralDiffuse,
                                                                              T integralSpecular,
                                                                              T integralSheen) const
{
    if (!hasSheen)
        throw std::runtime_error("wrong overload of computeRelativeIntegralReconstructionError() called with a Brdf "
                                 "without sheen lobe.");
    const T integrals[3] = {integralDiffuse, integralSpecular, integralSheen};
    const T reconstruction = dot(termValues, integrals);
    T y;
    if (record.numChannels < 2) {
        y = record.channels()[0].value;
    } else {
        double sum = 0.0;
        for (std::uint16_t c = 0; c < record.numChannels; ++c)
            sum += channelWeights(0, c) * record.channels()[c].value;
        y = static_cast<T>(sum);
    }
    return std::fabs(y - reconstruction) / (std::fabs(y) + T(0.01f));
}

// The light weight is part of the comparison along with the two directions. A mismatch such as 0
// against -0 merely costs a new evaluation.
template <class T, class Norm>
bool LinearColorFittingStep<T, Norm>::sameDirections(const CachedTerms& cached, const SampleRecord& record)
{
    // Bitwise: the terms are reused only for exactly the inputs they came from.
    if (record.numLights != 1)
        return false;
    const SampleLightEntry& light = record.lights()[0];
    return sameBits(cached.view, record.view, 3) && sameBits(cached.light, light.direction, 3)
        && sameBits(&cached.lightWeight, &light.weight, 1);
}

// Returns true if the cached terms still apply, otherwise stores the new key and invalidates the
// slots. Colours and integral amplitudes are not in the key, so refits that change just those keep
// the cache. Anything new that the model terms come to depend on has to be added here, or stale
// terms would be reused.
template <class T, class Norm>
bool LinearColorFittingStep<T, Norm>::keepCachedTerms(const data::FittingData<T>& data)
{
    std::vector<T>& key = geometryScratch;
    key.assign(data.normal, data.normal + 3);
    key.push_back(data.rotation);
    key.push_back(data.diffuseScale);
    // Each array behind a flag, so that a missing one differs from any values.
    key.push_back(data.lobeParameters != nullptr ? T(1) : T(0));
    if (data.lobeParameters != nullptr)
        key.insert(key.end(), data.lobeParameters,
                   data.lobeParameters + std::max(model->getNumberOfLobeParameters(), 0));
    // specularTermWithFresnel reads F0 even of a model without Fresnel
    // parameters.
    key.push_back(data.fresnelParameters != nullptr ? T(1) : T(0));
    if (data.fresnelParameters != nullptr)
        key.insert(key.end(), data.fresnelParameters,
                   data.fresnelParameters + std::max(model->getNumberOfFresnelParameters(), 1));
    if (key.size() == cachedGeometry.size() && sameBits(key.data(), cachedGeometry.data(), key.size()))
        return true;
    // The swap hands the old key's storage to the scratch vector for the next call. All slots are
    // invalidated, also those beyond the current sample count, since a later, larger set could
    // reach them again.
    cachedGeometry.swap(key);
    for (CachedTerms& cached : cachedTerms)
        cached.valid = false;
    return false;
}

// Has to be repeated whenever the samples or the parameters change, since the error methods read
// what is stored here without checking it. A null metric is accepted and leaves the precompute
// part out.
template <class T, class Norm>
void LinearColorFittingStep<T, Norm>::prepareSamples(const BrdfInputSamples& samples,
                                                     const data::FittingData<T>& data)
{
    if (metric != nullptr)
        metric->init(samples);
    const std::uint64_t nC = samples.numSamples();
    const std::uint64_t nI = samples.numIntegralSamples();
    const std::uint64_t count = useIntegralSamples ? nC + nI : nC;
    precomputeStride = metric != nullptr ? metric->precomputeSize() : 0;
    const std::uint64_t n = samples.numChannels();
    // In bytes: 8 for each value and weight pair plus 4 for each term. Three channels take 24 + 8
    // = 32, or 24 + 12 = 36 with sheen. Integral records use one pair but keep the same stride, so
    // one index formula covers both kinds.
    termStride = 8 * n + (hasSheen ? 12 : 8);
    reserveTermBuffer(precomputeData, precomputeCapacity, count * precomputeStride);
    reserveTermBuffer(terms, termCapacity, count * termStride);

    const bool cached = !hasSheen;
    if (cached) {
        keepCachedTerms(data);
        // Slots belong to record positions, not to particular records. If other samples turn up at
        // a position, sameDirections() rejects the old entry and it is overwritten.
        if (cachedTerms.size() < count)
            cachedTerms.resize(count);
    }
    // The slot is only set here, so a direct computeSampleTerms call never
    // touches the cache; cleared on every way out.
    struct SlotReset
    {
        CachedTerms*& slot;
        ~SlotReset() { slot = nullptr; }
    } slotReset{termSlot};

    const SampleRecord* record = samples.firstColorRecord();
    for (std::uint64_t j = 0; j < nC; ++j, record = record->next) {
        T* termRecord = reinterpret_cast<T*>(terms + j * termStride);
        termSlot = cached ? &cachedTerms[j] : nullptr;
        computeSampleTerms(samples, data, *record, termRecord);
        // Runs after computeSampleTerms() because the metric has to see the pairs with their
        // final, possibly reduced weights.
        if (precomputeData && precomputeStride > 0)
            precomputeColourRecord(j, termRecord + numTerms(), static_cast<unsigned>(n),
                                   precomputeData + j * precomputeStride);
    }
    if (!useIntegralSamples)
        return;
    record = samples.firstIntegralRecord();
    for (std::uint64_t i = 0; i < nI; ++i, record = record->next) {
        T* termRecord = reinterpret_cast<T*>(terms + (nC + i) * termStride);
        termSlot = cached ? &cachedTerms[nC + i] : nullptr;
        computeSampleTerms(samples, data, *record, termRecord);
        // Integral records have one channel and go straight to the metric; the shared store is
        // indexed by colour record and holds no others.
        if (precomputeData && precomputeStride > 0)
            metric->precompute(termRecord + numTerms(), 1, precomputeData + (nC + i) * precomputeStride);
    }
}

// Fills `out` from the shared store if record j was already precomputed from the same pairs,
// otherwise from the metric, updating the store on the way. Without shared work, or with no
// channels, which would make the division below fail, it just calls the metric.
template <class T, class Norm>
void LinearColorFittingStep<T, Norm>::precomputeColourRecord(std::uint64_t j, const T* pairs, unsigned numChannels,
                                                             unsigned char* out)
{
    const std::uint64_t pairCount = 2 * std::uint64_t{numChannels};
    if (!shared || pairCount == 0) {
        metric->precompute(pairs, numChannels, out);
        return;
    }
    SharedColourRecordWork<T>& work = *shared;
    if (work.precomputeMetric != metric || work.precomputeStride != precomputeStride
        || work.precomputeChannels != numChannels) {
        // Stride and channel count define where a stored record lies, so entries made under other
        // values cannot be addressed any more and are dropped together.
        work.precomputeMetric = metric;
        work.precomputeStride = precomputeStride;
        work.precomputeChannels = numChannels;
        work.precomputePairs.clear();
        work.precomputeRecords.clear();
    }
    // Records are offered in order, so the held ones are those of 0 to held - 1.
    const std::uint64_t held = work.precomputePairs.size() / pairCount;
    if (j < held) {
        T* storedPairs = work.precomputePairs.data() + j * pairCount;
        unsigned char* stored = work.precomputeRecords.data() + j * precomputeStride;
        if (sameBits(storedPairs, pairs, pairCount)) {
            copyRecord(out, stored, precomputeStride);
            return;
        }
        // The stored copy is taken right after the precompute. recordsError() later passes the
        // step's own record to the metric as writable memory, and the stored one must not take
        // part in that.
        metric->precompute(pairs, numChannels, out);
        copyRecord(storedPairs, pairs, pairCount * sizeof(T));
        copyRecord(stored, out, precomputeStride);
        return;
    }
    metric->precompute(pairs, numChannels, out);
    // Appending is right only for the next index in line. A record further ahead is computed but
    // not kept, as storing it would shift the positions of those after it.
    if (j == held) {
        work.precomputePairs.insert(work.precomputePairs.end(), pairs, pairs + pairCount);
        work.precomputeRecords.insert(work.precomputeRecords.end(), out, out + precomputeStride);
    }
}

// Must agree exactly with what walkColourErrorInputs() visits, because that method writes through
// a bare pointer into a buffer of this size. Ten records with three channels and no sheen need 10
// · (2 + 6 + 1) + 6 + 1 = 97 values.
template <class T, class Norm>
std::uint64_t LinearColorFittingStep<T, Norm>::colourErrorInputCount(const BrdfInputSamples& samples,
                                                                     const data::FittingData<T>& data) const
{
    const std::uint64_t n = samples.numChannels();
    const bool sheenColours = hasSheen && data.sheenColor != nullptr;
    return samples.numSamples() * (numTerms() + 2 * n + 1) + 2 * n + 1 + (sheenColours ? n : 0);
}

// Per colour record its terms, pairs and channel-0 weight, then the colours:
// written to `out`, or compared with it (false at the first difference).
template <class T, class Norm>
template <bool Compare>
bool LinearColorFittingStep<T, Norm>::walkColourErrorInputs(const BrdfInputSamples& samples,
                                                            const data::FittingData<T>& data, T* out) const
{
    // Captures `out` by reference so that each call continues where the last one ended. In
    // comparing mode the buffer is only read.
    const auto visit = [&out](const T* values, std::uint64_t count) {
        if constexpr (Compare) {
            if (!sameBits(values, out, count))
                return false;
        } else {
            std::copy_n(values, count, out);
        }
        out += count;
        return true;
    };
    const std::uint64_t nC = samples.numSamples();
    const std::uint64_t n = samples.numChannels();
    const std::uint64_t perRecord = numTerms() + 2 * n;
    const SampleRecord* record = samples.firstColorRecord();
    // The record's own weight is included besides the weights in the pairs, because recordsError()
    // uses it to decide whether the record counts.
    for (std::uint64_t j = 0; j < nC; ++j, record = record->next)
        if (!visit(termRecordAt(j), perRecord) || !visit(&record->channels()[0].weight, 1))
            return false;
    const bool sheenColours = hasSheen && data.sheenColor != nullptr;
    const T flag = sheenColours ? T(1) : T(0);
    return visit(data.diffuseColor, n) && visit(data.specularColor, n) && visit(&flag, 1)
        && (!sheenColours || visit(data.sheenColor, n));
}

template <class T, class Norm>
bool LinearColorFittingStep<T, Norm>::sharedSquaredColourError(const BrdfInputSamples& samples,
                                                               const data::FittingData<T>& data, double& sum)
{
    // Cheap checks come first. The size has to match before the walk, which would otherwise read
    // past the end of the stored inputs. When the result is false, `sum` is left untouched.
    if (!shared || shared->errorMetric != metric || shared->errorChannelOrder != metric->getChannelOrder())
        return false;
    // Compared where they lie, without a copy.
    if (shared->errorInputs.size() != colourErrorInputCount(samples, data)
        || !walkColourErrorInputs<true>(samples, data, shared->errorInputs.data()))
        return false;
    sum = shared->squaredErrorSum;
    return true;
}

// Holds one result at a time, replacing the previous one. The inputs are copied because the
// buffers they come from are rewritten by the next prepareSamples().
template <class T, class Norm>
void LinearColorFittingStep<T, Norm>::shareSquaredColourError(const BrdfInputSamples& samples,
                                                              const data::FittingData<T>& data, double sum)
{
    if (!shared)
        return;
    shared->errorMetric = metric;
    shared->errorChannelOrder = metric->getChannelOrder();
    shared->errorInputs.resize(colourErrorInputCount(samples, data));
    walkColourErrorInputs<false>(samples, data, shared->errorInputs.data());
    shared->squaredErrorSum = sum;
}

// Rebuilds each record from its terms and colours and lets the metric judge it. `record` and
// `firstTerm` must denote the same record, since list and buffer advance together. Residuals of 3
// and 4 return sqrt(25) / 2 = 2.5, where a root mean square would be about 3.54. If no record
// counts, the result is 0.
template <class T, class Norm>
T LinearColorFittingStep<T, Norm>::recordsError(const BrdfInputSamples& samples, const data::FittingData<T>& data,
                                                const SampleRecord* record, std::uint64_t count,
                                                std::uint64_t firstTerm, unsigned channel, unsigned numChannels,
                                                const std::array<T, 3>& colours, T* residuals)
{
    double sum = 0.0;
    std::uint64_t counted = 0;
    for (std::uint64_t j = 0; j < count; ++j, record = record->next) {
        const T* termRecord = termRecordAt(firstTerm + j);
        void* pre = precomputeData && precomputeStride > 0 ? precomputeData + (firstTerm + j) * precomputeStride
                                                            : nullptr;
        const T x = hasSheen ? computeReconstruction(samples, data, *record, termRecord, colours)
                             : computeReconstruction(samples, data, *record, termRecord,
                                                     std::array<T, 2>{colours[0], colours[1]});
        const T* pair = termRecord + numTerms() + 2 * channel;
        // Written as a negation so that a NaN weight is skipped as well. The metric is still given
        // the new value, so its data for the record follows this channel. The residual entry keeps
        // its old content, and entries stay aligned with record positions.
        if (!(record->channels()[0].weight > T(1e-5f))) {
            metric->updatePrecompute(pair, channel, numChannels, x, pre);
        } else {
            const T r = metric->updatedResidual(pair, x, channel, numChannels, pre);
            if (residuals)
                residuals[j] = r;
            ++counted;
            sum += static_cast<double>(r) * r;
        }
    }
    // The root of the sum over the count, not the root of the mean: kept,
    // the error figures of stored fits are on this scale.
    return counted == 0 ? T(0) : static_cast<T>(std::sqrt(sum) / static_cast<double>(counted));
}

// Scores one channel of the colour records with that channel's amplitudes. An absent sheen colour
// counts as zero. `residuals` may be null, otherwise it needs one entry per colour record.
template <class T, class Norm>
T LinearColorFittingStep<T, Norm>::computeChannelError(const BrdfInputSamples& samples,
                                                       const data::FittingData<T>& data, unsigned channel,
                                                       T* residuals)
{
    const std::array<T, 3> colours = {data.diffuseColor[channel], data.specularColor[channel],
                                      hasSheen && data.sheenColor ? data.sheenColor[channel] : T(0)};
    return recordsError(samples, data, samples.firstColorRecord(), samples.numSamples(), 0, channel,
                        static_cast<unsigned>(samples.numChannels()), colours, residuals);
}

// Treats the integral records as single-channel data. The early return also guards the buffers:
// without useIntegralSamples prepareSamples() reserves and fills no entries behind the colour
// records.
template <class T, class Norm>
T LinearColorFittingStep<T, Norm>::computeIntegralError(const BrdfInputSamples& samples,
                                                        const data::FittingData<T>& data, T* residuals)
{
    if (!useIntegralSamples || samples.numIntegralSamples() == 0)
        return 0;
    const std::array<T, 3> colours = {data.diffuseIntegral, data.specularIntegral, hasSheen ? data.sheenIntegral : T(0)};
    return recordsError(samples, data, samples.firstIntegralRecord(), samples.numIntegralSamples(),
                        samples.numSamples(), 0, 1, colours, residuals);
}

// The definitions live in this source, so another type or norm needs its own line here. The byte
// strides in prepareSamples() assume a 4-byte T and would have to change for a wider one.
template class LinearColorFittingStep<float, minimizer::NormL<2>>;

} // namespace KELMIRO::fitting::brdffitting
