#pragma once

// Archived forms of the dense matrices that measurements carry. Only
// written: nothing reads them back from an archive.

#include "vk/image/MatrixT.h"
#include "vk/serialization/ObjectArchiving.h"

#include <Eigen/Core>

// A float column vector of dynamic length, version 1: rows, columns (1), a
// byte that is 1 when the vector has storage, then with storage the element
// count and the elements.
template <>
struct vk::serialization::ObjectArchiving<Eigen::VectorXf>
{
    static constexpr std::int32_t version = 1;
    static void write(Archiver& archiver, const Eigen::VectorXf& vector);
};

// A 3×3 float matrix, version 1: a nested object of version 0 holding the
// nine elements in memory (column-major) order.
template <>
struct vk::serialization::ObjectArchiving<vk::MatrixT<float, 3, 3>>
{
    static constexpr std::int32_t version = 1;
    static void write(Archiver& archiver, const vk::MatrixT<float, 3, 3>& matrix);
};
