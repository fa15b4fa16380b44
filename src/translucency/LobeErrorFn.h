#pragma once

#include "translucency/Geometry.h"
#include "translucency/NonlinearOptimBase.h"

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace KELMIRO::translucency {

class Metric;

// A measured brightness profile across an edge, reduced to one channel,
// beside the simulation of the smooth sample. The three value vectors have
// one entry per position; positions ascend.
struct EdgeProfile
{
    double thickness = 0.0; // mm, the sample height at the profile
    std::vector<double> positions; // mm
    std::vector<double> modelValues;
    std::vector<double> measuredValues;
    double incidenceAngle = 0.0; // polar angle of the incoming light, radians

    // Gaussian-weighted mean over all positions of every model value: the
    // blur of the measuring device.
    void smoothModelValues(double sigma);
    // Incidence angle, thickness and count, then "position measured model"
    // per line. Throws std::runtime_error "Cannot open file <path>".
    void writeEdgeProfile(const std::filesystem::path& path) const;
};

// The error of simulated edge profiles blurred by the sideways displacement
// of light refracted into the sample through the microfacets of a GGX
// distribution, against the measured profiles; the parameter is the
// roughness. The profile list must keep its size while this exists.
class LobeErrorFn : public NonlinearOptimBase::ErrorFn
{
public:
    static constexpr int sampleCount = 10000;

    LobeErrorFn(const std::vector<EdgeProfile>& profiles,
                float ior,
                std::shared_ptr<const Metric> metric,
                int accumulationType,
                double compensation);

    int numParameters() override { return 1; }
    // Evaluated at |p[0]|, at least minRoughness.
    void setParameters(const double* parameters) override;
    void getParameters(double* parameters) override;
    // The accumulated profile errors, plus the squared excess above
    // maxRoughness.
    double evaluate() override;

    // Recomputes the microfacet normals and every profile's offsets.
    void setRoughness(double alpha);
    double profileError(std::size_t profile) const;
    // The profile with its model values blurred at the current roughness.
    EdgeProfile convolvedProfile(std::size_t profile) const;

    double startRoughness = 0.0;
    double roughness = 0.0;
    double minRoughness = 0.0001;
    double maxRoughness = 5.0;

private:
    double blurredModelValue(const EdgeProfile& profile, const std::vector<double>& offsets, double position) const;

    float ior;
    const std::vector<EdgeProfile>* profiles;
    double compensation;
    std::shared_ptr<const Metric> metric;
    int accumulationType;
    std::vector<std::pair<double, double>> lobeSamples;
    std::vector<Vec3> normals;
    // Lateral displacement per profile and normal; NaN under total internal
    // reflection.
    std::vector<std::vector<double>> offsets;
};

} // namespace KELMIRO::translucency
