#pragma once

#include "vk/image/MatrixT.h"

#include <iosfwd>

namespace KELMIRO::utils {

// Inverse of a 3 x 3 matrix by its adjugate; a matrix whose determinant is
// within float epsilon of 0 gives the zero matrix instead of infinities.
vk::MatrixT<float, 3, 3> inverse(const vk::MatrixT<float, 3, 3>& m);

// The vector divided by its length; the zero vector is returned unchanged.
vk::MatrixT<float, 3, 1> normalized(const vk::MatrixT<float, 3, 1>& v);

// The rotation about the unit axis (x, y, z) by the angle of cosine c and
// sine s, right-hand rule, into out; returns out.
vk::MatrixT<float, 3, 3>& rotationMatrix(vk::MatrixT<float, 3, 3>& out, float x, float y, float z, float c, float s);

// Writes the three floats with the stream's current number format, separated
// by single blanks, with nothing before or after.
std::ostream& writeVector3(std::ostream& out, float x, float y, float z);

} // namespace KELMIRO::utils
