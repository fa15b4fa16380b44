/*
 * Evaluates a reflection lobe as a sum of Gaussians placed around the mirror direction of the
 * view, and wraps an inner model that reports a second Gaussian model type. The lobe table holds
 * one block per view angle, and each block holds the parameters of all lobes in turn.
 * evaluateUnnormalizedLobe moves the light into the mirror frame, finds the two blocks around the
 * view angle and lets sumLobes blend and add them. The wrapper answers the model type, the
 * anisotropy and the size of the Gaussian table itself and forwards the other calls, so its
 * innerModel must be set before those are used.
 */
#include "brdf/GaussianBrdfModel.h"

#include "brdf/Vector3.h"
#include "utils/VectorHelpers.h"
#include "ymf/nodes/ResourceSemantics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace KELMIRO::brdf {

namespace {

// Must stay the reciprocal of the constant term in lobeIntegral, so that the integral tends to
// zero with sigma.
constexpr float gaussianTwoPi = 6.2831855f;

// 1 / P(sigma) approximates 2 pi minus the solid-angle integral of a lobe
// of width sigma; P(0) = 1 / (2 pi).
template <class T>
T lobeIntegral(T sigma)
{
    // The quartic is in Horner form. For sigma = 1 it sums to about 0.4253, so the integral is
    // 6.2832 - 2.3514, about 3.93. Near sigma = 0 the integral vanishes, which is why sumLobes
    // skips such lobes before dividing by it.
    const T p = T(0.15915492f) +
                sigma * (T(9.700369e-6f) + sigma * (T(0.15842627f) + sigma * (T(0.007946787f) +
                                                                                sigma * T(0.099737905f))));
    return T(gaussianTwoPi) - T(1) / p;
}

// Linear blend with f as the weight of block1: values 2 and 6 with f = 0.25 give 3. A null block1
// means there is nothing to blend with, and f is then ignored.
template <class T>
T blendBlocks(const T* block0, const T* block1, T f, int index)
{
    return block1 == nullptr ? block0[index] : (T(1) - f) * block0[index] + f * block1[index];
}

// The noreturn attribute lets the callers that return T end with this call and no return
// statement.
[[noreturn]] void gaussianNotImplemented()
{
    throw std::runtime_error("Not implemented");
}

} // namespace

// parametersPerLobe must be at least 4, because sumLobes reads offsets 0 to 3 of each lobe. The
// angles are view angles in radians, since they are compared with the result of acos, and they
// belong in ascending order.
template <class T, int Isotropic>
GaussianBrdfModel<T, Isotropic>::GaussianBrdfModel(int lobeCount, int parametersPerLobe,
                                                   std::vector<float> thetaAngles)
    : lobeCount(lobeCount), parametersPerLobe(parametersPerLobe), thetaAngles(std::move(thetaAngles))
{
}

template <class T, int Isotropic>
ymf::SpecularModel GaussianBrdfModel<T, Isotropic>::getSpecularModel() const
{
    return ymf::SpecularModel::Gaussian;
}

// The factor is one because sumLobes already divides each Gaussian by its own integral.
template <class T, int Isotropic>
T GaussianBrdfModel<T, Isotropic>::getLobeNormalization(const T*) const
{
    return T(1);
}

