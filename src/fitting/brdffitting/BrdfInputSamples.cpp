/*
 * Packs BRDF samples from an SVBRDF source into one allocated block of variable-sized records and
 * gives each record a fitting weight. The block has four regions, for point or area light and for
 * one channel (integral) or several (colour); next pointers chain the records, so a walk needs a
 * start pointer and a count. setSamples clears, packs and finishes: pack sizes the regions, then
 * writes and weighs the records, and finishPacking may weigh them again. weightState is 0 before
 * the weights are initialised, 1 afterwards and 2 once the channel weights are final.
 */
#include "fitting/brdffitting/BrdfInputSamples.h"
#include "fitting/brdffitting/detail/Vector3.h"
#include "fitting/svbrdffitting/SvbrdfInputData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace KELMIRO::fitting::brdffitting {

using svbrdffitting::SampleIndex;

namespace {

using detail::dot3;
using detail::normalizeInPlace;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float pi = 3.1415927f;

// What the sizing pass set aside for one entry of the index list. NoRegion with 0 bytes remains
// for an index that was not accepted or whose light type is neither Point nor Area.
struct Reservation
{
    int region;
    std::uint64_t bytes;
};

} // namespace

BrdfInputSamples::BrdfInputSamples(float cutOffThreshold, float cutOffFactor, float llsAngle)
{
    resetRatios();
    sampleWeights.addWeight(std::make_shared<BrdfSampleWeightPointVsAreaLight>());
    // Held here as well as in the scheme, so that finishPacking can set the area reference on the
    // object that weighs the records.
    cutOffWeight = std::make_shared<BrdfSampleWeightPointLightCutOff>(cutOffThreshold, cutOffFactor);
    sampleWeights.addWeight(cutOffWeight);
    if (llsAngle > 0.0f && llsAngle < 90.0f)
        sampleWeights.addWeight(std::make_shared<BrdfSampleWeightLLS>(llsAngle));
}

BrdfInputSamples::BrdfInputSamples(const BrdfInputSamples& other)
{
    resetRatios();
    copyFrom(other);
}

BrdfInputSamples& BrdfInputSamples::operator=(const BrdfInputSamples& other)
{
    // copyFrom frees the block before it reads the other one, so self-assignment has to be caught
    // here.
    if (this != &other)
        copyFrom(other);
    return *this;
}

// Takes over the block at its old address, so the absolute next pointers inside it stay valid
// without rebasing. The source is left with no block and zero sample counts.
BrdfInputSamples& BrdfInputSamples::operator=(BrdfInputSamples&& other) noexcept
{
    if (this == &other)
        return *this;
    std::free(block);
    block = std::exchange(other.block, nullptr);
    integralRecords = std::exchange(other.integralRecords, nullptr);
    colorRecords = std::exchange(other.colorRecords, nullptr);
    texelIndices = std::move(other.texelIndices);
    numPointIntegral = other.numPointIntegral;
    numAreaIntegral = other.numAreaIntegral;
    numPointColor = other.numPointColor;
    numAreaColor = other.numAreaColor;
    blockSize = other.blockSize;
    channelCount = other.channelCount;
    numWeightedColor = other.numWeightedColor;
    numWeightedIntegral = other.numWeightedIntegral;
    sampleWeights.weights = std::move(other.sampleWeights.weights);
    additionalWeights.weights = std::move(other.additionalWeights.weights);
    cutOffWeight = other.cutOffWeight;
    sampleFlag = other.sampleFlag;
    sourceFlag = other.sourceFlag;
    weightState = other.weightState;
    majorityFlag = false;
    resetRatios();
    other.numPointIntegral = other.numAreaIntegral = other.numPointColor = other.numAreaColor = 0;
    other.blockSize = 0;
    return *this;
}

BrdfInputSamples::~BrdfInputSamples()
{
    std::free(block);
}

