/*
 * Checks the scene that the simulator builds from a data set and the curves it renders. The scene
 * tests construct a simulator and read objects, camera and contacts back through its getters,
 * without rendering. One test renders the same spots with alternating materials to show that no
 * call leaves a trace in the next. The rest cover the copying of spot lists and the passing on of
 * an engine error from the constructor.
 */
#include "translucency/ParameterDataSetSimulator.h"

#include "translucency/testing/DataSetScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace parameter_data_set_simulator_test {

using namespace KELMIRO::translucency;
using namespace KELMIRO::translucency::testing;

// Settings shared by the tests that need a working engine; fields other than the engine type keep
// their defaults.
RenderSettings discretizedFlux()
{
    RenderSettings settings;
    settings.engineType = 1;
    return settings;
}

TEST(ParameterDataSetSimulator, DataSetWithoutBackingOrObjectsGivesChipOnlyAndFramesIt)
{
    // 40 mm in x, 20 mm in y: the image is half as high as it is wide.
    auto dataSet = sphereDataSet(chipDefinition(1.0, 40.0, 20.0), 2, true);
    const auto material = uniformMaterial(2, 0.5f, 2.0f);
    // Width 800 and factor 1.15 return below: the width sets the resolution, the factor scales
    // only the angle.
    ParameterDataSetSimulatorImpl simulator(dataSet, spectralChannels(2), material, discretizedFlux(), 800, 1.15);

    const SimulatorScene& scene = simulator.getScene();
    ASSERT_EQ(scene.objects.size(), 1u);
    EXPECT_EQ(scene.objects[0], &simulator.getChipObject());
    EXPECT_EQ(simulator.getChipObject().geometry != nullptr, true);
    EXPECT_TRUE(simulator.getChipObject().adjacentObjects.empty());
    EXPECT_EQ(scene.camera.resolution[0], 800u);
    EXPECT_EQ(scene.camera.resolution[1], 400u);
    // The camera stands 2000 from the origin, so the angle spans the chip's 40 in x at that
    // distance.
    EXPECT_DOUBLE_EQ(scene.camera.fovX, 1.15 * std::atan2(40.0, 2000.0));
    EXPECT_EQ(scene.camera.position, Vec3(0, 0, 2000));
    // The view direction is the camera position negated and brought to unit length.
    EXPECT_EQ(scene.camera.viewDirection, Vec3(0, 0, -1));
    EXPECT_EQ(scene.light != nullptr, true);
    EXPECT_EQ(simulator.dataSet(), dataSet);
}

TEST(ParameterDataSetSimulator, ImageHeightRoundsHalfAwayFromZero)
{
    // 800 / 40 · 10.025 = 200.5 rounds up to 201.
    auto dataSet = sphereDataSet(chipDefinition(1.0, 40.0, 10.025), 1, true);
    // The image height does not depend on the field of view factor, so a plain 1.0 will do here.
    ParameterDataSetSimulatorImpl simulator(dataSet, spectralChannels(1), uniformMaterial(1, 0.5f, 2.0f),
                                            discretizedFlux(), 800, 1.0);
    EXPECT_EQ(simulator.getScene().camera.resolution[1], 201u);
}

TEST(ParameterDataSetSimulator, SeparationFlagsDecideWhatTouchesTheChip)
{
    struct Case
    {
        bool separateBacking;
        bool separateObjects;
    };
    // All four combinations run, which shows that each flag acts on its own kind of object and
    // leaves the other alone.
    for (const Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        auto dataSet = sphereDataSet(chipDefinition(1.0), 1, false, std::make_shared<DiffuseBackingDefinition>(0.9f, 0.1f));
        dataSet->separateBacking = c.separateBacking;
        dataSet->separateObjects = c.separateObjects;
        // Objects from creators enter the scene after the backing, hence the aperture is expected
        // at index 2 below.
        dataSet->objectCreators.push_back(std::make_shared<ApertureCreator>(10.0, 1.5, Vec3(0, 0, -1)));
        ParameterDataSetSimulatorImpl simulator(dataSet, spectralChannels(1), uniformMaterial(1, 0.5f, 2.0f),
                                                discretizedFlux(), 16, 1.15);

        const SimulatorScene& scene = simulator.getScene();
        ASSERT_EQ(scene.objects.size(), 3u);
        const SceneObject& chip = simulator.getChipObject();
        const SceneObject* backing = scene.objects[1];
        const SceneObject* aperture = scene.objects[2];
        EXPECT_EQ(scene.objects[0], &chip);
        // Contact is checked from both sides, since a link has to be known to the chip and to its
        // neighbour.
        EXPECT_EQ(chip.touches(backing), !c.separateBacking);
        EXPECT_EQ(backing->touches(&chip), !c.separateBacking);
        EXPECT_EQ(chip.touches(aperture), !c.separateObjects);
        EXPECT_EQ(aperture->touches(&chip), !c.separateObjects);
        // The constructor links neighbours to the chip only, so backing and aperture stay apart
        // even when both touch the chip.
        EXPECT_FALSE(backing->touches(aperture));
    }
}

