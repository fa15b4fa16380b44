#pragma once

#include "vk/image/MatrixT.h"

#include <cmath>
#include <limits>

namespace vk {

// The inverse of a 3 x 3 matrix by cofactors; the zero matrix when the
// determinant's magnitude is at most the float epsilon, so that callers
// adapting colours get black instead of infinities.
inline MatrixT<float, 3, 3> getInverse(const MatrixT<float, 3, 3>& m)
{
    MatrixT<float, 3, 3> cofactors;
    cofactors(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    cofactors(0, 1) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
    cofactors(0, 2) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
    cofactors(1, 0) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
    cofactors(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
    cofactors(1, 2) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
    cofactors(2, 0) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    cofactors(2, 1) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
    cofactors(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    const float determinant = m(0, 0) * cofactors(0, 0) + m(0, 1) * cofactors(0, 1) + m(0, 2) * cofactors(0, 2);
    if (!(std::fabs(determinant) > std::numeric_limits<float>::epsilon()))
        return MatrixT<float, 3, 3>::Zero();
    return cofactors.transpose() / determinant;
}

} // namespace vk
