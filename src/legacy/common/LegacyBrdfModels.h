#pragma once

#include "brdf/BrdfModelInfo.h"

#include <cstddef>
#include <memory>

// The analytic specular models of the legacy SVBRDF files, numbered by the
// legacy model id 0 to 20 that the files, their shaders and their export
// share. Models hold no data: every parameter arrives per call, so one
// object serves any number of threads. Directions are three floats in one
// frame; cosL is max(n.L, 0) as the caller computed it.
namespace KELMIRO::legacy::common {

template <class T> class LambertBasedBrdfModel
{
public:
    virtual ~LambertBasedBrdfModel() = default;

    virtual T lobeNormalization(const T* parameters) const = 0;
    virtual T lobeValue(const T* n, const T* parameters, const T* light, const T* view, T cosL) const = 0;
    // The lobe times its normalisation.
    virtual T specularValue(const T* n, const T* parameters, const T* light, const T* view, T cosL) const;
    // out[i] = ks specular(L[i], V[i]) + kd cosL / pi; light and view hold
    // three values per sample.
    virtual void evaluateSamples(const T* n, T kd, T ks, const T* parameters, const T* light, const T* view, T* out,
                                 std::size_t count) const;
    virtual T lobeWidth(const T* parameters) const = 0;
    virtual T samplingRoughness(const T* parameters) const;
    virtual int numParameters() const = 0;
    // g from 0 (rough) to 1 (glossy).
    virtual void parametersForGlossiness(T* parameters, T glossiness) const;
    virtual void defaultParameters(T* parameters) const = 0;
    virtual void fromFitParameters(const T* fit, T* parameters) const;
    // Clamps into the range the fitting works in.
    virtual void toFitParameters(const T* parameters, T* fit) const = 0;
    // Bytes of a precomputed sample record.
    virtual std::size_t sampleRecordSize() const;
    virtual void precomputeSample(const T* n, T weight, const T* light, const T* view, T* record) const;
    virtual void evaluatePrecomputed(T* out, T kd, T ks, const T* parameters, const T* record) const;

    // diffuse max(n.L, 0) / pi + specular specularValue, per channel of
    // three-channel colours.
    void evaluateRgb(const T* n, const T* diffuse, const T* specular, const T* parameters, const T* light,
                     const T* view, T* out) const;
};

extern template class LambertBasedBrdfModel<float>;

// The model of a legacy model id 0 to 20, owned by the caller; null for any
// other id (21 is a model this system does not support).
std::unique_ptr<LambertBasedBrdfModel<float>> createBrdfModel(unsigned modelId);

// The current model library's description of a legacy model. Throws
// std::runtime_error "unsupported BRDF model (VRED Plastic)" for 21 and
// "invalid BRDF model" for any other id outside 0 to 20.
brdf::BrdfModelInfo brdfModelInfoForLegacyModel(int modelId);

// Lobes of the Phong and Blinn-Phong models for exponent e.
float phongLobe(const float* n, float e, const float* light, const float* view);
float phongCosineLobe(const float* n, float e, const float* light, const float* view, float cosL);
float blinnPhongLobe(const float* n, float e, const float* light, const float* view);
float blinnPhongCosineLobeLikeLobe(const float* n, float e, const float* light, const float* view, float cosL);
float blinnPhongVRayLobe(const float* n, float e, const float* light, const float* view);
float blinnPhongASLobe(const float* n, float e, const float* light, const float* view, float cosL);
// The exponent follows the half vector's azimuth in the directions' frame.
float blinnPhongASLobeAnisotropic(const float* n, float nu, float nv, const float* light, const float* view,
                                  float cosL);

// Anisotropic Ward lobes for the inverse covariance (m00, m01, m11), the
// slopes taken in the frame t1 = (0, 1, 0) x n, t2 = n x t1 (a zero frame
// for n along +-y).
float ward92LobeAnisotropic(const float* n, const float* inverseCovariance, const float* light, const float* view,
                            float cosL);
float wardDuer06LobeAnisotropic(const float* n, const float* inverseCovariance, const float* light, const float* view,
                                float cosL);
float wardBalanced10LobeAnisotropic(const float* n, const float* inverseCovariance, const float* light,
                                    const float* view, float cosL);
float wardVRayLobeAnisotropic(const float* n, const float* inverseCovariance, const float* light, const float* view,
                              float cosL);

} // namespace KELMIRO::legacy::common
