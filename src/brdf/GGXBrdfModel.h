/*
 * Selects a GGX variant at compile time and exposes it through the virtual interface of the
 * microfacet models. Empty tag types name the distribution, shadowing and energy policy;
 * GGXBrdfModelBase turns them and the integer flags into constants, among them the layout of the
 * lobe block. GGXBrdfModel overrides the interface on top of those constants, and the named
 * classes after it fix the arguments for one variant each. Two of them replace parts of the
 * evaluation with their own. The instantiation header is included last because it needs the
 * templates above it to be declared.
 */
#pragma once

#include "brdf/MicrofacetBasedBrdfModel.h"

// The GGX family: Trowbridge-Reitz distribution, Smith shadowing in its
// separable or height-correlated form, one to four weighted lobes, isotropic
// or anisotropic, and an energy-preservation policy. The member definitions
// live in detail/GGXBrdfModelImpl.h and are compiled once per instantiated
// class in the GGX instantiation sources; this header only declares them.

namespace KELMIRO::brdf {

// Like the shadowing and energy types below, an empty tag: it holds no data and serves only as a
// template argument.
template <class T>
struct MicrofacetTrowbridgeReitz
{
};

// Separable Smith shadowing-masking.
template <class T>
struct GeometrySmithGGX
{
};

// Height-correlated Smith shadowing-masking ("Ross2005").
template <class T>
struct GeometrySmithGGXHeightCorrelated
{
};

// Energy-preservation policies; the lookups and fits are in
// detail/EnergyPreservation.h.
template <class T>
struct EnergyPreservationGGXNone
{
};

// Tabulated = 1: albedo tables ("TabulatedAlbedos"); 0: polynomial fits
// ("Dassault2019").
template <class T, int Enabled, int Tabulated>
struct EnergyPreservationDSPBR
{
};

// Rational albedo fits ("KullaConty2017").
template <class T, int Enabled>
struct EnergyPreservationGGXKullaConty
{
};

// The roughness range of the bounded fits by the fitter's lobe index.
struct GGXRoughnessBounds
{
    // Smallest roughness per lobe index, which gives the largest glossiness of that index. Valid
    // indices are 0 to 2.
    static const double minimum[3];
    // Largest roughness per lobe index, which gives the smallest glossiness.
    static const double maximum[3];
};

// Carries no data members, only constants derived from the template arguments, so code can branch
// on them at compile time.
template <class T, class D, class G, int Isotropic, int Normalized, int ColoredFresnel, class EP, int Lobes>
class GGXBrdfModelBase : public MicrofacetBasedBrdfModel<T, DefaultFresnelTerm>
{
public:
    static_assert(Lobes >= 1 && Lobes <= 4, "one to four GGX lobes");

    static constexpr bool isotropic = Isotropic != 0;
    static constexpr bool normalized = Normalized != 0;
    static constexpr bool coloredFresnel = ColoredFresnel != 0;
    // Compares type identity: a shadowing type other than this exact tag, for the same T, counts
    // as separable.
    static constexpr bool heightCorrelated = std::is_same_v<G, GeometrySmithGGXHeightCorrelated<T>>;
    // Only EnergyPreservationGGXNone<T> turns this off. The arguments of the other policies are
    // not looked at.
    static constexpr bool energyPreserving = !std::is_same_v<EP, EnergyPreservationGGXNone<T>>;
    static constexpr int lobeCount = Lobes;
    // Values per lobe in the parameter block: roughness (one or two axes)
    // and, with several lobes, a weight.
    static constexpr int lobeStride = (isotropic ? 1 : 2) + (Lobes > 1 ? 1 : 0);
    // Three anisotropic lobes take (2 + 1) * 3 = 9 values; a single isotropic lobe takes 1,
    // because one lobe has no weight.
    static constexpr int lobeParameterCount = lobeStride * Lobes;
};

// Declares no data members of its own: parameters arrive with each call, as blocks in the layout
// given by lobeStride.
template <class T, class D, class G, int Isotropic, int Normalized, int ColoredFresnel, class EP, int Lobes>
class GGXBrdfModel : public GGXBrdfModelBase<T, D, G, Isotropic, Normalized, ColoredFresnel, EP, Lobes>
{
public:
    using Self = GGXBrdfModelBase<T, D, G, Isotropic, Normalized, ColoredFresnel, EP, Lobes>;
    using Root = LambertBasedBrdfModel<T>;
    using Root::restoreSpecularParametersFromBoundedOptimization;

    GGXBrdfModel();

    ymf::SpecularModel getSpecularModel() const override;
    ymf::SpecularModelVariant getSpecularModelVariant() const override;

