/*
 * Evaluates GGX reflectance whose Schlick term is divided by f0, for one isotropic and one
 * anisotropic model. The work has two stages: precomputeSample turns the normal, rotation, weight
 * and directions into a float record, and evaluatePrecomputedSample later combines that record
 * with the material parameters. A record must be written before it is read, and by the model of
 * the same isotropy, because the two kinds have their own sizes and readers. The anisotropic
 * evaluate runs both stages for each light and view pair on a stack record.
 */
#include "brdf/detail/GGXBrdfModelImpl.h"

namespace KELMIRO::brdf {

// Single-precision values in double storage, as the fitting code reads them.
const double GGXRoughnessBounds::minimum[3] = {0.003f, 0.095f, 0.003f};
// Entry i is the upper end of the range that starts at minimum[i]. Dropping the f suffix would
// change the stored doubles: 0.6f widens to about 0.60000002, not 0.6.
const double GGXRoughnessBounds::maximum[3] = {0.6f, 0.35f, 0.6f};

namespace {

// Specular value of a precomputed record with the normalised Schlick term.
template <bool Isotropic>
float normalizedSpecular(const float* record, const float* lobeParams, float f0)
{
    // The result is proportional to record[1], so zero skips the lobe work and stays zero even
    // where the lobe factor would not be finite.
    if (record[1] == 0.0f)
        return 0.0f;
    const float k = ggxdetail::linearLobeFactor<Isotropic, false, 1>(lobeParams,
                                                                      ggxdetail::readLinearGeometry<Isotropic>(record));
    const float schlick = ggxdetail::recordSchlick<Isotropic>(record);
    // The clamp acts before the division, so the ratio can exceed one: f0 = 0.04 and schlick = 0.5
    // give 0.52 / 0.04 = 13. With schlick = 0 and f0 in (0, 1] the ratio is 1. f0 must not be
    // zero.
    return record[1] * k * std::clamp(f0 + (1.0f - f0) * schlick, 0.0f, 1.0f) / f0;
}

} // namespace

template <class T, int C>
int GGXBrdfModelSmithFSchlickNormalizedIsotropic<T, C>::getSampleRecordSize() const
{
    // The size is in bytes, not floats; a caller's buffer for precomputeSample needs at least this
    // much, aligned for float.
    return ggxdetail::isotropicRecordValues * int(sizeof(float));
}

template <class T, int C>
void GGXBrdfModelSmithFSchlickNormalizedIsotropic<T, C>::precomputeSample(const T* n, T rotation, T weight,
                                                                          const T* light, const T* view,
                                                                          void* record) const
{
    ggxdetail::writeLinearRecord<true, false>(n, rotation, weight, light, view, static_cast<float*>(record));
}

template <class T, int C>
T* GGXBrdfModelSmithFSchlickNormalizedIsotropic<T, C>::evaluatePrecomputedSample(T* out, const T* diffuse,
                                                                                 const T* specular,
                                                                                 const T* lobeParams,
                                                                                 const T* fresnelParams,
                                                                                 const void* record) const
{
    const float* r = static_cast<const float*>(record);
    // The weight was already given to precomputeSample, so it is not applied again here. Only
    // channel 0 is read and written.
    out[0] = specular[0] * normalizedSpecular<true>(r, lobeParams, fresnelParams[0]) + diffuse[0] * r[0];
    return out;
}

// Returns the lobe times cosLight / pi, without any Fresnel factor. cosLight is used as the caller
// passes it; only the view and half-vector cosines are tested here.
template <class T, int C>
T GGXBrdfModelSmithFSchlickNormalizedAnisotropic<T, C>::evaluateSpecularLobe(const T* n, T rotation, const T* p,
                                                                             const T* light, const T* view,
                                                                             T cosLight) const
{
    using namespace ggxdetail;
    const float cV = detail::dot3(n, view);
    if (cV < cutoffCosine)
        return 0.0f;
    float h[3];
    detail::halfVector(light, view, h);
    const float nh = detail::dot3(n, h);
    if (nh < cutoffCosine || detail::dot3(view, h) < 0.0f)
        return 0.0f;
    float t[3], b[3];
    detail::tangentFrame(n, rotation, t, b);
    // This is positional aggregate initialisation, so the order must follow the fields of
    // LinearGeometry. The tangent and bitangent projections go in squared, which drops their sign.
    const LinearGeometry g{cV,
                           cosLight,
                           nh * nh,
                           detail::dot3(t, h) * detail::dot3(t, h),
                           detail::dot3(b, h) * detail::dot3(b, h),
                           detail::dot3(t, view) * detail::dot3(t, view),
                           detail::dot3(b, view) * detail::dot3(b, view),
                           detail::dot3(t, light) * detail::dot3(t, light),
                           detail::dot3(b, light) * detail::dot3(b, light)};
    return linearLobeFactor<false, false, 1>(p, g) * cosLight * inversePi;
}

template <class T, int C>
void GGXBrdfModelSmithFSchlickNormalizedAnisotropic<T, C>::evaluate(const T* n, T rotation, const T* diffuse,
                                                                    const T* specular, const T* p,
                                                                    const T* fresnelParams, const T* lights,
                                                                    const T* views, T* out, std::size_t count) const
{
    // Directions are packed as three values per pair, while the normal, rotation and material are
    // shared by the whole batch. Weight 1 makes each result match an unweighted precomputed
    // sample.
    for (std::size_t i = 0; i < count; ++i) {
        float record[ggxdetail::anisotropicRecordValues];
        ggxdetail::writeLinearRecord<false, false>(n, rotation, 1.0f, lights + 3 * i, views + 3 * i, record);
        out[i] = normalizedSpecular<false>(record, p, fresnelParams[0]) * specular[0] + record[0] * diffuse[0];
    }
}

template <class T, int C>
int GGXBrdfModelSmithFSchlickNormalizedAnisotropic<T, C>::getSampleRecordSize() const
{
    return ggxdetail::anisotropicRecordValues * int(sizeof(float));
}

template <class T, int C>
void GGXBrdfModelSmithFSchlickNormalizedAnisotropic<T, C>::precomputeSample(const T* n, T rotation, T weight,
                                                                            const T* light, const T* view,
                                                                            void* record) const
{
    ggxdetail::writeLinearRecord<false, false>(n, rotation, weight, light, view, static_cast<float*>(record));
}

template <class T, int C>
T* GGXBrdfModelSmithFSchlickNormalizedAnisotropic<T, C>::evaluatePrecomputedSample(T* out, const T* diffuse,
                                                                                   const T* specular,
                                                                                   const T* lobeParams,
                                                                                   const T* fresnelParams,
                                                                                   const void* record) const
{
    const float* r = static_cast<const float*>(record);
    out[0] = specular[0] * normalizedSpecular<false>(r, lobeParams, fresnelParams[0]) + diffuse[0] * r[0];
    return out;
}

// The member templates are defined in a .cpp, so other translation units can link only to what is
// instantiated here. The two normalised classes get float with C = 0; another combination needs
// its own line.
KELMIRO_GGX_SMITH_MODELS(KELMIRO_GGX_INSTANTIATE_MODEL)

template class GGXBrdfModelSmithFSchlickNormalizedIsotropic<float, 0>;
template class GGXBrdfModelSmithFSchlickNormalizedAnisotropic<float, 0>;

} // namespace KELMIRO::brdf
