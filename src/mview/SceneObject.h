#pragma once

#include "mview/GLTexture.h"
#include "mview/TriangleMesh.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <set>
#include <string>

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::mview {

class Camera;
class RenderSettings;
class Scene;
class SceneObject;
class StreamReader;

// Where a ray meets a surface, or the surface at a texture coordinate.
struct SurfacePoint
{
    // Ray parameter of a hit; left alone by surfacePointAt.
    float t = 0;
    Vec3 position{};
    // Unit length.
    Vec3 normal{};
    // Unit length.
    Vec3 tangent{};
    // u, v and 0; the input of surfacePointAt.
    Vec3 texCoord{};
};

// The frame an object is placed in: a row-major rotation and a translation.
// Its scale, if it has one, does not enter the object's world matrix.
struct Frame
{
    std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
    Vec3 translation{};
};

// Told about changes of a scene object, synchronously, on the thread that
// made them. Not owned by the objects it listens to.
class SceneObjectListener
{
public:
    virtual ~SceneObjectListener() = default;
    virtual void transformChanged(SceneObject* object) = 0;
    virtual void nameChanged(SceneObject* object, const std::wstring& newName) = 0;
    virtual void displayChanged(SceneObject* object) = 0;
};

// Marks the scene-object types; holds nothing.
class GeoDefs
{
};

// Anything that can be placed in a scene and drawn: a name, a similarity
// transform, display properties stored with the object, a linked object, a
// precomputed visibility texture and listeners. Used on the thread that owns
// the GL context; the destructor makes no GL call, so GL objects must be
// released (releaseGL, releaseVisibility) while a context is current.
class SceneObject : public GeoDefs
{
public:
    SceneObject();
    virtual ~SceneObject();
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    virtual const std::wstring& name() const;
    // Notifies only when the name really changes.
    virtual void setName(const std::wstring& newName);
    virtual std::unique_ptr<SceneObject> clone() const = 0;

    virtual const float* translation() const;
    virtual void setTranslation(const float* values);
    // Row-major 3 x 3.
    virtual const float* rotation() const;
    virtual void setRotation(const float* values);
    virtual float scale() const;
    virtual void setScale(float value);

    // Display setters notify even when the value stays the same.
    virtual float displayFactor() const;
    virtual void setDisplayFactor(float value);
    // Surface length per texture-coordinate length; set by the subclass.
    virtual float textureScale() const;
    virtual bool displayFlagA() const;
    virtual void setDisplayFlagA(bool value);
    // When this object is linked to a mesh, that mesh draws patches.
    virtual bool drawAsPatches() const;
    virtual void setDrawAsPatches(bool value);
    virtual bool displayFlagB() const;
    virtual void setDisplayFlagB(bool value);
    virtual float displayLevel() const;
    virtual void setDisplayLevel(float value);

    virtual void updateGeometry() = 0;
    // The closest hit with a ray parameter in [tMin, tMax].
    virtual bool intersect(const Ray& ray, SurfacePoint& hit, float tMin, float tMax) const = 0;
    virtual bool intersects(const Ray& ray, float tMin, float tMax) const;
    // Fills position, normal and tangent of the point at point.texCoord.
    virtual bool surfacePointAt(SurfacePoint& point, bool nearest) const = 0;
    virtual void texCoordBounds(float min[3], float max[3]) const = 0;
    // Six floats: minimum x, y, z, then maximum x, y, z.
    virtual const float* boundingBox() const = 0;

    // The scene-object record of the stream: the lowest version that holds
    // the values.
    virtual void write(std::ostream& out, utils::ProgressListener* progress) const;
    // Reads any version up to 4 and assigns the fields only once the record
    // is complete, without notifying. Throws std::runtime_error
    // "Unsupported object version in file", "File corrupt" or "IO error",
    // leaving the object as it was.
    virtual void read(std::istream& in, utils::ProgressListener* progress);

    virtual void reservedOperationA();
    // Marks the object ready for drawing; the first two arguments are for
    // subclasses.
    virtual void initGL(const RenderSettings* settings, bool shared, utils::ProgressListener* progress);
    virtual void reservedOperationB();
    // Precomputes visibilityTexture for the scene's geometry.
    virtual void updateVisibility(const RenderSettings& settings, const Scene& scene,
                                  utils::ProgressListener* progress) = 0;
    // Forgets the visibility: band count -1, GL texture and pixels released.
    virtual void releaseVisibility();
    virtual void drawGL(const RenderSettings* settings, bool shared, bool forceTriangles) = 0;
    // Draws unsorted; subclasses that can sort by depth do.
    virtual void drawGLSorted(const Frame& parent, const Camera& camera, bool ascending);
    virtual void releaseGL();

    // Copies the name (unless `other` is this object), the display
    // properties, the transform and the link (shared) into `other`, silently.
    void copyPropertiesTo(SceneObject& other) const;
    void notifyTransformChanged();
    // Column-major 4 x 4 of the object placed in `parent`.
    std::array<float, 16> worldMatrix(const Frame& parent) const;

    // Listeners are not owned and must be removed before they go.
    void addListener(SceneObjectListener* listener);
    void removeListener(SceneObjectListener* listener);

    const boost::shared_ptr<SceneObject>& linkedObject() const { return linked; }
    void setLinkedObject(boost::shared_ptr<SceneObject> object) { linked = std::move(object); }
    bool glInitialized() const { return glReady; }
    int visibilityBands() const { return visibilityBandCount; }
    const GLTexture& visibilityTexture() const { return visibility; }

protected:
    // The stored fields of the scene-object record.
    struct ObjectRecord
    {
        std::wstring name;
        float displayFactor = 1.0f;
        bool displayFlagA = false;
        bool drawAsPatches = false;
        std::array<float, 9> rotation{};
        Vec3 translation{};
        float scale = 1.0f;
        Vec3 displayVector{};
        bool displayFlagB = false;
        bool displayFlagC = true;
        bool displayFlagD = true;
        float displayLevel = 0.0f;
        bool displayFlagE = true;
    };
    // Reads a whole record without touching the object.
    static ObjectRecord readRecord(StreamReader& in, utils::ProgressListener* progress);
    // Assigns the fields of a record read before, without notifying.
    void assignRecord(ObjectRecord&& record);

    void notifyDisplayChanged();

    boost::shared_ptr<SceneObject> linked;
    std::wstring objectName;
    float objectDisplayFactor = 1.0f;
    float objectTextureScale = 1.0f;
    Vec3 displayVector{};
    bool flagA = false;
    bool patches = false;
    bool flagB = false;
    bool displayFlagC = true;
    bool displayFlagD = true;
    std::array<float, 9> objectRotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
    Vec3 objectTranslation{};
    float objectScale = 1.0f;
    std::set<GLTexture*> textures;
    float objectDisplayLevel = 0.0f;
    bool displayFlagE = true;
    GLTexture visibility;
    int visibilityBandCount = -1;
    std::list<SceneObjectListener*> listeners;
    bool glReady = false;
};

} // namespace KELMIRO::mview