    T getLobeNormalization(const T* lobeParams) const override;
    T evaluateUnnormalizedLobe(const T* normal, T rotation, const T* lobeParams, const T* light, const T* view,
                               T cosLight) const override;
    T evaluateSpecularLobe(const T* normal, T rotation, const T* lobeParams, const T* light, const T* view,
                           T cosLight) const override;
    // Multiplier for energy compensation. Without an energy policy it is 1 and the Fresnel block
    // may be null.
    T getEnergyCompensationFactor(T cosLight, T cosView, const T* lobeParams, const T* fresnelParams) const override;
    // Additive counterpart of the factor; it is 0 without an energy policy.
    T getEnergyCompensationTerm(T cosLight, T cosView, const T* lobeParams, const T* fresnelParams,
                                T specularAmount) const override;
    // A null Fresnel block is read as F0 = 1. Schlick's formula then yields 1 at any angle, so
    // value comes back unchanged.
    T applyFresnel(T cosTheta, T value, const T* fresnelParams) const override;

    // Directions are in the local frame, with z along the normal. The result includes the division
    // by 4 * light.z * view.z, and is 0 when either z is 0 or negative, so that division is never
    // reached with a zero cosine.
    T getShadowingTerm(T rotation, const T* lobeParams, const T* localLight, const T* localView,
                       const T* localHalf) const override;
    T getGrazingTerm(T rotation, const T* lobeParams, const T* localDirection) const override;

    // sqrt(2) times the mean roughness: 0.3 gives about 0.424. lobeParameterFromWidth is the
    // inverse.
    T getLobeWidth(const T* lobeParams) const override;
    T lobeParameterFromWidth(T width) const override;
    T* getAnisotropicLobeWidths(T* out, const T* lobeParams) const override;

    int getNumberOfLobeParameters() const override;
    int getNumberOfLobes() const override;
    bool hasEnergyCompensation() const override;
    bool isAnisotropic() const override;
    bool hasColoredFresnel() const override;
    bool isFresnelNormalized() const override;

    void initLobeParameters(T* outLobe, T glossiness, T anisotropyRatio) const override;
    void initDefaultLobeParameters(T* outLobe) const override;
    // A factor above 1 sharpens the lobe, lowering its roughness. The result is clamped to the
    // range of lobeIndex.
    void scaleLobeParameters(T* lobe, T factor, int lobeIndex) const override;
    // Linear from glossiness 0 at roughness 0.6 to glossiness 1 at 0.003, with input clamped to
    // [0, 1]; 0.5 gives 0.3015.
    T glossinessToLobeParameter(T glossiness) const override;
    T lobeParameterToGlossiness(T lobeParameter) const override;
    T getMaximumGlossiness(int lobeIndex) const override;
    T getMinimumGlossiness(int lobeIndex) const override;

    // Writes 0.1 / roughness for the lobe values, followed by the Fresnel value. Either input may
    // be null; without lobe values the Fresnel value takes the first slot.
    void prepareSpecularParametersForBoundedOptimization(const T* lobeParams, const T* fresnelParams, T* out,
                                                         int lobeIndex) const override;
    // Inverts the mapping above, clamps to the range of lobeIndex and rescales weights to sum to
    // 1. Declaring this name would hide the inherited overload that also restores the Fresnel
    // value, hence the using-declaration for Root.
    void restoreSpecularParametersFromBoundedOptimization(const T* unbounded, T* outLobe,
                                                          int lobeIndex) const override;
    // Orders the axes so that the smaller roughness comes first and turns rotation by a quarter to
    // match. A null block leaves rotation alone.
    void canonicalizeAnisotropy(T* lobeParams, T& rotation) const override;
    T getLobeRegularization(const T* ignored, const T* lobeParams, const T* fresnelParams,
                            int lobeIndex) const override;
    // Takes the unbounded values, not roughness. A non-null userMinimumRoughness narrows the
    // permitted range.
    T getLobeBoundPenalty(const T* unboundedLobe, int lobeIndex, const T* userMinimumRoughness) const override;

