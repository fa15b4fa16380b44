/*
 * Turns the calibration datasets of a camera node into a pose whose derived parts, the rotation
 * matrix and camera position, agree with its rotation vector and translation. readCameraPose loads
 * the inputs and has updateCameraPose compute the derived fields. ledPositionFromCamera uses those
 * derived fields alone, so code that edits the rotation vector or translation by hand must call
 * updateCameraPose before it.
 */
#include "ymf/nodes/CameraPose.h"

#include "ymf/core/YmfBaseNode.h"

#include <H5Tpublic.h>

#include <cmath>
#include <string>

namespace KELMIRO::utils {

namespace {

// Reads exactly N floats (halves widened); zeros when the dataset is missing
// or holds another count.
template <std::size_t N>
std::array<float, N> readFloats(const ymf::YmfBaseNode& node, const std::string& name)
{
    std::array<float, N> values{};
    if (!node.readFloatData(name, values.data(), N))
        values.fill(0.0f);
    return values;
}

float readScalar(const ymf::YmfBaseNode& node, const std::string& name)
{
    float value = 0.0f;
    return node.readDataset(name, &value, 1, H5T_NATIVE_FLOAT) ? value : 0.0f;
}

} // namespace

void updateCameraPose(CameraPose& pose)
{
    const double rx = pose.rotationVector[0];
    const double ry = pose.rotationVector[1];
    const double rz = pose.rotationVector[2];
    const double angle = std::sqrt(rx * rx + ry * ry + rz * rz);
    std::array<double, 9> r{1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Dividing by a near-zero angle would give no usable axis, so below the threshold r stays the
    // identity it was initialised to.
    if (angle >= 1e-9) {
        const double kx = rx / angle;
        const double ky = ry / angle;
        const double kz = rz / angle;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const double v = 1.0 - c;
        // Rodrigues' formula, row by row, for the unit axis k: c on the diagonal, plus v times k
        // k^T, plus s times the cross-product matrix of k.
        r = {c + kx * kx * v,      kx * ky * v - kz * s, kx * kz * v + ky * s, //
             ky * kx * v + kz * s, c + ky * ky * v,      ky * kz * v - kx * s, //
             kz * kx * v - ky * s, kz * ky * v + kx * s, c + kz * kz * v};
    }
    for (std::size_t i = 0; i < 9; ++i)
        pose.rotationMatrix[i] = static_cast<float>(r[i]);
    // C = -R^T t: component i is minus column i of R dotted with t.
    for (std::size_t i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < 3; ++k)
            sum += r[3 * k + i] * pose.translation[k];
        pose.cameraPosition[i] = static_cast<float>(-sum);
    }
}

CameraPose& readCameraPose(CameraPose& pose, const ymf::YmfBaseNode* node)
{
    // Resetting before the null check keeps values from an earlier read out of the result.
    pose = CameraPose{};
    if (node == nullptr)
        return pose;
    pose.translation = readFloats<3>(*node, "Translation");
    updateCameraPose(pose);
    pose.rotationVector = readFloats<3>(*node, "Rotation");
    updateCameraPose(pose);
    pose.distortionCoefficients = readFloats<4>(*node, "DistortCoeffs");
    pose.calibrationMatrix = readFloats<9>(*node, "CalibrationMatrix");
    pose.idealPhi = readScalar(*node, "IdealPhi");
    pose.idealTheta = readScalar(*node, "IdealTheta");
    return pose;
}

std::array<float, 3> ledPositionFromCamera(const CameraPose& pose)
{
    constexpr float inCamera[3] = {-2.048f, -3.415f, 2.5f};
    // A camera point p = R X + t gives X = R^T p + C, so the sum starts at C and adds R^T p; index
    // 3 * row + i walks down column i of R.
    std::array<float, 3> position = pose.cameraPosition;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t row = 0; row < 3; ++row)
            position[i] += inCamera[row] * pose.rotationMatrix[3 * row + i];
    return position;
}

} // namespace KELMIRO::utils
