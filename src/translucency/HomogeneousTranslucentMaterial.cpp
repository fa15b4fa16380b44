/*
 * Follows light through a slab of scattering medium: how far a path flies, how it turns, and
 * whether it reflects or refracts at the surface. The constructor converts a description and ends
 * in updateMaterial, which derives the extinction, the scatter probability, the cached map values
 * and the surface flags that the const methods read; after a change to coefficients or resources
 * these stay stale until it runs again. Sampling methods draw from the sampler in a fixed order
 * and return a weight with a density. The connect methods draw nothing: they refract a given
 * connection, move one surface point and return weight and probability by reference.
 */
#include "translucency/HomogeneousTranslucentMaterial.h"

#include "brdf/YmfTranslucentMaterial.h"
#include "translucency/Optics.h"
#include "translucency/PhaseFunction.h"
#include "translucency/SampleGenerator.h"
#include "utils/BilinearSampling.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfResourceItem.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace KELMIRO::translucency {

namespace {

using Vector = HomogeneousTranslucentMaterial::Vector;

constexpr double inverseFourPi = 0.07957746833562851;

// A zero vector comes back unchanged, because dividing by its length would give NaN. Coincident
// points therefore stay finite.
Vector unitOrZero(const Vector& v)
{
    const double length = v.norm();
    return length > 0.0 ? Vector(v / length) : v;
}

// The normal must have unit length, but its sign does not matter since n enters twice.
Vector mirror(const Vector& d, const Vector& n)
{
    return d - 2.0 * d.dot(n) * n;
}

// Values of a resource at a hit: by position on the surface, or the single
// texel of a resource without physical size (the uniform ones).
bool valuesAtHit(const ymf::resource::Resource& resource, float* values, std::size_t count, const SurfaceHit& hit,
                 const ymf::TextureOrigin& origin)
{
    // A map with only one of its two sizes set falls through to the fixed lookup at 0, 0.
    if (resource.getPhysicalWidth() > 0.0 && resource.getPhysicalHeight() > 0.0)
        return resource.getValuesAtPosition(values, count, {hit.u, hit.v}, origin, 0, true, {}, true);
    return resource.getValuesAt(values, count, 0.0f, 0.0f, origin, 0, false, true);
}

// The mip count is tested before level 0 is asked for its size, so a resource without levels ends
// the chain early.
bool isSingleTexel(const ymf::resource::Resource& resource)
{
    return resource.getLayers().size() == 1 && resource.maxMipLevelCount() > 0 && resource.getWidth(0) == 1
        && resource.getHeight(0) == 1;
}

} // namespace

HomogeneousTranslucentMaterial::HomogeneousTranslucentMaterial(const YmfTranslucentMaterial& description,
                                                               const SpectralConfig& config)
    : Material(1.48f, config.numChannels)
{
    checkRenderChannelCount(config.numChannels);
    sigmaA = makeRenderSpectrum(description.sigmaA, config);
    sigmaS = makeRenderSpectrum(description.sigmaS, config);
    ior = static_cast<float>(description.ior);
    phaseFunction = makePhaseFunction(description.phaseFunction, description.g);
    transmissionRoughness = description.transmissionRoughness;
    specularLobe = description.specularLobe;
    normal = description.coatNormal;
    if (description.transmissionColor) {
        const ymf::resource::Resource& colour = *description.transmissionColor;
        utils::Texture<float> image;
        const utils::Texture<float>* level = colour.getImage(image, ymf::TextureOrigin::TOP_LEFT, 0, true, std::nullopt,
                                                             std::nullopt, config.colorSpec(), false);
        // getImage may fill the local image or return a level held elsewhere. In the second case
        // the pixels are copied, so the member owns its data.
        if (level && level != &image)
            image = *level;
        transmissionTexture = std::move(image);
        transmissionWidth = colour.getPhysicalWidth();
        transmissionHeight = colour.getPhysicalHeight();
    }
    // Set before updateMaterial so that the flat value is cached; shadingFrame then returns hits
    // unchanged.
    if (!normal)
        normal = ymf::resource::makeUniformResource({0.0f, 0.0f, 1.0f}, ymf::resource::ResourceTypeBase::Normal);
    updateMaterial();
}

