/*
 * Supplies the behaviour that BRDF models inherit unless they override it. Optional features
 * answer with neutral values, while some sheen and optimization hooks throw, so a model that
 * offers those must implement them. Evaluation, direct or from a stored sample record, goes
 * through `evaluateSampleBatch`; the linear path instead stores the terms that do not depend on
 * the lobe and recomputes only the specular lobe. Records must be filled by the matching
 * precompute method before they are read. The end of the code packs anisotropic parameter images
 * for the GLSL target.
 */
#include "brdf/LambertBasedBrdfModel.h"

#include "brdf/Vector3.h"
#include "vk/image/Image.h"
#include "ymf/nodes/ResourceSemantics.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace KELMIRO::brdf {

namespace {

// Root sample record: normal, view, light, weight, rotation; the linear
// record appends cosLight, weight cosLight / pi and the Schlick factor.
constexpr int rootRecordValues = 11;
// The first eleven slots equal the root record; cosLight, the diffuse weight and the Schlick
// factor follow at 11, 12 and 13. Changing the root layout shifts the offsets used by both linear
// methods.
constexpr int rootLinearRecordValues = 14;

template <class T>
constexpr T inversePi()
{
    return T(0.31830987);
}

} // namespace

template <class T>
LambertBasedBrdfModel<T>::~LambertBasedBrdfModel() = default;

template <class T>
ymf::SpecularModelVariant LambertBasedBrdfModel<T>::getSpecularModelVariant() const
{
    return {};
}

// Joins the two virtual halves of a lobe. Fresnel and energy compensation are not part of the
// result, so callers must apply them separately.
template <class T>
T LambertBasedBrdfModel<T>::evaluateSpecularLobe(const T* normal, T rotation, const T* lobeParams, const T* light,
                                                 const T* view, T cosLight) const
{
    return evaluateUnnormalizedLobe(normal, rotation, lobeParams, light, view, cosLight) *
           getLobeNormalization(lobeParams);
}

template <class T>
T LambertBasedBrdfModel<T>::getEnergyCompensationFactor(T, T, const T*, const T*) const
{
    return T(1);
}

template <class T>
T LambertBasedBrdfModel<T>::getEnergyCompensationTerm(T, T, const T*, const T*, T) const
{
    return T(0);
}

template <class T>
T LambertBasedBrdfModel<T>::applyFresnel(T, T value, const T*) const
{
    return value;
}

// The albedo is written even without a sheen lobe, so the caller's variable is never left unset.
template <class T>
T LambertBasedBrdfModel<T>::evaluateSheenLobe(T& outAlbedo, const T*, const T*, const T*, T, const T*) const
{
    outAlbedo = T(0);
    return T(0);
}

template <class T>
T LambertBasedBrdfModel<T>::getSheenAttenuation(const T*, std::size_t, T) const
{
    return T(1);
}

// Normal, rotation and parameters are shared by all pairs; only the directions advance, so pair 2
// reads values 6 to 8 of each array. With one channel per call, a single diffuse and a single
// specular value are read. The specular amount is fixed at 1 and no sheen is passed. A count of 0
// leaves `out` untouched.
template <class T>
void LambertBasedBrdfModel<T>::evaluate(const T* normal, T rotation, const T* diffuse, const T* specular,
                                        const T* lobeParams, const T* fresnelParams, const T* lights,
                                        const T* views, T* out, std::size_t count) const
{
    for (std::size_t i = 0; i < count; ++i) {
        T value = T(0);
        evaluateSampleBatch(&value, 1, normal, rotation, diffuse, specular, lobeParams, fresnelParams, lights + 3 * i,
                            views + 3 * i, T(1), nullptr, nullptr);
        out[i] = value;
    }
}

template <class T>
T LambertBasedBrdfModel<T>::getShadowingTerm(T, const T*, const T*, const T*, const T*) const
{
    return T(1);
}

template <class T>
T LambertBasedBrdfModel<T>::getGrazingTerm(T, const T*, const T*) const
{
    return T(0);
}

