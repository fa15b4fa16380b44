#pragma once

#include "fitting/brdffitting/BrdfFitter.h"
#include "minimizer/CostFunction.h"

namespace KELMIRO::fitting::brdffitting {

// The lobe fits of one surface point: the specular lobe, optionally the
// sheen lobe, then (iterative) a loop that alternates nonlinear normal
// refinement with a refit of either the specular or the sheen lobe until the
// normal no longer improves. Built once per worker and run through fit.
template <class T, class Norm>
class BaseBrdfFitter : public BrdfFitter<T>
{
public:
    BaseBrdfFitter(metrics::FitMetric<T>* metric, const brdf::LambertBasedBrdfModel<T>* model, int numIterations,
                   int maxIterations, T tolerance, bool writeStepsFile, bool iterative, bool fitFresnel, bool fitSheen,
                   bool sheenFitDiffuse, bool sheenFitSpecular, bool sheenFitLobe, bool sheenFitFresnel,
                   bool sheenFitRotation, bool sheenOnly);
};

extern template class BaseBrdfFitter<float, minimizer::NormL<2>>;

} // namespace KELMIRO::fitting::brdffitting