TEST(ParameterDataSetSimulator, CurvesDependOnlyOnTheMaterialOfEachCall)
{
    auto dataSet = sphereDataSet(chipDefinition(1.0), 2, false, std::make_shared<DiffuseBackingDefinition>(0.9f, 0.05f));
    const auto config = spectralChannels(2);
    const auto dense = uniformMaterial(2, 0.1f, 5.0f);
    const auto clear = uniformMaterial(2, 0.5f, 0.5f);
    const auto spots = collectSpotLists(dataSet->measuredCurves);

    ParameterDataSetSimulatorImpl simulator(dataSet, config, clear, discretizedFlux(), 16, 1.15);
    const auto first = simulator.simulateCurves(dense, spots);
    const auto second = simulator.simulateCurves(clear, spots);
    // Repeats the first material after a different one; anything left over from the clear call
    // would change the result.
    const auto again = simulator.simulateCurves(dense, spots);
    // Built with the other material on purpose: the constructor's material must not show in curves
    // simulated for another one.
    ParameterDataSetSimulatorImpl fresh(dataSet, config, dense, discretizedFlux(), 16, 1.15);
    const auto alone = fresh.simulateCurves(clear, spots);

    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].spots.size(), 2u);
    ASSERT_EQ(first[0].numChannels, 2);
    // Exact equality is meant, not a tolerance: equal material and spots must give identical
    // values, whatever was rendered before. The last check guards against a simulator that ignores
    // the material.
    for (std::size_t k = 0; k < first[0].valueCount(); ++k) {
        EXPECT_EQ(first[0].values[k], again[0].values[k]);
        EXPECT_EQ(second[0].values[k], alone[0].values[k]);
        EXPECT_NE(first[0].values[k], second[0].values[k]);
    }
    // Over the white side the chip reflects more than over the black one.
    EXPECT_GT(second[0].value(0, 0), second[0].value(1, 0));
}

TEST(ParameterDataSetSimulator, SpotListsFollowTheCurves)
{
    std::vector<Curve> curves;
    curves.emplace_back(std::vector<Spot>{squareSpot(1, 2, 3, 4)}, 3);
    curves.emplace_back(std::vector<Spot>{squareSpot(0, 0, 1, 1), squareSpot(5, 5, 1, 2)}, 3);
    const auto lists = collectSpotLists(curves);
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_EQ(lists[0].size(), 1u);
    ASSERT_EQ(lists[1].size(), 2u);
    // The corner's y is the centre's 2 plus half the side of 3, that is 3.5, so the corners were
    // copied along with the list.
    EXPECT_EQ(lists[0][0].corners[2][1], 3.5);
    EXPECT_EQ(lists[1][1].height, 2.0);
    // No curves give no lists, rather than one empty list.
    EXPECT_TRUE(collectSpotLists({}).empty());
}

TEST(ParameterDataSetSimulator, EngineErrorsReachTheCaller)
{
    auto dataSet = sphereDataSet(chipDefinition(1.0), 1, true);
    RenderSettings settings;
    // The constructor hands the settings to the simulator as its last step, so the error leaves a
    // constructor whose scene is already complete.
    settings.engineType = 7;
    try {
        ParameterDataSetSimulatorImpl simulator(dataSet, spectralChannels(1), uniformMaterial(1, 0.5f, 2.0f), settings,
                                                16, 1.15);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The constructor's own check throws std::invalid_argument, which is a std::logic_error,
        // so this handler cannot mistake it for the engine's error.
        EXPECT_STREQ(e.what(), "Unsupported engine type");
    }
}

} // namespace parameter_data_set_simulator_test