// The table must hold one block for each entry of thetaAngles. The last argument, the light
// cosine, is unused, so the result carries no cosine factor. Rotation is not applied to the frame
// built here but to the lobe centres in sumLobes.
template <class T, int Isotropic>
T GaussianBrdfModel<T, Isotropic>::evaluateUnnormalizedLobe(const T* n, T rotation, const T* table, const T* light,
                                                            const T* view, T) const
{
    if (thetaAngles.empty())
        return T(0);

    // Mirror frame of the view: R the mirror direction, u and w across it.
    T t[3] = {n[2], T(0), -n[0]};
    detail::normalize3(t);
    const utils::Vec3 r = utils::reflect({view[0], view[1], view[2]}, {n[0], n[1], n[2]});
    const T tr = t[0] * r[0] + t[1] * r[1] + t[2] * r[2];
    T u[3];
    // When t is almost parallel to r, removing its r component would leave a vector too short to
    // normalise reliably: at 0.99999 its length is only about 0.0045. A perpendicular is then
    // built from r itself.
    if (std::abs(tr) > T(0.99999f)) {
        // Dropping the smaller of x and y leaves at least half of the squared length of a unit r,
        // so the divisor is no less than about 0.707 and cannot reach zero.
        if (std::abs(r[0]) > std::abs(r[1])) {
            const T length = std::sqrt(r[2] * r[2] + r[0] * r[0]);
            u[0] = -r[2] / length;
            u[1] = T(0);
            u[2] = r[0] / length;
        } else {
            const T length = std::sqrt(r[2] * r[2] + r[1] * r[1]);
            u[0] = T(0);
            u[1] = r[2] / length;
            u[2] = -r[1] / length;
        }
    } else {
        // Gram-Schmidt step: subtracting the part of t along r leaves u perpendicular to r.
        u[0] = t[0] - tr * r[0];
        u[1] = t[1] - tr * r[1];
        u[2] = t[2] - tr * r[2];
        detail::normalize3(u);
    }
    const T rv[3] = {r[0], r[1], r[2]};
    T w[3];
    detail::cross3(rv, u, w);
    detail::normalize3(w);
    // The third coordinate is the cosine between the light and the mirror direction, so a lobe
    // centred at x = y = 0 peaks when the two coincide.
    const T mirrorLight[3] = {detail::dot3(light, u), detail::dot3(light, w), detail::dot3(light, rv)};

    const std::size_t blockSize = static_cast<std::size_t>(parametersPerLobe) * static_cast<std::size_t>(lobeCount);
    // With a single angle there is no interval to search, and its block serves every view
    // direction. The null second block turns blending off.
    if (thetaAngles.size() == 1)
        return sumLobes(table, nullptr, T(0), mirrorLight, rotation);

    // Angles from a file need not ascend; min and max keep the clamp defined
    // (a table out of order simply finds no interval).
    const T theta = std::max(T(thetaAngles.front()),
                             std::min(std::acos(std::clamp(detail::dot3(n, view), T(-1), T(1))),
                                      T(thetaAngles.back())));
    // For angles {0, 0.5, 1.0} and theta = 0.75, i = 2 matches with f = 0.5 and blends blocks 1
    // and 2 equally. A theta of exactly 0.5 matches at i = 1 with f = 1, which gives block 1
    // alone.
    for (std::size_t i = 1; i < thetaAngles.size(); ++i) {
        const T low = thetaAngles[i - 1];
        const T high = thetaAngles[i];
        if (low <= theta && theta <= high) {
            // Equal neighbouring angles take the lower block instead of computing 0 / 0.
            const T f = high > low ? (theta - low) / (high - low) : T(0);
            return sumLobes(table + (i - 1) * blockSize, table + i * blockSize, f, mirrorLight, rotation);
        }
    }
    // Reached when no neighbouring pair brackets theta, as with angles {1.0, 0.2}, where the clamp
    // gives theta = 1.0.
    return T(0);
}

