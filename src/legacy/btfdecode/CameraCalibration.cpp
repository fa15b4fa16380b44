/*
 * Keeps the derived rotation matrix and centre in step with the rotation vector and translation,
 * and fills a calibration from text. Both setters and readCameraText end in updateExtrinsics; code
 * that writes translation or rotation directly has to call it too.
 */
#include "legacy/btfdecode/CameraCalibration.h"

#include <Eigen/Geometry>

#include <cmath>
#include <stdexcept>
#include <string>

namespace KELMIRO::legacy::btfdecode {

void CameraCalibration::setTranslation(const vk::MatrixT<float, 3, 1>& t)
{
    translation = t;
    updateExtrinsics();
}

void CameraCalibration::setRotation(const vk::MatrixT<float, 3, 1>& r)
{
    rotation = r;
    updateExtrinsics();
}

void CameraCalibration::updateExtrinsics()
{
    rotationMatrix = rotationFromVector(rotation);
    // Solves R C + t = 0, with the transpose as the inverse of a rotation. R must be updated
    // first.
    center = -(rotationMatrix.transpose() * translation);
}

vk::MatrixT<float, 3, 3> rotationFromVector(const vk::MatrixT<float, 3, 1>& r)
{
    const float angle = std::sqrt(r.dot(r));
    if (!(angle >= 1e-9f))
        return vk::MatrixT<float, 3, 3>::Identity();
    return Eigen::AngleAxisf(angle, r * (1.0f / angle)).toRotationMatrix();
}

namespace {

// A failed extraction may store zero, so it goes to a local. The stream stays failed, and later
// values are kept as well.
void readIfPresent(std::istream& stream, float& target)
{
    float value = 0.0f;
    if (stream >> value)
        target = value;
}

} // namespace

void readCameraText(CameraCalibration& calibration, std::istream& stream)
{
    for (int i = 0; i < 12; ++i) {
        double unused = 0.0;
        stream >> unused;
    }
    // good() is also false at end of file: text that stops right behind the twelfth number throws.
    if (!stream.good())
        throw std::runtime_error("camera file invalid");
    std::string word;
    stream >> word;

    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            readIfPresent(stream, calibration.intrinsic(r, c));
    for (float& coefficient : calibration.distortion)
        readIfPresent(stream, coefficient);
    for (int i = 0; i < 3; ++i)
        readIfPresent(stream, calibration.translation[i]);
    for (int i = 0; i < 3; ++i)
        readIfPresent(stream, calibration.rotation[i]);
    calibration.updateExtrinsics();
}

} // namespace KELMIRO::legacy::btfdecode
