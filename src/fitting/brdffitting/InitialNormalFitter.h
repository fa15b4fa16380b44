#pragma once

#include "fitting/brdffitting/BrdfFitter.h"
#include "minimizer/CostFunction.h"

namespace KELMIRO::fitting::brdffitting {

// A first normal and diffuse integral per surface point: photometric stereo,
// with mode 1 or 2 followed by the specular-aware initialisation (mode 2
// with its diffuse test first). Built once per worker and run through fit.
template <class T, class Norm>
class InitialNormalFitter : public BrdfFitter<T>
{
public:
    InitialNormalFitter(metrics::FitMetric<T>* metric, const brdf::LambertBasedBrdfModel<T>* model, unsigned mode,
                        T specularityThreshold, int maxIterations, T tolerance, bool writeStepsFile);
};

extern template class InitialNormalFitter<float, minimizer::NormL<2>>;

} // namespace KELMIRO::fitting::brdffitting
