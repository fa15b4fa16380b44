#pragma once

#include "utils/YmfEnumerations.h"

#include <cstddef>
#include <cstdint>

namespace vk {
template <class T>
class Image;
}

namespace KELMIRO::brdf {

// Texture export targets of the parameter-image conversion.
inline constexpr int ID_KELMIRO_PLAIN = 0;
inline constexpr int ID_KELMIRO_GLSL = 1;

// The interface of every analytic BRDF model: a Lambert diffuse term plus a
// specular part. A model holds no parameter values; colours, lobe, Fresnel
// and sheen parameters and the geometry are caller-owned arrays passed with
// every call, so one model object serves all threads of a fit at once (only
// the Fresnel-range setters of the microfacet models change an object).
//
// Directions are three values of T, unit vectors in the frame of the surface
// sample. Every evaluation returns the BRDF times cosLight, where cosLight =
// max(normal.light, 0) is computed once by the caller and passed in.
// Sample and linear records are caller-allocated blocks of the size the
// model reports; only the model interprets them.
template <class T>
class LambertBasedBrdfModel
{
public:
    virtual ~LambertBasedBrdfModel();

    virtual ymf::SpecularModel getSpecularModel() const = 0;
    virtual ymf::SpecularModelVariant getSpecularModelVariant() const;

    virtual T getLobeNormalization(const T* lobeParams) const = 0;
    virtual T evaluateUnnormalizedLobe(const T* normal, T rotation, const T* lobeParams, const T* light,
                                       const T* view, T cosLight) const = 0;
    virtual T evaluateSpecularLobe(const T* normal, T rotation, const T* lobeParams, const T* light, const T* view,
                                   T cosLight) const;

    virtual T getEnergyCompensationFactor(T cosLight, T cosView, const T* lobeParams, const T* fresnelParams) const;
    virtual T getEnergyCompensationTerm(T cosLight, T cosView, const T* lobeParams, const T* fresnelParams,
                                        T specularAmount) const;

    virtual T applyFresnel(T cosTheta, T value, const T* fresnelParams) const;

    virtual T evaluateSheenLobe(T& outAlbedo, const T* normal, const T* light, const T* view, T cosLight,
                                const T* sheenParams) const;
    virtual T getSheenAttenuation(const T* sheenColor, std::size_t channelCount, T sheenAlbedo) const;

    // One channel for `count` direction pairs; lights and views hold 3 * count
    // values.
    virtual void evaluate(const T* normal, T rotation, const T* diffuse, const T* specular, const T* lobeParams,
                          const T* fresnelParams, const T* lights, const T* views, T* out, std::size_t count) const;

    // Shadowing-masking divided by 4 cos(light) cos(view), local frame.
    virtual T getShadowingTerm(T rotation, const T* lobeParams, const T* localLight, const T* localView,
                               const T* localHalf) const;
    virtual T getGrazingTerm(T rotation, const T* lobeParams, const T* localDirection) const;

    virtual T getLobeWidth(const T* lobeParams) const = 0;
    virtual T getEffectiveLobeWidth(const T* lobeParams) const;
    virtual T lobeParameterFromWidth(T width) const = 0;
    virtual T* getAnisotropicLobeWidths(T* out, const T* lobeParams) const;
    virtual T getEquivalentRoughness(const T* lobeParams) const;

    virtual int getNumberOfParameters(int semantic) const;
    virtual int getNumberOfLobeParameters() const = 0;
    virtual int getNumberOfGaussianLobeParameters() const;
    virtual int getNumberOfLobes() const;
    virtual int getNumberOfFresnelParameters() const;
    virtual int getNumberOfSheenLobeParameters() const;

    virtual bool hasEnergyCompensation() const;
    virtual bool isAnisotropic() const;
    virtual bool hasFresnel() const;
    virtual bool hasSheenLobe() const;
    virtual bool hasColoredFresnel() const;
    virtual bool isFresnelNormalized() const;

    virtual void initFresnelParameters(T* outFresnel, int mode) const;
    virtual void setInitialUserF0(T f0);
    virtual void setMaximumF0(T maxF0);
    virtual T getSpecularUpperBound(T f0) const;

    virtual void initLobeParameters(T* outLobe, T glossiness, T anisotropyRatio) const;
    virtual void initDefaultLobeParameters(T* outLobe) const = 0;
    virtual void scaleLobeParameters(T* lobe, T factor, int lobeIndex) const = 0;
    virtual T glossinessToLobeParameter(T glossiness) const = 0;
    virtual T lobeParameterToGlossiness(T lobeParameter) const = 0;
    virtual T getMaximumGlossiness(int lobeIndex) const = 0;
    virtual T getMinimumGlossiness(int lobeIndex) const = 0;