// Copies the block deeply. Records link to each other by absolute address, so after the memcpy the
// next pointers still lead into the other object's block and are moved to the same offset in this
// one: a target 96 bytes into the old block becomes 96 bytes into the new.
void BrdfInputSamples::copyFrom(const BrdfInputSamples& other)
{
    std::free(block);
    block = nullptr;
    integralRecords = colorRecords = nullptr;
    if (other.block && other.blockSize > 0) {
        allocateBlock(other.blockSize);
        std::memcpy(block, other.block, other.blockSize);
        const auto rebase = [&](const SampleRecord* p) -> SampleRecord* {
            if (!p)
                return nullptr;
            return reinterpret_cast<SampleRecord*>(block + (reinterpret_cast<const unsigned char*>(p) - other.block));
        };
        integralRecords = rebase(other.integralRecords);
        colorRecords = rebase(other.colorRecords);
        // The records of all four regions follow each other; each region's
        // count bounds the walk.
        SampleRecord* r = integralRecords;
        // next has to be rebased before the loop steps along it, or the walk would continue in the
        // old block. The last colour record's next marks the end of the block and is not
        // dereferenced.
        for (std::uint64_t i = 0; i < other.numIntegralSamples(); ++i, r = r->next)
            r->next = rebase(r->next);
        r = colorRecords;
        for (std::uint64_t i = 0; i < other.numSamples(); ++i, r = r->next)
            r->next = rebase(r->next);
    }
    texelIndices = other.texelIndices;
    numPointIntegral = other.numPointIntegral;
    numAreaIntegral = other.numAreaIntegral;
    numPointColor = other.numPointColor;
    numAreaColor = other.numAreaColor;
    blockSize = other.blockSize;
    channelCount = other.channelCount;
    numWeightedColor = other.numWeightedColor;
    numWeightedIntegral = other.numWeightedIntegral;
    sampleWeights.weights = other.sampleWeights.weights;
    additionalWeights.weights = other.additionalWeights.weights;
    cutOffWeight = other.cutOffWeight;
    sampleFlag = other.sampleFlag;
    sourceFlag = other.sourceFlag;
    weightState = other.weightState;
    majorityFlag = false;
    resetRatios();
}

void BrdfInputSamples::resetRatios()
{
    pointRatioMin = areaRatioMin = inf;
    pointRatioMax = areaRatioMax = -inf;
}

// Does not release an earlier block; callers do that first. The memory is uninitialised, which is
// why pack writes even the zero fields of a record.
void BrdfInputSamples::allocateBlock(std::uint64_t bytes)
{
    block = static_cast<unsigned char*>(std::malloc(bytes));
    if (!block)
        throw std::bad_alloc();
}

// Drops the additional weights but keeps those added by the constructor. Since setSamples starts
// here, a scheme given to setWeightingScheme has to be set again after loading new samples.
void BrdfInputSamples::clear()
{
    std::free(block);
    block = nullptr;
    integralRecords = colorRecords = nullptr;
    numPointIntegral = numAreaIntegral = numPointColor = numAreaColor = 0;
    blockSize = 0;
    channelCount = 0;
    numWeightedColor = numWeightedIntegral = 0;
    weightState = 0;
    texelIndices.clear();
    majorityFlag = sampleFlag = sourceFlag = false;
    resetRatios();
    additionalWeights.weights.clear();
}

void BrdfInputSamples::setSamples(const svbrdffitting::SvbrdfInputData<float>& source,
                                  const std::vector<SampleIndex>& indices, const bool& flag)
{
    clear();
    sampleFlag = flag;
    if (indices.empty())
        return;
    pack(source, indices, nullptr, nullptr);
    finishPacking();
}

