#pragma once

#include "translucency/NonlinearOptimBase.h"
#include "translucency/ParameterOptimizerStep.h"

#include <memory>
#include <string>

namespace KELMIRO::translucency {

class Metric;

// Refinement step that fits the roughness of a GGX transmission lobe: the
// blur of measured brightness profiles across an edge beyond what the
// smooth sample's simulation shows is explained by the sideways displacement
// of light refracted at rough microfacets. Only the roughness changes.
class GGXTransmissionFitter : public ParameterOptimizerStep, public NonlinearOptimBase
{
public:
    explicit GGXTransmissionFitter(std::shared_ptr<const Metric> metric);

    // Throws std::runtime_error "Insufficient data to fit GGX transmission
    // lobe" when no measured curve has 10 spots; the material is changed
    // only at the end.
    RefineResult refineParameters(const ParameterOptimizerInterface* optimizer, TranslucentMaterial& material,
                                  utils::ProgressListener* listener) override;
    std::string name() const override { return "ggx-transmission"; }
    std::wstring description() const override { return L"GGX transmission lobe"; }

    // Gaussian blur (mm) of the measuring device applied to the simulated
    // profiles; 0 for none.
    void setEdgeBlurSigma(double sigma) { edgeBlurSigma = sigma; }
    double getEdgeBlurSigma() const noexcept { return edgeBlurSigma; }

    double minRoughness = 0.0001;
    double maxRoughness = 5.0;

private:
    std::shared_ptr<const Metric> metric;
    double edgeBlurSigma = 0.0;
};

// The lateral displacement factor for the mean scattering coefficient:
// 29/9 - 20/9 mean, limited to [1, 4]. Weakly scattering materials let light
// travel further sideways.
double lobeCompensation(double meanSigmaS);

} // namespace KELMIRO::translucency