// sigmaT has no channels yet, so methods that index it, such as averageTransmittance, depend on
// updateMaterial.
HomogeneousTranslucentMaterial::HomogeneousTranslucentMaterial(int channels)
    : Material(1.48f, channels)
    , sigmaA(channels, 0.0f)
    , sigmaS(channels, 0.0f)
{
}

// Recomputes what is derived from the public fields. sigmaT comes first because the scatter
// probability divides by it, and both uniform caches are reset before reading so that a replaced
// or removed map leaves no old value behind.
void HomogeneousTranslucentMaterial::updateMaterial()
{
    sigmaT = sigmaA + sigmaS;
    hasScattering = phaseFunction && sigmaS.numChannels > 0 && sigmaS.maxValue() > 0.0f;
    // A plain pointer into the object that phaseFunction owns. Copies of the material share that
    // object, so the pointer stays valid in them. Other phase function types give null and take
    // the virtual call.
    henyeyGreenstein = hasScattering ? dynamic_cast<const HenyeyGreenstein*>(phaseFunction.get()) : nullptr;

    // Takes the largest ratio of scattering to extinction, skipping channels without extinction to
    // avoid 0 / 0. For sigmaA (0.9, 0.2) and sigmaS (0.1, 0.6) the ratios are 0.1 and 0.75, so the
    // result is 0.75.
    scatterProbability = 0.0;
    for (int i = 0; i < sigmaT.numChannels; ++i)
        if (sigmaT[i] > 0.0f)
            scatterProbability = std::max(scatterProbability, static_cast<double>(sigmaS[i] / sigmaT[i]));
    // Rare scattering is still sampled often enough to converge.
    if (scatterProbability > 0.0 && scatterProbability < 0.25)
        scatterProbability = 0.25;

    // Uniform maps are read once here instead of at every surface event.
    uniformNormal.reset();
    if (normal && isSingleTexel(*normal)) {
        std::array<float, 3> values{};
        // A failed read leaves the cache empty, and shadingFrame then looks the map up at the hit.
        if (normal->getValuesAt(values.data(), 3, 0.0f, 0.0f, textureOrigin, 0, false, true))
            uniformNormal = unitOrZero(Vector(values[0], values[1], values[2]));
    }
    uniformRoughness.reset();
    if (transmissionRoughness && isSingleTexel(*transmissionRoughness)) {
        std::array<float, 4> values{};
        if (transmissionRoughness->getValuesAt(values.data(), 1, 0.0f, 0.0f, textureOrigin, 0, false, true))
            uniformRoughness = values[0];
    }

    smoothInterface = isZeroResource(transmissionRoughness);
    noSpecularLobe = isZeroResource(specularLobe);
    // A rough transmission is accepted with no lobe or with a matching one, and sampleSurface has
    // a branch for each.
    roughnessMatches = isSameResource(transmissionRoughness, specularLobe);
    if (!noSpecularLobe && !roughnessMatches)
        throw std::runtime_error("Unsupported surface layer for translucent material");
}

RenderSpectrum HomogeneousTranslucentMaterial::mediumTransmittance(double distance) const
{
    return RenderSpectrum::generate(channelCount,
                                    [&](int i) { return static_cast<float>(std::exp(-sigmaT[i] * distance)); });
}

// The share p of flights that may scatter gets the mean transmittance of the channels; the share 1
// - p passes freely. This must stay equal to the pass density in sampleFreeFlight. With p = 0 the
// result is 1.
double HomogeneousTranslucentMaterial::averageTransmittance(double distance) const
{
    const double p = scatterProbability;
    if (channelCount < 2)
        return p * std::exp(-sigmaT[0] * distance) + (1.0 - p);
    double sum = 0.0;
    for (int i = 0; i < channelCount; ++i)
        sum += std::exp(-sigmaT[i] * distance);
    return p * (1.0 / channelCount) * sum + (1.0 - p);
}

