/*
 * Turns the lights of one sample record into sums that a linear solve can multiply by amplitudes.
 * Each public compute function walks the record's lights, clamps the cosine between light and
 * normal at zero, and adds the weighted contribution of that light to running totals. Specular
 * values go through one helper that decides whether a separate Fresnel factor applies. The diffuse
 * scale is multiplied in once after the loop. The two functions that return structs then check
 * their totals, while the per-lobe function returns its vector unchecked.
 */
#include "fitting/brdffitting/BrdfTerms.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "brdf/LambertBasedBrdfModel.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

constexpr float inversePi = 0.31830987f;

void requireFinite(float value, const char* message)
{
    if (!std::isfinite(value))
        throw std::runtime_error(message);
}

// A NaN passes this test, because comparing it with zero is false. That is why the callers run
// requireFinite on the same value first.
void requireNonNegative(float value, const char* message)
{
    if (value < 0.0f)
        throw std::runtime_error(message);
}

// Models with coloured Fresnel return the bare lobe value here, with neither a Fresnel factor nor
// the clamp at zero. Taking that branch first also keeps them away from specularTermWithFresnel,
// which throws for them.
float specularOfLight(const brdf::LambertBasedBrdfModel<float>& model, const float normal[3], float rotation,
                      const float* lobe, const float* fresnel, const float light[3], const float view[3],
                      float cosTheta)
{
    if (model.hasColoredFresnel())
        return model.evaluateSpecularLobe(normal, rotation, lobe, light, view, cosTheta);
    return specularTermWithFresnel(model, normal, rotation, lobe, fresnel, light, view, cosTheta);
}

} // namespace

float dot(const float a[3], const float b[3])
{
    float sum = 0.0f;
    sum += a[0] * b[0];
    sum += a[1] * b[1];
    sum += a[2] * b[2];
    return sum;
}

float specularTermWithFresnel(const brdf::LambertBasedBrdfModel<float>& model, const float normal[3],
                              float rotation, const float* lobeParameters, const float* fresnelParameters,
                              const float light[3], const float view[3], float cosTheta)
{
    if (model.hasColoredFresnel())
        throw std::runtime_error("Colored Fresnel not supported yet!");
    float t = model.evaluateSpecularLobe(normal, rotation, lobeParameters, light, view, cosTheta);
    // The pointer is tested before element 0 is read, so a null array is allowed. An F0 of 1 or
    // more leaves the lobe value as it is.
    if (fresnelParameters != nullptr && fresnelParameters[0] < 1.0f) {
        float h[3] = {light[0] + view[0], light[1] + view[1], light[2] + view[2]};
        const float length = std::sqrt(dot(h, h));
        // When light and view are exactly opposite, their sum is the zero vector. Skipping the
        // division keeps h at zero, so c becomes 0 instead of NaN.
        if (length != 0.0f)
            for (float& v : h)
                v /= length;
        const float c = std::max(dot(view, h), 0.0f);
        t *= model.applyFresnel(c, 1.0f, fresnelParameters);
    }
    // A negative lobe value becomes 0. A NaN survives, since std::max returns its first argument
    // when the comparison is false, and so still reaches the finite checks of the callers.
    return std::max(t, 0.0f);
}

BrdfTerms computeBrdfTerms(const brdf::LambertBasedBrdfModel<float>& model, const SampleRecord& record,
                           const data::FittingData<float>& data)
{
    if (model.hasSheenLobe())
        throw std::runtime_error("computeBrdfTerms() cannot be used when there is a sheen lobe!");
    float diffuse = 0.0f;
    float specular = 0.0f;
    const SampleLightEntry* lights = record.lights();
    for (std::uint32_t i = 0; i < record.numLights; ++i) {
        const float* l = lights[i].direction;
        const float w = lights[i].weight;
        // A light below the horizon gets cosine 0 and adds nothing to the diffuse sum, but its
        // specular lobe is still evaluated, with that 0 passed in.
        const float cosTheta = std::max(dot(l, data.normal), 0.0f);
        const float s = specularOfLight(model, data.normal, data.rotation, data.lobeParameters,
                                        data.fresnelParameters, l, record.view, cosTheta);
        // With weight 0.7 and cosine 1 this adds 0.7 · 0.3183 = 0.2228. The specular line
        // multiplies by the weight alone, because the cosine was already handed to the lobe
        // evaluation.
        diffuse += w * cosTheta * inversePi;
        specular += w * s;
    }
    // Scaling comes before the checks, so a non-finite or negative diffuseScale is reported as
    // well. The specular sum is not scaled.
    diffuse *= data.diffuseScale;
    requireFinite(diffuse, "BRDF evaluation returned non-finite diffuse term");
    requireFinite(specular, "BRDF evaluation returned non-finite specular term");
    requireNonNegative(diffuse, "BRDF evaluation returned negative diffuse term");
    requireNonNegative(specular, "BRDF evaluation returned negative specular term");
    return {diffuse, specular};
}