template <class T>
T LambertBasedBrdfModel<T>::getEffectiveLobeWidth(const T* lobeParams) const
{
    return getLobeWidth(lobeParams);
}

// Isotropic default: `out` needs room for two values, and both axes get the same width.
template <class T>
T* LambertBasedBrdfModel<T>::getAnisotropicLobeWidths(T* out, const T* lobeParams) const
{
    out[0] = getLobeWidth(lobeParams);
    out[1] = out[0];
    return out;
}

// The factor squared is one half, so the squared roughness is half the squared width: a width of
// 0.2 gives about 0.141.
template <class T>
T LambertBasedBrdfModel<T>::getEquivalentRoughness(const T* lobeParams) const
{
    return getLobeWidth(lobeParams) * T(0.70710677f);
}

// The four model-dependent semantics go through virtual counters, so a model normally overrides a
// counter and not this switch. Every other semantic has a channel count that does not depend on
// the model.
template <class T>
int LambertBasedBrdfModel<T>::getNumberOfParameters(int semantic) const
{
    switch (static_cast<ymf::ResourceSemantic>(semantic)) {
    case ymf::ResourceSemantic::Lobes:
        return getNumberOfLobeParameters();
    case ymf::ResourceSemantic::GaussianLobes:
        return getNumberOfGaussianLobeParameters();
    case ymf::ResourceSemantic::Fresnel:
        return getNumberOfFresnelParameters();
    case ymf::ResourceSemantic::SheenLobes:
        return getNumberOfSheenLobeParameters();
    default:
        return ymf::channelCountForSemantic(semantic);
    }
}

template <class T>
int LambertBasedBrdfModel<T>::getNumberOfGaussianLobeParameters() const
{
    return 0;
}

template <class T>
int LambertBasedBrdfModel<T>::getNumberOfLobes() const
{
    return 1;
}

template <class T>
int LambertBasedBrdfModel<T>::getNumberOfFresnelParameters() const
{
    return 0;
}

template <class T>
int LambertBasedBrdfModel<T>::getNumberOfSheenLobeParameters() const
{
    return 0;
}

template <class T>
bool LambertBasedBrdfModel<T>::hasEnergyCompensation() const
{
    return false;
}

template <class T>
bool LambertBasedBrdfModel<T>::isAnisotropic() const
{
    return false;
}

template <class T>
bool LambertBasedBrdfModel<T>::hasFresnel() const
{
    return false;
}

template <class T>
bool LambertBasedBrdfModel<T>::hasSheenLobe() const
{
    return false;
}

template <class T>
bool LambertBasedBrdfModel<T>::hasColoredFresnel() const
{
    return false;
}

template <class T>
bool LambertBasedBrdfModel<T>::isFresnelNormalized() const
{
    return true;
}

// Writes nothing, so the caller's buffer keeps its contents. A model that reports Fresnel
// parameters has to override this.
template <class T>
void LambertBasedBrdfModel<T>::initFresnelParameters(T*, int) const
{
}

template <class T>
void LambertBasedBrdfModel<T>::setInitialUserF0(T)
{
}

template <class T>
void LambertBasedBrdfModel<T>::setMaximumF0(T)
{
}

// The argument does not affect the default. The bound is 1 unless the model has a Fresnel term
// that is not normalized; then there is no finite limit.
template <class T>
T LambertBasedBrdfModel<T>::getSpecularUpperBound(T) const
{
    if (!hasFresnel() || isFresnelNormalized())
        return T(1);
    return std::numeric_limits<T>::infinity();
}

// Every lobe parameter gets the same value and the anisotropy ratio is ignored, so a model with
// two widths starts isotropic unless it overrides this. With a count of 0 the conversion is not
// called at all, which matters for models whose conversion throws.
template <class T>
void LambertBasedBrdfModel<T>::initLobeParameters(T* outLobe, T glossiness, T) const
{
    const int count = getNumberOfLobeParameters();
    for (int i = 0; i < count; ++i)
        outLobe[i] = glossinessToLobeParameter(glossiness);
}

