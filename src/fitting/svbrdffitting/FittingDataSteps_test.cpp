/*
 * Runs both steps through the public exec on small in-memory maps and, for reading, on Ymf files
 * written to a temporary folder. The read test stores known maps, loads them into zeroed maps of
 * equal shape and compares, then goes through inputs that must be refused. The bounds test checks
 * the clamp by hand-computed values. A null progress listener is passed throughout, so the steps
 * have to cope without one.
 */
#include "fitting/svbrdffitting/FittingDataSteps.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "brdf/BrdfModelInfo.h"
#include "fitting/svbrdffitting/FittingDataHelpers.h"
#include "fitting/testing/InMemoryInputData.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"

namespace fitting_data_steps_test {

using namespace KELMIRO::fitting::svbrdffitting;
using KELMIRO::fitting::testing::InMemoryInputData;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;

boost::shared_ptr<Texture> ramp(std::uint64_t w, std::uint64_t h, std::uint64_t channels, float start, float step)
{
    auto t = boost::make_shared<Texture>(w, h, 1, channels);
    for (std::uint64_t i = 0; i < t->elementCount(); ++i)
        t->data()[i] = start + step * static_cast<float>(i);
    return t;
}

// Allocates the zero-filled target maps that reading needs beforehand; bounds and error are left
// unset.
Data shaped(std::uint64_t w, std::uint64_t h)
{
    Data data;
    data.normal = ramp(w, h, 3, 0, 0);
    data.diffuse = ramp(w, h, 3, 0, 0);
    data.specular = ramp(w, h, 3, 0, 0);
    data.lobe = ramp(w, h, 1, 0, 0);
    data.fresnel = ramp(w, h, 1, 0, 0);
    return data;
}

// Checks the exact message, so a runtime_error thrown for some other reason does not pass as the
// expected failure.
void expectReadFailure(const boost::filesystem::path& path, Data& data)
{
    InMemoryInputData input(1, 1, 0, 0);
    ReadFittingDataFromYmfStep<float> step(path, false);
    try {
        step.exec(input, data, nullptr);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Reading FittingData from Ymf file failed!");
    }
}

TEST(ReadFittingDataFromYmfStep, ReadsTheFirstMaterialOrFailsClearly)
{
    vk::testing::TemporaryFolder folder;
    const auto path = folder.path() / "fit.ymf";
    Data stored = shaped(4, 3);
    stored.normal = ramp(4, 3, 3, 0, 0);
    // Sets the third component of each texel, making every stored normal (0, 0, 1).
    for (std::uint64_t t = 0; t < 12; ++t)
        stored.normal->data()[3 * t + 2] = 1.0f;
    // Each element gets a different value, so swapped texels or channels would show up in the
    // comparison.
    stored.diffuse = ramp(4, 3, 3, 0.01f, 0.01f);
    stored.specular = ramp(4, 3, 3, 0.2f, 0.005f);
    stored.lobe = ramp(4, 3, 1, 0.3f, 0.001f);
    stored.fresnel = ramp(4, 3, 1, 1.0f, 0.0f);
    const double size[2] = {20.0, 15.0};
    const auto ggx = KELMIRO::brdf::BrdfModelInfo::fromModelId(45);
    writeFittingDataToYmf(stored, vk::widePath(path), L"first", size, &ggx, nullptr, nullptr, nullptr, false);

    InMemoryInputData input(1, 1, 0, 0);
    Data read = shaped(4, 3);
    ReadFittingDataFromYmfStep<float> step(path, false);
    step.exec(input, read, nullptr);
    for (std::uint64_t i = 0; i < 36; ++i)
        EXPECT_NEAR(read.diffuse->data()[i], stored.diffuse->data()[i], 1e-6f);
    // The last texel, element 11 of the ramp, holds 0.3 + 11 * 0.001 = 0.311.
    EXPECT_NEAR((*read.lobe)(3, 2, 0, 0), (*stored.lobe)(3, 2, 0, 0), 1e-6f);
    EXPECT_EQ(step.statistics().runs, 1u);

    // Maps of another size than the stored ones.
    Data wrongSize = shaped(3, 4);
    // 3 x 4 has the same 12 texels as the stored 4 x 3, so comparing texel counts alone would not
    // catch it.
    expectReadFailure(path, wrongSize);
    Data huge = shaped(1, 1);
    // Only the diffuse map is far larger than the stored one; the others are smaller.
    huge.diffuse = ramp(4096, 4096, 3, 0, 0);
    expectReadFailure(path, huge);

    // A first material without any representation.
    const auto empty = folder.path() / "empty.ymf";
    {
        ymf::YmfFile file(vk::widePath(empty), true, false, true);
        ASSERT_TRUE(file.isOpen());
        ASSERT_NE(createMaterialNode(file.getMaterials(true), "bare"), nullptr);
        // Closed before the step opens the same path for reading.
        file.close();
    }
    // The shape matches the one that was read successfully above, so the failure comes from the
    // file and not from the maps.
    Data fresh = shaped(4, 3);
    expectReadFailure(empty, fresh);
    // No file at all.
    expectReadFailure(folder.path() / "missing.ymf", fresh);
}

TEST(SetBoundsFromParamsStep, BoundsFollowTheSmallestLobeParameter)
{
    InMemoryInputData input(1, 1, 0, 0);
    Data data;
    data.lobe = boost::make_shared<Texture>(3, 1, 1, 2);
    data.bounds = boost::make_shared<Texture>(3, 1, 1, 1);
    // The smallest lobe value is 0.3, in the second channel, so the allowed range is [0.15, 0.3]:
    // one bound lies above it, one below and one inside.
    const float bounds[3] = {2.0f, 0.1f, 0.2f};
    for (std::uint64_t x = 0; x < 3; ++x) {
        (*data.lobe)(x, 0, 0, 0) = 0.8f;
        (*data.lobe)(x, 0, 0, 1) = 0.3f;
        (*data.bounds)(x, 0, 0, 0) = bounds[x];
    }
    SetBoundsFromParamsStep<float> step;
    step.exec(input, data, nullptr);
    EXPECT_FLOAT_EQ((*data.bounds)(0, 0, 0, 0), 0.3f);
    EXPECT_FLOAT_EQ((*data.bounds)(1, 0, 0, 0), 0.15f);
    EXPECT_FLOAT_EQ((*data.bounds)(2, 0, 0, 0), 0.2f);

    // Two-channel bounds, or none, stay as they are.
    data.bounds = boost::make_shared<Texture>(3, 1, 1, 2);
    data.bounds->data()[0] = 5.0f;
    step.exec(input, data, nullptr);
    EXPECT_FLOAT_EQ(data.bounds->data()[0], 5.0f);
    data.bounds.reset();
    EXPECT_NO_THROW(step.exec(input, data, nullptr));
    // Three exec calls on the same step still count as one run, because each call resets the
    // statistics; calls that leave the bounds alone are recorded as well.
    EXPECT_EQ(step.statistics().runs, 1u);
}

} // namespace fitting_data_steps_test
