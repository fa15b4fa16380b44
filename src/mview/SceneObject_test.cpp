/*
 * Tests the parts of SceneObject that need no GL context: defaults, listener calls, copying, the
 * world matrix and the base operations. PlainObject fills in the pure virtual methods with stubs,
 * some of which record their arguments or give a preset answer. RecordingListener turns callbacks
 * into a list of event names, so a test can compare a whole sequence at once.
 */
#include "mview/SceneObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KELMIRO::mview::Frame;
using KELMIRO::mview::Ray;
using KELMIRO::mview::SceneObject;
using KELMIRO::mview::SceneObjectListener;
using KELMIRO::mview::SurfacePoint;

// The base alone, with its fields open to the tests.
class PlainObject : public SceneObject
{
public:
    using SceneObject::displayFlagC;
    using SceneObject::displayFlagD;
    using SceneObject::displayFlagE;
    using SceneObject::displayVector;

    // Copies just what copyPropertiesTo covers; the recorded draw calls and hitAnswer start fresh
    // in the clone.
    std::unique_ptr<SceneObject> clone() const override
    {
        auto copy = std::make_unique<PlainObject>();
        copyPropertiesTo(*copy);
        return copy;
    }
    void updateGeometry() override {}
    bool intersect(const Ray&, SurfacePoint& hit, float tMin, float) const override
    {
        // Writes to the hit, so intersects has to supply storage for it even though it returns
        // only the answer.
        hit.t = tMin;
        return hitAnswer;
    }
    bool surfacePointAt(SurfacePoint&, bool) const override { return false; }
    void texCoordBounds(float[3], float[3]) const override {}
    const float* boundingBox() const override { return nullptr; }
    void updateVisibility(const KELMIRO::mview::RenderSettings&, const KELMIRO::mview::Scene&,
                          KELMIRO::utils::ProgressListener*) override
    {
    }
    // Stores the arguments instead of drawing, so that a test can see what drawGLSorted forwards.
    void drawGL(const KELMIRO::mview::RenderSettings* settings, bool shared, bool forceTriangles) override
    {
        drawCalls.push_back({settings, shared, forceTriangles});
    }

    struct DrawCall
    {
        const KELMIRO::mview::RenderSettings* settings;
        bool shared;
        bool forceTriangles;
    };
    std::vector<DrawCall> drawCalls;
    bool hitAnswer = true;
};

class RecordingListener : public SceneObjectListener
{
public:
    void transformChanged(SceneObject*) override { events.push_back("transform"); }
    void nameChanged(SceneObject*, const std::wstring& newName) override
    {
        events.push_back("name");
        names.push_back(newName);
    }
    void displayChanged(SceneObject*) override { events.push_back("display"); }

    std::vector<std::string> events;
    std::vector<std::wstring> names;
};

TEST(SceneObject, StartsWithTheDocumentedDefaults)
{
    PlainObject object;
    EXPECT_EQ(object.name(), L"");
    EXPECT_EQ(object.displayFactor(), 1.0f);
    EXPECT_EQ(object.textureScale(), 1.0f);
    EXPECT_EQ(object.scale(), 1.0f);
    EXPECT_EQ(object.displayLevel(), 0.0f);
    EXPECT_FALSE(object.displayFlagA() || object.drawAsPatches() || object.displayFlagB());
    EXPECT_TRUE(object.displayFlagC && object.displayFlagD && object.displayFlagE);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_TRUE(std::equal(identity, identity + 9, object.rotation()));
    EXPECT_EQ(object.visibilityBands(), -1);
    EXPECT_FALSE(object.glInitialized());
    EXPECT_FALSE(object.linkedObject());
}

TEST(SceneObject, NotifiesListenersInOrderAndNamesOnlyOnRealChange)
{
    PlainObject object;
    RecordingListener first, second;
    object.addListener(&first);
    object.addListener(&second);

    // The three calls yield two name events: the second repeats the stored name, while the third
    // differs in case and so counts as a change.
    object.setName(L"Part");
    object.setName(L"Part");
    object.setName(L"part");
    // Scale 1 and, below, display level 0 are already stored; their events show that these setters
    // notify without comparing.
    object.setScale(1.0f);
    const float t[3] = {1, 2, 3};
    object.setTranslation(t);
    object.setDisplayLevel(0.0f);
    object.setDrawAsPatches(true);
    object.notifyTransformChanged();

    const std::vector<std::string> expected{"name", "name", "transform", "transform", "display", "display",
                                            "transform"};
    EXPECT_EQ(first.events, expected);
    EXPECT_EQ(second.events, expected);
    EXPECT_EQ(first.names, (std::vector<std::wstring>{L"Part", L"part"}));

    object.removeListener(&first);
    object.setScale(2.0f);
    // The removed listener stays at 7 events, while the one still registered gets an eighth from
    // setScale.
    EXPECT_EQ(first.events.size(), expected.size());
    EXPECT_EQ(second.events.size(), expected.size() + 1);
}

