/*
 * Evaluates a Charlie sheen lobe on top of a base BRDF and prepares its single parameter, the
 * roughness, for fitting. The lobe combines a distribution built on the sine of the half angle
 * with a fitted shadowing term, and reports a table-based albedo that getSheenAttenuation turns
 * into a scale factor. For optimisation the roughness r is handled as 0.1 / r, so its bounds swap
 * places. The template members are defined here and instantiated at the end for a fixed list of
 * models.
 */
#include "brdf/CharlieSheenBrdfModel.h"

#include "brdf/Vector3.h"
#include "brdf/detail/CharlieSheenAlbedoTable.h"
#include "minimizer/BoundedParameters.h"

#include <algorithm>
#include <cmath>

namespace KELMIRO::brdf {

namespace {

constexpr float minimumSheenRoughness = 0.07f;
constexpr float maximumSheenRoughness = 1.0f;
constexpr float defaultSheenRoughness = 0.1f;
// Cosines at or beyond 89.99 degrees give no sheen.
constexpr float sheenCutoffCosine = 0.00017453292f;
constexpr int sheenClampedBound = 1;

// Blends two sets of fitted coefficients by (1 - r) squared: r = 1 uses the first set alone, r = 0
// the second, and r = 0.5 takes 75% and 25%.
float sheenLambdaFit(float x, float r)
{
    const float t = (1.0f - r) * (1.0f - r);
    const float u = 1.0f - t;
    const float a = 21.5473f * u + 25.3245f * t;
    const float b = 3.82987f * u + 3.32435f * t;
    const float c = 0.19823f * u + 0.16801f * t;
    const float d = -1.9776f * u - 1.27393f * t;
    const float e = -4.32054f * u - 4.85967f * t;
    // Keeps the base of pow from going negative, which would give NaN for these fractional
    // exponents.
    x = std::clamp(x, 0.0f, 1.0f);
    return a / (1.0f + b * std::pow(x, c)) + d * x + e;
}

} // namespace

// The exponent is mirrored about 0.5: mu = 0.8 uses twice the fit at 0.5 minus the fit at 0.2. At
// exactly 0.5 both branches give the same value, so the curve has no step.
float charlieSheenLambda(float mu, float r)
{
    if (mu < 0.5f)
        return std::exp(sheenLambdaFit(mu, r));
    return std::exp(2.0f * sheenLambdaFit(0.5f, r) - sheenLambdaFit(1.0f - mu, r));
}

// Bilinear lookup with roughness along the rows and the cosine along the columns. The row count
// bounds both axes, so the table has to be square.
float charlieSheenAlbedo(float r, float mu)
{
    const auto& table = detail::charlieSheenAlbedoTable;
    const float scale = float(table.rows - 1);
    const float fr = std::floor(scale * r);
    const float fm = std::floor(scale * mu);
    const int last = table.rows - 1;
    const int i = std::clamp(int(fr), 0, last);
    const int j = std::clamp(int(fm), 0, last);
    // At an input of 1 the cell index is already the last one, so the neighbour is held there too
    // and its weight is 0.
    const int i1 = std::min(i + 1, last);
    const int j1 = std::min(j + 1, last);
    const float a = scale * r - fr;
    const float b = scale * mu - fm;
    const auto at = [&](int row, int column) { return table.values[row * 16 + column]; };
    return (1.0f - a) * (1.0f - b) * at(i, j) + a * (1.0f - b) * at(i1, j) + (1.0f - a) * b * at(i, j1) +
           a * b * at(i1, j1);
}

#define KELMIRO_SHEEN_TEMPLATE                                                                                         \
    template <class T, class D, class G, int Isotropic, int Normalized, int ColoredFresnel, class EP>
#define KELMIRO_SHEEN_CLASS CharlieSheenBrdfModel<T, D, G, Isotropic, Normalized, ColoredFresnel, EP>

KELMIRO_SHEEN_TEMPLATE
T KELMIRO_SHEEN_CLASS::evaluateSheenLobe(T& outAlbedo, const T* n, const T* light, const T* view, T cosLight,
                                         const T* sheenParams) const
{
    const float r = sheenParams[0];
    float h[3];
    detail::halfVector(light, view, h);
    const float v = std::clamp(detail::dot3(n, view), 0.0f, 1.0f);
    const float nh = detail::dot3(n, h);
    // Set before the early return, so the caller gets an albedo even where the lobe is 0. Taking
    // the larger of the two makes it symmetric in light and view.
    outAlbedo = std::max(charlieSheenAlbedo(r, cosLight), charlieSheenAlbedo(r, v));
    // Also keeps the division by v at the end away from zero.
    if (v < sheenCutoffCosine || cosLight < sheenCutoffCosine)
        return 0.0f;
    // Rounding can push the dot product slightly above 1, and the square root below would then be
    // NaN.
    const float c = std::clamp(nh, 0.0f, 1.0f);
    const float sinH = std::sqrt(1.0f - c * c);
    // Low roughness raises the exponent and moves the sheen towards grazing half vectors: r = 0.5
    // gives the square of the sine times 4, r = 0.1 the tenth power times 12.
    const float distribution = std::pow(sinH, 1.0f / r) * (1.0f / r + 2.0f) * 0.15915494f;
    const float shadowing =
        1.0f / (1.0f + charlieSheenLambda(std::fabs(v), r) + charlieSheenLambda(std::fabs(cosLight), r));
    // The usual divisor is 4 times both cosines. The light cosine is missing because the result
    // already includes it.
    return distribution * shadowing / (4.0f * v);
}

KELMIRO_SHEEN_TEMPLATE
T KELMIRO_SHEEN_CLASS::getSheenAttenuation(const T* sheenColor, std::size_t channelCount, T sheenAlbedo) const
{
    // The strongest channel sets the loss for all of them: a maximum of 0.5 with albedo 0.2 leaves
    // 0.9. No channels means no attenuation.
    const float m = channelCount > 0 ? *std::max_element(sheenColor, sheenColor + channelCount) : 0.0f;
    return 1.0f - sheenAlbedo * std::clamp(m, 0.0f, 1.0f);
}

KELMIRO_SHEEN_TEMPLATE
T KELMIRO_SHEEN_CLASS::getMinimumSheenRoughness() const
{
    return minimumSheenRoughness;
}

KELMIRO_SHEEN_TEMPLATE
T KELMIRO_SHEEN_CLASS::getMaximumSheenRoughness() const
{
    return maximumSheenRoughness;
}

KELMIRO_SHEEN_TEMPLATE
T* KELMIRO_SHEEN_CLASS::initSheenLobeParameters(T* params, T roughness) const
{
    // A requested 0.01 becomes 0.07, so later divisions by the roughness stay bounded.
    params[0] = std::clamp(roughness, getMinimumSheenRoughness(), getMaximumSheenRoughness());
    return params;
}

KELMIRO_SHEEN_TEMPLATE
T* KELMIRO_SHEEN_CLASS::initSheenLobeParameters(T* params) const
{
    params[0] = defaultSheenRoughness;
    return params;
}

KELMIRO_SHEEN_TEMPLATE
void KELMIRO_SHEEN_CLASS::prepareSheenLobeParametersForBoundedOptimization(const T* sheenParams, T* out) const
{
    // Without parameters out is left untouched. The reciprocal reverses the order, so the maximum
    // roughness supplies the lower bound.
    if (sheenParams)
        out[0] = minimizer::toInternalParameter(0.1f / sheenParams[0], 0.1f / getMaximumSheenRoughness(),
                                                0.1f / getMinimumSheenRoughness(), sheenClampedBound);
}

KELMIRO_SHEEN_TEMPLATE
T* KELMIRO_SHEEN_CLASS::restoreSheenLobeParametersFromBoundedOptimization(const T* unbounded, T* sheenParams) const
{
    // Has to use the same bounds and bound type as the preparation step, or the roughness would
    // not come back unchanged.
    sheenParams[0] = 0.1f / minimizer::toExternalParameter(unbounded[0], 0.1f / getMaximumSheenRoughness(),
                                                           0.1f / getMinimumSheenRoughness(), sheenClampedBound);
    return sheenParams;
}

KELMIRO_SHEEN_TEMPLATE
T KELMIRO_SHEEN_CLASS::getSheenLobeRegularization(const T*, const T* sheenParams) const
{
    const float r = sheenParams[0];
    const float mx = getMaximumSheenRoughness(), mn = getMinimumSheenRoughness();
    // A slight slope favours high roughness, from 1.001 at 0.07 down to 1. Above 0.9 a quadratic
    // term takes over and reaches 0.25 at r = 1, for a total of 1.25.
    float value = 1.0f + (mx - r) / (mx - mn) * 0.001f;
    if (r > 0.9f)
        value += 0.25f * (10.0f * (r - 0.9f)) * (10.0f * (r - 0.9f));
    return value;
}

KELMIRO_SHEEN_TEMPLATE
T KELMIRO_SHEEN_CLASS::getSheenLobeBoundPenalty(const T* unboundedSheen, const T* userMinimumRoughness) const
{
    const float mn = getMinimumSheenRoughness();
    float lo = 0.1f / getMaximumSheenRoughness();
    float hi = 0.1f / mn;
    // A user minimum counts only if it is stricter than the built-in one. It lowers the upper
    // limit because of the reciprocal: 0.2 gives 0.5 in place of about 1.43.
    if (userMinimumRoughness && *userMinimumRoughness > mn)
        hi = 0.1f / *userMinimumRoughness;
    lo = minimizer::toInternalParameter(lo, lo, hi, sheenClampedBound);
    hi = minimizer::toInternalParameter(hi, lo, hi, sheenClampedBound);
    return minimizer::boundPenalty(unboundedSheen[0], lo, hi);
}

#undef KELMIRO_SHEEN_TEMPLATE
#undef KELMIRO_SHEEN_CLASS

// G and EP are macro parameters, so they are also replaced after ggx:: and the model list passes
// bare names.
#define KELMIRO_CHARLIE_SHEEN_INSTANTIATE_MODEL(G, I, N, C, EP)                                                        \
    template class CharlieSheenBrdfModel<float, ggx::TR, ggx::G, I, N, C, ggx::EP>;

// A combination missing from this list has no member definitions to link against, so a new model
// must be added there.
KELMIRO_CHARLIE_SHEEN_MODELS(KELMIRO_CHARLIE_SHEEN_INSTANTIATE_MODEL)

} // namespace KELMIRO::brdf
