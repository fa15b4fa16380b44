/*
 * Weights each spectrum by the widths of its wavelengths' cells, computed in double, and
 * transposes the result so that wavelengths become rows.
 */
#include "vk/color/IntegrationMatrix.h"

namespace vk {

Eigen::MatrixXf rectangularIntegrationMatrix(const SpectrumArray& spectra, bool clipToRange)
{
    const Eigen::VectorXf& lambda = spectra.wavelengths();
    const Eigen::Index n = lambda.size();
    Eigen::VectorXd width = Eigen::VectorXd::Ones(n);
    if (n > 1) {
        for (Eigen::Index i = 0; i < n; ++i) {
            const double lower = i > 0 ? 0.5 * (double(lambda[i]) - lambda[i - 1]) : 0.0;
            const double upper = i + 1 < n ? 0.5 * (double(lambda[i + 1]) - lambda[i]) : 0.0;
            width[i] = lower + upper;
            // An end cell has only its inner half so far, and doubling mirrors it outward: for
            // 400, 410 the first width goes from 5 to 10.
            if (!clipToRange && (i == 0 || i + 1 == n))
                width[i] *= 2.0;
        }
    }
    return (spectra.values().transpose().cast<double>().array().colwise() * width.array()).matrix().cast<float>();
}

} // namespace vk
