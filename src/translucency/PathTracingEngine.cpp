/*
 * Estimates the radiance along a ray by following a random path through a scene of translucent
 * objects. tracePath sets up the path state, then traceOutside and traceInside call each other
 * until the path leaves the scene, becomes too improbable or is ended by continuePath. Along the
 * way the light is also sampled directly at non-specular surfaces and, unless it is an area light,
 * inside scattering media. Contributions add up in one PathResult, and the sampler is moved to its
 * next vertex before each further segment.
 */
#include "translucency/PathTracingEngine.h"

#include "translucency/Light.h"
#include "translucency/Material.h"
#include "translucency/SampleGenerator.h"
#include "translucency/SceneObject.h"

#include <algorithm>
#include <ctime>
#include <limits>

namespace KELMIRO::translucency {

namespace {

constexpr double ptSurfaceEpsilon = 0.00001;

// Throughput and radiance are accumulated in double, so spectra from materials and lights are
// converted before they are multiplied in.
RenderSpectrumT<double> widen(const RenderSpectrum& s)
{
    return RenderSpectrumT<double>(s);
}

} // namespace

// Shared by all engines and atomic, so it can be replaced while another thread reads it. A new
// source takes effect the next time initSampleGenerator runs.
std::atomic<PathTracingEngine::SeedSource> PathTracingEngine::seedSource{&PathTracingEngine::currentTimeSeed};

std::int32_t PathTracingEngine::currentTimeSeed()
{
    // The clock counts in seconds, so generators set up within the same second get the same seed.
    return static_cast<std::int32_t>(std::time(nullptr));
}

void PathTracingEngine::setSeedSource(SeedSource source)
{
    // Null restores the clock, which keeps the stored pointer callable for initSampleGenerator.
    seedSource.store(source != nullptr ? source : &currentTimeSeed);
}

PathTracingEngine::PathTracingEngine(const SpectralConfig& config, const RenderSettings& settings, int numThreads,
                                     const SimulatorScene& scene, SampleGenerator* sampleGenerator)
    : MonteCarloEngine(config, settings, numThreads, scene, sampleGenerator)
{
    areaLight = light != nullptr && light->isAreaLight();
    nextEventEstimation = true;
    // Also true without any light; the light sampling methods then return at once.
    pointLightOnly = !areaLight;

    int a = 0;
    int b = 0;
    for (const SceneObject* object : objects) {
        const int s = object->material->surfaceSampleDimensions();
        const int m = object->material->mediumSampleDimensions();
        a = std::max(a, s + m);
        b = std::max(b, s);
    }
    const int l = light != nullptr ? light->lightSampleDimensions() : 0;
    // Reserves enough random numbers for the most demanding object plus the light sample, and one
    // more for the draw in continuePath. With 2 surface, 3 medium and 2 light dimensions this is 5
    // + 2 + 1 = 8.
    vertexDimensions = std::max(std::max(a + l, b + l) + 1, 2);
    // Has to come last, as it passes vertexDimensions on.
    initSampleGenerator();
}

void PathTracingEngine::initSampleGenerator()
{
    sampleGenerator->init(vertexDimensions, settings.maxRayDepth + 1, static_cast<std::size_t>(numThreads),
                          seedSource.load()());
}

RenderSpectrumT<double> PathTracingEngine::tracePath(const Ray& ray, PathSampleGenerator& sampler,
                                                     std::uint64_t& events) const
{
    const int channels = config.numChannels;
    PathResult result;
    result.radiance = RenderSpectrumT<double>(channels, 0.0);
    PathState state;
    state.sampler = &sampler;
    state.throughput = RenderSpectrumT<double>(channels, 1.0);
    state.result = &result;
    traceOutside(nullptr, refractiveIndex, ray, state);
    // The mean depth of the contributions, rounded down: depths 2, 3 and 6 give 11 / 3 = 3. A path
    // without contributions reports 0 instead of dividing by zero.
    events = result.contributions > 0 ? result.depthSum / result.contributions : 0;
    return result.radiance;
}

bool PathTracingEngine::continuePath(PathState& state) const
{
    if (state.depth >= settings.maxRayDepth)
        return false;
    if (settings.minPathProb > state.pathProbability)
        return false;
    if (state.depth < settings.minRRDepth)
        return true;
    // Russian roulette: a dim path survives with probability q and is scaled by 1 / q, which keeps
    // the average unchanged. A largest throughput of 0.05 gives q = 0.5, so half the paths go on
    // at double strength. The cap of 0.95 lets even bright paths end.
    const double q = std::min(10.0 * state.throughput.maxValue(), 0.95);
    double u = 0.0;
    state.sampler->nextValues(1, &u);
    if (q > u) {
        state.throughput *= 1.0 / q;
        return true;
    }
    return false;
}

void PathTracingEngine::addContribution(PathState& state, const RenderSpectrumT<double>& value) const
{
    state.result->radiance += value;
    state.result->depthSum += static_cast<std::uint64_t>(state.depth);
    ++state.result->contributions;
}

void PathTracingEngine::traceOutside(const SceneObject* current, float ior, const Ray& ray, PathState& state) const
{
    if (!continuePath(state))
        return;
    SurfaceHit hit;
    const SceneObject* object = findNearestObject(ray, hit, std::numeric_limits<double>::infinity(), current);
    if (object == nullptr) {
        // Only an area light can be met by a ray; other lights contribute through direct sampling
        // alone.
        if (!areaLight)
            return;
        LightPoint point;
        const RenderSpectrum radiance = light->emittedRadiance(ray, point, nullptr);
        if (radiance.isZero())
            return;
        double weight = 1.0;
        // The same light could have been found by the light sample at the previous vertex, so the
        // two share the weight by squared density: 2 against 1 gives 4 / 5. A density of 0 means
        // there was no such competing sample, and the light counts fully.
        if (state.previousPdf > 0.0) {
            const double p = light->lightPdf(state.previousPosition, point);
            const double q = state.previousPdf * state.previousPdf;
            weight = q / (q + p * p);
        }
        addContribution(state, state.throughput * widen(radiance) * weight);
        return;
    }

    const Material& material = *object->material;
    const bool specular = material.isSpecularSurface();
    // A specular surface scatters into single directions that a sampled light point would
    // practically never match.
    if (nextEventEstimation && !specular)
        sampleLightAtSurface(object, hit, ior, -ray.direction, state);

    const ScatterSample s = material.sampleSurface(hit, ray.direction, ior, *state.sampler);
    // Written as a negated comparison so that a NaN density ends the path too.
    if (!(s.density > settings.minVertexProb))
        return;

    PathState next = state.following(state.throughput * widen(s.weight), state.pathProbability * s.density);
    // A specular reflection clears the density, so light met next counts fully. Transmission keeps
    // the earlier vertex and multiplies its density, so that light is still weighed against the
    // sample taken there.
    if (specular) {
        next.previousPosition = state.previousPosition;
        next.previousPdf = s.transmitted ? s.density * state.previousPdf : 0.0;
    } else {
        next.previousPosition = hit.point;
        next.previousPdf = s.density;
    }
    // Must follow the last draw for this vertex; the next segment takes its numbers from a fresh
    // set.
    state.sampler->nextVertex();
    const Ray nextRay{hit.point, s.direction};
    if (s.transmitted)
        traceInside(object, nextRay, next);
    else
        traceOutside(object, ior, nextRay, next);
}

// Follows one segment inside an object. The free flight either ends in a scattering event before
// the boundary at distance t, or reaches it, where the surface reflects the path or lets it out.
void PathTracingEngine::traceInside(const SceneObject* object, const Ray& ray, PathState& state) const
{
    if (!continuePath(state))
        return;
    SurfaceHit exitHit;
    double t = 0.0;
    if (!object->geometry->intersectFromInside(ray, exitHit, &t))
        return;
    const Material& material = *object->material;
    const MediumSample f = material.sampleFreeFlight(ray, t, *state.sampler);
    if (!(f.density > settings.minVertexProb))
        return;
    // The free-flight weight is divided by its density here, whereas surface and phase weights are
    // multiplied in just as they are returned.
    RenderSpectrumT<double> w = widen(f.weight) * (1.0 / f.density);

    if (f.scattered) {
        const Vec3 p = ray.origin + f.distance * ray.direction;
        const bool delta = material.isNonScattering();
        if (!delta && pointLightOnly) {
            PathState lightState = state.following(state.throughput * w, state.pathProbability);
            sampleLightInMedium(object, p, ray.direction, lightState);
        }
        const PhaseSample ph = material.samplePhase(ray.direction, *state.sampler);
        if (!(ph.density > settings.minVertexProb))
            return;
        w *= ph.weight;

        PathState next = state.following(state.throughput * w, state.pathProbability * ph.density * f.density);
        next.previousPosition = delta ? state.previousPosition : p;
        // With an area light no light sample is taken in the medium, so the density is 0 and light
        // met later gets full weight. A non-scattering medium passes the previous vertex on, as
        // specular transmission does.
        next.previousPdf = delta ? ph.density * state.previousPdf : (pointLightOnly ? ph.density : 0.0);
        state.sampler->nextVertex();
        traceInside(object, Ray{p, ph.direction}, next);
        return;
    }

    // The boundary: the medium behind it is a touching neighbour's or the
    // surrounding one.
    float iorBehind = refractiveIndex;
    const SceneObject* neighbour = nullptr;
    // Looks only ptSurfaceEpsilon past the exit point: an object further away does not touch, and
    // the surrounding medium lies between.
    if (touching) {
        SurfaceHit neighbourHit;
        const SceneObject* found
            = findNearestObject(Ray{exitHit.point, ray.direction}, neighbourHit, ptSurfaceEpsilon, object);
        if (found != nullptr && found->touches(object)) {
            iorBehind = found->material->ior;
            neighbour = found;
        }
    }

    const bool specular = material.isSpecularSurface();
    if (!specular && nextEventEstimation) {
        PathState lightState = state.following(state.throughput * w, state.pathProbability);
        sampleLightAtSurface(object, exitHit, iorBehind, ray.direction, lightState);
    }

    const ScatterSample s = material.sampleSurface(exitHit, ray.direction, iorBehind, *state.sampler);
    if (!(s.density > settings.minVertexProb))
        return;
    // The chance of reaching the boundary times that of the chosen direction, for instance 0.5 *
    // 0.4 = 0.2.
    const double p = s.density * f.density;

    w *= widen(s.weight);
    if (w.isZero())
        return;
    PathState next = state.following(state.throughput * w, state.pathProbability * p);
    if (specular) {
        next.previousPosition = state.previousPosition;
        next.previousPdf = s.transmitted ? p * state.previousPdf : 0.0;
    } else {
        next.previousPosition = exitHit.point;
        next.previousPdf = p;
    }
    state.sampler->nextVertex();
    const Ray nextRay{exitHit.point, s.direction};
    // A reflected path stays in the object. An opaque neighbour is met from outside, with this
    // object's index in front of it; any other neighbour is entered directly, without a gap of
    // surrounding medium. Otherwise the path leaves into the surroundings.
    if (!s.transmitted)
        traceInside(object, nextRay, next);
    else if (neighbour != nullptr && neighbour->material->isOpaque())
        traceOutside(object, material.ior, nextRay, next);
    else if (neighbour != nullptr)
        traceInside(neighbour, nextRay, next);
    else
        traceOutside(object, refractiveIndex, nextRay, next);
}

void PathTracingEngine::sampleLightAtSurface(const SceneObject* object, const SurfaceHit& hit, float ior,
                                             const Vec3& view, PathState& state) const
{
    if (light == nullptr)
        return;
    const LightSample ls = light->sampleLight(hit.point, *state.sampler);
    if (!(ls.density > 0.0))
        return;
    RenderSpectrumT<double> transmittance;
    Vec3 direction;
    double factor = 1.0;
    computeTransmittance(transmittance, object, hit, ls.position, direction, factor, false);
    if (transmittance.isZero())
        return;
    // Requested only for an area light, which a scattered ray could also hit. For other lights the
    // weight stays 1.
    double density = 0.0;
    const RenderSpectrum v
        = object->material->evaluateSurface(hit, direction, ior, view, areaLight ? &density : nullptr);
    if (v.isZero())
        return;
    double weight = 1.0;
    if (areaLight) {
        const double q = ls.density * ls.density;
        const double r = density * factor;
        // The counterpart of the weight in traceOutside: a light density of 1 against a surface
        // density of 2 gives 1 / 5 here and 4 / 5 there, together 1.
        weight = q / (q + r * r);
    }
    addContribution(state, widen(v * ls.value) * transmittance * weight * state.throughput);
}

void PathTracingEngine::sampleLightInMedium(const SceneObject* object, const Vec3& position, const Vec3& travel,
                                            PathState& state) const
{
    if (light == nullptr)
        return;
    const LightSample ls = light->sampleLight(position, *state.sampler);
    if (!(ls.density > 0.0))
        return;
    // A point in the medium has no surface, so only the position of the hit is filled in.
    SurfaceHit vertex;
    vertex.point = position;
    RenderSpectrumT<double> transmittance;
    Vec3 direction;
    double factor = 1.0;
    computeTransmittance(transmittance, object, vertex, ls.position, direction, factor, true);
    if (transmittance.isZero())
        return;
    double density = 0.0;
    // The phase function gives one number for all channels, so it scales the spectrum as a plain
    // factor.
    const double v = object->material->evaluatePhase(travel, direction, areaLight ? &density : nullptr);
    if (!(v > 0.0))
        return;
    double weight = 1.0;
    if (areaLight) {
        const double q = ls.density * ls.density;
        const double r = density * factor;
        weight = q / (q + r * r);
    }
    addContribution(state, widen(ls.value) * transmittance * (weight * v) * state.throughput);
}

} // namespace KELMIRO::translucency
