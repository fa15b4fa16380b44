/*
 * Checks the adjacency lists of scene objects and the aperture plate made by its creator. The
 * plate is probed with vertical rays through its geometry, and where one is stopped, its material
 * is evaluated at that hit.
 */
#include "translucency/SceneObject.h"

#include "translucency/SpectralConfig.h"

#include <gtest/gtest.h>

namespace scene_object_test {

using namespace KELMIRO::translucency;
using Vector = vk::MatrixT<double, 3, 1>;

TEST(SceneObject, LinksTouchingObjectsBothWaysOnce)
{
    SceneObject chip;
    SceneObject backing;
    SceneObject plate;
    chip.link(backing);
    backing.link(chip);
    chip.link(plate);
    // The second link, made from the other side, adds nothing; the order is that of linking.
    EXPECT_EQ(chip.adjacentObjects, (std::vector<SceneObject*>{&backing, &plate}));
    EXPECT_EQ(backing.adjacentObjects, (std::vector<SceneObject*>{&chip}));
    EXPECT_EQ(plate.adjacentObjects, (std::vector<SceneObject*>{&chip}));

    initSceneObject(chip, nullptr, nullptr);
    EXPECT_TRUE(chip.adjacentObjects.empty());
}

TEST(ApertureCreator, PlateLetsLightThroughItsHoleOnly)
{
    const double thickness = 2.0;
    // The hole has radius 4 and the plate lies at z = 2.01, just above a sample 2 thick.
    const ApertureCreator creator(4.0, thickness + 0.01, Vector(0, 0, -1));
    const std::shared_ptr<SceneObject> plate = creator.createSceneObject(SpectralConfig{false, 3, 400.0f, 700.0f});
    ASSERT_TRUE(plate->geometry);
    ASSERT_TRUE(plate->material);
    EXPECT_EQ(plate->material->channelCount, 3);
    EXPECT_TRUE(plate->material->isOpaque());

    struct Case
    {
        double x, y;
        bool stopped;
    };
    // Distances from the axis of 3 and 3.9 fall inside the hole, 5 and 4.5 outside it.
    for (const Case& c : {Case{3, 0, false}, Case{5, 0, true}, Case{0, -3.9, false}, Case{0, 4.5, true}}) {
        Ray ray;
        ray.origin = Vector(c.x, c.y, 50.0);
        ray.direction = Vector(0, 0, -1);
        SurfaceHit hit;
        double t = 0.0;
        EXPECT_EQ(plate->geometry->intersectFromOutside(ray, hit, 1000.0, &t), c.stopped) << c.x << " " << c.y;
        if (c.stopped) {
            // From z = 50 straight down to 2.01 is 47.99.
            EXPECT_NEAR(t, 50.0 - thickness - 0.01, 1e-9);
            // Black: whatever reaches the plate is absorbed.
            double density = 0.0;
            const RenderSpectrum value
                = plate->material->evaluateSurface(hit, Vector(0, 0, 1), 1.0f, Vector(0, 0, -1), &density);
            EXPECT_EQ(value.numChannels, 3);
            EXPECT_EQ(value[0], 0.0f);
        }
    }
}

} // namespace scene_object_test