// Each parameter is blended between the two blocks first, and the Gaussian is then evaluated once
// per lobe. Blending two finished lobe values instead would give a different result.
template <class T, int Isotropic>
T GaussianBrdfModel<T, Isotropic>::sumLobes(const T* block0, const T* block1, T f, const T* mirrorLight,
                                            T rotation) const
{
    const T c = std::cos(rotation);
    const T s = std::sin(rotation);
    T sum = T(0);
    for (int lobe = 0; lobe < lobeCount; ++lobe) {
        const int base = lobe * parametersPerLobe;
        // Offsets 0 and 1 hold the lobe centre in the mirror frame, 2 its width and 3 its
        // amplitude. x is not const because the wrap below may replace it.
        T x = blendBlocks(block0, block1, f, base);
        const T y = blendBlocks(block0, block1, f, base + 1);
        // The negated comparison below rejects a NaN width as well as zero and negative ones.
        const T sigma = blendBlocks(block0, block1, f, base + 2);
        const T amplitude = blendBlocks(block0, block1, f, base + 3);
        // A lobe without width would divide by zero; it adds nothing.
        if (!(sigma > T(0)))
            continue;
        T sign = T(1);
        if (x < T(-1) || x > T(1)) {
            // Centres beyond the disc wrap around to the lower hemisphere of
            // the mirror frame and back.
            const T xSign = x > T(0) ? T(1) : T(-1);
            // Traced for x = 1.5: turns = floor(0.75 + 0.5) = 1 is odd, so sign becomes -1, and x
            // becomes 2 * 0.25 - 1 = -0.5. For x = 3.5, turns is 2, so sign stays 1 and x is again
            // -0.5.
            const T turns = std::floor(x / (T(2) * xSign) + T(0.5f));
            sign = std::fmod(turns, T(2)) != T(0) ? T(-1) : T(1);
            x = T(2) * std::fmod((x + T(1)) / T(2), T(1)) - T(1);
        }
        // A centre off the unit disc has no real height; it is taken on the
        // disc's rim plane rather than giving NaN.
        const T radicand = T(1) - x * x - y * y;
        // The height completes a unit vector when the centre lies on the disc: x = 0.6 and y = 0
        // give z = 0.8, or -0.8 after an odd number of turns.
        const T z = radicand > T(0) ? sign * std::sqrt(radicand) : T(0);
        // Turns the centre about the mirror axis by minus the rotation: a quarter turn takes (0.5,
        // 0) to (0, -0.5). The height is unaffected.
        const T d[3] = {c * x + s * y, -s * x + c * y, z};
        // Rounding, or a centre off the disc, can push the product above one, where acos would
        // give NaN. The lower bound treats lights more than 90 degrees from the centre as if they
        // were at 90 degrees.
        const T q = std::clamp(detail::dot3(mirrorLight, d), T(0), T(1));
        const T angle = std::acos(q) / sigma;
        // The angle is measured in widths, so a light one sigma from the centre gets exp(-0.5),
        // about 0.61 of the peak.
        sum += amplitude * std::exp(T(-0.5f) * angle * angle) / lobeIntegral(sigma);
    }
    return sum;
}

template <class T, int Isotropic>
T GaussianBrdfModel<T, Isotropic>::getLobeWidth(const T* table) const
{
    // Without lobes the table may hold no entries, so it must not be read.
    if (lobeCount <= 0)
        return T(0);
    // Only the first block is searched, so the result is the largest width at the first view
    // angle. With four parameters per lobe the entries read are 2, 6, 10 and so on.
    T width = table[2];
    for (int lobe = 1; lobe < lobeCount; ++lobe)
        width = std::max(width, table[lobe * parametersPerLobe + 2]);
    return width;
}

template <class T, int Isotropic>
T GaussianBrdfModel<T, Isotropic>::lobeParameterFromWidth(T width) const
{
    return width;
}

// Zero because the table is counted by getNumberOfGaussianLobeParameters instead.
template <class T, int Isotropic>
int GaussianBrdfModel<T, Isotropic>::getNumberOfLobeParameters() const
{
    return 0;
}

template <class T, int Isotropic>
int GaussianBrdfModel<T, Isotropic>::getNumberOfGaussianLobeParameters() const
{
    // Counts the whole table over all view angles: 3 angles, 2 lobes and 4 parameters give 24.
    // Without angles the count is zero, and the fill and copy below then do nothing.
    return static_cast<int>(thetaAngles.size()) * parametersPerLobe * lobeCount;
}

template <class T, int Isotropic>
bool GaussianBrdfModel<T, Isotropic>::isAnisotropic() const
{
    return Isotropic == 0;
}

template <class T, int Isotropic>
void GaussianBrdfModel<T, Isotropic>::initDefaultLobeParameters(T* table) const
{
    // Zero widths make sumLobes skip each lobe, so a default table evaluates to zero until it is
    // filled.
    std::fill_n(table, getNumberOfGaussianLobeParameters(), T(0));
}

template <class T, int Isotropic>
void GaussianBrdfModel<T, Isotropic>::scaleLobeParameters(T*, T, int) const
{
    gaussianNotImplemented();
}

template <class T, int Isotropic>
T GaussianBrdfModel<T, Isotropic>::glossinessToLobeParameter(T) const
{
    gaussianNotImplemented();
}

template <class T, int Isotropic>
T GaussianBrdfModel<T, Isotropic>::lobeParameterToGlossiness(T) const
{
    gaussianNotImplemented();
}

template <class T, int Isotropic>
T GaussianBrdfModel<T, Isotropic>::getMaximumGlossiness(int) const
{
    gaussianNotImplemented();
}

template <class T, int Isotropic>
T GaussianBrdfModel<T, Isotropic>::getMinimumGlossiness(int) const
{
    gaussianNotImplemented();
}