// Expects a cleared object, since the region counts are incremented from their current value and
// the block pointer is overwritten. An empty accept takes every index. Both passes ask accept, so
// it has to give the same answer for an index each time.
void BrdfInputSamples::pack(const svbrdffitting::SvbrdfInputData<float>& source,
                            const std::vector<SampleIndex>& indices,
                            const std::function<bool(const SampleIndex&)>& accept,
                            const std::function<void(const SampleIndex&, SampleRecord&)>& afterPack)
{
    using namespace svbrdffitting;
    channelCount = 1;

    // Sizing pass: what the source announces for each sample is reserved in
    // its region; packing later holds the source to it.
    std::vector<Reservation> reservations(indices.size(), Reservation{NoRegion, 0});
    std::array<std::uint64_t, 4> regionBytes{};
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const SampleIndex& index = indices[k];
        if (accept && !accept(index))
            continue;
        const bool integral = index.colorType == Luminance;
        if (index.lightType == Point) {
            if (integral) {
                reservations[k] = {PointIntegral, SampleRecord::bytesFor(1, 1)};
                ++numPointIntegral;
            } else {
                reservations[k] = {PointColor, SampleRecord::bytesFor(1, source.getNumChannels(index))};
                ++numPointColor;
            }
        } else if (index.lightType == Area) {
            const std::uint64_t n = source.getNumLightDirections(index);
            if (integral) {
                reservations[k] = {AreaIntegral, SampleRecord::bytesFor(n, 1)};
                ++numAreaIntegral;
            } else {
                reservations[k] = {AreaColor, SampleRecord::bytesFor(n, source.getNumChannels(index))};
                ++numAreaColor;
            }
        } else {
            continue;  // no region: refused when it is packed
        }
        regionBytes[reservations[k].region] += reservations[k].bytes;
    }
    blockSize = regionBytes[0] + regionBytes[1] + regionBytes[2] + regionBytes[3];

    // The sample counts are known now, but the record pointers are still null, so a weight's init
    // must not walk the records here.
    initWeights();

    std::uint64_t flagged = 0;
    for (const SampleIndex& index : indices) {
        const auto key = std::make_pair(index.x, index.y);
        // Numbers texels densely by first appearance: (4, 2), (4, 2), (5, 2) gives 0, 0, 1.
        // Indices that accept turns down are numbered too.
        if (texelIndices.find(key) == texelIndices.end()) {
            texelIndices.emplace(key, static_cast<std::int32_t>(texelIndices.size()));
            if (source.isPixelFlagged(key))
                ++flagged;
        }
    }
    // Strictly more than half in integer arithmetic: 3 flagged texels are needed out of 4, and
    // also out of 5.
    majorityFlag = flagged > texelIndices.size() / 2;
    sourceFlag = source.hasAuxiliaryFeatureA();

    std::array<unsigned char*, 4> cursor{};
    std::array<unsigned char*, 4> regionEnd{};
    if (blockSize > 0) {
        allocateBlock(blockSize);
        unsigned char* p = block;
        // Regions lie back to back and an empty one starts where its successor does. A walk can
        // thus cross from point to area records, provided the area region directly follows the
        // point region of the same kind.
        for (int r = 0; r < 4; ++r) {
            cursor[r] = p;
            p += regionBytes[r];
            regionEnd[r] = p;
        }
        integralRecords = reinterpret_cast<SampleRecord*>(cursor[PointIntegral]);
        colorRecords = reinterpret_cast<SampleRecord*>(cursor[PointColor]);
    }

    float view[3];
    SampleLight light;
    std::vector<float> values;
    std::vector<float> integralValues;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        const SampleIndex& index = indices[k];
        if (accept && !accept(index))
            continue;
        float scale = 1.0f;
        // Without this reset the area geometry of the previous sample could linger and make a
        // point light look like an area light.
        light = SampleLight{};
        values.clear();
        source.getSample(index, view, light, values, scale);

        // -1 marks a record for which no luminance value was found at the same index.
        float integral = -1.0f;
        if (index.colorType == Spectral || index.colorType == Trichromatic) {
            SampleIndex integralIndex = index;
            integralIndex.colorType = Luminance;
            if (source.isValidSample(integralIndex, 1)) {
                integralValues.clear();
                source.getRadiance(integralIndex, integralValues);
                if (!integralValues.empty())
                    integral = integralValues[0];
            }
        }

        const std::uint64_t c = values.size();
        const std::uint64_t n = light.directions.size();
        if (n == 0)
            throw std::runtime_error("insufficient number of light samples!");
        if (c == 0)
            throw std::runtime_error("insufficient number of color channels!");
        // Chosen from the delivered counts: 3 channels with 1 direction give PointColor, 1 channel
        // with 16 directions gives AreaIntegral. An area light with a single direction, or a
        // colour sample with a single channel, therefore misses its reserved region and is refused
        // below.
        const int region = c >= 2 ? (n >= 2 ? AreaColor : PointColor) : (n >= 2 ? AreaIntegral : PointIntegral);
        const std::uint64_t bytes = SampleRecord::bytesFor(n, c);
        // A sample that does not match what the source announced for it would
        // be written over its neighbours or past the block.
        if (region != reservations[k].region || bytes != reservations[k].bytes ||
            cursor[region] + bytes > regionEnd[region] || c > 0xffff || light.intensities.size() < n)
            throw std::runtime_error("the sample source delivered a sample that does not match its announced "
                                     "light type, light directions or channels");
        channelCount = std::max(channelCount, c);

        auto* record = reinterpret_cast<SampleRecord*>(cursor[region]);
        cursor[region] += bytes;
        // The cursor has already moved on, so this points to the region's next record or, after
        // the last one, to the start of the following region.
        record->next = reinterpret_cast<SampleRecord*>(cursor[region]);
        record->scale = scale;
        std::copy_n(view, 3, record->view);
        record->numLights = static_cast<std::uint32_t>(n);
        record->numChannels = static_cast<std::uint16_t>(c);
        record->texelIndex = texelIndices.at({index.x, index.y});
        record->slack = 0.0f;
        SampleLightEntry* lights = record->lights();
        for (std::uint64_t i = 0; i < n; ++i) {
            std::copy_n(light.directions[i].data(), 3, lights[i].direction);
            lights[i].weight = light.intensities[i];
        }

        float cosine = lights[0].direction[2];
        if (light.area) {
            const AreaLightGeometry& g = *light.area;
            float m[3];
            for (int i = 0; i < 3; ++i) {
                record->areaOrigin[i] = g.firstCorner[i];
                record->areaExtent[i] = g.oppositeCorner[i] - g.firstCorner[i];
                m[i] = g.firstCorner[i] + 0.5f * record->areaExtent[i];
            }
            normalizeInPlace(m);
            const float* a = g.axis.data();
            const float ma = dot3(m, a);
            // gv and z are the light centre and the surface normal without their parts along the
            // unit axis, so the angle between them is the turn around that axis. With axis (1, 0,
            // 0), centre (0, 0.6, 0.8) gives a dot product of 0.8 and 36.9 degrees; centre (0,
            // -0.6, 0.8) gives -36.9.
            float gv[3] = {m[0] - ma * a[0], m[1] - ma * a[1], m[2] - ma * a[2]};
            normalizeInPlace(gv);
            float z[3] = {-a[2] * a[0], -a[2] * a[1], 1.0f - a[2] * a[2]};
            normalizeInPlace(z);
            // Rounding can push the dot product just past 1, where acos would return NaN.
            const float angle = std::acos(std::clamp(dot3(gv, z), -1.0f, 1.0f));
            const float cross[3] = {z[1] * a[2] - z[2] * a[1], z[2] * a[0] - z[0] * a[2], z[0] * a[1] - z[1] * a[0]};
            const float sign = dot3(cross, gv) < 0.0f ? -1.0f : 1.0f;
            record->areaAngle = sign * angle * 180.0f * static_cast<float>(1.0 / 3.14159265358979323846);
            cosine = m[2];
        } else {
            std::fill_n(record->areaOrigin, 3, 0.0f);
            std::fill_n(record->areaExtent, 3, 0.0f);
            record->areaAngle = 0.0f;
        }
        SampleChannel* channels = record->channels();
        for (std::uint64_t i = 0; i < c; ++i)
            channels[i] = SampleChannel{values[i], scale};
        record->integral = integral;

        if (weightState != 1)
            initWeights();
        // The weights read the record itself, so its fields have to be complete before this call.
        const float w = recordWeight(*record);
        for (std::uint64_t i = 0; i < c; ++i)
            channels[i].weight = w;
        if (w > 0.0f) {
            if (c >= 2) {
                ++numWeightedColor;
            } else {
                ++numWeightedIntegral;
                // An integral of 0.4 at cosine 0.5 counts as 0.8. Records without a positive
                // weight leave the range alone.
                const float ratio = values[0] / cosine;
                float& lo = n == 1 ? pointRatioMin : areaRatioMin;
                float& hi = n == 1 ? pointRatioMax : areaRatioMax;
                lo = std::min(lo, ratio);
                hi = std::max(hi, ratio);
            }
        }
        // Runs after the weight was stored, so a scale changed by the callback takes effect at the
        // next updateWeights.
        if (afterPack && c == 3)
            afterPack(index, *record);
    }
}

