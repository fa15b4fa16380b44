/*
 * Computes the factors by which a BRDF fit favours or rejects packed samples. init looks at the
 * sample counts of a whole set and has to run before weight for the factors that depend on them;
 * weight then judges one record at a time. A scheme passes init on to its members and multiplies
 * their results, so a single 0 removes a sample. Comparison goes through equals, which first
 * checks the concrete type.
 */
#include "fitting/brdffitting/BrdfSampleWeight.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "fitting/brdffitting/BrdfInputSamples.h"
#include "fitting/brdffitting/detail/Vector3.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

using detail::dot3;
using detail::normalizeInPlace;

// Direction to the centre of a record's area light.
void areaCentreDirection(const SampleRecord& record, float m[3])
{
    // The centre is the origin plus half the extent; its length is dropped because only the
    // direction is used.
    for (int i = 0; i < 3; ++i)
        m[i] = record.areaOrigin[i] + 0.5f * record.areaExtent[i];
    normalizeInPlace(m);
}

template <class W>
const W* sameType(const BrdfSampleWeight* other)
{
    // dynamic_cast yields null both for a null pointer and for another type, so callers need one
    // check only.
    return dynamic_cast<const W*>(other);
}

} // namespace

void BrdfSampleWeight::init(const BrdfInputSamples&) {}

void BrdfSampleWeightPointVsAreaLight::init(const BrdfInputSamples& samples)
{
    const double area = static_cast<double>(samples.numAreaColorSamples() + samples.numAreaIntegralSamples());
    const double point = static_cast<double>(samples.numPointColorSamples() + samples.numPointIntegralSamples());
    // With one population missing, a share would be a division by zero.
    if (area > 0 && point > 0) {
        const double total = area + point;
        // For 1 area and 3 point records h = 2 and l = 1.1547, so k = 0.6340 and the weights
        // become 1.2679 and 0.7321.
        const double h = std::sqrt(total / area);
        const double l = std::sqrt(total / point);
        const double k = 2.0 / (l + h);
        areaWeight = static_cast<float>(h * k);
        pointWeight = static_cast<float>(l * k);
    } else {
        // Written explicitly because the object may still hold weights from an earlier set.
        areaWeight = 1.0f;
        pointWeight = 1.0f;
    }
}

float BrdfSampleWeightPointVsAreaLight::weight(const SampleRecord& record) const
{
    return record.numLights < 2 ? pointWeight : areaWeight;
}

bool BrdfSampleWeightPointVsAreaLight::equals(const BrdfSampleWeight* other) const
{
    const auto* o = sameType<BrdfSampleWeightPointVsAreaLight>(other);
    return o && o->areaWeight == areaWeight && o->pointWeight == pointWeight;
}

// The infinite reference lets a positive factor accept every finite integral until
// setAreaReference supplies a real one.
BrdfSampleWeightPointLightCutOff::BrdfSampleWeightPointLightCutOff(float threshold, float factor)
    : threshold(threshold), factor(factor), areaReference(std::numeric_limits<float>::infinity())
{
}

void BrdfSampleWeightPointLightCutOff::init(const BrdfInputSamples& samples)
{
    // Without area-light records there is nothing to compare with, and weight then returns 1 even
    // for a positive threshold.
    active = samples.numAreaIntegralSamples() > 0 || samples.numAreaColorSamples() > 0;
}

float BrdfSampleWeightPointLightCutOff::weight(const SampleRecord& record) const
{
    if (!active || record.numLights != 1)
        return 1.0f;
    // A single channel is itself an integral, so its value is tested directly and the factor plays
    // no part. A value equal to the threshold stays.
    if (record.numChannels <= 1) {
        const float value = record.channels()[0].value;
        return threshold > 0.0f && value > threshold ? 0.0f : 1.0f;
    }
    const float integral = record.integral;
    // A colour record is judged by its integral, not by its channels. An integral of -1, meaning
    // none is known, passes any positive threshold.
    if (threshold > 0.0f && threshold >= integral)
        return 1.0f;
    const float* l = record.lights()[0].direction;
    const float cosine = l[0] * axis[0] + l[1] * axis[1] + l[2] * axis[2];
    // Dividing by the cosine to the axis undoes the foreshortening: an integral of 2 at cosine 0.5
    // is compared as 4.
    if (factor > 0.0f && factor * areaReference >= integral / cosine)
        return 1.0f;
    // Passing either enabled test is enough to stay, so this point means that each enabled one
    // failed; with both switched off the record is kept.
    if (threshold > 0.0f || factor > 0.0f)
        return 0.0f;
    return 1.0f;
}

bool BrdfSampleWeightPointLightCutOff::equals(const BrdfSampleWeight* other) const
{
    const auto* o = sameType<BrdfSampleWeightPointLightCutOff>(other);
    if (!o || o->active != active)
        return false;
    // Zero and negative values all switch a test off, so they count as equal.
    const bool sameThreshold = o->threshold == threshold || (o->threshold <= 0.0f && threshold <= 0.0f);
    const bool sameFactor = o->factor == factor || (o->factor <= 0.0f && factor <= 0.0f);
    return sameThreshold && sameFactor;
}

BrdfSampleWeightLLS::BrdfSampleWeightLLS(float angle) : thresholdAngle(angle)
{
    // 90 itself also triggers the warning, although clamping leaves it unchanged.
    if (angle < 1.0f || angle >= 90.0f) {
        std::cout << "WARNING: BrdfSampleWeightLLS() received an out of range threshold angle (" << angle
                  << ") that is clamped to a reasonable range [" << 1 << "," << 90 << "]!\n";
        thresholdAngle = std::clamp(angle, 1.0f, 90.0f);
    }
}

