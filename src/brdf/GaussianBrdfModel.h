#pragma once

#include "brdf/LambertBasedBrdfModel.h"

#include <cstdint>
#include <memory>
#include <vector>

// Tabulated Gaussian lobe models. GaussianBrdfModel sums Gaussian lobes about
// the mirror direction of the view, their parameters tabulated over the
// view's polar angle. Gaussian2BrdfModelWrapper evaluates an analytic inner
// model and only adds the size of the Gaussian lobe table that a
// representation keeps beside the model's parameters. Float instances only;
// member definitions in GaussianBrdfModel.cpp.

namespace KELMIRO::brdf {

// The lobe parameters of this model are the Gaussian lobe table: for each
// theta angle, for each lobe, `parametersPerLobe` values of which the first
// four are used: the lobe centre's x and y in the mirror frame, the angular
// width sigma and the amplitude.
template <class T, int Isotropic>
class GaussianBrdfModel : public LambertBasedBrdfModel<T>
{
public:
    using LambertBasedBrdfModel<T>::restoreSpecularParametersFromBoundedOptimization;

    // The table needs at least one theta angle (ascending, radians) and four
    // parameters per lobe; creation from a model description checks that.
    GaussianBrdfModel(int lobeCount, int parametersPerLobe, std::vector<float> thetaAngles);

    ymf::SpecularModel getSpecularModel() const override;
    T getLobeNormalization(const T* table) const override;
    T evaluateUnnormalizedLobe(const T* normal, T rotation, const T* table, const T* light, const T* view,
                               T cosLight) const override;

    T getLobeWidth(const T* table) const override;
    T lobeParameterFromWidth(T width) const override;

    int getNumberOfLobeParameters() const override;
    int getNumberOfGaussianLobeParameters() const override;
    bool isAnisotropic() const override;

    void initDefaultLobeParameters(T* table) const override;
    void scaleLobeParameters(T* lobe, T factor, int lobeIndex) const override;
    T glossinessToLobeParameter(T glossiness) const override;
    T lobeParameterToGlossiness(T lobeParameter) const override;
    T getMaximumGlossiness(int lobeIndex) const override;
    T getMinimumGlossiness(int lobeIndex) const override;

    void restoreSpecularParametersFromBoundedOptimization(const T* unbounded, T* outLobe, T* outFresnel,
                                                          int lobeIndex) const override;

private:
    T sumLobes(const T* block0, const T* block1, T f, const T* mirrorLight, T rotation) const;

    int lobeCount;
    int parametersPerLobe;
    std::vector<float> thetaAngles;
};

template <class T>
class Gaussian2ModelBase
{
public:
    Gaussian2ModelBase(std::shared_ptr<LambertBasedBrdfModel<T>> innerModel, int gaussLobeCount, bool anisotropic,
                       std::int64_t gaussThetaAngleCount, std::int64_t integralThetaAngleCount)
        : innerModel(std::move(innerModel)), gaussLobeCount(gaussLobeCount), anisotropic(anisotropic),
          gaussThetaAngleCount(gaussThetaAngleCount), integralThetaAngleCount(integralThetaAngleCount)
    {
    }

protected:
    std::shared_ptr<LambertBasedBrdfModel<T>> innerModel;
    int gaussLobeCount;
    bool anisotropic;
    std::int64_t gaussThetaAngleCount;
    std::int64_t integralThetaAngleCount;
};

template <class T>
class Gaussian2BrdfModelWrapper : public LambertBasedBrdfModel<T>, public Gaussian2ModelBase<T>
{
public:
    using LambertBasedBrdfModel<T>::restoreSpecularParametersFromBoundedOptimization;
    using Gaussian2ModelBase<T>::Gaussian2ModelBase;

    ymf::SpecularModel getSpecularModel() const override;
    // The Gaussian lobes semantic counts (4 anisotropic, else 2) values per
    // table entry; every other semantic is the inner model's.
    int getNumberOfParameters(int semantic) const override;
    bool isAnisotropic() const override;

    T getLobeNormalization(const T* lobeParams) const override;
    T evaluateUnnormalizedLobe(const T* normal, T rotation, const T* lobeParams, const T* light, const T* view,
                               T cosLight) const override;
    T getEnergyCompensationFactor(T cosLight, T cosView, const T* lobeParams, const T* fresnelParams) const override;
    T getEnergyCompensationTerm(T cosLight, T cosView, const T* lobeParams, const T* fresnelParams,
                                T specularAmount) const override;
    T applyFresnel(T cosTheta, T value, const T* fresnelParams) const override;
    T getShadowingTerm(T rotation, const T* lobeParams, const T* localLight, const T* localView,
                       const T* localHalf) const override;
    T getGrazingTerm(T rotation, const T* lobeParams, const T* localDirection) const override;
    T getLobeWidth(const T* lobeParams) const override;
    T lobeParameterFromWidth(T width) const override;
    T* getAnisotropicLobeWidths(T* out, const T* lobeParams) const override;
    int getNumberOfLobeParameters() const override;
    int getNumberOfGaussianLobeParameters() const override;
    int getNumberOfFresnelParameters() const override;
    bool hasEnergyCompensation() const override;
    bool hasFresnel() const override;
    bool hasColoredFresnel() const override;
    bool isFresnelNormalized() const override;
    void initFresnelParameters(T* outFresnel, int mode) const override;
    void initDefaultLobeParameters(T* outLobe) const override;
    void scaleLobeParameters(T* lobe, T factor, int lobeIndex) const override;
    T glossinessToLobeParameter(T glossiness) const override;
    T lobeParameterToGlossiness(T lobeParameter) const override;
    T getMaximumGlossiness(int lobeIndex) const override;
    T getMinimumGlossiness(int lobeIndex) const override;
    void restoreSpecularParametersFromBoundedOptimization(const T* unbounded, T* outLobe, T* outFresnel,
                                                          int lobeIndex) const override;
    void prepareFresnelParametersForBoundedOptimization(const T* fresnelParams, T* out) const override;
    void restoreFresnelParametersFromBoundedOptimization(const T* unbounded, T* outFresnel) const override;
};

extern template class GaussianBrdfModel<float, 0>;
extern template class GaussianBrdfModel<float, 1>;
extern template class Gaussian2BrdfModelWrapper<float>;

} // namespace KELMIRO::brdf