template <class T>
T* LambertBasedBrdfModel<T>::getSheenLobeParameters(T* params) const
{
    return params;
}

template <class T>
const T* LambertBasedBrdfModel<T>::getSheenLobeParameters(const T* params) const
{
    return params;
}

// The minimum and maximum are both -1, which is no usable range. Callers should ask `hasSheenLobe`
// first, and a model with sheen must override both.
template <class T>
T LambertBasedBrdfModel<T>::getMinimumSheenRoughness() const
{
    return T(-1);
}

template <class T>
T LambertBasedBrdfModel<T>::getMaximumSheenRoughness() const
{
    return T(-1);
}

// Throws instead of leaving the parameters unset, unlike the Fresnel initializer above.
template <class T>
T* LambertBasedBrdfModel<T>::initSheenLobeParameters(T*, T) const
{
    throw std::runtime_error("MISSING IMPLEMENTATION of initSheenLobeParameters() for this BRDF model!");
}

template <class T>
T* LambertBasedBrdfModel<T>::initSheenLobeParameters(T*) const
{
    throw std::runtime_error("MISSING IMPLEMENTATION of initSheenLobeParameters() for this BRDF model!");
}

// Copies the values without transforming them; a model with bounded parameters overrides this
// together with its restore method. `out` must hold the lobe count plus, when Fresnel values are
// given and supported, the Fresnel count: with 2 and 3 values, the Fresnel part occupies slots 2
// to 4. `lobeParams` must not be null unless the lobe count is 0.
template <class T>
void LambertBasedBrdfModel<T>::prepareSpecularParametersForBoundedOptimization(const T* lobeParams,
                                                                               const T* fresnelParams, T* out,
                                                                               int) const
{
    const int lobeCount = getNumberOfLobeParameters();
    for (int i = 0; i < lobeCount; ++i)
        out[i] = lobeParams[i];
    if (fresnelParams && hasFresnel()) {
        const int fresnelCount = getNumberOfFresnelParameters();
        for (int i = 0; i < fresnelCount; ++i)
            out[lobeCount + i] = fresnelParams[i];
    }
}

// Only this shorter overload has a default. Models must implement the one with a Fresnel output,
// and that declaration hides this overload unless they bring it back with a using declaration.
template <class T>
void LambertBasedBrdfModel<T>::restoreSpecularParametersFromBoundedOptimization(const T*, T*, int) const
{
    throw std::runtime_error(
        "MISSING IMPLEMENTATION of restoreSpecularParametersFromBoundedOptimization() for this BRDF model!");
}

// Leaves `out` unwritten. A model that transforms its Fresnel values must override this and the
// restore method below as a pair.
template <class T>
void LambertBasedBrdfModel<T>::prepareFresnelParametersForBoundedOptimization(const T*, T*) const
{
}

template <class T>
void LambertBasedBrdfModel<T>::restoreFresnelParametersFromBoundedOptimization(const T*, T*) const
{
}

template <class T>
void LambertBasedBrdfModel<T>::prepareSheenLobeParametersForBoundedOptimization(const T*, T*) const
{
    throw std::runtime_error(
        "MISSING IMPLEMENTATION of prepareSheenLobeParametersForBoundedOptimization() for this BRDF model!");
}

template <class T>
T* LambertBasedBrdfModel<T>::restoreSheenLobeParametersFromBoundedOptimization(const T*, T*) const
{
    throw std::runtime_error(
        "MISSING IMPLEMENTATION of restoreSheenLobeParametersFromBoundedOptimization() for this BRDF model!");
}

template <class T>
T LambertBasedBrdfModel<T>::getSheenLobeRegularization(const T*, const T*) const
{
    return T(1);
}

template <class T>
T LambertBasedBrdfModel<T>::getSheenLobeBoundPenalty(const T*, const T*) const
{
    return T(0);
}

// Leaves widths and rotation as they are. An override that swaps the two widths has to turn the
// rotation as well, or the lobe would change its orientation.
template <class T>
void LambertBasedBrdfModel<T>::canonicalizeAnisotropy(T*, T&) const
{
}