TEST(SceneObject, CopiedPropertiesAreIndependentButShareTheLinkedObject)
{
    PlainObject source;
    source.setName(L"Source");
    source.setLinkedObject(boost::shared_ptr<SceneObject>(new PlainObject));
    const float rotation[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    source.setRotation(rotation);
    source.displayFlagE = false;

    auto copy = source.clone();
    EXPECT_EQ(copy->name(), L"Source");
    // Compares the pointers: the clone refers to the same linked object, not to a copy of it.
    EXPECT_EQ(copy->linkedObject(), source.linkedObject());
    EXPECT_FALSE(static_cast<PlainObject&>(*copy).displayFlagE);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    copy->setRotation(identity);
    // The clone has its own rotation array, so resetting that to identity must leave the source's
    // quarter turn in place.
    EXPECT_TRUE(std::equal(rotation, rotation + 9, source.rotation()));

    // Copying onto itself takes the path that skips the name; the remaining fields are assigned to
    // themselves.
    source.copyPropertiesTo(source);
    EXPECT_EQ(source.name(), L"Source");
}

TEST(SceneObject, WorldMatrixScalesRotatesAndMovesIntoTheParentFrame)
{
    PlainObject object;
    const float t[3] = {1, 2, 3};
    object.setTranslation(t);
    object.setScale(2.0f);
    Frame parent;
    parent.translation = {10, 0, 0};
    const auto m = object.worldMatrix(parent);
    // Read in columns of four: three axes scaled to 2, then the offset 10 + 1, 2, 3 and a closing
    // 1. The offset is not doubled, since scale touches the axes alone. Small whole numbers are
    // exact in float, so plain equality works.
    const std::array<float, 16> expected{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 11, 2, 3, 1};
    EXPECT_EQ(m, expected);

    // A parent rotated by 90 degrees about z turns the object's axes and
    // offset, but its own scale would not enter.
    parent.rotation = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const auto turned = object.worldMatrix(parent);
    EXPECT_EQ(turned[1], 2.0f) << "x axis goes to +y";
    EXPECT_EQ(turned[4], -2.0f) << "y axis goes to -x";
    // The parent turns the offset (1, 2, 3) into (-2, 1, 3) and then adds (10, 0, 0), which gives
    // 8 for x and 1 for y.
    EXPECT_EQ(turned[12], 10.0f - 2.0f);
    EXPECT_EQ(turned[13], 1.0f);
}

TEST(SceneObject, BaseOperationsForwardAndTrackState)
{
    PlainObject object;
    object.hitAnswer = true;
    EXPECT_TRUE(object.intersects(Ray{}, 0.5f, 2.0f));
    object.hitAnswer = false;
    EXPECT_FALSE(object.intersects(Ray{}, 0.5f, 2.0f));

    // The base never looks at the camera.
    const int noCamera = 0;
    object.drawGLSorted(Frame{}, reinterpret_cast<const KELMIRO::mview::Camera&>(noCamera), true);
    ASSERT_EQ(object.drawCalls.size(), 1u);
    EXPECT_EQ(object.drawCalls[0].settings, nullptr);
    EXPECT_FALSE(object.drawCalls[0].shared);
    EXPECT_TRUE(object.drawCalls[0].forceTriangles) << "the third argument is passed on";

    // Null settings and progress are accepted because the base initGL ignores its arguments and
    // just sets the flag.
    object.initGL(nullptr, false, nullptr);
    EXPECT_TRUE(object.glInitialized());
    object.releaseGL();
    EXPECT_FALSE(object.glInitialized());

    // Never computed: no GL name, so no GL call is needed.
    object.releaseVisibility();
    EXPECT_EQ(object.visibilityBands(), -1);
    EXPECT_FALSE(object.visibilityTexture().id);
}

} // namespace