// A rough surface can draw three numbers, two for the microfacet and one for the Fresnel choice; a
// smooth one draws one.
int HomogeneousTranslucentMaterial::surfaceSampleDimensions() const
{
    const int phaseDimensions = phaseFunction ? phaseFunction->sampleDimensions() : 0;
    return std::max(phaseDimensions, smoothInterface ? 1 : 3);
}

// One number decides both whether the flight may scatter and how far it goes: for x below p, x / p
// is again uniform and is inverted through the exponential. With p = 0.5, x = 0.25 and extinction
// 2 the candidate is -log(0.5) / 2, about 0.347; with x of 0.5 or more it is infinite.
MediumSample HomogeneousTranslucentMaterial::sampleFreeFlight(const Ray&, double maxDistance,
                                                              PathSampleGenerator& sampler) const
{
    const int n = channelCount;
    // The channel's number (several channels only), then the distance's.
    double u[2] = {0.0, 0.0};
    sampler.nextValues(n >= 2 ? 2 : 1, u);
    // The clamp keeps the index in range should u[0] reach 1. With n = 4, u[0] = 0.99 gives
    // floor(3.96) = 3.
    const int channel = n >= 2 ? std::min(static_cast<int>(std::floor(n * u[0])), n - 1) : 0;
    const double x = n >= 2 ? u[1] : u[0];
    const double s = sigmaT[channel];
    const double p = scatterProbability;
    const double candidate = p > x ? -std::log(1.0 - x / p) / s : std::numeric_limits<double>::infinity();

    const double distance = std::min(maxDistance, candidate);
    // A candidate exactly at maxDistance counts as passing.
    const bool scattered = maxDistance > candidate;
    // One exponential per channel serves the weight and the density.
    double sum = 0.0;
    double weightedSum = 0.0;
    MediumSample sample;
    sample.scattered = scattered;
    sample.distance = distance;
    sample.weight = RenderSpectrum::generate(n, [&](int i) {
        const double e = std::exp(-sigmaT[i] * distance);
        sum += e;
        weightedSum += sigmaT[i] * e;
        return static_cast<float>(e);
    });
    // The densities average over the channels because each of them could have been the chosen one.
    if (scattered) {
        sample.weight *= sigmaS;
        sample.density = n < 2 ? p * weightedSum : p / n * weightedSum;
    } else {
        sample.density = n < 2 ? p * sum + (1.0 - p) : p * (1.0 / n) * sum + (1.0 - p);
    }
    return sample;
}

// The comparison with phaseFunction covers a function replaced without updateMaterial: a differing
// address leads to the virtual call on the current object.
PhaseSample HomogeneousTranslucentMaterial::samplePhase(const Vector& direction, PathSampleGenerator& sampler) const
{
    // One test on the path every scattering event takes.
    if (henyeyGreenstein != nullptr && henyeyGreenstein == phaseFunction.get()) [[likely]] {
        double u[2];
        sampler.nextValues(2, u);
        PhaseSample sample;
        double cosine = 0.0;
        sample.direction = henyeyGreenstein->sampleDirection(direction, u[0], u[1], cosine);
        // The direction is drawn from the phase function itself, so value over density is 1.
        sample.weight = 1.0;
        sample.density = henyeyGreenstein->density(cosine);
        return sample;
    }
    if (hasScattering)
        return phaseFunction->sample(direction, sampler);
    // Without scattering the path goes straight on and no numbers are drawn.
    PhaseSample sample;
    sample.weight = 1.0;
    sample.direction = direction;
    sample.density = 1.0;
    return sample;
}

double HomogeneousTranslucentMaterial::evaluatePhase(const Vector& wi, const Vector& wo, double* density) const
{
    if (!phaseFunction) {
        if (density)
            *density = 0.0;
        return 0.0;
    }
    return phaseFunction->evaluate(wi, wo, density);
}

