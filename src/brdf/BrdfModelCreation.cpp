/*
 * Turns the run-time description in a BrdfModelInfo into an instance of the class template that
 * implements it. createModel sends the two Gaussian kinds to their own builders and the rest to
 * createFromSwitch, which checks the lobe count and Fresnel kind and then picks a family function.
 * These functions narrow the choice by variant and flags until one concrete class is left, turning
 * run-time values into template arguments on the way. A combination that matches no class ends in
 * a std::runtime_error, so callers do not get a null model.
 */
#include "brdf/BrdfModelInfo.h"

#include "brdf/CharlieSheenBrdfModel.h"
#include "brdf/CookTorranceBrdfModel.h"
#include "brdf/GGXBrdfModel.h"
#include "brdf/GaussianBrdfModel.h"
#include "brdf/PhongBrdfModel.h"
#include "brdf/detail/WardModelCreation.h"
#include "utils/logging/Logger.h"

#include <boost/log/sources/record_ostream.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace KELMIRO::brdf {

namespace {

using ModelPtr = std::unique_ptr<LambertBasedBrdfModel<float>>;
using Model = ymf::SpecularModel;
using Variant = ymf::SpecularModelVariant;
using Fresnel = ymf::FresnelVariant;
using EC = ymf::EnergyCompensationVariant;
using TR = MicrofacetTrowbridgeReitz<float>;
using SG = GeometrySmithGGX<float>;
using HC = GeometrySmithGGXHeightCorrelated<float>;

// Being [[noreturn]], it can end a function that returns a ModelPtr without a return statement
// after it.
[[noreturn]] void unsupported()
{
    throw std::runtime_error("Unknown BRDF model or unsupported combination of BRDF model features!");
}

// Either field may name the family. When the two differ, the order of the tests in
// createFromSwitch decides: model GGX with original model Ward is built as Ward, because Ward is
// tested first. For a Gaussian2 record the original model supplies the family.
bool isFamily(const BrdfModelInfo& info, Model::value_type family)
{
    return info.model == family || info.originalModel == family;
}

// Returns the base pointer type, not a pointer to M, so that two different classes can stand in
// the two arms of a conditional expression.
template <class M>
ModelPtr make()
{
    return std::make_unique<M>();
}

// Phong1975 exists with and without normalisation, Lafortune1994 only normalised; no Phong class
// takes anisotropy or Fresnel.
ModelPtr createPhong(const BrdfModelInfo& info)
{
    if (info.anisotropic || info.fresnel)
        unsupported();
    if (info.variant == Variant::Phong1975)
        return info.normalized ? make<PhongNormalizedBrdfModel<float>>() : make<Phong75BrdfModel<float>>();
    if (info.variant == Variant::Lafortune1994 && info.normalized)
        return make<PhongCosineLobe93BrdfModel<float>>();
    unsupported();
}

ModelPtr createBlinnPhong(const BrdfModelInfo& info)
{
    if (info.fresnel)
        unsupported();
    // The one anisotropic Blinn-Phong variant, so it is handled before anisotropy is refused
    // below. The last template argument is 0 for anisotropic and 1 for isotropic, as in the other
    // families here.
    if (info.variant == Variant::Ashikhmin2000 && info.normalized) {
        if (info.anisotropic)
            return make<BlinnPhongNormalizedASBrdfModel<float, 0>>();
        return make<BlinnPhongNormalizedASBrdfModel<float, 1>>();
    }
    if (info.anisotropic)
        unsupported();
    if (info.variant == Variant::Blinn1977)
        return info.normalized ? make<BlinnPhongNormalizedBrdfModel<float>>() : make<BlinnPhong77BrdfModel<float>>();
    // The variants below have normalised classes only. An isotropic Ashikhmin2000 record without
    // normalisation also ends here.
    if (!info.normalized)
        unsupported();
    if (info.variant == Variant::VRay)
        return make<BlinnPhongNormalizedVRayBrdfModel<float>>();
    if (info.variant == Variant::Lewis1993)
        return make<BlinnPhongCosineLobeLikeBrdfModel<float>>();
    unsupported();
}

// The caller has already required normalisation and the Fresnel flag. An empty Fresnel variant is
// therefore a valid choice and selects the classic class; it does not mean that Fresnel is off.
template <int Isotropic>
ModelPtr createCookTorrance(const BrdfModelInfo& info)
{
    if (info.fresnelVariant.empty())
        return make<CookTorranceBrdfModelClassic<float, 1, Isotropic>>();
    if (info.fresnelVariant == Fresnel::Schlick1994)
        return make<CookTorranceBrdfModelFSchlick<float, 1, Isotropic>>();
    if (info.fresnelVariant == Fresnel::Schlick1994Normalized)
        return make<CookTorranceBrdfModelFSchlickNormalized<float, 1, Isotropic>>();
    unsupported();
}

template <int I, class EP>
ModelPtr createEnergyPreservingGGX(const BrdfModelInfo& info)
{
    const bool ross = info.variant == Variant::Ross2005;
    const Fresnel& fv = info.fresnelVariant;
    // Sheen is built only for Ross2005 with a coloured Fresnel kind. Other sheen records leave
    // this branch without a return and reach the throw at the end.
    if (info.hasSheen) {
        if (ross && fv == Fresnel::Schlick1994Colored)
            return make<CharlieSheenEPGGXBrdfModel<float, I, 0, EP>>();
        if (ross && fv == Fresnel::Schlick1994ColoredNoSeparateF0)
            return make<CharlieSheenEPGGXBrdfModel<float, I, 1, EP>>();
    } else if (fv == Fresnel::Schlick1994Colored) {
        if (ross)
            return make<EPGGXBrdfModel<float, I, EP>>();
        return make<GGXBrdfModel<float, TR, SG, I, 0, 1, EP, 1>>();
    } else if (fv == Fresnel::Schlick1994ColoredNoSeparateF0) {
        if (ross)
            return make<GGXBrdfModel<float, TR, HC, I, 1, 1, EP, 1>>();
        return make<GGXBrdfModel<float, TR, SG, I, 1, 1, EP, 1>>();
    } else if (fv == Fresnel::Schlick1994) {
        if (ross)
            return make<GGXBrdfModel<float, TR, HC, I, 0, 0, EP, 1>>();
        return make<GGXBrdfModel<float, TR, SG, I, 0, 0, EP, 1>>();
    } else if (fv == Fresnel::Schlick1994Normalized) {
        if (ross)
            return make<GGXBrdfModel<float, TR, HC, I, 1, 0, EP, 1>>();
        return make<GGXBrdfModel<float, TR, SG, I, 1, 0, EP, 1>>();
    }
    throw std::runtime_error("Unknown or unsupported EP-GGX variant!");
}

// Chooses the policy and passes it to the overload above; naming two template arguments in the
// call selects that one. A record with neither compensation variant set takes the Dassault2019
// branch, since energyCompensationVariant falls back to that value.
template <int I>
ModelPtr createEnergyPreservingGGX(const BrdfModelInfo& info)
{
    const EC variant = info.energyCompensationVariant();
    if (variant == EC::KullaConty2017)
        return createEnergyPreservingGGX<I, EnergyPreservationGGXKullaConty<float, 1>>(info);
    if (variant == EC::Dassault2019)
        return createEnergyPreservingGGX<I, EnergyPreservationDSPBR<float, 1, 0>>(info);
    if (variant == EC::TabulatedAlbedos)
        return createEnergyPreservingGGX<I, EnergyPreservationDSPBR<float, 1, 1>>(info);
    throw std::runtime_error("Unknown or unsupported EP-GGX variant!");
}

// Energy compensation is tested first because it has its own set of classes.
// Schlick1994ColoredNoSeparateF0 is supported only there; in the branches below it ends in
// unsupported().
template <int I>
ModelPtr createGGX(const BrdfModelInfo& info)
{
    if (info.energyCompensation)
        return createEnergyPreservingGGX<I>(info);
    const Fresnel& fv = info.fresnelVariant;
    if (info.variant == Variant::Ross2005) {
        if (fv == Fresnel::Schlick1994)
            return make<GGXBrdfModelHeightCorrelatedSmithFSchlick<float, I, 0>>();
        if (fv == Fresnel::Schlick1994Normalized)
            return make<GGXBrdfModelHeightCorrelatedSmithFSchlickNormalized<float, I, 0>>();
        if (fv == Fresnel::Schlick1994Colored)
            return make<GGXBrdfModelHeightCorrelatedSmithFSchlick<float, I, 1>>();
        unsupported();
    }
    if (info.hasSheen) {
        if (!(info.sheenModel == ymf::SheenModel::Charlie) || !(info.sheenVariant == ymf::SheenVariant::Estevez2017))
            unsupported();
        if (fv == Fresnel::Schlick1994)
            return make<CharlieSheenGGXBrdfModelSmithFSchlick<float, I, 0>>();
        if (fv == Fresnel::Schlick1994Normalized)
            return make<CharlieSheenGGXBrdfModelSmithFSchlickNormalized<float, I, 0>>();
        unsupported();
    }
    if (fv == Fresnel::Schlick1994)
        return make<GGXBrdfModelSmithFSchlick<float, I, 0>>();
    if (fv == Fresnel::Schlick1994Colored)
        return make<GGXBrdfModelSmithFSchlick<float, I, 1>>();
    if (fv == Fresnel::Schlick1994Normalized) {
        if constexpr (I == 1)
            return make<GGXBrdfModelSmithFSchlickNormalizedIsotropic<float, 0>>();
        else
            return make<GGXBrdfModelSmithFSchlickNormalizedAnisotropic<float, 0>>();
    }
    unsupported();
}

// Called only after the Fresnel kind has been checked, so whatever is not Schlick1994 is
// Schlick1994Normalized here.
template <int I, int Lobes>
ModelPtr createMultiLobeGGX(const BrdfModelInfo& info)
{
    if (info.fresnelVariant == Fresnel::Schlick1994)
        return make<GGXBrdfModelSmithFSchlickMultiLobe<float, I, Lobes>>();
    return make<GGXBrdfModelSmithFSchlickNormalizedMultiLobe<float, I, Lobes>>();
}

template <int I>
ModelPtr createMultiLobeGGX(const BrdfModelInfo& info)
{
    const bool supportedFresnel = info.fresnelVariant == Fresnel::Schlick1994 ||
                                  info.fresnelVariant == Fresnel::Schlick1994Normalized;
    if (supportedFresnel) {
        // The lobe count is a template argument, so each supported count needs its own
        // instantiation; a further count needs a new case here and a new limit in the messages
        // below.
        switch (info.numLobes) {
        case 2: return createMultiLobeGGX<I, 2>(info);
        case 3: return createMultiLobeGGX<I, 3>(info);
        case 4: return createMultiLobeGGX<I, 4>(info);
        default: break;
        }
    }
    // Counts below 2 do not get here, so a count up to 4 means the Fresnel kind was the obstacle.
    // Five lobes give the second message whatever the Fresnel kind.
    if (info.numLobes <= 4)
        throw std::runtime_error("Unsupported multi-lobe GGX BRDF model variant!");
    throw std::runtime_error("Multi-lobe GGX BRDF model only supports up to 4 lobes!");
}

// Refuses what the multi-lobe classes lack before looking at the count, so a Ross2005 record with
// five lobes is reported for its variant, not for its lobes.
ModelPtr createMultiLobe(const BrdfModelInfo& info)
{
    if (!isFamily(info, Model::GGX))
        throw std::runtime_error("Unknown or unsupported multi-lobe BRDF model or variant!");
    if (!info.fresnel)
        throw std::runtime_error("Multi-lobe GGX BRDF model requires Fresnel parameter!");
    if (info.energyCompensation || info.variant == Variant::Ross2005)
        throw std::runtime_error("Multi-lobe GGX BRDF model does not yet support neither energy-preserving nor "
                                 "height-correlated (Ross2005) variant!");
    return info.anisotropic ? createMultiLobeGGX<0>(info) : createMultiLobeGGX<1>(info);
}

// Also builds the inner model of Gaussian2, so it must not depend on model alone; isFamily takes
// care of that. The checks that span families come first.
ModelPtr createFromSwitch(const BrdfModelInfo& info)
{
    const bool colored = info.fresnelVariant == Fresnel::Schlick1994Colored ||
                         info.fresnelVariant == Fresnel::Schlick1994ColoredNoSeparateF0;
    if (colored && !isFamily(info, Model::GGX))
        throw std::runtime_error("Colored Fresnel (Schlick1994Colored) is currently only supported by GGX models!");
    if (info.numLobes < 1)
        throw std::runtime_error("Invalid number of specular lobes!");
    // From here on the count is exactly 1, which is why the family functions below do not look at
    // it.
    if (info.numLobes > 1)
        return createMultiLobe(info);

    if (isFamily(info, Model::Phong))
        return createPhong(info);
    if (isFamily(info, Model::BlinnPhong))
        return createBlinnPhong(info);
    if (isFamily(info, Model::Ward))
        return detail::createWardModel(info);
    if (isFamily(info, Model::CookTorrance)) {
        if (!info.normalized || !info.fresnel)
            unsupported();
        return info.anisotropic ? createCookTorrance<0>(info) : createCookTorrance<1>(info);
    }
    if (isFamily(info, Model::GGX)) {
        if (!info.fresnel)
            throw std::runtime_error("GGX BRDF model require Fresnel enabled!");
        return info.anisotropic ? createGGX<0>(info) : createGGX<1>(info);
    }
    unsupported();
}

// The Gaussian table is sized from the record; a count that is negative or
// whose table size leaves the int range would make the model read past the
// caller's table.
constexpr std::int64_t maximumTableSize = std::numeric_limits<int>::max();

ModelPtr createGaussian(const BrdfModelInfo& info)
{
    // Requiring at least 4 parameters also rules out zero and negative counts, so only the lobe
    // count is left to check for its sign.
    if (info.gaussThetaAngles.empty() || info.numGaussParams < 4)
        throw std::runtime_error("Gaussian BRDF model needs theta angles and at least 4 parameters per lobe!");
    // The cast makes the whole product 64 bits wide. 1000 angles with 1000 parameters and 3000
    // lobes give 3,000,000,000, which is over the limit of 2,147,483,647 and would not fit an int.
    // Zero lobes pass.
    if (info.numGaussLobes < 0 ||
        static_cast<std::int64_t>(info.gaussThetaAngles.size()) * info.numGaussParams * info.numGaussLobes >
            maximumTableSize)
        throw std::runtime_error("Invalid size of the Gaussian lobe table!");
    if (info.anisotropic)
        return std::make_unique<GaussianBrdfModel<float, 0>>(info.numGaussLobes, info.numGaussParams,
                                                             info.gaussThetaAngles);
    return std::make_unique<GaussianBrdfModel<float, 1>>(info.numGaussLobes, info.numGaussParams,
                                                         info.gaussThetaAngles);
}

// Wraps an ordinary model, chosen through the original model, together with the layout of its
// table. createFromSwitch does not handle the Gaussian kinds, so wrappers cannot nest.
ModelPtr createGaussian2(const BrdfModelInfo& info)
{
    const auto gaussAngles = static_cast<std::int64_t>(info.gaussThetaAngles.size());
    const auto integralAngles = static_cast<std::int64_t>(info.integralThetaAngles.size());
    // The size counts four values for every angle of every lobe and for every integral angle: 90
    // angles, 2 lobes and 90 integral angles give 4 * (180 + 90) = 1080.
    if (info.numGaussLobes < 0 || info.numGaussParams < 0 ||
        4 * (gaussAngles * info.numGaussLobes + integralAngles) > maximumTableSize)
        throw std::runtime_error("Invalid size of the Gaussian lobe table!");
    std::shared_ptr<LambertBasedBrdfModel<float>> inner = createFromSwitch(info);
    // Read before inner is moved into the wrapper, after which the pointer is empty.
    const bool anisotropic = inner->isAnisotropic();
    // Four parameters go with an anisotropic inner model, two with an isotropic one. A mismatch is
    // logged and creation goes on; the wrapper receives the anisotropy flag, not the parameter
    // count.
    if (info.numGaussParams != (anisotropic ? 4 : 2)) {
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::error)
            << "BrdfModelInfo: Incorrect number of Gauss params for Gaussian2 model!";
    }
    return std::make_unique<Gaussian2BrdfModelWrapper<float>>(std::move(inner), info.numGaussLobes, anisotropic,
                                                              gaussAngles, integralAngles);
}

} // namespace

// The Gaussian kinds are recognised by model alone, not by the original model. Each call builds a
// new object that the caller owns.
std::unique_ptr<LambertBasedBrdfModel<float>> BrdfModelInfo::createModel() const
{
    if (model == Model::Gaussian)
        return createGaussian(*this);
    if (model == Model::Gaussian2)
        return createGaussian2(*this);
    return createFromSwitch(*this);
}

} // namespace KELMIRO::brdf
