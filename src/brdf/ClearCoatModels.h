#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/nodes/YmfModelNodes.h"

#include <memory>

// Evaluators of a clear coat: the reflection at its top surface and the
// factor by which it changes the light reaching the base BRDF and coming back.
// Directions are unit 3-vectors (x, y, z) in the frame of the normal, pointing
// away from the surface. A refractive index of exactly 1 means "no coat".
// The models hold no state; one instance serves any number of threads.

namespace KELMIRO::brdf {

class ClearCoatReflectionModel
{
public:
    virtual ymf::SpecularModel model() const = 0;
    virtual ymf::SpecularModelVariant variant() const = 0;
    virtual ymf::FresnelVariant fresnelVariant() const = 0;
    virtual bool isRough() const = 0;
    // The lobe value times the cosine of the light direction.
    virtual float evaluate(const float* normal, float ior, float roughness, const float* light,
                           const float* view) const = 0;

protected:
    ~ClearCoatReflectionModel() = default;
};

// Mirror reflection only; it contributes no lobe.
class SmoothClearCoat final : public ClearCoatReflectionModel
{
public:
    ymf::SpecularModel model() const override { return {}; }
    ymf::SpecularModelVariant variant() const override { return {}; }
    ymf::FresnelVariant fresnelVariant() const override { return ymf::FresnelVariant::SimpleFresnel; }
    bool isRough() const override { return false; }
    float evaluate(const float*, float, float, const float*, const float*) const override { return 0.0f; }
};

// GGX lobe with height-correlated shadowing and the exact-index Schlick term.
class RoughClearCoatReflectionYmf18 final : public ClearCoatReflectionModel
{
public:
    ymf::SpecularModel model() const override { return ymf::SpecularModel::GGX; }
    ymf::SpecularModelVariant variant() const override { return ymf::SpecularModelVariant::Ross2005; }
    ymf::FresnelVariant fresnelVariant() const override { return ymf::FresnelVariant::SimpleFresnel; }
    bool isRough() const override { return true; }
    float evaluate(const float* normal, float ior, float roughness, const float* light,
                   const float* view) const override;
};

class ClearCoatTransmissionModel
{
public:
    virtual ymf::TransmissionModel transmissionModel() const = 0;
    virtual ymf::TransmissionVariant transmissionVariant() const = 0;
    // True when the Fresnel term comes from the refractive index.
    virtual bool usesIorFresnel() const = 0;
    // The transmitted fraction for one direction.
    virtual float transmittance(const float* normal, float ior, const float* direction) const = 0;
    // The factor on the base BRDF. Refractive models replace light and view by
    // their refracted directions inside the coat, as far as refraction succeeds.
    virtual float evaluate(const float* normal, float ior, float* light, float* view) const = 0;

protected:
    ~ClearCoatTransmissionModel() = default;
};

// Exact dielectric Fresnel term of a direction entering a coat of index ior.
class ExactFresnelTransmission : public ClearCoatTransmissionModel
{
public:
    bool usesIorFresnel() const override { return true; }
    float transmittance(const float* normal, float ior, const float* direction) const override;

protected:
    ~ExactFresnelTransmission() = default;
};

// Refracts both directions; no solid-angle compression.
class RefractiveCCTModel : public ExactFresnelTransmission
{
public:
    ymf::TransmissionModel transmissionModel() const override { return ymf::TransmissionModel::RefractiveDirac; }
    ymf::TransmissionVariant transmissionVariant() const override
    {
        return ymf::TransmissionVariant::NoSolidAngleCompression;
    }
    float evaluate(const float* normal, float ior, float* light, float* view) const override;
};

// Divides by the squared index: radiance entering the coat is compressed
// into a smaller solid angle.
class RefractiveCCTModelYmf18 final : public RefractiveCCTModel
{
public:
    ymf::TransmissionVariant transmissionVariant() const override { return {}; }
    float evaluate(const float* normal, float ior, float* light, float* view) const override;
};

class NonRefractiveCCTModel final : public ExactFresnelTransmission
{
public:
    ymf::TransmissionModel transmissionModel() const override
    {
        return ymf::TransmissionModel::NonRefractiveDirac;
    }
    ymf::TransmissionVariant transmissionVariant() const override { return {}; }
    float evaluate(const float* normal, float ior, float* light, float* view) const override;
};

// Schlick term with F0 0.04; the index only switches the coat off at 1.
class SimpleNonRefractiveCCTModel final : public ClearCoatTransmissionModel
{
public:
    ymf::TransmissionModel transmissionModel() const override
    {
        return ymf::TransmissionModel::NonRefractiveDirac;
    }
    ymf::TransmissionVariant transmissionVariant() const override { return ymf::TransmissionVariant::DSPBR2020x; }
    bool usesIorFresnel() const override { return false; }
    float transmittance(const float* normal, float ior, const float* direction) const override;
    float evaluate(const float* normal, float ior, float* light, float* view) const override;
};

// Refracts direction d through the interface with normal m from index n1
// into n2. Returns true on failure (total internal reflection, or d not on
// the incident side), when d is left unchanged.
bool refractThroughInterface(const float* m, float* d, float n1, float n2, float& reflectance,
                             float& cosIncidence, float& cosTransmission);

std::shared_ptr<const ClearCoatReflectionModel> createClearCoatReflectionModel(
    const ymf::SpecularModel& model, const ymf::SpecularModelVariant& variant,
    const ymf::FresnelVariant& fresnelVariant);

std::shared_ptr<const ClearCoatTransmissionModel> createClearCoatTransmissionModel(
    const ymf::TransmissionModel& model, const ymf::TransmissionVariant& variant);

} // namespace KELMIRO::brdf
