#pragma once

#include "carpaint/cpa2/CarPaintData.h"
#include "minimizer/CostFunction.h"
#include "vk/image/MatrixT.h"

#include <Eigen/Geometry>

#include <optional>
#include <vector>

namespace KELMIRO::fitting::carpaint::v2 {

using Vector3f = vk::MatrixT<float, 3, 1>;

// One measured value of the BRDF fit: directions in the surface frame
// (normal (0, 0, 1)), the view direction first.
struct CarPaintBRDFFitSample
{
    float view[3];
    float light[3];
    float value;
    float weight;
};

// The unit normal of the plane holding every sample's view and light
// direction, each within `tolerance`; none when a direction leaves it or the
// first sample's directions are parallel (they span no plane).
std::optional<Vector3f> commonPlaneNormal(const std::vector<CarPaintBRDFFitSample>& samples, float tolerance);

// Residuals of a multi-lobe VudUrira2 BRDF against the fit samples: one
// weighted residual per sample plus a last one penalising parameters out of
// bounds. The parameter vector is: diffuse, the normal tilt in radians (only
// when the tilt is fitted), then per lobe roughness, weight and F0 (F0 only
// when it is not fixed). The samples are borrowed and must outlive the cost
// function; one thread at a time may use it.
class CarPaintBRDFFitCostFunction : public minimizer::SimpleNonlinearCostFunction<double>
{
public:
    // residualType: 0 relative, 1 absolute, 2 cube root; other values give
    // zero residuals. Throws std::runtime_error "Unsupported Fresnel
    // Variant." unless the variant is Schlick1994 or Schlick1994Normalized.
    // The tilt is fitted only when the samples share a plane.
    CarPaintBRDFFitCostFunction(const std::vector<CarPaintBRDFFitSample>* samples, int model,
                                const ymf::FresnelVariant& fresnelVariant, int residualType, int lobeCount, bool fixF0,
                                float fixedF0, bool fitTilt, float refractiveIndex, bool nonRefractive,
                                float minHalfAngle);

    void setParameters(const double* parameters) override;
    void evaluate(double* residuals) const override;

    void unpackParameters(const double* parameters, cpa2::CarPaintBRDFParameters& out) const;
    double boundsPenalty(const cpa2::CarPaintBRDFParameters& brdf) const;

    int parameterCount() const noexcept { return 1 + (fitTilt ? 1 : 0) + lobeCount * (fixF0 ? 2 : 3); }
    int residualCount() const noexcept { return static_cast<int>(samples->size()) + 1; }
    bool fitsTilt() const noexcept { return fitTilt; }
    const std::optional<Vector3f>& tiltAxis() const noexcept { return axis; }
    float minimumRoughness() const noexcept { return minRoughness; }
    const cpa2::CarPaintBRDFParameters& parameters() const noexcept { return brdf; }

private:
    cpa2::CarPaintBRDFParameters brdf;
    const std::vector<CarPaintBRDFFitSample>* samples;
    int model;
    ymf::FresnelVariant fresnelVariant;
    int lobeCount;
    bool fixF0;
    float fixedF0;
    bool fitTilt;
    std::optional<Vector3f> axis;
    int residualType;
    float minRoughness;
    float maxRoughness = 0.6f;
};

// The smallest roughness a lobe may take for samples seen through the coat:
// a sharper lobe than the samples' angular resolution cannot be told apart.
float minimumLobeRoughness(float refractiveIndex, bool nonRefractive, float minHalfAngle);

} // namespace KELMIRO::fitting::carpaint::v2
