/*
 * Computes specular lobes as a cosine power around either the mirror direction or the half vector.
 * A call on the shared base turns the lobe parameters into exponents and passes these to the
 * static lobe and normalization functions of the leaf class, so the choice of formula is made at
 * compile time. The leaves build on a few local helpers that return 0 where the cosine is not
 * positive. Widths, scaling and bounds work on the raw parameters instead, which for some leaves
 * are base-2 logarithms of the exponents. No state is kept between calls.
 */
#include "brdf/PhongBrdfModel.h"

#include "brdf/Vector3.h"
#include "utils/VectorHelpers.h"

#include <algorithm>
#include <cmath>

namespace KELMIRO::brdf {

namespace {

constexpr float phongInversePi = 0.31830987f;
constexpr float phongInverseTwoPi = 0.15915494f;
constexpr float phongInverseEightPi = 0.039788734f;
constexpr float phongHalfPi = 1.5707964f;
// Glossiness 1 is the exponent 2^14.
constexpr float phongGlossinessScale = 14.0f;

// R.V, where R is the light direction mirrored about the normal. It is negative when the view lies
// more than 90 degrees from R.
template <class T>
T mirrorCosine(const T* n, const T* light, const T* view)
{
    const utils::Vec3 r = utils::reflect({light[0], light[1], light[2]}, {n[0], n[1], n[2]});
    return r[0] * view[0] + r[1] * view[1] + r[2] * view[2];
}

// The test keeps negative bases out of std::pow, which returns NaN for them with a fractional
// exponent. It also makes the result 0 at R.V = 0 for exponent 0, where std::pow would give 1.
template <class T>
T phongPower(const T* n, const T* light, const T* view, T e)
{
    const T rv = mirrorCosine(n, light, view);
    return rv > T(0) ? std::pow(rv, e) : T(0);
}

// The half vector H = S / |S| of S = light + view (S itself when |S| is 0)
// and N.S; N.H is taken as N.S / |S|.
template <class T>
struct HalfVector
{
    T h[3];
    T ns;
    T length;
};

template <class T>
HalfVector<T> halfVectorOf(const T* n, const T* light, const T* view)
{
    HalfVector<T> result;
    result.h[0] = light[0] + view[0];
    result.h[1] = light[1] + view[1];
    result.h[2] = light[2] + view[2];
    // N.S must be taken before h is divided by the length below, since blinnPower does that
    // division itself.
    result.ns = detail::dot3(n, result.h);
    result.length = std::sqrt(detail::dot3(result.h, result.h));
    // Exactly opposed directions give S = 0; h then stays the zero vector instead of becoming NaN.
    if (result.length != T(0)) {
        result.h[0] /= result.length;
        result.h[1] /= result.length;
        result.h[2] /= result.length;
    }
    return result;
}

// Raises N.H to e. Testing N.S first means that a zero S returns 0 before the division by its
// length is reached.
template <class T>
T blinnPower(const HalfVector<T>& half, T e)
{
    return half.ns > T(0) ? std::pow(half.ns / half.length, e) : T(0);
}

} // namespace

#define KELMIRO_PHONG_TEMPLATE template <class T, class Derived, int Isotropic>
#define KELMIRO_PHONG_CLASS PhongBasedBrdfModel<T, Derived, Isotropic>

// Writes one exponent per lobe parameter, so e[1] stays unset in the isotropic classes and their
// leaf functions must not read it. A logarithmic parameter of 3 becomes exponent 8; otherwise 3
// stays 3.
KELMIRO_PHONG_TEMPLATE
void KELMIRO_PHONG_CLASS::exponents(const T* p, T* e)
{
    for (int i = 0; i < lobeParameterCount; ++i)
        e[i] = Derived::logExponent ? std::exp2(p[i]) : p[i];
}

KELMIRO_PHONG_TEMPLATE
T KELMIRO_PHONG_CLASS::getLobeNormalization(const T* p) const
{
    T e[2];
    exponents(p, e);
    return Derived::normalization(e);
}

// The rotation is ignored. Multiplied by getLobeNormalization, the result equals
// evaluateSpecularLobeDirect, which converts the exponents once for both factors.
KELMIRO_PHONG_TEMPLATE
T KELMIRO_PHONG_CLASS::evaluateUnnormalizedLobe(const T* n, T, const T* p, const T* light, const T* view,
                                                T cosLight) const
{
    T e[2];
    exponents(p, e);
    return Derived::lobe(n, light, view, cosLight, e);
}

KELMIRO_PHONG_TEMPLATE
T KELMIRO_PHONG_CLASS::evaluateSpecularLobeDirect(const T* n, T, const T* p, const T*, const T* light,
                                                  const T* view, T cosLight) const
{
    T e[2];
    exponents(p, e);
    return Derived::lobe(n, light, view, cosLight, e) * Derived::normalization(e);
}

// Quarter turn divided by the raw parameter, not by the exponent: parameter 2 gives pi/4 even
// where it stands for exponent 4. Two parameters are averaged first, so 2 and 6 give pi/8. A
// parameter of 0 yields infinity.
KELMIRO_PHONG_TEMPLATE
T KELMIRO_PHONG_CLASS::getLobeWidth(const T* p) const
{
    if constexpr (isotropic)
        return T(phongHalfPi) / p[0];
    else
        return T(phongHalfPi) / ((p[0] + p[1]) * T(0.5));
}

// Inverse of getLobeWidth for one parameter; for an anisotropic lobe it yields the mean of the
// two.
KELMIRO_PHONG_TEMPLATE
T KELMIRO_PHONG_CLASS::lobeParameterFromWidth(T width) const
{
    return T(phongHalfPi) / width;
}

KELMIRO_PHONG_TEMPLATE
T* KELMIRO_PHONG_CLASS::getAnisotropicLobeWidths(T* out, const T* p) const
{
    // An isotropic lobe has no p[1], so it must return here, before the code below reads one.
    if constexpr (isotropic)
        return LambertBasedBrdfModel<T>::getAnisotropicLobeWidths(out, p);
    out[0] = T(phongHalfPi) / p[0];
    out[1] = T(phongHalfPi) / p[1];
    return out;
}

KELMIRO_PHONG_TEMPLATE
int KELMIRO_PHONG_CLASS::getNumberOfLobeParameters() const
{
    return lobeParameterCount;
}

KELMIRO_PHONG_TEMPLATE
bool KELMIRO_PHONG_CLASS::isAnisotropic() const
{
    return !isotropic;
}

KELMIRO_PHONG_TEMPLATE
void KELMIRO_PHONG_CLASS::initDefaultLobeParameters(T* out) const
{
    // The default is stated as an exponent and converted to the leaf's form: 4 is stored as 2 and
    // 16 as 4 in the logarithmic classes.
    const T value = Derived::logExponent ? std::log2(Derived::defaultExponent) : Derived::defaultExponent;
    for (int i = 0; i < lobeParameterCount; ++i)
        out[i] = value;
}

// Scales the raw parameters. In a logarithmic class this raises the exponent to the power of
// factor: 2 times 1.5 is 3, so exponent 4 becomes 8.
KELMIRO_PHONG_TEMPLATE
void KELMIRO_PHONG_CLASS::scaleLobeParameters(T* lobe, T factor, int) const
{
    for (int i = 0; i < lobeParameterCount; ++i)
        lobe[i] *= factor;
}

// Glossiness 0.5 gives 7 in logarithmic form and 2^7 = 128 otherwise; input outside 0 to 1 is
// clamped first.
KELMIRO_PHONG_TEMPLATE
T KELMIRO_PHONG_CLASS::glossinessToLobeParameter(T glossiness) const
{
    const T g = std::clamp(glossiness, T(0), T(1));
    return Derived::logExponent ? T(phongGlossinessScale) * g : std::exp2(T(phongGlossinessScale) * g);
}

// Inverse of glossinessToLobeParameter within its range. A plain exponent of 0 has logarithm minus
// infinity, which the clamp turns into glossiness 0.
KELMIRO_PHONG_TEMPLATE
T KELMIRO_PHONG_CLASS::lobeParameterToGlossiness(T p) const
{
    const T g = Derived::logExponent ? p / T(phongGlossinessScale) : std::log2(p) / T(phongGlossinessScale);
    return std::clamp(g, T(0), T(1));
}

KELMIRO_PHONG_TEMPLATE
T KELMIRO_PHONG_CLASS::getMaximumGlossiness(int) const
{
    return T(1);
}

KELMIRO_PHONG_TEMPLATE
T KELMIRO_PHONG_CLASS::getMinimumGlossiness(int) const
{
    return T(0);
}

KELMIRO_PHONG_TEMPLATE
void KELMIRO_PHONG_CLASS::restoreSpecularParametersFromBoundedOptimization(const T* unbounded, T* outLobe, T*,
                                                                           int) const
{
    // A null outLobe means no lobe values are wanted. The Fresnel output is left untouched in
    // either case, as the family has no such parameters.
    if (outLobe == nullptr)
        return;
    for (int i = 0; i < lobeParameterCount; ++i)
        outLobe[i] = std::max(unbounded[i], T(0));
}

#undef KELMIRO_PHONG_TEMPLATE
#undef KELMIRO_PHONG_CLASS

template <class T, class Derived>
ymf::SpecularModel PhongBrdfModel<T, Derived>::getSpecularModel() const
{
    return ymf::SpecularModel::Phong;
}

template <class T, class Derived, int Isotropic>
ymf::SpecularModel BlinnPhongBrdfModel<T, Derived, Isotropic>::getSpecularModel() const
{
    return ymf::SpecularModel::BlinnPhong;
}

// Constant whatever the exponent, so the lobe reflects less in total as it gets narrower.
template <class T>
T Phong75BrdfModel<T>::normalization(const T*)
{
    return T(phongInversePi);
}

template <class T>
T Phong75BrdfModel<T>::lobe(const T* n, const T* light, const T* view, T, const T* e)
{
    return phongPower(n, light, view, e[0]);
}

// The integral of cos^e over a hemisphere is 2 pi / (e + 1), and this is its inverse; exponent 4
// gives 5 / (2 pi).
template <class T>
T PhongNormalizedBrdfModel<T>::normalization(const T* e)
{
    return (e[0] + T(1)) * T(phongInverseTwoPi);
}

template <class T>
T PhongNormalizedBrdfModel<T>::lobe(const T* n, const T* light, const T* view, T, const T* e)
{
    return phongPower(n, light, view, e[0]);
}

// The extra cosine factor in the lobe changes the integral to 2 pi / (e + 2) when the mirror
// direction is the normal, hence e + 2 here.
template <class T>
T PhongCosineLobe93BrdfModel<T>::normalization(const T* e)
{
    return (e[0] + T(2)) * T(phongInverseTwoPi);
}

template <class T>
T PhongCosineLobe93BrdfModel<T>::lobe(const T* n, const T* light, const T* view, T cosLight, const T* e)
{
    return phongPower(n, light, view, e[0]) * cosLight;
}

template <class T>
T BlinnPhong77BrdfModel<T>::normalization(const T*)
{
    return T(phongInversePi);
}

template <class T>
T BlinnPhong77BrdfModel<T>::lobe(const T* n, const T* light, const T* view, T, const T* e)
{
    return blinnPower(halfVectorOf(n, light, view), e[0]);
}

template <class T>
T BlinnPhongNormalizedBrdfModel<T>::normalization(const T* e)
{
    return (e[0] + T(2)) * T(phongInverseEightPi);
}

template <class T>
T BlinnPhongNormalizedBrdfModel<T>::lobe(const T* n, const T* light, const T* view, T, const T* e)
{
    return blinnPower(halfVectorOf(n, light, view), e[0]);
}

template <class T>
T BlinnPhongNormalizedVRayBrdfModel<T>::normalization(const T* e)
{
    return (e[0] + T(1)) * T(phongInverseEightPi);
}

template <class T>
T BlinnPhongNormalizedVRayBrdfModel<T>::lobe(const T* n, const T* light, const T* view, T, const T* e)
{
    const HalfVector<T> half = halfVectorOf(n, light, view);
    // V.H goes to 0 as light and view become opposed; the floor bounds the quotient and also makes
    // a zero half vector give 0 and not 0 / 0.
    return blinnPower(half, e[0]) / std::max(detail::dot3(view, half.h), T(1e-6f));
}

template <class T>
T BlinnPhongCosineLobeLikeBrdfModel<T>::normalization(const T* e)
{
    return (e[0] + T(6)) * T(phongInverseEightPi);
}

template <class T>
T BlinnPhongCosineLobeLikeBrdfModel<T>::lobe(const T* n, const T* light, const T* view, T cosLight, const T* e)
{
    return blinnPower(halfVectorOf(n, light, view), e[0]) * cosLight;
}

// With equal exponents the square root reduces to e + 1, so both forms agree.
template <class T, int Isotropic>
T BlinnPhongNormalizedASBrdfModel<T, Isotropic>::normalization(const T* e)
{
    if constexpr (Isotropic != 0)
        return (e[0] + T(1)) * T(phongInverseEightPi);
    else
        return std::sqrt((e[0] + T(1)) * (e[1] + T(1))) * T(phongInverseEightPi);
}

template <class T, int Isotropic>
T BlinnPhongNormalizedASBrdfModel<T, Isotropic>::lobe(const T* n, const T* light, const T* view, T cosLight,
                                                      const T* e)
{
    const HalfVector<T> half = halfVectorOf(n, light, view);
    T exponent = e[0];
    if constexpr (Isotropic == 0) {
        // For a unit H, 1 - hz^2 equals hx^2 + hy^2, so the exponent is a mean of e[0] and e[1]
        // weighted by the direction of H: along x it is e[0], along y e[1]. This takes z as the
        // axis of the normal. At hz = 1 the mean would be 0 / 0, and exponent 0 gives the correct
        // peak of 1.
        const T hz2 = half.h[2] * half.h[2];
        exponent = half.h[2] < T(1)
                       ? (e[0] * half.h[0] * half.h[0] + e[1] * half.h[1] * half.h[1]) / (T(1) - hz2)
                       : T(0);
    }
    const T d = blinnPower(half, exponent);
    // The floor keeps the divisor positive even if both the view and the light cosine are 0 or
    // less.
    const T cosView = std::max(detail::dot3(n, view), T(1e-6f));
    return d / (std::max(cosView, cosLight) * std::max(detail::dot3(view, half.h), T(1e-6f)));
}

// Member definitions are visible only in this source file, so each instance used elsewhere must be
// listed here. Instantiating a leaf explicitly does not do the same for its bases, which is why
// all three class levels appear. A new leaf needs an entry at each level and an extern declaration
// in the header.
template class PhongBasedBrdfModel<float, Phong75BrdfModel<float>, 1>;
template class PhongBasedBrdfModel<float, PhongNormalizedBrdfModel<float>, 1>;
template class PhongBasedBrdfModel<float, PhongCosineLobe93BrdfModel<float>, 1>;
template class PhongBasedBrdfModel<float, BlinnPhong77BrdfModel<float>, 1>;
template class PhongBasedBrdfModel<float, BlinnPhongNormalizedBrdfModel<float>, 1>;
template class PhongBasedBrdfModel<float, BlinnPhongNormalizedVRayBrdfModel<float>, 1>;
template class PhongBasedBrdfModel<float, BlinnPhongCosineLobeLikeBrdfModel<float>, 1>;
template class PhongBasedBrdfModel<float, BlinnPhongNormalizedASBrdfModel<float, 1>, 1>;
template class PhongBasedBrdfModel<float, BlinnPhongNormalizedASBrdfModel<float, 0>, 0>;
template class PhongBrdfModel<float, Phong75BrdfModel<float>>;
template class PhongBrdfModel<float, PhongNormalizedBrdfModel<float>>;
template class PhongBrdfModel<float, PhongCosineLobe93BrdfModel<float>>;
template class BlinnPhongBrdfModel<float, BlinnPhong77BrdfModel<float>, 1>;
template class BlinnPhongBrdfModel<float, BlinnPhongNormalizedBrdfModel<float>, 1>;
template class BlinnPhongBrdfModel<float, BlinnPhongNormalizedVRayBrdfModel<float>, 1>;
template class BlinnPhongBrdfModel<float, BlinnPhongCosineLobeLikeBrdfModel<float>, 1>;
template class BlinnPhongBrdfModel<float, BlinnPhongNormalizedASBrdfModel<float, 1>, 1>;
template class BlinnPhongBrdfModel<float, BlinnPhongNormalizedASBrdfModel<float, 0>, 0>;
template class Phong75BrdfModel<float>;
template class PhongNormalizedBrdfModel<float>;
template class PhongCosineLobe93BrdfModel<float>;
template class BlinnPhong77BrdfModel<float>;
template class BlinnPhongNormalizedBrdfModel<float>;
template class BlinnPhongNormalizedVRayBrdfModel<float>;
template class BlinnPhongCosineLobeLikeBrdfModel<float>;
template class BlinnPhongNormalizedASBrdfModel<float, 1>;
template class BlinnPhongNormalizedASBrdfModel<float, 0>;

} // namespace KELMIRO::brdf
