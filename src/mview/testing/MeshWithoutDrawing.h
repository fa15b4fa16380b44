#pragma once

#include "mview/TriangleMeshObject.h"

#include <gtest/gtest.h>

#include <memory>

namespace KELMIRO::mview::testing {

// A mesh object for the tests of what needs no GL: geometry, rays, metrics
// and the stream. Drawing is not reached by those tests.
class MeshWithoutDrawing : public TriangleMeshObject
{
public:
    using SceneObject::displayFlagC;
    using SceneObject::displayFlagD;
    using SceneObject::displayFlagE;
    using SceneObject::displayVector;

    std::unique_ptr<SceneObject> clone() const override
    {
        auto copy = std::make_unique<MeshWithoutDrawing>();
        copyMeshTo(*copy);
        return copy;
    }
    void updateVisibility(const RenderSettings&, const Scene&, utils::ProgressListener*) override
    {
        ADD_FAILURE() << "visibility is not computed in these tests";
    }
    void drawGL(const RenderSettings*, bool, bool) override { ADD_FAILURE() << "nothing is drawn in these tests"; }
};

} // namespace KELMIRO::mview::testing
