/*
 * Checks the camera pose code in two ways: by storing datasets in a temporary file and reading
 * them back through readCameraPose, and by filling a CameraPose by hand and calling the computing
 * functions directly. The expected matrices and positions are worked out by hand from C = -R^T t,
 * so a transposed matrix or a flipped sign shows up as a failure.
 */
#include "ymf/nodes/CameraPose.h"

#include "ymf/nodes/YmfScannerNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <H5Tpublic.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using KELMIRO::utils::CameraPose;
using KELMIRO::utils::ledPositionFromCamera;
using KELMIRO::utils::readCameraPose;

void writeVector(ymf::YmfBaseNode& node, const char* name, const std::vector<float>& values)
{
    const hsize_t dims[1] = {values.size()};
    node.writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, dims);
}

// Compares with a tolerance because the positions come from trigonometry and float rounding.
void expectNear(const std::array<float, 3>& actual, const std::array<float, 3>& expected)
{
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "component " << i;
}

TEST(CameraPose, ReadsThePoseOfACameraNode)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* camera = file.root().createChild<ymf::YmfPerspectiveProjectionNode>("camera", false);
    ASSERT_NE(camera, nullptr);
    writeVector(*camera, "Translation", {1, 2, 3});
    // A zero rotation vector takes the identity branch, so the matrix can be compared exactly
    // below and C is simply -t.
    writeVector(*camera, "Rotation", {0, 0, 0});
    writeVector(*camera, "DistortCoeffs", {0.1f, 0.2f, 0.3f, 0.4f});
    writeVector(*camera, "CalibrationMatrix", {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const float phi = 0.5f;
    // Rank 0 with no dimensions stores a scalar. IdealTheta is left out on purpose of the check
    // below, which expects 0 for it.
    camera->writeDataset("IdealPhi", &phi, H5T_NATIVE_FLOAT, sizeof phi, 0, nullptr);
    file.reopen(true, false);

    CameraPose pose;
    readCameraPose(pose, file.root().getChild("camera"));
    EXPECT_EQ(pose.rotationMatrix, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    expectNear(pose.cameraPosition, {-1, -2, -3});
    EXPECT_EQ(pose.distortionCoefficients, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(pose.calibrationMatrix, (std::array<float, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FLOAT_EQ(pose.idealPhi, 0.5f);
    EXPECT_FLOAT_EQ(pose.idealTheta, 0.0f);
}

TEST(CameraPose, MissingDatasetsReadAsZeros)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* camera = file.root().createChild<ymf::YmfPerspectiveProjectionNode>("camera", false);
    writeVector(*camera, "Translation", {1, 2, 3});

    CameraPose pose;
    readCameraPose(pose, camera);
    // The rotation does not repeat the translation when it is missing.
    EXPECT_EQ(pose.rotationVector, (std::array<float, 3>{0, 0, 0}));
    // A missing matrix reads as nine zeros and not as the identity that a fresh CameraPose holds;
    // the null-node case below gives that identity.
    EXPECT_EQ(pose.calibrationMatrix, (std::array<float, 9>{}));
    expectNear(pose.cameraPosition, {-1, -2, -3});

    CameraPose fromNull;
    // This value must be gone after the call, which proves that the pose is reset even when there
    // is no node to read.
    fromNull.idealPhi = 3.0f;
    readCameraPose(fromNull, nullptr);
    EXPECT_EQ(fromNull.calibrationMatrix, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_FLOAT_EQ(fromNull.idealPhi, 0.0f);
}

TEST(CameraPose, RotationVectorTurnsTheCameraAboutItsAxis)
{
    CameraPose pose;
    // The float nearest to pi / 2 has a cosine that is not exactly 0, hence the tolerance on the
    // matrix.
    const float quarter = static_cast<float>(M_PI / 2);
    pose.rotationVector = {0, 0, quarter};
    pose.translation = {1, 0, 0};
    KELMIRO::utils::updateCameraPose(pose);
    // A quarter turn about z maps x to y: R = [[0,-1,0],[1,0,0],[0,0,1]].
    const std::array<float, 9> expected{0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(pose.rotationMatrix[i], expected[i], 1e-6f) << i;
    // C = -R^T t = -(0, -1, 0).
    expectNear(pose.cameraPosition, {0, 1, 0});
}

TEST(CameraPose, LightSitsAtAFixedPlaceOnTheCamera)
{
    CameraPose pose;
    expectNear(ledPositionFromCamera(pose), {-2.048f, -3.415f, 2.5f});

    // Sets the derived fields directly, without updateCameraPose, since the light position depends
    // on nothing else. With this R, R^T (-2.048, -3.415, 2.5) is (-3.415, 2.048, 2.5), so a
    // missing transpose would swap the signs of the first two offsets.
    pose.cameraPosition = {10, 20, 30};
    pose.rotationMatrix = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    // C + R^T (-2.048, -3.415, 2.5)
    expectNear(ledPositionFromCamera(pose), {10 - 3.415f, 20 + 2.048f, 32.5f});
}

} // namespace
