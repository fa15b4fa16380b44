/*
 * Turns a parameter vector of the fit into weighted differences between measured values and the
 * lobe model. The constructor looks for a plane shared by all sample directions and allows the
 * normal tilt only if there is one. setParameters unpacks the vector into the stored BRDF, and
 * evaluate reads that BRDF, so it must be called first for each new vector. The last residual
 * comes from boundsPenalty and counts violated limits.
 */
#include "fitting/carpaint/CarPaintBRDFFitCostFunction.h"

#include "carpaint/cpa2/LobeEvaluation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace KELMIRO::fitting::carpaint::v2 {

namespace {

using Matrix3f = vk::MatrixT<float, 3, 3>;

constexpr float maxNormalTilt = 0.08726646f; // 5 degrees
// A fixed amount per violated limit, however far the parameter lies outside.
constexpr double penalty = 10.0;

// A zero vector is returned unchanged instead of being divided by 0. Its dot product with a plane
// normal is 0, so it counts as lying in the plane.
Vector3f normalizedOrZero(const float* d)
{
    const Vector3f v(d[0], d[1], d[2]);
    const float length = v.norm();
    return length > 0.0f ? Vector3f(v / length) : v;
}

// The variant can be empty, which is ruled out before the comparison.
bool isNormalizedVariant(const ymf::FresnelVariant& variant)
{
    return !variant.empty() && variant == ymf::FresnelVariant::Schlick1994Normalized;
}

} // namespace

float minimumLobeRoughness(float refractiveIndex, bool nonRefractive, float minHalfAngle)
{
    // Example: index 1.5 gives 2 * 2.25 = 4.5, and a half angle of 5 gives 4.5 * 0.015 = 0.0675. A
    // half angle of exactly 3 still uses 0.005. The cap of 0.1 keeps the lower limit well below
    // the upper one of 0.6 for strongly refracting coats.
    const float s = nonRefractive ? 1.0f : 2.0f * refractiveIndex * refractiveIndex;
    return std::min(0.1f, s * (minHalfAngle > 3.0f ? 0.015f : 0.005f));
}

std::optional<Vector3f> commonPlaneNormal(const std::vector<CarPaintBRDFFitSample>& samples, float tolerance)
{
    if (samples.empty())
        return std::nullopt;
    // The length of this product is the sine of the angle between the two directions, so it
    // vanishes for parallel and for opposite ones.
    Vector3f n = normalizedOrZero(samples.front().view).cross(normalizedOrZero(samples.front().light));
    const float length = n.norm();
    // Parallel first directions span no plane; a zero axis would scale the
    // directions instead of rotating them.
    if (!(length > 0.0f))
        return std::nullopt;
    n /= length;
    // The first sample defines the normal and need not be tested. For the others the dot product
    // with a unit vector is the sine of the angle off the plane, which the tolerance limits.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (std::abs(n.dot(normalizedOrZero(samples[i].view))) > tolerance
            || std::abs(n.dot(normalizedOrZero(samples[i].light))) > tolerance)
            return std::nullopt;
    }
    return n;
}

CarPaintBRDFFitCostFunction::CarPaintBRDFFitCostFunction(const std::vector<CarPaintBRDFFitSample>* samples, int model,
                                                         const ymf::FresnelVariant& fresnelVariant, int residualType,
                                                         int lobeCount, bool fixF0, float fixedF0, bool fitTilt,
                                                         float refractiveIndex, bool nonRefractive, float minHalfAngle)
    : samples(samples)
    , model(model)
    , fresnelVariant(fresnelVariant)
    , lobeCount(lobeCount)
    , fixF0(fixF0)
    , fixedF0(fixedF0)
    , fitTilt(fitTilt)
    , residualType(residualType)
    , minRoughness(minimumLobeRoughness(refractiveIndex, nonRefractive, minHalfAngle))
{
    if (fresnelVariant.empty()
        || (fresnelVariant != ymf::FresnelVariant::Schlick1994
            && fresnelVariant != ymf::FresnelVariant::Schlick1994Normalized))
        throw std::runtime_error("Unsupported Fresnel Variant.");

    // The parameter hides the member of the same name here, and it is dereferenced, so a null
    // pointer is not allowed.
    axis = commonPlaneNormal(*samples, 1e-6f);
    if (axis) {
        Vector3f& a = *axis;
        // Removes rounding from a plane that contains the z axis and the x or y axis. It also
        // fixes the sign: a normal near (0, -1, 0) becomes (0, 1, 0), so a positive tilt turns the
        // same way whichever side view and light are on.
        if (std::abs(a(2)) < 5e-5f && std::abs(a(0)) < 5e-5f)
            a = Vector3f(0.0f, 1.0f, 0.0f);
        else if (std::abs(a(2)) < 5e-5f && std::abs(a(1)) < 5e-5f)
            a = Vector3f(1.0f, 0.0f, 0.0f);
    } else {
        // Without this-> the assignment would change the parameter. The member also decides
        // parameterCount, so the minimizer then sees one parameter less.
        this->fitTilt = false;
    }
}

