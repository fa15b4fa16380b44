/*
 * Checks the shape, then multiplies by the factor that brings the mean to 0.333333, staying in
 * double until the final cast to float.
 */
#include "utils/NormalizedMatrix.h"

#include <stdexcept>

namespace KELMIRO::utils {

vk::MatrixT<float, 3, 3> toNormalizedMatrix3f(const Eigen::MatrixXd& matrix)
{
    if (matrix.rows() != 3 || matrix.cols() != 3)
        throw std::invalid_argument("Dynamic Eigen Matrix dimensions do not match the conversion template");

    const double mean = matrix.sum() / static_cast<double>(matrix.size());
    const double scale = 0.333333 / mean;
    return (matrix * scale).cast<float>();
}

} // namespace KELMIRO::utils
