/*
 * Adds a sheen lobe on top of a GGX base BRDF. A caller evaluates the lobe, receives the layer's
 * directional albedo through the output argument, passes that to the attenuation method and scales
 * the base by the result before adding the coloured sheen. The class chain first announces the
 * lobe and its parameter count, then supplies the evaluation, the roughness bounds and the mapping
 * used by a bounded optimizer. The model templates after it only fix template arguments, and the
 * macro list at the end declares the float instantiations as extern.
 */
#pragma once

#include "brdf/GGXBrdfModel.h"

// GGX models with a second, independent lobe: the "Charlie" sheen of Estevez
// and Kulla with their fitted shadowing, one roughness parameter in
// [0.07, 1] and a tabulated directional albedo that attenuates the layer
// below. Member definitions in CharlieSheenBrdfModel.cpp.

namespace KELMIRO::brdf {

// Passes its arguments through to the GGX base and fixes the base's last argument to 1. Knows
// nothing about the shape of the lobe.
template <class T, class D, class G, int Isotropic, int Normalized, int ColoredFresnel, class EP>
class SheenBrdfModel : public GGXBrdfModel<T, D, G, Isotropic, Normalized, ColoredFresnel, EP, 1>
{
public:
    bool hasSheenLobe() const override { return true; }
    // The single parameter is the sheen roughness, so sheenParams points to one value.
    int getNumberOfSheenLobeParameters() const override { return 1; }
};

// The using-declaration is needed because the two overrides of initSheenLobeParameters would
// otherwise hide the overloads of the same name in LambertBasedBrdfModel.
template <class T, class D, class G, int Isotropic, int Normalized, int ColoredFresnel, class EP>
class CharlieSheenBrdfModel : public SheenBrdfModel<T, D, G, Isotropic, Normalized, ColoredFresnel, EP>
{
public:
    using LambertBasedBrdfModel<T>::initSheenLobeParameters;

    // The returned value already contains the light cosine, so it is D G / (4 cosView), and it
    // carries no colour. outAlbedo receives the larger of the albedos at the light and view
    // cosines, and is written even where the lobe itself is cut to 0.
    T evaluateSheenLobe(T& outAlbedo, const T* normal, const T* light, const T* view, T cosLight,
                        const T* sheenParams) const override;
    // Yields one factor for all channels of the base; with no channels it is 1.
    T getSheenAttenuation(const T* sheenColor, std::size_t channelCount, T sheenAlbedo) const override;
    T getMinimumSheenRoughness() const override;
    T getMaximumSheenRoughness() const override;
    // Clamps the roughness into the valid range, so 0.01 is stored as 0.07 and 5 as 1. The
    // returned pointer addresses the stored value, not the position after it.
    T* initSheenLobeParameters(T* params, T roughness) const override;
    // Stores the default roughness 0.1.
    T* initSheenLobeParameters(T* params) const override;
    // Converts a roughness to the optimizer's variable. The restore method is the inverse within
    // the bounds; a start value outside them comes back as the nearest bound.
    void prepareSheenLobeParametersForBoundedOptimization(const T* sheenParams, T* out) const override;
    T* restoreSheenLobeParametersFromBoundedOptimization(const T* unbounded, T* sheenParams) const override;
    // Rises from just above 1 at roughness 0.07 to 1.25 at roughness 1. The first pointer may be
    // null.
    T getSheenLobeRegularization(const T* ignored, const T* sheenParams) const override;
    // Takes the optimizer's variable, not a roughness. The second pointer is optional: null leaves
    // just the model's own bounds, otherwise a roughness below the given minimum is penalised too.
    T getSheenLobeBoundPenalty(const T* unboundedSheen, const T* userMinimumRoughness) const override;
};

// Energy-preserving height-correlated GGX with coloured Fresnel and sheen.
template <class T, int Isotropic, int Normalized, class EP>
class CharlieSheenEPGGXBrdfModel
    : public CharlieSheenBrdfModel<T, MicrofacetTrowbridgeReitz<T>, GeometrySmithGGXHeightCorrelated<T>, Isotropic,
                                   Normalized, 1, EP>
{
};

// Differs from the Normalized template below in one argument, the 0 after Isotropic.
template <class T, int Isotropic, int ColoredFresnel>
class CharlieSheenGGXBrdfModelSmithFSchlick
    : public CharlieSheenBrdfModel<T, MicrofacetTrowbridgeReitz<T>, GeometrySmithGGX<T>, Isotropic, 0, ColoredFresnel,
                                   EnergyPreservationGGXNone<T>>
{
};

template <class T, int Isotropic, int ColoredFresnel>
class CharlieSheenGGXBrdfModelSmithFSchlickNormalized
    : public CharlieSheenBrdfModel<T, MicrofacetTrowbridgeReitz<T>, GeometrySmithGGX<T>, Isotropic, 1, ColoredFresnel,
                                   EnergyPreservationGGXNone<T>>
{
};

// The Estevez-Kulla shadowing exponent Lambda(mu) for sheen roughness r.
float charlieSheenLambda(float mu, float r);
// The tabulated directional albedo A(r, mu).
float charlieSheenAlbedo(float r, float mu);

} // namespace KELMIRO::brdf

// Each row gives the alias of the shadowing term, then Isotropic, Normalized, ColoredFresnel and
// the alias of the energy preservation. The HC rows have coloured Fresnel and an energy
// preservation term, the SG rows have neither. The list stays defined after this header, so
// another file can expand it with its own X.
#define KELMIRO_CHARLIE_SHEEN_MODELS(X)                                                                                \
    X(HC, 1, 0, 1, EPTabulated)                                                                                        \
    X(HC, 1, 1, 1, EPTabulated)                                                                                        \
    X(HC, 0, 0, 1, EPTabulated)                                                                                        \
    X(HC, 0, 1, 1, EPTabulated)                                                                                        \
    X(HC, 1, 0, 1, EPDassault)                                                                                         \
    X(HC, 1, 1, 1, EPDassault)                                                                                         \
    X(HC, 0, 0, 1, EPDassault)                                                                                         \
    X(HC, 0, 1, 1, EPDassault)                                                                                         \
    X(HC, 1, 0, 1, EPKullaConty)                                                                                       \
    X(HC, 1, 1, 1, EPKullaConty)                                                                                       \
    X(HC, 0, 0, 1, EPKullaConty)                                                                                       \
    X(HC, 0, 1, 1, EPKullaConty)                                                                                       \
    X(SG, 1, 0, 0, EPNone)                                                                                             \
    X(SG, 0, 0, 0, EPNone)                                                                                             \
    X(SG, 1, 1, 0, EPNone)                                                                                             \
    X(SG, 0, 1, 0, EPNone)

// Stops including files from instantiating the model implicitly; the linker then needs an explicit
// instantiation of each row in some translation unit. The aliases are looked up in
// KELMIRO::brdf::ggx, so a new row needs names that exist there.
#define KELMIRO_CHARLIE_SHEEN_EXTERN_MODEL(G, I, N, C, EP)                                                             \
    extern template class KELMIRO::brdf::CharlieSheenBrdfModel<float, KELMIRO::brdf::ggx::TR, KELMIRO::brdf::ggx::G,  \
                                                               I, N, C, KELMIRO::brdf::ggx::EP>;

KELMIRO_CHARLIE_SHEEN_MODELS(KELMIRO_CHARLIE_SHEEN_EXTERN_MODEL)

#undef KELMIRO_CHARLIE_SHEEN_EXTERN_MODEL