// Takes the map's vector as coordinates along tangent, bitangent and normal, then makes the
// tangent perpendicular to the new normal; point, u and v are kept. For (1, 0, 1) on a hit with
// normal z and tangent x, the normal becomes (0.707, 0, 0.707) and the tangent (0.707, 0, -0.707).
// A failed lookup returns the hit as it came.
SurfaceHit HomogeneousTranslucentMaterial::shadingFrame(const SurfaceHit& hit) const
{
    if (!normal)
        return hit;
    Vector local;
    if (uniformNormal) {
        if (*uniformNormal == Vector(0.0, 0.0, 1.0))
            return hit;
        local = *uniformNormal;
    } else {
        std::array<float, 3> values{};
        if (!valuesAtHit(*normal, values.data(), 3, hit, textureOrigin))
            return hit;
        local = unitOrZero(Vector(values[0], values[1], values[2]));
    }

    const Vector& n = hit.normal;
    const Vector& t = hit.tangent;
    const Vector b = unitOrZero(n.cross(t));
    SurfaceHit frame = hit;
    frame.normal = unitOrZero(local.x() * t + local.y() * b + local.z() * n);
    const Vector& shadingNormal = frame.normal;
    const double e = t.dot(shadingNormal);
    Vector tangent;
    // A tangent almost parallel to the new normal would leave next to nothing after its projection
    // is removed. A perpendicular is built from two components instead, with the larger of x and y
    // in the divisor so that it cannot vanish for a unit normal.
    if (std::abs(e) > 0.99999) {
        if (std::abs(shadingNormal.x()) > std::abs(shadingNormal.y()))
            tangent = Vector(-shadingNormal.z(), 0.0, shadingNormal.x())
                / std::sqrt(shadingNormal.z() * shadingNormal.z() + shadingNormal.x() * shadingNormal.x());
        else
            tangent = Vector(0.0, shadingNormal.z(), -shadingNormal.y())
                / std::sqrt(shadingNormal.z() * shadingNormal.z() + shadingNormal.y() * shadingNormal.y());
    } else {
        tangent = unitOrZero(t - e * shadingNormal);
    }
    frame.tangent = unitOrZero(tangent);
    return frame;
}

float HomogeneousTranslucentMaterial::interfaceRoughness(const SurfaceHit& hit) const
{
    if (!transmissionRoughness)
        return 0.0f;
    if (uniformRoughness)
        return *uniformRoughness;
    std::array<float, 4> values{};
    if (!valuesAtHit(*transmissionRoughness, values.data(), 1, hit, textureOrigin))
        return 0.0f;
    return values[0];
}

// Stands for a path that carries no light. A caller must check the density before dividing by it.
ScatterSample HomogeneousTranslucentMaterial::voidSample() const
{
    ScatterSample sample;
    sample.transmitted = false;
    sample.weight = RenderSpectrum(channelCount, 0.0f);
    sample.direction = Vector::Zero();
    sample.density = 0.0;
    return sample;
}

// Compares x with the Fresnel reflectance of the first channel; the weight corrects the other
// channels and is already divided by the probability of the choice. At normal incidence from 1
// into 1.5, f is 0.04: x = 0.03 reflects with density 0.04 and x = 0.5 refracts with density 0.96.
ScatterSample HomogeneousTranslucentMaterial::reflectOrRefract(const SurfaceHit&, const Vector& d, const Vector& n,
                                                               float outerIor, double x) const
{
    Vector refracted = Vector::Zero();
    RenderSpectrum reflectance;
    RenderSpectrum transmittance;
    const bool total = refractWithFresnel(*this, n, d, outerIor, refracted, &reflectance, &transmittance);
    const double f = reflectance[0];
    ScatterSample sample;
    // The limit 0.99999 keeps the divisor 1 - f below away from zero. With f = 0 and no total
    // reflection, x < f fails even for x = 0, so nothing is divided by f.
    if (f > 0.99999 || total || x < f) {
        sample.transmitted = false;
        sample.weight = reflectance / static_cast<float>(f);
        sample.direction = mirror(d, n);
        sample.density = f;
    } else {
        sample.transmitted = true;
        sample.weight = transmittance / static_cast<float>(1.0 - f);
        sample.direction = refracted;
        sample.density = 1.0 - f;
    }
    return sample;
}