// Regularization defaults to 1 while the bound penalties default to 0, so the two kinds of result
// must not be exchanged.
template <class T>
T LambertBasedBrdfModel<T>::getLobeRegularization(const T*, const T*, const T*, int) const
{
    return T(1);
}

template <class T>
T LambertBasedBrdfModel<T>::getLobeBoundPenalty(const T*, int, const T*) const
{
    return T(0);
}

template <class T>
T LambertBasedBrdfModel<T>::getFresnelBoundPenalty(const T*) const
{
    return T(0);
}

// The size is in bytes, not values: 44 for float and 88 for double.
template <class T>
int LambertBasedBrdfModel<T>::getSampleRecordSize() const
{
    return rootRecordValues * static_cast<int>(sizeof(T));
}

// The record must be aligned for T and have the reported size. Everything is copied, so the input
// arrays may be released afterwards. The view is stored before the light, the reverse of the
// parameter order, and readers rely on these offsets.
template <class T>
void LambertBasedBrdfModel<T>::precomputeSample(const T* normal, T rotation, T weight, const T* light,
                                                const T* view, void* record) const
{
    T* r = static_cast<T*>(record);
    for (int i = 0; i < 3; ++i) {
        r[i] = normal[i];
        r[3 + i] = view[i];
        r[6 + i] = light[i];
    }
    r[9] = weight;
    r[10] = rotation;
}

template <class T>
T* LambertBasedBrdfModel<T>::evaluatePrecomputedSample(T* out, const T* diffuse, const T* specular,
                                                       const T* lobeParams, const T* fresnelParams,
                                                       const void* record) const
{
    const T* r = static_cast<const T*>(record);
    T value = T(0);
    // Offset 6 is the light and offset 3 the view. One channel is evaluated, so only `out[0]` is
    // written.
    evaluateSampleBatch(&value, 1, r, r[10], diffuse, specular, lobeParams, fresnelParams, r + 6, r + 3, T(1),
                        nullptr, nullptr);
    // The weight scales the finished value, so a sample of weight 0 yields 0 for any finite value.
    out[0] = r[9] * value;
    return out;
}

template <class T>
int LambertBasedBrdfModel<T>::getLinearSampleRecordSize() const
{
    return rootLinearRecordValues * static_cast<int>(sizeof(T));
}

template <class T>
void LambertBasedBrdfModel<T>::precomputeLinearSample(const T* normal, T rotation, T weight, const T* light,
                                                      const T* view, void* record) const
{
    // This call is virtual, yet the linear methods read slots 0 to 10 at fixed offsets. A model
    // that overrides it with another layout must override the linear methods too.
    precomputeSample(normal, rotation, weight, light, view, record);
    T* r = static_cast<T*>(record);
    // A light below the surface is clamped to 0, which also makes the diffuse factor in slot 12
    // zero.
    const T cosLight = std::max(detail::dot3(normal, light), T(0));
    r[11] = cosLight;
    r[12] = weight * cosLight * inversePi<T>();
    if (hasFresnel()) {
        T half[3];
        detail::halfVector(light, view, half);
        // Fifth power of one minus the cosine between view and half vector: a cosine of 0.5 gives
        // 0.03125. Clamping the cosine at 0 keeps the factor at 1 or below.
        const T schlick = T(1) - std::max(detail::dot3(view, half), T(0));
        r[13] = schlick * schlick * schlick * schlick * schlick;
    } else {
        // The slot is filled even without Fresnel, because `evaluateLinearTerms` reads it
        // unconditionally.
        r[13] = T(0);
    }
}

// Only the specular lobe is recomputed, since the other two terms do not depend on the lobe
// parameters; a fit can therefore reuse one record while it varies them. The sample weight is
// already inside slot 12 and is multiplied into the lobe here, but the Schlick factor is returned
// unweighted. `out` needs three values.
template <class T>
T* LambertBasedBrdfModel<T>::evaluateLinearTerms(T* out, const T* lobeParams, const void* record) const
{
    const T* r = static_cast<const T*>(record);
    const T s = evaluateSpecularLobe(r, r[10], lobeParams, r + 6, r + 3, r[11]);
    out[0] = r[12];
    out[1] = s * r[9];
    out[2] = r[13];
    return out;
}