    // Size in bytes of the buffer that precomputeLinearSample fills and evaluateLinearTerms reads.
    int getLinearSampleRecordSize() const override;
    void precomputeLinearSample(const T* normal, T rotation, T weight, const T* light, const T* view,
                                void* record) const override;
    // Writes three values, so out needs room for three. One record can be evaluated with many lobe
    // blocks, since geometry and weight are already in it.
    T* evaluateLinearTerms(T* out, const T* lobeParams, const void* record) const override;

protected:
    void evaluateSampleChannels(T* out, std::size_t channelCount, const T* normal, T rotation, const T* diffuse,
                                const T* specular, const T* lobeParams, const T* fresnelParams, const T* light,
                                const T* view, T specularAmount, const T* sheenColor,
                                const T* sheenParams) const override;

private:
    // The lobe for a given unnormalised n.view and half vector.
    T lobeValue(const T* normal, T rotation, const T* lobeParams, const T* light, const T* view, T cosLight,
                T cosView, const T* half) const;
    T fresnelValue(T cosTheta, T value, const T* fresnelParams) const;
};

template <class T, int Isotropic, int ColoredFresnel>
class GGXBrdfModelSmithFSchlick
    : public GGXBrdfModel<T, MicrofacetTrowbridgeReitz<T>, GeometrySmithGGX<T>, Isotropic, 0, ColoredFresnel,
                          EnergyPreservationGGXNone<T>, 1>
{
};

// Normalised Fresnel with a compact per-sample record for the fits.
template <class T, int ColoredFresnel>
class GGXBrdfModelSmithFSchlickNormalizedIsotropic
    : public GGXBrdfModel<T, MicrofacetTrowbridgeReitz<T>, GeometrySmithGGX<T>, 1, 1, ColoredFresnel,
                          EnergyPreservationGGXNone<T>, 1>
{
public:
    // Bytes needed per record. It must stay in step with what precomputeSample writes and
    // evaluatePrecomputedSample reads.
    int getSampleRecordSize() const override;
    void precomputeSample(const T* normal, T rotation, T weight, const T* light, const T* view,
                          void* record) const override;
    // The sample weight is already folded into the record, so the result equals weight times
    // evaluate for the same geometry.
    T* evaluatePrecomputedSample(T* out, const T* diffuse, const T* specular, const T* lobeParams,
                                 const T* fresnelParams, const void* record) const override;
};

// Besides its record, this class has its own lobe and evaluate code. It has to agree with the
// general GGXBrdfModel of the same arguments, so a change to the formula there must be made here
// too.
template <class T, int ColoredFresnel>
class GGXBrdfModelSmithFSchlickNormalizedAnisotropic
    : public GGXBrdfModel<T, MicrofacetTrowbridgeReitz<T>, GeometrySmithGGX<T>, 0, 1, ColoredFresnel,
                          EnergyPreservationGGXNone<T>, 1>
{
public:
    T evaluateSpecularLobe(const T* normal, T rotation, const T* lobeParams, const T* light, const T* view,
                           T cosLight) const override;
    void evaluate(const T* normal, T rotation, const T* diffuse, const T* specular, const T* lobeParams,
                  const T* fresnelParams, const T* lights, const T* views, T* out, std::size_t count) const override;
    int getSampleRecordSize() const override;
    void precomputeSample(const T* normal, T rotation, T weight, const T* light, const T* view,
                          void* record) const override;
    T* evaluatePrecomputedSample(T* out, const T* diffuse, const T* specular, const T* lobeParams,
                                 const T* fresnelParams, const void* record) const override;
};

// Each lobe's weight follows its roughness values in the block. Lobes with a negative weight
// contribute nothing.
template <class T, int Isotropic, int Lobes>
class GGXBrdfModelSmithFSchlickMultiLobe
    : public GGXBrdfModel<T, MicrofacetTrowbridgeReitz<T>, GeometrySmithGGX<T>, Isotropic, 0, 0,
                          EnergyPreservationGGXNone<T>, Lobes>
{
};

template <class T, int Isotropic, int Lobes>
class GGXBrdfModelSmithFSchlickNormalizedMultiLobe
    : public GGXBrdfModel<T, MicrofacetTrowbridgeReitz<T>, GeometrySmithGGX<T>, Isotropic, 1, 0,
                          EnergyPreservationGGXNone<T>, Lobes>
{
};

template <class T, int Isotropic, int ColoredFresnel>
class GGXBrdfModelHeightCorrelatedSmithFSchlick
    : public GGXBrdfModel<T, MicrofacetTrowbridgeReitz<T>, GeometrySmithGGXHeightCorrelated<T>, Isotropic, 0,
                          ColoredFresnel, EnergyPreservationGGXNone<T>, 1>
{
};

template <class T, int Isotropic, int ColoredFresnel>
class GGXBrdfModelHeightCorrelatedSmithFSchlickNormalized
    : public GGXBrdfModel<T, MicrofacetTrowbridgeReitz<T>, GeometrySmithGGXHeightCorrelated<T>, Isotropic, 1,
                          ColoredFresnel, EnergyPreservationGGXNone<T>, 1>
{
};

// Energy-preserving GGX with height-correlated shadowing and coloured Fresnel.
template <class T, int Isotropic, class EP>
class EPGGXBrdfModel
    : public GGXBrdfModel<T, MicrofacetTrowbridgeReitz<T>, GeometrySmithGGXHeightCorrelated<T>, Isotropic, 0, 1, EP, 1>
{
};

} // namespace KELMIRO::brdf

#include "brdf/detail/GGXInstantiations.h"
