#pragma once

#include "vk/image/MatrixT.h"

#include <array>
#include <istream>

namespace KELMIRO::legacy::btfdecode {

// A pinhole camera of the scanner. R and C are always derived from the
// rotation vector and t.
struct CameraCalibration
{
    vk::MatrixT<float, 3, 3> intrinsic = vk::MatrixT<float, 3, 3>::Identity();      // K
    vk::MatrixT<float, 3, 3> rotationMatrix = vk::MatrixT<float, 3, 3>::Identity(); // R, world to camera
    vk::MatrixT<float, 3, 1> center = vk::MatrixT<float, 3, 1>::Zero();             // C = -R^T t
    std::array<float, 4> distortion{};
    vk::MatrixT<float, 3, 1> translation = vk::MatrixT<float, 3, 1>::Zero(); // t
    vk::MatrixT<float, 3, 1> rotation = vk::MatrixT<float, 3, 1>::Zero();    // unit axis times angle (radians)

    void setTranslation(const vk::MatrixT<float, 3, 1>& t);
    void setRotation(const vk::MatrixT<float, 3, 1>& r);
    void setDistortion(const std::array<float, 4>& coefficients) { distortion = coefficients; }
    void updateExtrinsics();
};

// The rotation about r / |r| by |r| radians; the identity below 1e-9 (and
// for NaN).
vk::MatrixT<float, 3, 3> rotationFromVector(const vk::MatrixT<float, 3, 1>& r);

// Reads a camera file's text: twelve unused numbers, one unused word, K row
// by row, four distortion coefficients, t and r; then derives R and C. Throws
// std::runtime_error "camera file invalid" when the twelve numbers do not
// read. Values after them that do not read keep what the calibration held.
// Numbers follow the stream's locale: give it the classic one.
void readCameraText(CameraCalibration& calibration, std::istream& stream);

} // namespace KELMIRO::legacy::btfdecode
