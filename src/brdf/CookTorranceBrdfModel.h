/*
 * Declares the Cook-Torrance model as one class template over precision, Fresnel policy and
 * isotropy, plus three short-named classes that fix the policy. Users create one of the named
 * classes and call it through the virtual interface inherited from the microfacet base. Lobe
 * parameters are passed as plain arrays whose length is getNumberOfLobeParameters, with Fresnel
 * parameters kept separate. The extern declarations at the end leave code generation to the source
 * file.
 */
#pragma once

#include "brdf/MicrofacetBasedBrdfModel.h"

// The Cook-Torrance family: Beckmann distribution, V-cavity shadowing and the
// pi cos cos normalisation, with the Fresnel policies of the microfacet base.
// Only isotropic lobes are evaluated; the anisotropic classes hold, start and
// bound anisotropic parameter sets. Member definitions in
// CookTorranceBrdfModel.cpp.

namespace KELMIRO::brdf {

// An empty tag that marks the distribution in the type of the model; the formula itself is written
// out in evaluateSpecularLobe.
template <class T>
struct MicrofacetBeckmann
{
};

// The matching tag for the shadowing term, likewise without code of its own.
template <class T>
struct GeometryCookTorrance
{
};

// Fresnel reaches the base class and supplies the normalized flag, while Isotropic selects between
// one and two roughness values at compile time.
template <class T, int Normalized, class D, class Fresnel, class G, int Isotropic>
class CookTorranceBrdfModel : public MicrofacetBasedBrdfModel<T, Fresnel>
{
public:
    using LambertBasedBrdfModel<T>::restoreSpecularParametersFromBoundedOptimization;
    static constexpr bool isotropic = Isotropic != 0;

    ymf::SpecularModel getSpecularModel() const override;
    T getLobeNormalization(const T* lobeParams) const override;
    T evaluateUnnormalizedLobe(const T* normal, T rotation, const T* lobeParams, const T* light, const T* view,
                               T cosLight) const override;
    // Throws std::runtime_error for anisotropic classes. For isotropic ones a roughness that is
    // not positive, or a grazing view, gives 0. The rotation has no influence.
    T evaluateSpecularLobe(const T* normal, T rotation, const T* lobeParams, const T* light, const T* view,
                           T cosLight) const override;

    // The width is a squared angle in radians, (pi / 4)^2 for a roughness of 0.5.
    T getLobeWidth(const T* lobeParams) const override;
    T lobeParameterFromWidth(T width) const override;
    // Writes two values even for an isotropic lobe, where both are equal, and returns out.
    T* getAnisotropicLobeWidths(T* out, const T* lobeParams) const override;

    int getNumberOfLobeParameters() const override;
    bool isAnisotropic() const override;
    bool isFresnelNormalized() const override;

    // Does not clamp, so a glossiness above about 1.083 yields a negative roughness.
    void initLobeParameters(T* outLobe, T glossiness, T anisotropyRatio) const override;
    void initDefaultLobeParameters(T* outLobe) const override;
    void scaleLobeParameters(T* lobe, T factor, int lobeIndex) const override;
    // Clamps the glossiness to [0, 1], so the result lies between 0.7 and 0.001; higher glossiness
    // means lower roughness.
    T glossinessToLobeParameter(T glossiness) const override;
    T lobeParameterToGlossiness(T lobeParameter) const override;
    T getMaximumGlossiness(int lobeIndex) const override;
    T getMinimumGlossiness(int lobeIndex) const override;

    // Either input may be null and is then skipped. out needs room for the lobe parameters
    // followed by the Fresnel parameters.
    void prepareSpecularParametersForBoundedOptimization(const T* lobeParams, const T* fresnelParams, T* out,
                                                         int lobeIndex) const override;
    // Declaring this overload hides those of the same name in the base classes; the using
    // declaration above brings back the one that also restores Fresnel parameters.
    void restoreSpecularParametersFromBoundedOptimization(const T* unbounded, T* outLobe,
                                                          int lobeIndex) const override;
    // Afterwards the first roughness is not greater than the second. Isotropic classes leave both
    // arguments untouched, and a null lobe array is accepted.
    void canonicalizeAnisotropy(T* lobeParams, T& rotation) const override;
};

// Full dielectric Fresnel; parameter: refractive index in [1, 5].
template <class T, int Normalized, int Isotropic>
class CookTorranceBrdfModelClassic
    : public CookTorranceBrdfModel<T, Normalized, MicrofacetBeckmann<T>,
                                   NormalizedFresnelTerm<T, FresnelTermFull<T>, 1, 0, 0>, GeometryCookTorrance<T>,
                                   Isotropic>
{
};

// Schlick Fresnel; parameter: F0 in [0.015, 1].
template <class T, int Normalized, int Isotropic>
class CookTorranceBrdfModelFSchlick
    : public CookTorranceBrdfModel<T, Normalized, MicrofacetBeckmann<T>,
                                   NormalizedFresnelTerm<T, FresnelTermSchlick<T>, 1, 0, 0>, GeometryCookTorrance<T>,
                                   Isotropic>
{
};

// Schlick Fresnel divided by F0.
template <class T, int Normalized, int Isotropic>
class CookTorranceBrdfModelFSchlickNormalized
    : public CookTorranceBrdfModel<T, Normalized, MicrofacetBeckmann<T>,
                                   NormalizedFresnelTerm<T, FresnelTermSchlick<T>, 1, 1, 0>, GeometryCookTorrance<T>,
                                   Isotropic>
{
};

// Stops other translation units from instantiating these classes themselves; they link against the
// instantiations in the source file, so the two lists have to agree.
#define KELMIRO_COOK_TORRANCE_EXTERN(T, FRESNEL_TERM, N, I)                                                            \
    extern template class CookTorranceBrdfModel<T, 1, MicrofacetBeckmann<T>,                                         \
                                                NormalizedFresnelTerm<T, FRESNEL_TERM<T>, 1, N, 0>,                    \
                                                GeometryCookTorrance<T>, I>;

// Double precision is provided for the isotropic, unnormalized Schlick variant alone.
KELMIRO_COOK_TORRANCE_EXTERN(float, FresnelTermFull, 0, 1)
KELMIRO_COOK_TORRANCE_EXTERN(float, FresnelTermFull, 0, 0)
KELMIRO_COOK_TORRANCE_EXTERN(float, FresnelTermSchlick, 0, 1)
KELMIRO_COOK_TORRANCE_EXTERN(float, FresnelTermSchlick, 0, 0)
KELMIRO_COOK_TORRANCE_EXTERN(float, FresnelTermSchlick, 1, 1)
KELMIRO_COOK_TORRANCE_EXTERN(float, FresnelTermSchlick, 1, 0)
KELMIRO_COOK_TORRANCE_EXTERN(double, FresnelTermSchlick, 0, 1)

#undef KELMIRO_COOK_TORRANCE_EXTERN

} // namespace KELMIRO::brdf