void HomogeneousTranslucentMaterial::tintTransmitted(const SurfaceHit& hit, ScatterSample& sample) const
{
    if (!sample.transmitted || transmissionTexture.isEmpty())
        return;
    std::array<float, maxRenderChannels> colour{};
    // Capped at the size of the local array that the lookup or the copy fills.
    const std::uint64_t channels = std::min<std::uint64_t>(transmissionTexture.channels(), maxRenderChannels);
    if (transmissionWidth > 0.0) {
        // Subtracting 0.5 puts whole numbers on texel centres. With a width of 10 and 100 texels,
        // u = 0.05 gives 0.5 - 0.5 = 0, the centre of the first texel.
        const double x = hit.u / transmissionWidth * static_cast<double>(transmissionTexture.width()) - 0.5;
        const double y = hit.v / transmissionHeight * static_cast<double>(transmissionTexture.height()) - 0.5;
        utils::sampleBilinear(transmissionTexture, x, y, colour.data(), true, true, channels, 0);
    } else {
        std::copy_n(transmissionTexture.data(), channels, colour.data());
    }
    sample.weight *= colour.data();
}

// Matching roughness draws a microfacet first and uses it for reflection and refraction alike.
// Rough transmission without a lobe reflects entering light about the shading normal and uses a
// facet for refraction alone. Smooth surfaces, and light leaving in the second case, use the
// shading normal. The branches draw in different orders, so moving a draw changes the result for a
// given sequence.
ScatterSample HomogeneousTranslucentMaterial::sampleSurface(const SurfaceHit& hit, const Vector& d, float outerIor,
                                                            PathSampleGenerator& sampler) const
{
    const SurfaceHit frame = shadingFrame(hit);
    ScatterSample sample;
    if (!smoothInterface && roughnessMatches) {
        double u[2];
        sampler.nextValues(2, u);
        Vector m = localToWorld(frame, ggxSample(interfaceRoughness(hit), u[0], u[1]));
        // Facets are sampled about the normal on the side the ray comes from;
        // otherwise nothing could leave the medium through this surface.
        if (d.dot(frame.normal) > 0.0)
            m = -m;
        // A strongly tilted facet can still face away from the ray after the flip. The third
        // number then stays undrawn.
        if (m.dot(d) > 0.0)
            return voidSample();
        double x = 0.0;
        sampler.nextValues(1, &x);
        sample = reflectOrRefract(frame, d, m, outerIor, x);
    } else if (!smoothInterface && d.dot(hit.normal) < 0.0) {
        double x = 0.0;
        sampler.nextValues(1, &x);
        const RenderSpectrum reflectance = fresnelReflectance(*this, d, frame.normal, outerIor);
        const double f = reflectance[0];
        if (x >= f) {
            double u[2];
            sampler.nextValues(2, u);
            Vector m = localToWorld(frame, ggxSample(interfaceRoughness(hit), u[0], u[1]));
            // Here a facet facing away is replaced by the shading normal, where the matched branch
            // gives up the sample.
            if (m.dot(d) > 0.0)
                m = frame.normal;
            Vector refracted = Vector::Zero();
            if (refractWithFresnel(*this, m, d, outerIor, refracted, nullptr, nullptr))
                return voidSample();
            sample.transmitted = true;
            // Weight and density use the reflectance that made the choice; the facet affects the
            // direction alone.
            sample.weight = (RenderSpectrum(channelCount, 1.0f) + reflectance * -1.0f) / static_cast<float>(1.0 - f);
            sample.direction = refracted;
            sample.density = 1.0 - f;
        } else {
            sample.transmitted = false;
            sample.weight = reflectance / static_cast<float>(f);
            sample.direction = mirror(d, frame.normal);
            sample.density = f;
        }
    } else {
        double x = 0.0;
        sampler.nextValues(1, &x);
        sample = reflectOrRefract(frame, d, frame.normal, outerIor, x);
    }
    tintTransmitted(hit, sample);
    return sample;
}