template <class T, int Isotropic>
void GaussianBrdfModel<T, Isotropic>::restoreSpecularParametersFromBoundedOptimization(const T* unbounded,
                                                                                       T* outLobe, T*, int) const
{
    // The table is copied unchanged, with no mapping back into bounds, and always as a whole: the
    // lobe index is ignored. The Fresnel output is left untouched.
    if (outLobe != nullptr)
        std::copy_n(unbounded, getNumberOfGaussianLobeParameters(), outLobe);
}

template <class T>
ymf::SpecularModel Gaussian2BrdfModelWrapper<T>::getSpecularModel() const
{
    return ymf::SpecularModel::Gaussian2;
}

template <class T>
int Gaussian2BrdfModelWrapper<T>::getNumberOfParameters(int semantic) const
{
    // Only the Gaussian lobe table is sized here; other semantics are answered by the inner model.
    if (semantic != static_cast<int>(ymf::ResourceSemantic::GaussianLobes))
        return this->innerModel->getNumberOfParameters(semantic);
    // Entries hold 4 values when anisotropic and 2 otherwise. With 3 angles, 2 lobes and 5
    // integral angles that is 4 * (6 + 5) = 44, or 22. The 64-bit factor widens this
    // multiplication before the result is narrowed to int.
    const std::int64_t perEntry = this->anisotropic ? 4 : 2;
    return static_cast<int>(perEntry * (this->gaussThetaAngleCount * this->gaussLobeCount +
                                        this->integralThetaAngleCount));
}

// Uses the same flag that sets the entry size in getNumberOfParameters, not the inner model's
// answer, so the two stay consistent.
template <class T>
bool Gaussian2BrdfModelWrapper<T>::isAnisotropic() const
{
    return this->anisotropic;
}

template <class T>
T Gaussian2BrdfModelWrapper<T>::getLobeNormalization(const T* p) const
{
    return this->innerModel->getLobeNormalization(p);
}

// Lobe value and normalisation both come from the inner model and must stay paired. The parameters
// in p follow that model's layout and are not interpreted here.
template <class T>
T Gaussian2BrdfModelWrapper<T>::evaluateUnnormalizedLobe(const T* n, T rotation, const T* p, const T* light,
                                                         const T* view, T cosLight) const
{
    return this->innerModel->evaluateUnnormalizedLobe(n, rotation, p, light, view, cosLight);
}

template <class T>
T Gaussian2BrdfModelWrapper<T>::getEnergyCompensationFactor(T cosLight, T cosView, const T* p,
                                                            const T* fresnel) const
{
    return this->innerModel->getEnergyCompensationFactor(cosLight, cosView, p, fresnel);
}

template <class T>
T Gaussian2BrdfModelWrapper<T>::getEnergyCompensationTerm(T cosLight, T cosView, const T* p, const T* fresnel,
                                                          T specularAmount) const
{
    return this->innerModel->getEnergyCompensationTerm(cosLight, cosView, p, fresnel, specularAmount);
}

template <class T>
T Gaussian2BrdfModelWrapper<T>::applyFresnel(T cosTheta, T value, const T* fresnel) const
{
    return this->innerModel->applyFresnel(cosTheta, value, fresnel);
}

template <class T>
T Gaussian2BrdfModelWrapper<T>::getShadowingTerm(T rotation, const T* p, const T* localLight, const T* localView,
                                                 const T* localHalf) const
{
    return this->innerModel->getShadowingTerm(rotation, p, localLight, localView, localHalf);
}

template <class T>
T Gaussian2BrdfModelWrapper<T>::getGrazingTerm(T rotation, const T* p, const T* localDirection) const
{
    return this->innerModel->getGrazingTerm(rotation, p, localDirection);
}

template <class T>
T Gaussian2BrdfModelWrapper<T>::getLobeWidth(const T* p) const
{
    return this->innerModel->getLobeWidth(p);
}

template <class T>
T Gaussian2BrdfModelWrapper<T>::lobeParameterFromWidth(T width) const
{
    return this->innerModel->lobeParameterFromWidth(width);
}

template <class T>
T* Gaussian2BrdfModelWrapper<T>::getAnisotropicLobeWidths(T* out, const T* p) const
{
    return this->innerModel->getAnisotropicLobeWidths(out, p);
}

