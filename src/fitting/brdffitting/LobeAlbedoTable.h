#pragma once

#include <array>

#include <Eigen/Core>

namespace KELMIRO::fitting::brdffitting {

// The directional albedo of an isotropic GGX lobe with Schlick Fresnel
// under diffuse light from the whole hemisphere, at the two ends and the
// middle of a roughness range, so that values inside come from a quadratic
// through three points; for rough lobes seen from beyond 75° a second part
// blends towards the value of a 90° view.
struct LobeAlbedoTable
{
    enum class Part { Main, Grazing };

    float atLow = 0.0f;
    float atHigh = 0.0f;
    float curvature = 0.0f;
    float grazingLow = 0.0f;
    float grazingHigh = 0.0f;
    float grazingCurvature = 0.0f;
    bool hasGrazing = false;

    // The quadratic at roughness x, clamped to the values at the ends.
    float valueAt(Part part, float x, std::array<float, 2> range) const;
};

// Fill the table for the view and F0 over the roughness range (low, high);
// the first with the integrals normalised by F0, the twin with the plain
// ones. Return the integral at the middle of the range.
float buildLobeAlbedoTable(LobeAlbedoTable& table, const Eigen::Vector3d& view, float f0, std::array<float, 2> range,
                           bool grazingOption);
float buildLobeAlbedoTablePlain(LobeAlbedoTable& table, const Eigen::Vector3d& view, float f0,
                                std::array<float, 2> range, bool grazingOption);

// The integrals over rings of the hemisphere of polar width following the
// step (radians), for view V, F0 and roughness α.
float lobeAlbedoSmith(double step, const Eigen::Vector3d& view, float f0, float alpha);
float lobeAlbedoSmithPlain(double step, const Eigen::Vector3d& view, float f0, float alpha);
float lobeAlbedoVisibility(double step, const Eigen::Vector3d& view, float f0, float alpha);
float lobeAlbedoVisibilityPlain(double step, const Eigen::Vector3d& view, float f0, float alpha);
float lobeAlbedoGrazing(double step, const Eigen::Vector3d& view, float f0, float alpha);
float lobeAlbedoGrazingPlain(double step, const Eigen::Vector3d& view, float f0, float alpha);

// The height-correlated visibility factor of GGX (1 for a smooth lobe).
double visibilityTerm(float alpha2, const Eigen::Vector3d& view, const Eigen::Vector3d& light);

// The number of polar ring steps for a step (radians): 18 per 5° step.
int lobeAlbedoRingCount(double step);

} // namespace KELMIRO::fitting::brdffitting
