/*
 * Evaluates, samples and integrates a surface made of a diffuse part and one specular lobe.
 * specularValue is the shared core: evaluation, sampling and the albedo sum each scale the
 * specular spectrum by its result and add a diffuse term. That result is used as already holding
 * the light-side cosine, so no caller multiplies by it again. Surfaces are filled from a backing
 * record, whose colours are converted to the render configuration on the way.
 */
#include "translucency/CookTorranceSurface.h"

#include "translucency/CookTorranceBackingBrdf.h"
#include "translucency/Optics.h"
#include "translucency/SampleGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace KELMIRO::translucency {

CookTorranceSurface::CookTorranceSurface()
{
    const CookTorranceBackingBrdf defaults;
    roughness = defaults.roughness;
    F0 = defaults.f0;
}

CookTorranceSurface makeCookTorranceSurface(const CookTorranceBackingBrdf& record, const SpectralConfig& config)
{
    CookTorranceSurface surface;
    surface.diffuse = RenderSpectrum(record.diffuseColor, config);
    surface.specular = RenderSpectrum(record.specularColor, config);
    surface.roughness = record.roughness;
    surface.F0 = record.f0;
    return surface;
}

void copySurfaceParameters(const CookTorranceSurface& from, CookTorranceSurface& to)
{
    to.diffuse = from.diffuse;
    to.specular = from.specular;
    to.roughness = from.roughness;
    to.F0 = from.F0;
}

double specularValue(const CookTorranceSurface& surface, const Vec3& normal, const Vec3& light, const Vec3& view,
                     double cosLight)
{
    // F0 is a single number for all channels, so a Fresnel term that differs by channel has no
    // place in this scalar result.
    if (surface.model.hasColoredFresnel()) {
        throw std::runtime_error("Colored Fresnel not supported yet!");
    }
    double s = surface.model.evaluateSpecularLobe(normal.data(), 0.0, &surface.roughness, light.data(), view.data(),
                                                  cosLight);
    // With F0 = 1 the Schlick factor is 1 at every angle, so the half vector need not be computed.
    if (surface.F0 < 1.0) {
        const Vec3 h = (light + view).normalized();
        s *= surface.model.applyFresnel(std::max(0.0, h.dot(view)), 1.0, &surface.F0);
    }
    return std::max(s, 0.0);
}

RenderSpectrum evaluateCookTorrance(const CookTorranceSurface& surface, const Vec3& normal, const Vec3& light,
                                    const Vec3& view)
{
    const double a = std::max(0.0, normal.dot(light));
    const double s = std::max(0.0, specularValue(surface, normal, light, view, a));
    return scaleSpectrum(surface.diffuse, static_cast<float>(a / std::numbers::pi))
        + scaleSpectrum(surface.specular, static_cast<float>(s));
}

ScatterSample sampleCookTorrance(const CookTorranceSurface& surface, const SurfaceHit& hit, const Vec3& view,
                                 PathSampleGenerator& sampler)
{
    double u[2];
    sampler.nextValues(2, u);
    const Vec3 local = sampleCosineHemisphere(u[0], u[1]);
    ScatterSample result;
    result.direction = localToWorld(hit, local);
    // local.z() serves as the cosine to the normal, which relies on localToWorld turning the local
    // z axis into hit.normal.
    const double f = specularValue(surface, hit.normal, result.direction, view, local.z());
    result.density = local.z() / std::numbers::pi;
    // The diffuse value cos/π divided by the density cos/π is 1, so the diffuse spectrum enters
    // unscaled; only the lobe needs the division.
    result.weight
        = surface.diffuse + scaleSpectrum(surface.specular, static_cast<float>(std::max(f, 0.0) / result.density));
    result.transmitted = false;
    return result;
}

RenderSpectrum directionalAlbedo(const CookTorranceSurface& surface, const Vec3& view)
{
    constexpr double degree = std::numbers::pi / 180.0;
    constexpr double solidAngleStep = 0.00030461741978670857; // (π/180)²
    const Vec3 normal(0.0, 0.0, 1.0);
    // Sums are kept in double because 90 * 360 = 32400 small terms are added per channel.
    double sums[maxRenderChannels] = {};
    const int channels = surface.diffuse.numChannels;
    for (int k = 0; k < 90; ++k) {
        // Midpoints run from 0.5 to 89.5 degrees, so the cosine stays above zero.
        const double theta = (k + 0.5) * degree;
        const double sinTheta = std::sin(theta);
        const double cosTheta = std::cos(theta);
        const double a = std::max(0.0, cosTheta);
        for (int j = 0; j < 360; ++j) {
            const double phi = j * degree;
            const Vec3 light(sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta);
            const RenderSpectrum value = scaleSpectrum(surface.diffuse, static_cast<float>(a / std::numbers::pi))
                + scaleSpectrum(surface.specular,
                                static_cast<float>(std::max(0.0, specularValue(surface, normal, light, view, a))));
            for (int c = 0; c < channels; ++c) {
                // A cell covers sinθ (π/180)² of solid angle. With a black specular spectrum the
                // sum comes back to about the diffuse spectrum, a quick check after changes.
                sums[c] += value.values[c] * sinTheta * solidAngleStep;
            }
        }
    }
    RenderSpectrum result(channels, 0.0f);
    for (int c = 0; c < channels; ++c) {
        result.values[c] = static_cast<float>(sums[c]);
    }
    return result;
}

double cosinePdf(const SurfaceHit& hit, const Vec3& direction)
{
    // Has to stay equal to the density in sampleCookTorrance: a cosine of 0.5 gives about 0.159 in
    // both.
    return std::max(0.0, hit.normal.dot(direction)) / std::numbers::pi;
}

} // namespace KELMIRO::translucency