float BrdfSampleWeightLLS::weight(const SampleRecord& record) const
{
    if (record.numLights <= 1)
        return 1.0f;
    float m[3];
    areaCentreDirection(record, m);
    float h[3] = {m[0] + record.view[0], m[1] + record.view[1], m[2] + record.view[2]};
    normalizeInPlace(h);
    const float theta = std::acos(h[2]);
    // Solved for theta, this keeps half-vector angles below twice the threshold: 45 gives 1 -
    // theta/pi > 0.5, hence theta below 90 degrees.
    return 1.0f - theta / 3.1415927f > (90.0f - thresholdAngle) / 90.0f ? 1.0f : 0.0f;
}

bool BrdfSampleWeightLLS::equals(const BrdfSampleWeight* other) const
{
    return sameType<BrdfSampleWeightLLS>(other) != nullptr;
}

BrdfSampleWeightThresholdViewAngle::BrdfSampleWeightThresholdViewAngle(float maxViewAngle, bool keepBelow)
    : maxViewAngle(maxViewAngle), rejectBelow(!keepBelow)
{
}

float BrdfSampleWeightThresholdViewAngle::weight(const SampleRecord& record) const
{
    const float theta = std::acos(record.view[2]);
    const bool below = theta < maxViewAngle;
    // An angle equal to the limit counts as not below it.
    return below != rejectBelow ? 1.0f : 0.0f;
}

bool BrdfSampleWeightThresholdViewAngle::equals(const BrdfSampleWeight* other) const
{
    const auto* o = sameType<BrdfSampleWeightThresholdViewAngle>(other);
    return o && o->maxViewAngle == maxViewAngle && o->rejectBelow == rejectBelow;
}

template <class T>
float BrdfSampleWeightFresnel<T>::weightWithData(const SampleRecord& record, const data::FittingData<T>*) const
{
    float v[3] = {record.view[0], record.view[1], record.view[2]};
    normalizeInPlace(v);
    float l[3];
    if (record.numLights == 1)
        std::copy_n(record.lights()[0].direction, 3, l);
    else
        areaCentreDirection(record, l);
    const float sum[3] = {l[0] + v[0], l[1] + v[1], l[2] + v[2]};
    const float sumLength = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    // For unit vectors this is the cosine of the angle between the light and the half vector, as
    // l·v + 1 is twice its square and the sum's length twice its value.
    const float thetaD = std::acos((l[0] * v[0] + l[1] * v[1] + l[2] * v[2] + 1.0f) / sumLength);
    if (thetaD < 0.6981f)
        return 0.0f;
    // The cap also covers a view z of 0, where the quotient is infinite.
    return std::min(std::fabs(1.0f / v[2]), 5.0f);
}

template <class T>
bool BrdfSampleWeightFresnel<T>::equals(const BrdfSampleWeight* other) const
{
    return sameType<BrdfSampleWeightFresnel<T>>(other) != nullptr;
}

template <class T>
float BrdfSampleWeightUniform<T>::weightWithData(const SampleRecord& record, const data::FittingData<T>*) const
{
    // A scale near zero cannot be inverted sensibly, so the factor stays 1.
    return record.scale > 1e-6f ? 1.0f / record.scale : 1.0f;
}

template <class T>
bool BrdfSampleWeightUniform<T>::equals(const BrdfSampleWeight* other) const
{
    return sameType<BrdfSampleWeightUniform<T>>(other) != nullptr;
}

void BrdfSampleWeightingScheme::addWeight(std::shared_ptr<BrdfSampleWeight> weight)
{
    // Null is dropped here so that the loops below can dereference every entry added this way.
    if (weight)
        weights.push_back(std::move(weight));
}

void BrdfSampleWeightingScheme::appendWeights(const BrdfSampleWeightingScheme& other)
{
    // Appending a scheme to itself would otherwise grow the vector during the loop and invalidate
    // its iterators. The weight objects are shared, not cloned.
    const auto added = other.weights;  // other may be this scheme
    for (const auto& w : added)
        addWeight(w);
}

bool BrdfSampleWeightingScheme::equalsScheme(const BrdfSampleWeightingScheme& other) const
{
    if (weights.size() != other.weights.size())
        return false;
    // Weights are compared position by position, so the same weights in another order make a
    // different scheme.
    for (std::size_t i = 0; i < weights.size(); ++i)
        if (!weights[i]->equals(other.weights[i].get()))
            return false;
    return true;
}

void BrdfSampleWeightingScheme::setFittingData(const data::FittingData<float>* fittingData)
{
    // Only weights on float data receive the pointer. It is stored without ownership, so the data
    // must outlive its use by weight.
    for (const auto& w : weights)
        if (dynamic_cast<BrdfSampleWeightWithModelData_internal*>(w.get()))
            if (auto* withData = dynamic_cast<BrdfSampleWeightWithModelData<float>*>(w.get()))
                withData->setFittingData(fittingData);
}

void BrdfSampleWeightingScheme::init(const BrdfInputSamples& samples)
{
    for (const auto& w : weights)
        w->init(samples);
}

float BrdfSampleWeightingScheme::weight(const SampleRecord& record) const
{
    // An empty scheme yields 1 and so leaves samples unchanged.
    double product = 1.0;
    for (const auto& w : weights)
        product *= w->weight(record);
    return static_cast<float>(product);
}

bool BrdfSampleWeightingScheme::equals(const BrdfSampleWeight*) const
{
    // Schemes are compared through equalsScheme. A scheme nested in another one therefore makes
    // the outer schemes unequal, even when both hold the same object.
    return false;
}

// The template bodies are in this source file, so another element type needs its own instantiation
// here, matching the extern declarations in the header.
template class BrdfSampleWeightFresnel<float>;
template class BrdfSampleWeightUniform<float>;

} // namespace KELMIRO::fitting::brdffitting
