/*
 * Keeps including sources from implicitly instantiating the listed GGX models, by declaring each
 * one as an extern template. The list macros apply a caller-supplied macro X to one tuple per
 * class, so the same tuples can drive the extern declarations here and the instantiation
 * definitions elsewhere. They therefore stay defined after the header, while the macro that writes
 * the extern declarations is undefined once used. The header includes nothing itself, so the
 * model, shadowing and energy-preservation templates must be declared before it.
 */
#pragma once

// The GGX classes that exist, as lists for the explicit instantiations in the
// GGX sources and the matching extern declarations below. An entry is
// (shadowing, isotropic, normalized, coloredFresnel, energy preservation, lobes).

namespace KELMIRO::brdf::ggx {

using TR = MicrofacetTrowbridgeReitz<float>;
using SG = GeometrySmithGGX<float>;
using HC = GeometrySmithGGXHeightCorrelated<float>;
using EPNone = EnergyPreservationGGXNone<float>;
using EPTabulated = EnergyPreservationDSPBR<float, 1, 1>;
using EPDassault = EnergyPreservationDSPBR<float, 1, 0>;
using EPKullaConty = EnergyPreservationGGXKullaConty<float, 1>;

} // namespace KELMIRO::brdf::ggx

// Coloured Fresnel is paired with normalized = 0 only, so six of the eight flag combinations
// appear. The energy-preserving list below has all eight.
#define KELMIRO_GGX_SMITH_MODELS(X)                                                                                    \
    X(SG, 1, 0, 0, EPNone, 1)                                                                                          \
    X(SG, 0, 0, 0, EPNone, 1)                                                                                          \
    X(SG, 1, 0, 1, EPNone, 1)                                                                                          \
    X(SG, 0, 0, 1, EPNone, 1)                                                                                          \
    X(SG, 1, 1, 0, EPNone, 1)                                                                                          \
    X(SG, 0, 1, 0, EPNone, 1)

// Same six flag combinations as the Smith list, with HC as the shadowing term.
#define KELMIRO_GGX_HEIGHT_CORRELATED_MODELS(X)                                                                        \
    X(HC, 1, 0, 0, EPNone, 1)                                                                                          \
    X(HC, 0, 0, 0, EPNone, 1)                                                                                          \
    X(HC, 1, 0, 1, EPNone, 1)                                                                                          \
    X(HC, 0, 0, 1, EPNone, 1)                                                                                          \
    X(HC, 1, 1, 0, EPNone, 1)                                                                                          \
    X(HC, 0, 1, 0, EPNone, 1)

// N fills the lobe-count position of each tuple. These entries use SG shadowing without coloured
// Fresnel.
#define KELMIRO_GGX_MULTI_LOBE_MODELS_OF(X, N)                                                                         \
    X(SG, 1, 0, 0, EPNone, N)                                                                                          \
    X(SG, 0, 0, 0, EPNone, N)                                                                                          \
    X(SG, 1, 1, 0, EPNone, N)                                                                                          \
    X(SG, 0, 1, 0, EPNone, N)

// Lobe counts 2, 3 and 4 give 3 x 4 = 12 classes. A count of 1 is left out because the Smith list
// already holds those tuples.
#define KELMIRO_GGX_MULTI_LOBE_MODELS(X)                                                                               \
    KELMIRO_GGX_MULTI_LOBE_MODELS_OF(X, 2)                                                                             \
    KELMIRO_GGX_MULTI_LOBE_MODELS_OF(X, 3)                                                                             \
    KELMIRO_GGX_MULTI_LOBE_MODELS_OF(X, 4)

// Every shadowing, isotropy, normalisation and coloured-Fresnel combination
// of one energy-preservation policy.
#define KELMIRO_GGX_ENERGY_PRESERVING_MODELS(X, EP)                                                                    \
    X(SG, 1, 0, 0, EP, 1)                                                                                              \
    X(SG, 1, 0, 1, EP, 1)                                                                                              \
    X(SG, 1, 1, 0, EP, 1)                                                                                              \
    X(SG, 1, 1, 1, EP, 1)                                                                                              \
    X(SG, 0, 0, 0, EP, 1)                                                                                              \
    X(SG, 0, 0, 1, EP, 1)                                                                                              \
    X(SG, 0, 1, 0, EP, 1)                                                                                              \
    X(SG, 0, 1, 1, EP, 1)                                                                                              \
    X(HC, 1, 0, 0, EP, 1)                                                                                              \
    X(HC, 1, 0, 1, EP, 1)                                                                                              \
    X(HC, 1, 1, 0, EP, 1)                                                                                              \
    X(HC, 1, 1, 1, EP, 1)                                                                                              \
    X(HC, 0, 0, 0, EP, 1)                                                                                              \
    X(HC, 0, 0, 1, EP, 1)                                                                                              \
    X(HC, 0, 1, 0, EP, 1)                                                                                              \
    X(HC, 0, 1, 1, EP, 1)

// G and EP are pasted behind KELMIRO::brdf::ggx::, so an entry must name a bare alias from that
// namespace. The aliases are also needed because the commas in a type such as
// EnergyPreservationDSPBR<float, 1, 1> would split it into several macro arguments. The semicolon
// belongs to the macro, so a list expands without separators.
#define KELMIRO_GGX_EXTERN_MODEL(G, I, N, C, EP, L)                                                                    \
    extern template class KELMIRO::brdf::GGXBrdfModel<float, KELMIRO::brdf::ggx::TR, KELMIRO::brdf::ggx::G, I, N, C,  \
                                                      KELMIRO::brdf::ggx::EP, L>;

// These expansions declare 6 + 6 + 12 + 3 x 16 = 72 classes. A tuple added to a list also needs an
// instantiation definition in some source, or its users fail to link. Keep the lists disjoint: a
// repeated extern declaration is harmless, but a repeated instantiation definition is an error.
KELMIRO_GGX_SMITH_MODELS(KELMIRO_GGX_EXTERN_MODEL)
KELMIRO_GGX_HEIGHT_CORRELATED_MODELS(KELMIRO_GGX_EXTERN_MODEL)
KELMIRO_GGX_MULTI_LOBE_MODELS(KELMIRO_GGX_EXTERN_MODEL)
KELMIRO_GGX_ENERGY_PRESERVING_MODELS(KELMIRO_GGX_EXTERN_MODEL, EPTabulated)
KELMIRO_GGX_ENERGY_PRESERVING_MODELS(KELMIRO_GGX_EXTERN_MODEL, EPDassault)
KELMIRO_GGX_ENERGY_PRESERVING_MODELS(KELMIRO_GGX_EXTERN_MODEL, EPKullaConty)

#undef KELMIRO_GGX_EXTERN_MODEL

extern template class KELMIRO::brdf::GGXBrdfModelSmithFSchlickNormalizedIsotropic<float, 0>;
// Like the isotropic class before it, this one takes the arguments <float, 0>, which do not fit
// the six-part tuples, so both are declared by hand.
extern template class KELMIRO::brdf::GGXBrdfModelSmithFSchlickNormalizedAnisotropic<float, 0>;