// The cut-off weight needs the largest area ratio, which is known once the records are packed, so
// with area integrals the weights are computed a second time. weightState is still 1 then, so
// updateWeights does not initialise the schemes again after the reference is set.
void BrdfInputSamples::finishPacking()
{
    if (cutOffWeight && numAreaIntegral > 0) {
        cutOffWeight->setAreaReference(areaRatioMax);
        updateWeights();
    } else {
        weightState = 2;
    }
}

float BrdfInputSamples::recordWeight(const SampleRecord& record) const
{
    return sampleWeights.weight(record) * record.scale * additionalWeights.weight(record);
}

// A point record adds 1, so two point records and an area record with 16 directions give 18.
std::uint64_t BrdfInputSamples::numIntegralLights() const
{
    std::uint64_t lights = 0;
    const SampleRecord* r = integralRecords;
    for (std::uint64_t i = 0; i < numIntegralSamples(); ++i, r = r->next)
        lights += r->numLights;
    return lights;
}

// Gives (inf, -inf) while no integral record with a positive weight has been packed.
std::pair<float, float> BrdfInputSamples::integralRatioRange() const
{
    return {std::min(pointRatioMin, areaRatioMin), std::max(pointRatioMax, areaRatioMax)};
}

void BrdfInputSamples::initWeights()
{
    sampleWeights.init(*this);
    additionalWeights.init(*this);
    weightState = 1;
}

