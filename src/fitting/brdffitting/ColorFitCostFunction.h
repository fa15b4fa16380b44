#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "fitting/brdffitting/FittingCostFunction.h"

namespace KELMIRO::fitting::brdffitting {

// The colours of a BRDF with fixed geometry as a nonlinear fit: parameters
// are the per-channel diffuse colours, the specular colours (none, one shared
// value or one per channel) and, with a sheen lobe, the sheen colours; the
// residuals are the metric's between every colour record and the full model.
// Each colour c stays within [0, 1 / M_c] (specular [0, maxSpec / M_c]), M
// being the channel weights.
template <class T>
class ColorFitCostFunction : public FittingCostFunction<T>
{
public:
    ColorFitCostFunction(const brdf::LambertBasedBrdfModel<T>* model, metrics::FitMetric<T>* metric);

    void setParameters(const T* x) override { parameterVector = x; }
    std::int64_t getNumBlocks() const override;
    // Residuals come only all at once.
    void getBlockResiduals(std::int64_t block, T* residuals) const override;
    void getAllResiduals(T* residuals, int blockSize) const override;
    int numParameters() const override;

    void setup(const BrdfInputSamples& samples, const data::FittingData<T>& data,
               const Eigen::MatrixXd& channelWeights, bool whiteSpecular, bool fixSpecular, T diffuseScale);
    void packParameters(T* x, const T* diffuse, const T* specular, const T* sheen) const;
    void unpackParameters(const T* x, T* diffuse, T* specular, T* sheen) const;

protected:
    std::uint64_t numSpecularParameters() const;

    bool fixSpecular = false;
    bool whiteSpecular = false;
    T normal[3] = {0, 0, 1};
    T rotation = 0;
    const T* lobeParameters = nullptr;
    const T* fresnelParameters = nullptr;
    const T* sheenParameters = nullptr;
    const T* parameterVector = nullptr;
    std::vector<T> fixedSpecularColors;
    Eigen::MatrixXd channelWeights;
    std::uint64_t numChannels = 0;
};

extern template class ColorFitCostFunction<float>;

} // namespace KELMIRO::fitting::brdffitting