template <class T>
int Gaussian2BrdfModelWrapper<T>::getNumberOfLobeParameters() const
{
    return this->innerModel->getNumberOfLobeParameters();
}

// This is the inner model's own count and can differ from getNumberOfParameters for the Gaussian
// table, which uses the wrapper's counts. Use this one to size buffers for the forwarded calls.
template <class T>
int Gaussian2BrdfModelWrapper<T>::getNumberOfGaussianLobeParameters() const
{
    return this->innerModel->getNumberOfGaussianLobeParameters();
}

template <class T>
int Gaussian2BrdfModelWrapper<T>::getNumberOfFresnelParameters() const
{
    return this->innerModel->getNumberOfFresnelParameters();
}

template <class T>
bool Gaussian2BrdfModelWrapper<T>::hasEnergyCompensation() const
{
    return this->innerModel->hasEnergyCompensation();
}

// The Fresnel queries go to the same model that runs applyFresnel, so the answers describe the
// term that is really applied.
template <class T>
bool Gaussian2BrdfModelWrapper<T>::hasFresnel() const
{
    return this->innerModel->hasFresnel();
}

template <class T>
bool Gaussian2BrdfModelWrapper<T>::hasColoredFresnel() const
{
    return this->innerModel->hasColoredFresnel();
}

template <class T>
bool Gaussian2BrdfModelWrapper<T>::isFresnelNormalized() const
{
    return this->innerModel->isFresnelNormalized();
}

template <class T>
void Gaussian2BrdfModelWrapper<T>::initFresnelParameters(T* outFresnel, int mode) const
{
    this->innerModel->initFresnelParameters(outFresnel, mode);
}

template <class T>
void Gaussian2BrdfModelWrapper<T>::initDefaultLobeParameters(T* outLobe) const
{
    this->innerModel->initDefaultLobeParameters(outLobe);
}

// Nothing is caught here, so an exception from an inner model that does not support the operation
// reaches the caller. The same holds for the glossiness calls below.
template <class T>
void Gaussian2BrdfModelWrapper<T>::scaleLobeParameters(T* lobe, T factor, int lobeIndex) const
{
    this->innerModel->scaleLobeParameters(lobe, factor, lobeIndex);
}

template <class T>
T Gaussian2BrdfModelWrapper<T>::glossinessToLobeParameter(T glossiness) const
{
    return this->innerModel->glossinessToLobeParameter(glossiness);
}

template <class T>
T Gaussian2BrdfModelWrapper<T>::lobeParameterToGlossiness(T lobeParameter) const
{
    return this->innerModel->lobeParameterToGlossiness(lobeParameter);
}

template <class T>
T Gaussian2BrdfModelWrapper<T>::getMaximumGlossiness(int lobeIndex) const
{
    return this->innerModel->getMaximumGlossiness(lobeIndex);
}

template <class T>
T Gaussian2BrdfModelWrapper<T>::getMinimumGlossiness(int lobeIndex) const
{
    return this->innerModel->getMinimumGlossiness(lobeIndex);
}

template <class T>
void Gaussian2BrdfModelWrapper<T>::restoreSpecularParametersFromBoundedOptimization(const T* unbounded,
                                                                                    T* outLobe, T* outFresnel,
                                                                                    int lobeIndex) const
{
    this->innerModel->restoreSpecularParametersFromBoundedOptimization(unbounded, outLobe, outFresnel, lobeIndex);
}

// Preparing and restoring must go to the same model, because the restore step has to undo that
// model's own encoding.
template <class T>
void Gaussian2BrdfModelWrapper<T>::prepareFresnelParametersForBoundedOptimization(const T* fresnel, T* out) const
{
    this->innerModel->prepareFresnelParametersForBoundedOptimization(fresnel, out);
}

template <class T>
void Gaussian2BrdfModelWrapper<T>::restoreFresnelParametersFromBoundedOptimization(const T* unbounded,
                                                                                   T* outFresnel) const
{
    this->innerModel->restoreFresnelParametersFromBoundedOptimization(unbounded, outFresnel);
}

// Both values of Isotropic are instantiated, for float only. Another scalar type needs its own
// lines here, since the definitions are not visible outside this .cpp.
template class GaussianBrdfModel<float, 0>;
template class GaussianBrdfModel<float, 1>;
template class Gaussian2BrdfModelWrapper<float>;

} // namespace KELMIRO::brdf
