#pragma once

#include "vk/image/MatrixT.h"

#include <Eigen/Core>

namespace KELMIRO::utils {

// Scales a 3 x 3 double matrix so its nine elements average 0.333333 and
// returns it as floats. Throws std::invalid_argument for any other shape.
vk::MatrixT<float, 3, 3> toNormalizedMatrix3f(const Eigen::MatrixXd& matrix);

} // namespace KELMIRO::utils