// Multiplies a masking factor g with the GGX distribution; ti2 and to2 are squared tangents. With
// both directions along the normal and alpha 0.3, g and kk are 1 and the value is 1 / (4 pi *
// 0.09), about 0.884. No Fresnel factor is included, since the connect methods multiply in the
// transmittance.
RenderSpectrum HomogeneousTranslucentMaterial::evaluateSurface(const SurfaceHit& hit, const Vector& wi, float,
                                                               const Vector& wo, double* density) const
{
    if (smoothInterface) {
        if (density)
            *density = 0.0;
        return RenderSpectrum(channelCount, 0.0f);
    }
    const double alpha = interfaceRoughness(hit);
    if (wi.z() <= 0.0 || wo.z() <= 0.0)
        return RenderSpectrum();
    const Vector h = unitOrZero(wi + wo);
    if (h.dot(wo) <= 0.0)
        return RenderSpectrum();

    const double alpha2 = alpha * alpha;
    const double ti2 = 1.0 / (wi.z() * wi.z()) - 1.0;
    const double to2 = 1.0 / (wo.z() * wo.z()) - 1.0;
    const double g
        = ti2 <= 0.0 || to2 <= 0.0 ? 1.0 : 2.0 / (std::sqrt(1.0 + alpha2 * ti2) + std::sqrt(1.0 + alpha2 * to2));
    const double hz2 = h.z() * h.z();
    const double k = alpha2 / (hz2 * alpha2 + 1.0 - hz2);
    const double kk = hz2 < 1.0 ? k * k : 1.0;
    const float value = static_cast<float>(g * kk * inverseFourPi / (alpha2 * wo.z()));
    if (density)
        *density = ggxPdf(static_cast<float>(alpha), wo, wi);
    return RenderSpectrum(channelCount, value);
}

double HomogeneousTranslucentMaterial::surfacePdf(const SurfaceHit& hit, const Vector& a, const Vector& b) const
{
    if (smoothInterface)
        return 0.0;
    return static_cast<double>(ggxPdf(interfaceRoughness(hit), b, a));
}

// Refracts the direction from the outside point at the exit plane to get r, then follows r back
// from the inside point to that plane over the distance g. With equal indices, inside (0, 0, -1),
// exit (0.5, 0, 0) with normal z and outside (0, 0, 10), g is about 1.001 and the exit moves to
// (-0.05, 0, 0). The direction is not recomputed for the moved point.
void HomogeneousTranslucentMaterial::connectInsidePoint(const Vector& inside, SurfaceHit& exit, const Vector& outside,
                                                        float outerIor, RenderSpectrum& weight,
                                                        double& probability) const
{
    const Vector s = unitOrZero(inside - exit.point);
    const Vector q = unitOrZero(exit.point - outside);
    RenderSpectrum transmittance;
    Vector r = Vector::Zero();
    // A true result means that nothing refracts, so the reversed direction is tried and its answer
    // turned back. If both fail, the exit point keeps its place.
    if (refractWithFresnel(*this, exit.normal, q, outerIor, r, nullptr, &transmittance)) {
        if (refractWithFresnel(*this, exit.normal, -q, outerIor, r, nullptr, &transmittance)) {
            weight = RenderSpectrum(channelCount, 0.0f);
            probability = 0.0;
            return;
        }
        r = -r;
    }
    const Vector& n = exit.normal;
    const double g = (inside - exit.point).dot(n) / n.dot(r);
    probability = averageTransmittance(g) * transmittance[0];
    weight = mediumTransmittance(g) * transmittance;
    exit.point = inside - g * r;
    if (!smoothInterface) {
        // Starts at 0 because evaluateSurface leaves it untouched on an early return; the
        // probability then becomes 0.
        double density = 0.0;
        weight *= evaluateSurface(exit, s, outerIor, q, &density);
        probability *= density;
    }
}