    virtual T* getSheenLobeParameters(T* params) const;
    virtual const T* getSheenLobeParameters(const T* params) const;
    virtual T getMinimumSheenRoughness() const;
    virtual T getMaximumSheenRoughness() const;
    virtual T* initSheenLobeParameters(T* params, T roughness) const;
    virtual T* initSheenLobeParameters(T* params) const;

    // Lobe values first (when given), then the Fresnel values.
    virtual void prepareSpecularParametersForBoundedOptimization(const T* lobeParams, const T* fresnelParams,
                                                                 T* out, int lobeIndex) const;
    virtual void restoreSpecularParametersFromBoundedOptimization(const T* unbounded, T* outLobe,
                                                                  int lobeIndex) const;
    virtual void restoreSpecularParametersFromBoundedOptimization(const T* unbounded, T* outLobe, T* outFresnel,
                                                                  int lobeIndex) const = 0;
    virtual void prepareFresnelParametersForBoundedOptimization(const T* fresnelParams, T* out) const;
    virtual void restoreFresnelParametersFromBoundedOptimization(const T* unbounded, T* outFresnel) const;
    virtual void prepareSheenLobeParametersForBoundedOptimization(const T* sheenParams, T* out) const;
    virtual T* restoreSheenLobeParametersFromBoundedOptimization(const T* unbounded, T* sheenParams) const;
    virtual T getSheenLobeRegularization(const T* ignored, const T* sheenParams) const;
    virtual T getSheenLobeBoundPenalty(const T* unboundedSheen, const T* userMinimumRoughness) const;
    virtual void canonicalizeAnisotropy(T* lobeParams, T& rotation) const;
    virtual T getLobeRegularization(const T* ignored, const T* lobeParams, const T* fresnelParams,
                                    int lobeIndex) const;
    virtual T getLobeBoundPenalty(const T* unboundedLobe, int lobeIndex, const T* userMinimumRoughness) const;
    virtual T getFresnelBoundPenalty(const T* unboundedFresnel) const;

    virtual int getSampleRecordSize() const;
    virtual void precomputeSample(const T* normal, T rotation, T weight, const T* light, const T* view,
                                  void* record) const;
    virtual T* evaluatePrecomputedSample(T* out, const T* diffuse, const T* specular, const T* lobeParams,
                                         const T* fresnelParams, const void* record) const;
    virtual int getLinearSampleRecordSize() const;
    virtual void precomputeLinearSample(const T* normal, T rotation, T weight, const T* light, const T* view,
                                        void* record) const;
    // out = (factor of the diffuse colour, factor of the Fresnel-weighted
    // specular colour, Schlick factor).
    virtual T* evaluateLinearTerms(T* out, const T* lobeParams, const void* record) const;

    virtual bool canConvertParameterImage(int targetSystem, int semantic) const;
    virtual bool convertParameterImage(int targetSystem, int semantic, vk::Image<T>* outImage, std::uint64_t width,
                                       std::uint64_t height, std::uint64_t depth, const vk::Image<T>* source,
                                       const vk::Image<T>* auxiliary) const;

    // The whole model (Lambert, specular lobe with Fresnel, energy
    // compensation, sheen) for one geometry and all colour channels.
    void evaluateSampleBatch(T* out, std::size_t channelCount, const T* normal, T rotation, const T* diffuse,
                             const T* specular, const T* lobeParams, const T* fresnelParams, const T* light,
                             const T* view, T specularAmount, const T* sheenColor, const T* sheenParams) const
    {
        evaluateSampleChannels(out, channelCount, normal, rotation, diffuse, specular, lobeParams, fresnelParams,
                               light, view, specularAmount, sheenColor, sheenParams);
    }
    void applyFresnelToSpecular(T* out, std::size_t channelCount, T cosTheta, const T* specular,
                                const T* fresnelParams) const;
    T getSampleEnergyFactor(T cosLight, T cosView, const T* specular, std::size_t channelCount,
                            const T* lobeParams, const T* fresnelParams) const;

protected:
    LambertBasedBrdfModel() = default;

    // The body of evaluateSampleBatch. Families may replace it by the same
    // computation with their operations inlined, one virtual call per sample
    // instead of several in the inner loops of the fits.
    virtual void evaluateSampleChannels(T* out, std::size_t channelCount, const T* normal, T rotation,
                                        const T* diffuse, const T* specular, const T* lobeParams,
                                        const T* fresnelParams, const T* light, const T* view, T specularAmount,
                                        const T* sheenColor, const T* sheenParams) const;

    LambertBasedBrdfModel(const LambertBasedBrdfModel&) = default;
    LambertBasedBrdfModel& operator=(const LambertBasedBrdfModel&) = default;
};

extern template class LambertBasedBrdfModel<float>;
extern template class LambertBasedBrdfModel<double>;

} // namespace KELMIRO::brdf