void CarPaintBRDFFitCostFunction::setParameters(const double* parameters)
{
    unpackParameters(parameters, brdf);
}

void CarPaintBRDFFitCostFunction::unpackParameters(const double* p, cpa2::CarPaintBRDFParameters& out) const
{
    out.fresnelVariant = fresnelVariant;
    out.numLobes = lobeCount;
    out.model = model;
    // The pointer moves on with each value read, so the order here is the layout of the vector,
    // and the number of reads must match parameterCount: two lobes with tilt and free F0 take 1 +
    // 1 + 2 * 3 = 8.
    out.diffuse = static_cast<float>(*p++);
    out.normalTilt = fitTilt ? static_cast<float>(*p++) : 0.0f;
    out.attenuation = 1.0f;
    for (int i = 0; i < lobeCount; ++i) {
        auto& lobe = out.lobes[static_cast<std::size_t>(i)];
        lobe.roughness = static_cast<float>(*p++);
        lobe.coefficient = static_cast<float>(*p++);
        // A fixed F0 takes no value from the vector.
        lobe.f0 = fixF0 ? fixedF0 : static_cast<float>(*p++);
    }
}

void CarPaintBRDFFitCostFunction::evaluate(double* residuals) const
{
    const std::vector<CarPaintBRDFFitSample>& s = *samples;
    double weightSum = 0.0;
    for (const auto& sample : s)
        weightSum += sample.weight;
    // With a weight sum of 0 the factor is 1, which avoids dividing by 0; samples of weight 0 then
    // give residuals of 0.
    const double f = weightSum > 0.0 ? 1.0 / weightSum : 1.0;

    Matrix3f rotation = Matrix3f::Identity();
    if (fitTilt && axis) {
        const Vector3f& a = *axis;
        const float c = std::cos(brdf.normalTilt);
        const float sn = std::sin(brdf.normalTilt);
        Matrix3f cross;
        cross << 0.0f, -a(2), a(1), a(2), 0.0f, -a(0), -a(1), a(0), 0.0f;
        // Rodrigues' formula for a rotation about the unit axis a. With a longer or shorter axis
        // the matrix would no longer preserve lengths.
        rotation = c * Matrix3f::Identity() + (1.0f - c) * (a * a.transpose()) + sn * cross;
    }

    // One loop per residual formula keeps the switch out of the sample loop.
    const auto residualLoop = [&](auto residual) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const CarPaintBRDFFitSample& sample = s[i];
            const Vector3f view = rotation * Vector3f(sample.view[0], sample.view[1], sample.view[2]);
            const Vector3f light = rotation * Vector3f(sample.light[0], sample.light[1], sample.light[2]);
            const double h = cpa2::detail::lobesWithHalf(brdf, view, light, cpa2::detail::halfVector(view, light));
            residuals[i] = residual(double{sample.value}, h) * sample.weight * f;
        }
    };
    switch (residualType) {
    case 0:
        // The added 0.001 keeps the quotient finite for a measured 0, where the residual becomes
        // -1000 h.
        residualLoop([](double a, double h) { return (a - h) / (a + 0.001); });
        break;
    case 1:
        residualLoop([](double a, double h) { return a - h; });
        break;
    case 2:
        // The cube root reduces the influence of bright values and is also defined for negative
        // ones.
        residualLoop([](double a, double h) { return std::cbrt(a) - std::cbrt(h); });
        break;
    default:
        residualLoop([](double, double) { return 0.0; });
        break;
    }
    // Written behind the sample residuals, so the array needs one element more than there are
    // samples.
    residuals[s.size()] = boundsPenalty(brdf);
}

double CarPaintBRDFFitCostFunction::boundsPenalty(const cpa2::CarPaintBRDFParameters& r) const
{
    double result = (r.diffuse < 0.0f || r.diffuse > 1.0f) ? penalty : 0.0;
    const bool normalized = isNormalizedVariant(r.fresnelVariant);
    // The argument may come from outside the fit, so its lobe count is limited to the lobes that
    // exist.
    const int lobes = std::clamp(r.numLobes, 0, cpa2::CarPaintBRDFParameters::maxLobes);
    for (int i = 0; i < lobes; ++i) {
        const auto& lobe = r.lobes[static_cast<std::size_t>(i)];
        // Weight and F0 in double: an F0 of 0.005 held as a float lies below
        // 0.005 and is penalised.
        const double weight = normalized ? double{lobe.coefficient} : double{lobe.coefficient} * double{lobe.f0};
        if (weight < 0.0 || weight > 1.0)
            result += penalty;
        if (double{lobe.f0} < 0.005 || lobe.f0 > 1.0f)
            result += penalty;
        if (lobe.roughness < minRoughness || lobe.roughness > maxRoughness)
            result += penalty;
        // Inside the loop, so a tilt that is too large counts once per lobe: 30 for three lobes
        // and nothing without lobes.
        if (fitTilt && std::abs(r.normalTilt) > maxNormalTilt)
            result += penalty;
    }
    return result;
}

} // namespace KELMIRO::fitting::carpaint::v2
