#pragma once

#include <Eigen/Core>

namespace vk {

// A fixed-size dense matrix of the maker's libraries (colour matrices,
// small vectors). Column-major, as the linear-algebra code it is handed to.
template <class T, int Rows, int Cols>
using MatrixT = Eigen::Matrix<T, Rows, Cols>;

} // namespace vk