// Extends the scheme of connectInsidePoint to two surfaces, with the exit fixed and the entry
// sliding in its plane. At normal incidence with index 1.5, thickness 1 and an extinction of 1,
// the weight is 0.96 * 0.96 * exp(-1), about 0.339.
void HomogeneousTranslucentMaterial::connectSurfacePoint(const Vector& outside, float outerIor, SurfaceHit& entry,
                                                         SurfaceHit& exit, const Vector& exitDirection,
                                                         const Vector& target, float exitIor, RenderSpectrum& weight,
                                                         double& probability) const
{
    // A point lying on the entry surface (a backing right under the chip)
    // has no segment to take the direction from: the light leaves it
    // straight towards the target, crossing no distance outside.
    const Vector toEntry = entry.point - outside;
    const Vector s = toEntry.squaredNorm() > 0.0 ? unitOrZero(toEntry) : unitOrZero(target - outside);
    const Vector q = unitOrZero(exit.point - entry.point);
    RenderSpectrum transmittance;
    Vector r = Vector::Zero();
    if (refractWithFresnel(*this, entry.normal, s, outerIor, r, nullptr, &transmittance)) {
        if (refractWithFresnel(*this, entry.normal, -s, outerIor, r, nullptr, &transmittance)) {
            weight = RenderSpectrum(channelCount, 0.0f);
            probability = 0.0;
            return;
        }
        r = -r;
    }
    const RenderSpectrum exitReflectance = fresnelReflectance(*this, exitDirection, exit.normal, exitIor);
    const Vector& n = entry.normal;
    const double g = (exit.point - entry.point).dot(n) / n.dot(r);
    const RenderSpectrum exitTransmittance = RenderSpectrum(channelCount, 1.0f) + exitReflectance * -1.0f;
    weight = mediumTransmittance(g) * transmittance * exitTransmittance;
    // Uses the first channel's Fresnel values, as the choice in reflectOrRefract does.
    probability = (1.0 - exitReflectance[0]) * averageTransmittance(g) * transmittance[0];
    entry.point = exit.point - g * r;
    if (!smoothInterface) {
        double exitDensity = 0.0;
        double entryDensity = 0.0;
        weight *= evaluateSurface(exit, q, outerIor, -exitDirection, &exitDensity);
        weight *= evaluateSurface(entry, s, outerIor, q, &entryDensity);
        probability *= exitDensity * entryDensity;
    }
}

// Divides the distribution at the half vector by 4 a.h, the change of measure from half vectors to
// directions. With alpha 0.3 and both directions along z, m is 0.09 and the density is 0.09 / (pi
// * 0.0081) / 4, about 0.884.
float ggxPdf(float alpha, const vk::MatrixT<double, 3, 1>& a, const vk::MatrixT<double, 3, 1>& b)
{
    const Vector h = unitOrZero(a + b);
    const double e = a.dot(h);
    // Nearly opposite directions have no usable half vector, and e would be a vanishing divisor.
    if (std::abs(e) < 1e-8)
        return 0.0f;
    const double z = std::clamp(h.z(), -1.0, 1.0);
    const double alpha2 = static_cast<double>(alpha) * alpha;
    const double m = z * z * (alpha2 - 1.0) + 1.0;
    // With alpha 0 and z 1, m is 0; the floor makes this 0 / 1e-10 = 0 instead of NaN.
    const float density = static_cast<float>(alpha2 / std::max(std::numbers::pi * m * m, 1e-10) / (4.0 * e));
    return density < 1e-8f ? 0.0f : density;
}

// Inverts the cumulative GGX distribution: u1 = 0 gives the normal itself and u1 near 1 a facet
// close to the horizon, while u2 turns it about z. With alpha 0.3 and u1 = 0.5 the squared cosine
// is 0.5 / 0.545, about 0.917.
vk::MatrixT<double, 3, 1> ggxSample(float alpha, double u1, double u2)
{
    const double alpha2 = static_cast<double>(alpha) * alpha;
    const double cos2Theta = (1.0 - u1) / ((alpha2 - 1.0) * u1 + 1.0);
    const double cosTheta = std::sqrt(std::max(0.0, cos2Theta));
    const double sinTheta = std::sqrt(std::max(0.0, 1.0 - cos2Theta));
    const double phi = 2.0 * std::numbers::pi * u2;
    return {std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, std::max(0.0, cosTheta)};
}

} // namespace KELMIRO::translucency
