#pragma once

#include "mview/SceneObject.h"
#include "mview/TriangleMesh.h"

#include <array>

namespace KELMIRO::mview {

// A triangle mesh placed in a scene: hit by rays, sampled by texture
// coordinate and stored in the scene-object stream. The GPU copy is built
// from the mesh on initGL; buffersDirty tells that the mesh changed since.
// Drawing (drawGL and the GL hooks) comes with the GPU copy.
class TriangleMeshObject : public SceneObject
{
public:
    TriangleMeshObject();
    ~TriangleMeshObject() override;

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
    // What clone copies: base fields, box and mesh. GL resources are not
    // shared, so the copy's buffers are dirty.
    void copyMeshTo(TriangleMeshObject& copy) const;

    // Min x, y, z, then max x, y, z.
    std::array<float, 6> objectBox{FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    bool dirty = false;
    Vec3 texCoordMin{};
    Vec3 texCoordMax{};
    TriangleMesh geometry;
};

} // namespace KELMIRO::mview
