#pragma once

#include "brdf/LambertBasedBrdfModel.h"

// Phong (mirror-direction) and Blinn-Phong (half-vector) lobes: one cosine
// power, no Fresnel term, no sheen. The family's shared operations live in
// PhongBasedBrdfModel and read the exponent mapping, the normalisation and
// the lobe shape from the static members of the leaf class. Only float
// instances exist; member definitions in PhongBrdfModel.cpp.

namespace KELMIRO::brdf {

template <class T, class Derived, int Isotropic = 1>
class PhongBasedBrdfModel : public LambertBasedBrdfModel<T>
{
public:
    using LambertBasedBrdfModel<T>::restoreSpecularParametersFromBoundedOptimization;
    static constexpr bool isotropic = Isotropic != 0;
    static constexpr int lobeParameterCount = isotropic ? 1 : 2;

    T getLobeNormalization(const T* lobeParams) const override;
    T evaluateUnnormalizedLobe(const T* normal, T rotation, const T* lobeParams, const T* light, const T* view,
                               T cosLight) const override;

    T getLobeWidth(const T* lobeParams) const override;
    T lobeParameterFromWidth(T width) const override;
    T* getAnisotropicLobeWidths(T* out, const T* lobeParams) const override;

    int getNumberOfLobeParameters() const override;
    bool isAnisotropic() const override;

    void initDefaultLobeParameters(T* outLobe) const override;
    void scaleLobeParameters(T* lobe, T factor, int lobeIndex) const override;
    T glossinessToLobeParameter(T glossiness) const override;
    T lobeParameterToGlossiness(T lobeParameter) const override;
    T getMaximumGlossiness(int lobeIndex) const override;
    T getMinimumGlossiness(int lobeIndex) const override;

    // Lobe parameters are bounded below by 0 (clamped); the base's
    // preparation copies them unchanged.
    void restoreSpecularParametersFromBoundedOptimization(const T* unbounded, T* outLobe, T* outFresnel,
                                                          int lobeIndex) const override;

    // The normalised lobe with the exponent computed once; the fourth
    // argument is not read.
    virtual T evaluateSpecularLobeDirect(const T* normal, T rotation, const T* lobeParams, const T* ignored,
                                         const T* light, const T* view, T cosLight) const;

protected:
    // Exponents of the lobe parameters: p itself, or 2^p for the classes
    // whose parameter is the exponent's base-2 logarithm.
    static void exponents(const T* lobeParams, T* e);
};

template <class T, class Derived>
class PhongBrdfModel : public PhongBasedBrdfModel<T, Derived, 1>
{
public:
    static constexpr T defaultExponent = T(4);
    ymf::SpecularModel getSpecularModel() const override;
};

template <class T, class Derived, int Isotropic = 1>
class BlinnPhongBrdfModel : public PhongBasedBrdfModel<T, Derived, Isotropic>
{
public:
    static constexpr T defaultExponent = T(16);
    ymf::SpecularModel getSpecularModel() const override;
};

// Each leaf names its exponent form (logExponent: e = 2^p), its
// normalization(e) and lobe(n, light, view, cosLight, e), the lobe times
// cosLight without the normalisation; e holds one exponent per lobe
// parameter.

template <class T>
class Phong75BrdfModel : public PhongBrdfModel<T, Phong75BrdfModel<T>>
{
public:
    static constexpr bool logExponent = false;
    static T normalization(const T* e);
    static T lobe(const T* n, const T* light, const T* view, T cosLight, const T* e);
};

template <class T>
class PhongNormalizedBrdfModel : public PhongBrdfModel<T, PhongNormalizedBrdfModel<T>>
{
public:
    static constexpr bool logExponent = true;
    static T normalization(const T* e);
    static T lobe(const T* n, const T* light, const T* view, T cosLight, const T* e);
};

template <class T>
class PhongCosineLobe93BrdfModel : public PhongBrdfModel<T, PhongCosineLobe93BrdfModel<T>>
{
public:
    static constexpr bool logExponent = true;
    static T normalization(const T* e);
    static T lobe(const T* n, const T* light, const T* view, T cosLight, const T* e);
};

template <class T>
class BlinnPhong77BrdfModel : public BlinnPhongBrdfModel<T, BlinnPhong77BrdfModel<T>>
{
public:
    static constexpr bool logExponent = false;
    static T normalization(const T* e);
    static T lobe(const T* n, const T* light, const T* view, T cosLight, const T* e);
};

template <class T>
class BlinnPhongNormalizedBrdfModel : public BlinnPhongBrdfModel<T, BlinnPhongNormalizedBrdfModel<T>>
{
public:
    static constexpr bool logExponent = true;
    static T normalization(const T* e);
    static T lobe(const T* n, const T* light, const T* view, T cosLight, const T* e);
};

template <class T>
class BlinnPhongNormalizedVRayBrdfModel : public BlinnPhongBrdfModel<T, BlinnPhongNormalizedVRayBrdfModel<T>>
{
public:
    static constexpr bool logExponent = true;
    static T normalization(const T* e);
    static T lobe(const T* n, const T* light, const T* view, T cosLight, const T* e);
};

template <class T>
class BlinnPhongCosineLobeLikeBrdfModel : public BlinnPhongBrdfModel<T, BlinnPhongCosineLobeLikeBrdfModel<T>>
{
public:
    static constexpr bool logExponent = true;
    static T normalization(const T* e);
    static T lobe(const T* n, const T* light, const T* view, T cosLight, const T* e);
};

// Ashikhmin-Shirley; the anisotropic form (Isotropic 0) reads the half
// vector along the axes in which light and view are given.
template <class T, int Isotropic>
class BlinnPhongNormalizedASBrdfModel
    : public BlinnPhongBrdfModel<T, BlinnPhongNormalizedASBrdfModel<T, Isotropic>, Isotropic>
{
public:
    static constexpr bool logExponent = true;
    static T normalization(const T* e);
    static T lobe(const T* n, const T* light, const T* view, T cosLight, const T* e);
};

extern template class Phong75BrdfModel<float>;
extern template class PhongNormalizedBrdfModel<float>;
extern template class PhongCosineLobe93BrdfModel<float>;
extern template class BlinnPhong77BrdfModel<float>;
extern template class BlinnPhongNormalizedBrdfModel<float>;
extern template class BlinnPhongNormalizedVRayBrdfModel<float>;
extern template class BlinnPhongCosineLobeLikeBrdfModel<float>;
extern template class BlinnPhongNormalizedASBrdfModel<float, 1>;
extern template class BlinnPhongNormalizedASBrdfModel<float, 0>;

} // namespace KELMIRO::brdf
