#pragma once

#include "mview/TriangleMeshBuffers.h"
#include "mview/TriangleMeshObject.h"

#include <memory>

namespace KELMIRO::mview {

// The triangle mesh object with its GPU copy: drawn plainly or sorted by
// depth, and able to precompute its visibility. This is the kind registered
// as "TriMesh" ("Triangle Mesh"). All GL operations need the context that
// built the copy current; release it (releaseGL, releaseVisibility) before
// that context goes.
class GLTriangleMeshObject : public TriangleMeshObject
{
public:
    GLTriangleMeshObject();
    // Releases the buffers (GL calls when they were built).
    ~GLTriangleMeshObject() override;

    // A copy of the base fields, box and mesh, without GL resources; its
    // first initGL builds them.
    std::unique_ptr<SceneObject> clone() const override;

    // Marks the object ready and builds the GPU copy, unless it exists and
    // the mesh is unchanged since (a read or a clone marks it dirty).
    void initGL(const RenderSettings* settings, bool shared, utils::ProgressListener* progress) override;
    // Computes the visibility texture (visibilityGridSize² cells over the
    // texture space) for settings.visibilityBands bands, unless that is 0 or
    // less or already computed; debug images go to the settings' debug folder
    // when one is set. On failure the earlier texture and band count stay.
    void updateVisibility(const RenderSettings& settings, const Scene& scene,
                          utils::ProgressListener* progress) override;
    // Draws the triangles uploaded by the last build, as patches when the
    // linked object asks for them and `forceTriangles` is clear. Throws
    // std::runtime_error "Cannot bind an uninitialized VBO" before initGL.
    void drawGL(const RenderSettings* settings, bool shared, bool forceTriangles) override;
    // Orders the triangles by depth under camera x world matrix in `parent`
    // (nearest first when `ascending`) and draws them.
    void drawGLSorted(const Frame& parent, const Camera& camera, bool ascending) override;
    void releaseGL() override;

    const TriangleMeshBuffers& buffers() const noexcept { return gpu; }

private:
    TriangleMeshBuffers gpu;
};

// A new, empty mesh object.
std::unique_ptr<SceneObject> createTriangleMeshObject();

} // namespace KELMIRO::mview
