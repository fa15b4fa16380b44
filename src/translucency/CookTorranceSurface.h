#pragma once

#include "brdf/CookTorranceBrdfModel.h"
#include "translucency/Geometry.h"
#include "translucency/Material.h"
#include "translucency/RenderSpectrum.h"

namespace KELMIRO::translucency {

class PathSampleGenerator;
struct CookTorranceBackingBrdf;

// A Lambertian part and one Cook-Torrance lobe with Schlick Fresnel, as a
// measured backing reflects. Default: the model's defaults and two empty
// spectra.
struct CookTorranceSurface
{
    CookTorranceSurface();

    brdf::CookTorranceBrdfModelFSchlick<double, 1, 1> model;
    RenderSpectrum diffuse;
    RenderSpectrum specular;
    double roughness;
    double F0; // reflectance at normal incidence of the Schlick term
};

// The record's colours converted for the configuration, its roughness and F0.
CookTorranceSurface makeCookTorranceSurface(const CookTorranceBackingBrdf& record, const SpectralConfig& config);
// Both spectra, roughness and F0; the model stays.
void copySurfaceParameters(const CookTorranceSurface& from, CookTorranceSurface& to);

// The lobe's value for light l and view v (both pointing away from the
// surface), with the Schlick factor at the half vector unless F0 is 1;
// never negative. Throws std::runtime_error "Colored Fresnel not supported
// yet!" for a model with a coloured Fresnel term.
double specularValue(const CookTorranceSurface& surface, const Vec3& normal, const Vec3& light, const Vec3& view,
                     double cosLight);
// Surface value times the light-side cosine.
RenderSpectrum evaluateCookTorrance(const CookTorranceSurface& surface, const Vec3& normal, const Vec3& light,
                                    const Vec3& view);
// A cosine-distributed direction about the hit normal, weighted by the value
// over the density.
ScatterSample sampleCookTorrance(const CookTorranceSurface& surface, const SurfaceHit& hit, const Vec3& view,
                                 PathSampleGenerator& sampler);
// Reflected fraction for light from the whole hemisphere toward the view,
// by the midpoint rule on a one-degree grid about the normal (0, 0, 1).
RenderSpectrum directionalAlbedo(const CookTorranceSurface& surface, const Vec3& view);
double cosinePdf(const SurfaceHit& hit, const Vec3& direction);

} // namespace KELMIRO::translucency
