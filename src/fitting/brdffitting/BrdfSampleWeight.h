#pragma once

#include <memory>
#include <vector>

#include "fitting/brdffitting/SampleRecord.h"

namespace KELMIRO::fitting::brdffitting {

class BrdfInputSamples;

namespace data {
template <class T>
struct FittingData;
}

// Maps one packed sample to a non-negative factor. Weights are held by shared
// pointers made for their concrete type, hence no virtual destructor.
class BrdfSampleWeight
{
public:
    virtual void init(const BrdfInputSamples& samples);
    virtual float weight(const SampleRecord& record) const = 0;
    // False for null or for another type.
    virtual bool equals(const BrdfSampleWeight* other) const = 0;

protected:
    ~BrdfSampleWeight() = default;
};

// Damps the larger of the point-light and area-light populations by the
// square root of its share; the two weights average to 1.
class BrdfSampleWeightPointVsAreaLight : public BrdfSampleWeight
{
public:
    void init(const BrdfInputSamples& samples) override;
    float weight(const SampleRecord& record) const override;
    bool equals(const BrdfSampleWeight* other) const override;

    float areaWeight = 1.0f;
    float pointWeight = 1.0f;
};

// Drops point-light samples brighter than what the area-light measurement of
// the same material supports.
class BrdfSampleWeightPointLightCutOff : public BrdfSampleWeight
{
public:
    BrdfSampleWeightPointLightCutOff(float threshold, float factor);
    void init(const BrdfInputSamples& samples) override;
    float weight(const SampleRecord& record) const override;
    bool equals(const BrdfSampleWeight* other) const override;
    void setAreaReference(float reference) { areaReference = reference; }

    float threshold;
    float factor;
    float areaReference;
    float axis[3] = {0.0f, 0.0f, 1.0f};
    bool active = false;
};

// Keeps area-light samples whose half vector lies close enough to the normal
// (linear light source sweeps).
class BrdfSampleWeightLLS : public BrdfSampleWeight
{
public:
    // Angles outside [1, 90) are clamped with a warning on standard output.
    explicit BrdfSampleWeightLLS(float thresholdAngle);
    float weight(const SampleRecord& record) const override;
    bool equals(const BrdfSampleWeight* other) const override;

    float thresholdAngle;  // degrees
};

class BrdfSampleWeightThresholdViewAngle : public BrdfSampleWeight
{
public:
    BrdfSampleWeightThresholdViewAngle(float maxViewAngle, bool keepBelow);
    float weight(const SampleRecord& record) const override;
    bool equals(const BrdfSampleWeight* other) const override;

    float maxViewAngle;  // radians
    bool rejectBelow;
};

// The non-template base by which a scheme finds the weights that see the
// current fitting data.
class BrdfSampleWeightWithModelData_internal : public BrdfSampleWeight
{
protected:
    ~BrdfSampleWeightWithModelData_internal() = default;
};

template <class T>
class BrdfSampleWeightWithModelData : public BrdfSampleWeightWithModelData_internal
{
public:
    virtual void setFittingData(const data::FittingData<T>* fittingData) { data = fittingData; }
    virtual float weightWithData(const SampleRecord& record, const data::FittingData<T>* fittingData) const = 0;
    float weight(const SampleRecord& record) const override { return weightWithData(record, data); }

protected:
    ~BrdfSampleWeightWithModelData() = default;
    const data::FittingData<T>* data = nullptr;
};

// Emphasises samples where the Fresnel reflectance varies: away from
// retro-reflection, more at grazing views.
template <class T>
class BrdfSampleWeightFresnel : public BrdfSampleWeightWithModelData<T>
{
public:
    float weightWithData(const SampleRecord& record, const data::FittingData<T>* fittingData) const override;
    bool equals(const BrdfSampleWeight* other) const override;
};

// Cancels the per-sample scale so that all samples count equally.
template <class T>
class BrdfSampleWeightUniform : public BrdfSampleWeightWithModelData<T>
{
public:
    float weightWithData(const SampleRecord& record, const data::FittingData<T>* fittingData) const override;
    bool equals(const BrdfSampleWeight* other) const override;
};

// The product of its weights, accumulated in double.
class BrdfSampleWeightingScheme : public BrdfSampleWeight
{
public:
    void addWeight(std::shared_ptr<BrdfSampleWeight> weight);
    void appendWeights(const BrdfSampleWeightingScheme& other);
    bool isEmpty() const { return weights.empty(); }
    bool equalsScheme(const BrdfSampleWeightingScheme& other) const;
    void setFittingData(const data::FittingData<float>* fittingData);

    void init(const BrdfInputSamples& samples) override;
    float weight(const SampleRecord& record) const override;
    bool equals(const BrdfSampleWeight* other) const override;

    std::vector<std::shared_ptr<BrdfSampleWeight>> weights;
};

extern template class BrdfSampleWeightFresnel<float>;
extern template class BrdfSampleWeightUniform<float>;

} // namespace KELMIRO::fitting::brdffitting