// Weighs the records with their current scale. The counters restart at zero, since a second run
// would otherwise add to the first; the ratio range stays as it was.
void BrdfInputSamples::updateWeights()
{
    if (weightState != 1)
        initWeights();
    numWeightedColor = numWeightedIntegral = 0;
    const auto walk = [this](SampleRecord* r, std::uint64_t count, std::uint64_t& weighted) {
        for (std::uint64_t i = 0; i < count; ++i, r = r->next) {
            const float w = recordWeight(*r);
            SampleChannel* channels = r->channels();
            for (std::uint32_t c = 0; c < r->numChannels; ++c)
                channels[c].weight = w;
            if (w > 0.0f)
                ++weighted;
        }
    };
    walk(colorRecords, numSamples(), numWeightedColor);
    walk(integralRecords, numIntegralSamples(), numWeightedIntegral);
    weightState = 2;
}

// An equal scheme returns at once without weighing anything, so changed scales need a call of
// updateWeights instead.
void BrdfInputSamples::setWeightingScheme(const BrdfSampleWeightingScheme& scheme)
{
    if (additionalWeights.equalsScheme(scheme))
        return;
    if (&scheme != &additionalWeights)
        additionalWeights.weights = scheme.weights;
    weightState = 0;
    initWeights();
    updateWeights();
}

// Leaves out the constructor's weights. A copy taken before setSamples can be handed to
// setWeightingScheme afterwards to restore what clear dropped.
BrdfSampleWeightingScheme BrdfInputSamples::copyAdditionalWeights() const
{
    BrdfSampleWeightingScheme copy;
    copy.weights = additionalWeights.weights;
    return copy;
}

