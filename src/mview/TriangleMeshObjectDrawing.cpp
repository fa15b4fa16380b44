/*
 * Registers the mesh kind at program start and ties the object to its GPU copy. Initialization
 * builds the copy when it is absent or dirty, sorted drawing reorders it and then goes through the
 * plain draw, and release drops it.
 */
#include "mview/TriangleMeshObject.h"

#include "mview/SceneObjectType.h"
#include "mview/Visibility.h"
#include "utils/SubProgressListenerProxy.h"

#include <GL/glew.h>

#include <optional>
#include <typeindex>

namespace KELMIRO::mview {

namespace {

// Exists for its initializer, which runs during static initialization and adds the kind to the
// registry.
const bool triangleMeshRegistered = [] {
    registerSceneObjectType("TriMesh", L"Triangle Mesh", std::type_index(typeid(TriangleMeshObject)),
                            createTriangleMeshObject);
    return true;
}();

} // namespace

TriangleMeshObject::~TriangleMeshObject()
{
    gpu.release();
    glReady = false;
}

std::unique_ptr<SceneObject> TriangleMeshObject::clone() const
{
    auto copy = std::make_unique<TriangleMeshObject>();
    copyMeshTo(*copy);
    return copy;
}

void TriangleMeshObject::initGL(const RenderSettings* settings, bool shared, utils::ProgressListener* progress)
{
    // Stays empty without a listener, so the base class then receives null. It is declared at
    // function level because the proxy must outlive the call that uses it.
    std::optional<utils::SubProgressListenerProxy> firstHalf;
    if (progress)
        firstHalf.emplace(progress, 0.0, 0.5);
    SceneObject::initGL(settings, shared, firstHalf ? &*firstHalf : nullptr);
    gpu.build(geometry, dirty);
}

void TriangleMeshObject::updateVisibility(const RenderSettings& settings, const Scene& scene,
                                          utils::ProgressListener* progress)
{
    const int bands = settings.visibilityBands;
    // The band count serves as the record of what the current texture holds.
    if (bands <= 0 || bands == visibilityBandCount)
        return;
    const auto coefficients =
        computeVisibility(*this, scene, bands, visibilityGridSize, settings.visibilityDebugFolder, progress);
    visibility.setImage(GL_TEXTURE_2D_ARRAY, coefficients, true);
    // Stored after the upload, so an exception above leaves the old count and a later call tries
    // again.
    visibilityBandCount = bands;
}

void TriangleMeshObject::drawGL(const RenderSettings*, bool, bool forceTriangles)
{
    // The linked object decides about patches, not this one; without a link plain triangles are
    // drawn.
    const bool patches = !forceTriangles && linked && linked->drawAsPatches();
    gpu.draw(patches);
}

void TriangleMeshObject::drawGLSorted(const Frame& parent, const Camera& camera, bool ascending)
{
    // The new index order must be uploaded before the draw that reads it.
    gpu.sortByDepth(worldMatrix(parent), camera, ascending);
    drawGL(nullptr, false, false);
}

void TriangleMeshObject::releaseGL()
{
    gpu.release();
    SceneObject::releaseGL();
}

std::unique_ptr<SceneObject> createTriangleMeshObject()
{
    return std::make_unique<TriangleMeshObject>();
}

} // namespace KELMIRO::mview