BrdfSheenTerms computeBrdfTermsWithSheen(const brdf::LambertBasedBrdfModel<float>& model,
                                         const SampleRecord& record, const data::FittingData<float>& data)
{
    // A missing parameter array is rejected with the same message as a model without sheen, before
    // the pointer can reach evaluateSheenLobe.
    if (!model.hasSheenLobe() || data.sheenParameters == nullptr)
        throw std::runtime_error("Brdf must have sheen lobe.");
    float diffuse = 0.0f;
    float specular = 0.0f;
    float sheen = 0.0f;
    const SampleLightEntry* lights = record.lights();
    for (std::uint32_t i = 0; i < record.numLights; ++i) {
        const float* l = lights[i].direction;
        const float w = lights[i].weight;
        const float cosTheta = std::max(dot(l, data.normal), 0.0f);
        float albedo = 0.0f;
        // This call also fills albedo, so it has to run before the diffuse and specular sums use
        // it. With an albedo of 0.25, both keep 0.75 of their value for this light, while the
        // sheen value is added at full weight.
        const float h = model.evaluateSheenLobe(albedo, data.normal, l, record.view, cosTheta, data.sheenParameters);
        diffuse += (1.0f - albedo) * w * cosTheta * inversePi;
        const float s = specularOfLight(model, data.normal, data.rotation, data.lobeParameters,
                                        data.fresnelParameters, l, record.view, cosTheta);
        specular += (1.0f - albedo) * w * s;
        sheen += h * w;
    }
    diffuse *= data.diffuseScale;
    requireFinite(diffuse, "BRDF evaluation returned non-finite diffuse term (weighted by 1 - sheen directional albedo)");
    requireFinite(specular,
                  "BRDF evaluation returned non-finite specular term (weighted by 1 - sheen directional albedo)");
    requireFinite(sheen, "BRDF evaluation returned non-finite sheen term");
    requireNonNegative(diffuse, "BRDF evaluation returned negative diffuse term (weighted by 1 - sheen directional albedo)");
    requireNonNegative(specular,
                       "BRDF evaluation returned negative specular term (weighted by 1 - sheen directional albedo)");
    requireNonNegative(sheen, "BRDF evaluation returned negative sheen term");
    return {diffuse, specular, sheen};
}

std::vector<float> computeBrdfLobeTerms(const brdf::LambertBasedBrdfModel<float>& model, const SampleRecord& record,
                                        const data::FittingData<float>& data)
{
    const int n = model.getNumberOfLobes();
    // b is the number of parameters per lobe and m the offset of the lobe's weight, which comes
    // last: offset 1 for isotropic lobes and 2 for anisotropic ones.
    const int b = model.isAnisotropic() ? 3 : 2;
    const int m = b - 1;
    const int count = model.getNumberOfLobeParameters();
    std::vector<float> result(static_cast<std::size_t>(n) + 1, 0.0f);
    std::vector<float> scratch(static_cast<std::size_t>(count));
    std::vector<float> terms(static_cast<std::size_t>(n) + 1);
    const SampleLightEntry* lights = record.lights();
    for (std::uint32_t i = 0; i < record.numLights; ++i) {
        const float* l = lights[i].direction;
        const float w = lights[i].weight;
        const float cosTheta = std::max(dot(l, data.normal), 0.0f);
        terms[0] = cosTheta * inversePi;
        for (int k = 0; k < n; ++k) {
            // Clearing the array removes the parameters and unit weight of the previous lobe. For
            // isotropic lobes {0.2, 0.7, 0.05, 0.3}, the pass with k = 1 evaluates {0, 0, 0.05,
            // 1}: the shape value is kept and the fitted weight 0.3 is replaced.
            std::fill(scratch.begin(), scratch.end(), 0.0f);
            for (int j = 0; j < m; ++j)
                scratch[k * b + j] = data.lobeParameters[k * b + j];
            scratch[k * b + m] = 1.0f;
            // The result is stored one place further on, because element 0 holds the diffuse term;
            // lobe 0 therefore lands in element 1.
            terms[k + 1] = specularOfLight(model, data.normal, data.rotation, scratch.data(), data.fresnelParameters,
                                           l, record.view, cosTheta);
        }
        for (int k = 0; k <= n; ++k)
            result[k] += terms[k] * w;
    }
    result[0] *= data.diffuseScale;
    return result;
}

} // namespace KELMIRO::fitting::brdffitting