template <class T>
bool LambertBasedBrdfModel<T>::canConvertParameterImage(int targetSystem, int semantic) const
{
    return targetSystem == ID_KELMIRO_GLSL &&
           (semantic == static_cast<int>(ymf::ResourceSemantic::Lobes) ||
            semantic == static_cast<int>(ymf::ResourceSemantic::AnisotropicRotation)) &&
           isAnisotropic();
}

// Returns false for requests it cannot serve, and does its checks before resizing, so a refused
// output image keeps its contents. `source` must not be the output image, because the rotation
// case writes two values for each one it reads.
template <class T>
bool LambertBasedBrdfModel<T>::convertParameterImage(int targetSystem, int semantic, vk::Image<T>* outImage,
                                                     std::uint64_t width, std::uint64_t height, std::uint64_t depth,
                                                     const vk::Image<T>* source, const vk::Image<T>*) const
{
    if (targetSystem != ID_KELMIRO_GLSL || !isAnisotropic() || outImage == nullptr)
        return false;
    const std::uint64_t texels = width * height * depth;
    const auto sourceFits = [&](std::uint64_t channels) {
        // Compares the total number of texels, not each dimension, so a 4 x 2 source also fits an
        // 8 x 1 request. A null source is accepted and replaced by default values.
        return source == nullptr || (source->width() * source->height() * source->depth() == texels &&
                                     source->channels() == channels);
    };

    if (semantic == static_cast<int>(ymf::ResourceSemantic::Lobes)) {
        if (!sourceFits(2))
            return false;
        outImage->resize(width, height, depth, 2);
        T* out = outImage->data();
        // One default serves both axes, so a missing source packs as an isotropic lobe.
        const T fallback = static_cast<T>(ymf::defaultValueForSemantic(semantic, 0));
        for (std::uint64_t i = 0; i < texels; ++i) {
            const T ax = source ? source->data()[2 * i] : fallback;
            const T ay = source ? source->data()[2 * i + 1] : fallback;
            // Packed for the renderer as mean roughness and signed anisotropy.
            const T m = std::sqrt(std::max(ax * ay, T(0)));
            // With ax 0.1 and ay 0.4, m is 0.2 and a is 1 - 0.1 / 0.2 = 0.5; exchanging the axes
            // gives -0.5. The smaller width is m * (1 - a) and the larger m / (1 - a). The test on
            // m prevents a division by zero, and the outer maximum absorbs rounding when both
            // widths are equal.
            const T a = m > std::numeric_limits<T>::min() ? std::max(T(1) - std::min(ax, ay) / m, T(0)) : T(1);
            out[2 * i] = m;
            out[2 * i + 1] = ay >= ax ? a : -a;
        }
        return true;
    }
    if (semantic == static_cast<int>(ymf::ResourceSemantic::AnisotropicRotation)) {
        if (!sourceFits(1))
            return false;
        outImage->resize(width, height, depth, 2);
        T* out = outImage->data();
        for (std::uint64_t i = 0; i < texels; ++i) {
            const T phi = source ? source->data()[i] : T(0);
            // The doubled angle makes phi and phi + pi encode the same, as suits an axis without
            // direction: 0 and pi both give (1, 0), and pi / 2 gives (-1, 0). Blending
            // neighbouring texels therefore shows no jump where the angle wraps.
            out[2 * i] = std::cos(T(2) * phi);
            out[2 * i + 1] = std::sin(T(2) * phi);
        }
        return true;
    }
    return false;
}

// The header declares both instances extern, so their code is generated here. Another value type
// needs a line in both places.
template class LambertBasedBrdfModel<float>;
template class LambertBasedBrdfModel<double>;

} // namespace KELMIRO::brdf
