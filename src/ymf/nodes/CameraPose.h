#pragma once

#include <array>

namespace ymf {
class YmfBaseNode;
}

// In namespace KELMIRO::utils as the rest of the system calls them; they live
// in the Ymf library because the pose is read from a camera node.

namespace KELMIRO::utils {

// Calibration and pose of a scanner camera. The rotation matrix R (world to
// camera) and the camera position C are derived: R is the rotation of the
// rotation vector and C = -R^T t (updateCameraPose).
struct CameraPose
{
    std::array<float, 9> calibrationMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1}; // row by row
    std::array<float, 9> rotationMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};    // row by row
    std::array<float, 3> cameraPosition{};
    std::array<float, 4> distortionCoefficients{};
    std::array<float, 3> translation{};
    std::array<float, 3> rotationVector{}; // axis times angle in radians
    float idealTheta = 0.0f;
    float idealPhi = 0.0f;
};

// Sets R from the rotation vector (right-handed, the identity below 1e-9
// radians) and C = -R^T t.
void updateCameraPose(CameraPose& pose);

// Fills the pose from the camera node's "Translation", "Rotation",
// "DistortCoeffs", "CalibrationMatrix", "IdealPhi" and "IdealTheta"; a
// missing dataset gives zeros. A null node leaves the defaults.
CameraPose& readCameraPose(CameraPose& pose, const ymf::YmfBaseNode* node);

// The world position of the light that sits at (-2.048, -3.415, 2.5) in the
// camera frame, in the units of the translation.
std::array<float, 3> ledPositionFromCamera(const CameraPose& pose);

} // namespace KELMIRO::utils
