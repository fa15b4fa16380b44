#pragma once

#include "translucency/Material.h"
#include "translucency/RenderSpectrum.h"
#include "translucency/SpectralConfig.h"
#include "utils/Texture.h"
#include "utils/YmfEnumerations.h"

#include <memory>
#include <optional>

namespace ymf::resource {
class Resource;
} // namespace ymf::resource

namespace KELMIRO::translucency {

class HenyeyGreenstein;
class PhaseFunction;
class YmfTranslucentMaterial;

// The render material of a chip: a slab of homogeneous scattering medium
// bounded by a dielectric surface, smooth or rough (GGX), optionally
// normal-mapped and tinting transmitted light. The fit engines change the
// coefficients and call updateMaterial; every other operation only reads.
//
// Surface operations take the refractive index of the medium on the outer
// side of the surface; the material's own index is behind its normal.
class HomogeneousTranslucentMaterial final : public Material
{
public:
    using ResourcePtr = std::shared_ptr<ymf::resource::Resource>;
    using Vector = vk::MatrixT<double, 3, 1>;

    // Coefficients converted to the configuration's channels, the phase
    // function made from the description's name and g, the surface resources
    // shared with the description (a flat normal when it has none) and the
    // transmission colour read into the configuration's colour spec. Throws
    // "Unsupported phase function type: <name>", "Unsupported surface layer
    // for translucent material" and the conversion errors.
    HomogeneousTranslucentMaterial(const YmfTranslucentMaterial& description, const SpectralConfig& config);
    // For owners that set coefficients, ior, phase function and resources
    // themselves and then call updateMaterial before anything else: ior 1.48,
    // both coefficients with the channel count, no phase function and no
    // resources.
    explicit HomogeneousTranslucentMaterial(int channelCount);

    HomogeneousTranslucentMaterial(HomogeneousTranslucentMaterial&&) noexcept = default;
    HomogeneousTranslucentMaterial& operator=(HomogeneousTranslucentMaterial&&) noexcept = default;
    HomogeneousTranslucentMaterial(const HomogeneousTranslucentMaterial&) = default;
    HomogeneousTranslucentMaterial& operator=(const HomogeneousTranslucentMaterial&) = default;

    // Medium.
    RenderSpectrum mediumTransmittance(double distance) const override;
    int surfaceSampleDimensions() const override;
    int mediumSampleDimensions() const override { return 2; }
    PhaseSample samplePhase(const Vector& direction, PathSampleGenerator& sampler) const override;
    double evaluatePhase(const Vector& wi, const Vector& wo, double* density) const override;
    // Free flight up to maxDistance by the extinction of one channel chosen
    // at random; the weight is not divided by the density.
    MediumSample sampleFreeFlight(const Ray& ray, double maxDistance, PathSampleGenerator& sampler) const override;
    // Probability that sampleFreeFlight passes the distance without an event.
    double averageTransmittance(double distance) const override;
    bool isNonScattering() const override { return !hasScattering; }
    bool isOpaque() const override { return false; }
    // Extinction, scatter probability and the surface flags after the
    // coefficients or resources changed. Throws "Unsupported surface layer
    // for translucent material" for a rough transmission whose roughness is
    // not that of a non-zero specular lobe.
    void updateMaterial() override;

    // Surface.
    ScatterSample sampleSurface(const SurfaceHit& hit, const Vector& direction, float outerIor,
                                PathSampleGenerator& sampler) const override;
    bool isSpecularSurface() const override { return smoothInterface; }
    // The rough surface's microfacet term; cosines are the directions' z
    // components. Empty (no channels, density untouched) for a direction
    // below the surface.
    RenderSpectrum evaluateSurface(const SurfaceHit& hit, const Vector& wi, float outerIor, const Vector& wo,
                                   double* density) const override;
    double surfacePdf(const SurfaceHit& hit, const Vector& a, const Vector& b) const override;
    // From a point inside through the exit surface to a point outside; the
    // exit point moves within its plane to where the refracted connection
    // crosses it.
    void connectInsidePoint(const Vector& inside, SurfaceHit& exit, const Vector& outside, float outerIor,
                            RenderSpectrum& weight, double& probability) const override;
    // From a point outside through the entry and then the exit surface; the
    // entry point moves to where the connection crosses it.
    void connectSurfacePoint(const Vector& outside, float outerIor, SurfaceHit& entry, SurfaceHit& exit,
                             const Vector& exitDirection, const Vector& target, float exitIor, RenderSpectrum& weight,
                             double& probability) const override;

    // The hit with the normal-mapped normal and tangent.
    SurfaceHit shadingFrame(const SurfaceHit& hit) const;
    // GGX roughness of the transmitting surface at the hit, 0 without one.
    float interfaceRoughness(const SurfaceHit& hit) const;

    RenderSpectrum sigmaA;
    RenderSpectrum sigmaS;
    std::shared_ptr<const PhaseFunction> phaseFunction;
    ResourcePtr normal;
    ResourcePtr transmissionRoughness;
    ResourcePtr specularLobe;
    // In the configuration's channel layout, with its size in millimetres.
    utils::Texture<float> transmissionTexture;
    double transmissionWidth = 0.0;
    double transmissionHeight = 0.0;

    const RenderSpectrum& getSigmaT() const noexcept { return sigmaT; }
    double getScatterProbability() const noexcept { return scatterProbability; }
    bool hasSmoothInterface() const noexcept { return smoothInterface; }
    bool hasNoSpecularLobe() const noexcept { return noSpecularLobe; }
    bool roughnessMatchesLobe() const noexcept { return roughnessMatches; }

private:
    ScatterSample reflectOrRefract(const SurfaceHit& frame, const Vector& direction, const Vector& normal,
                                   float outerIor, double x) const;
    void tintTransmitted(const SurfaceHit& hit, ScatterSample& sample) const;
    ScatterSample voidSample() const;

    RenderSpectrum sigmaT;
    // The phase function without virtual calls in the sampling loop; null
    // when the medium does not scatter.
    const HenyeyGreenstein* henyeyGreenstein = nullptr;
    // The values of one-texel normal and roughness maps.
    std::optional<Vector> uniformNormal;
    std::optional<float> uniformRoughness;
    double scatterProbability = 0.0;
    bool hasScattering = true;
    ymf::TextureOrigin textureOrigin = ymf::TextureOrigin::BOTTOM_LEFT;
    bool smoothInterface = true;
    bool noSpecularLobe = true;
    bool roughnessMatches = true;
};

// GGX density of a and b about their half vector, 0 below 1e-8.
float ggxPdf(float alpha, const vk::MatrixT<double, 3, 1>& a, const vk::MatrixT<double, 3, 1>& b);
// A microfacet normal in the local frame (z up) from two numbers.
vk::MatrixT<double, 3, 1> ggxSample(float alpha, double u1, double u2);

} // namespace KELMIRO::translucency
