#pragma once

#include "mview/SceneObject.h"
#include "mview/TriangleMesh.h"
#include "mview/TriangleMeshBuffers.h"

#include <array>
#include <memory>

namespace KELMIRO::mview {

// A triangle mesh placed in a scene: hit by rays, sampled by texture
// coordinate, stored in the scene-object stream, drawn plainly or sorted by
// depth, and able to precompute its visibility. This is the kind registered
// as "TriMesh" ("Triangle Mesh"). The GPU copy is built from the mesh on
// initGL; buffersDirty tells that the mesh changed since. All GL operations
// need the context that built the copy current; release it (releaseGL,
// releaseVisibility) before that context goes.
class TriangleMeshObject : public SceneObject
{
public:
    TriangleMeshObject();
    // Releases the buffers (GL calls when they were built).
    ~TriangleMeshObject() override;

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

    void setTranslation(const float* values) override;
    void setRotation(const float* values) override;
    void updateGeometry() override;
    // The ray is taken into the mesh frame; t is the parameter there, so the
    // world point is origin + scale * t * direction. Position, normal and
    // tangent of the hit are given in the world frame.
    bool intersect(const Ray& ray, SurfacePoint& hit, float tMin, float tMax) const override;
    // In the mesh frame. Without `nearest` only a triangle holding the
    // coordinate counts; with it, the one it lies closest to (extrapolated).
    bool surfacePointAt(SurfacePoint& point, bool nearest) const override;
    void texCoordBounds(float min[3], float max[3]) const override;
    const float* boundingBox() const override;

    // Both records: the scene-object record, then mesh version 2 and its
    // arrays. Throws std::runtime_error "IO error" when the stream fails.
    void write(std::ostream& out, utils::ProgressListener* progress) const override;
    // Reads both records whole, validates the mesh (indices and complete
    // triangle and tangent arrays) and only then takes it, marking the GPU
    // copy dirty. On any failure the object stays as it was. Throws
    // std::runtime_error with the texts of the stream, the blocks and
    // validateIndices, "Unsupported triangle mesh version in file", "TriMesh
    // is empty", or "Invalid tangent index" for tangents shorter than the
    // vertices.
    void read(std::istream& in, utils::ProgressListener* progress) override;

    // Object box from the mesh, texture-coordinate box, texture scale.
    void updateMetrics();

    TriangleMesh& mesh() { return geometry; }
    const TriangleMesh& mesh() const { return geometry; }
    bool buffersDirty() const { return dirty; }

protected:
    // Min x, y, z, then max x, y, z.
    std::array<float, 6> objectBox{FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    bool dirty = false;
    Vec3 texCoordMin{};
    Vec3 texCoordMax{};
    TriangleMesh geometry;

private:
    // What clone copies: base fields, box and mesh. GL resources are not
    // shared, so the copy's buffers are dirty.
    void copyMeshTo(TriangleMeshObject& copy) const;

    TriangleMeshBuffers gpu;
};

// A new, empty mesh object.
std::unique_ptr<SceneObject> createTriangleMeshObject();

} // namespace KELMIRO::mview