// Estimates lobe half widths in radians from area-light integrals, grouped into sweeps that share
// a view direction. The sweeps' widths are averaged per bin, weighted by their peaks, and the
// smallest and largest bin means are returned. The anisotropic case has 8 azimuth bins; otherwise
// a single bin makes both ends equal.
std::pair<float, float> BrdfInputSamples::estimateLobeWidthRange(bool anisotropic, float fallback) const
{
    struct Group
    {
        std::vector<std::pair<float, float>> entries;  // value, area angle
        float peak = -inf;
        std::size_t peakPosition = 0;
    };
    std::map<std::array<float, 3>, Group> groups;
    const SampleRecord* r = integralRecords;
    for (std::uint64_t i = 0; i < numIntegralSamples(); ++i, r = r->next) {
        if (r->numLights <= 1 || !(r->channels()[0].weight > 0.0f))
            continue;
        // Views are matched by exact float value, so nearly equal directions form separate sweeps.
        Group& g = groups[{r->view[0], r->view[1], r->view[2]}];
        const float value = r->channels()[0].value;
        if (value > g.peak) {
            g.peak = value;
            g.peakPosition = g.entries.size();
        }
        g.entries.emplace_back(value, r->areaAngle);
    }

    const int binCount = anisotropic ? 8 : 1;
    std::vector<double> sums(binCount, 0.0), weights(binCount, 0.0);
    std::vector<int> counts(binCount, 0);
    for (const auto& [view, g] : groups) {
        const float m = g.peak;
        const std::size_t p = g.peakPosition;
        const std::size_t k = g.entries.size();
        float halfWidth = inf;
        // A peak in the first or last entry may continue beyond the sweep, so the width stays
        // infinite and the group is skipped below.
        if (p != 0 && p + 1 < k) {
            float inside = 0.0f;
            float outside = inf;
            const float anglePeak = g.entries[p].second;
            for (std::size_t i = 0; i < k; ++i) {
                if (i == p)
                    continue;
                const float d = std::fabs(g.entries[i].second - anglePeak);
                // The width is the farthest angle still above 0.6065 of the peak or, failing that,
                // the nearest one below. Values 0.3, 0.8, 1, 0.7, 0.3 at 0, 5, 10, 14, 20 degrees
                // give 5 degrees.
                if (g.entries[i].first > 0.6065f * m)
                    inside = std::max(inside, d);
                else
                    outside = std::min(outside, d);
            }
            halfWidth = inside > 0.0f ? inside : outside;
        }
        halfWidth *= static_cast<float>(3.14159265358979323846 / 180.0);
        if (!std::isfinite(halfWidth) || !(m > 0.0f))
            continue;
        // Weak peaks lean on the fallback: at peak 0.05, fallback 0.3 and half width 0.1 mix
        // evenly to 0.2; from 0.1 upwards the measured width stands alone. The factor m turns the
        // later quotient into a peak-weighted mean.
        const float t = std::min(m, 0.1f);
        const float estimate = ((1.0f - t / 0.1f) * fallback + (t / 0.1f) * halfWidth) * m;
        int bin = 0;
        if (anisotropic) {
            // Opposite azimuths share a bin, hence the folding into 0 to pi. Bin b ends at pi / 8
            // * (b + 0.5), so 0.5 falls into bin 1. Above about 2.945 no limit matches and bin 0
            // remains, which fits because pi folds onto 0.
            float azimuth = std::atan2(view[1], view[0]);
            if (azimuth < 0.0f)
                azimuth += pi;
            for (int b = 0; b < binCount; ++b)
                if (pi / binCount * (b + 0.5f) >= azimuth) {
                    bin = b;
                    break;
                }
        }
        sums[bin] += estimate;
        weights[bin] += m;
        counts[bin] += 1;
    }

    float lo = inf;
    float hi = -inf;
    // A bin needs two sweeps or more and a peak sum above 0.1; if none qualifies, both ends become
    // the fallback.
    for (int b = 0; b < binCount; ++b)
        if (weights[b] > 0.1 && counts[b] > 1) {
            const float mean = static_cast<float>(sums[b] / weights[b]);
            lo = std::min(lo, mean);
            hi = std::max(hi, mean);
        }
    if (std::isinf(lo))
        lo = fallback;
    if (std::isinf(hi))
        hi = fallback;
    return {lo, hi};
}

// Scales the colour records whose half vector, between the view and the first light direction, is
// closer to the normal than the limit. View (0, 0, 1) with a light at 60 degrees gives 30, so a
// limit of 45 includes it and 20 does not. Repeated calls compound, and the stored channel weights
// follow at the next updateWeights.
std::uint64_t BrdfInputSamples::scaleWeightsByHalfAngle(float factor, float maxAngleDegrees)
{
    std::uint64_t count = 0;
    SampleRecord* r = colorRecords;
    for (std::uint64_t i = 0; i < numSamples(); ++i, r = r->next) {
        const float* l = r->lights()[0].direction;
        float h[3] = {l[0] + r->view[0], l[1] + r->view[1], l[2] + r->view[2]};
        normalizeInPlace(h);
        const float angle = std::fmod(std::acos(h[2]) * 180.0f / pi, 360.0f);
        if (maxAngleDegrees > angle) {
            r->scale *= factor;
            ++count;
        }
    }
    return count;
}

// names[i] belongs to the i-th colour record in walking order: point light records first, then
// area light records, each group in packing order. Records whose name has no factor are neither
// changed nor counted.
std::uint64_t BrdfInputSamples::scaleWeightsByName(const std::vector<std::wstring>& names,
                                                   const std::map<std::wstring, float>& factors)
{
    // Checked before the first change, so a list that is too short leaves the scales as they were;
    // surplus names are ignored.
    if (names.size() < numSamples())
        throw std::out_of_range("fewer sample names than samples");
    std::uint64_t count = 0;
    SampleRecord* r = colorRecords;
    for (std::uint64_t i = 0; i < numSamples(); ++i, r = r->next) {
        const auto found = factors.find(names[i]);
        if (found == factors.end())
            continue;
        r->scale *= found->second;
        ++count;
    }
    return count;
}

} // namespace KELMIRO::fitting::brdffitting
