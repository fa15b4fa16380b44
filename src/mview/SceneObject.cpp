/*
 * Implements the state common to scene objects and the versioned record that stores it in a
 * stream. Setters store a value and then call the listeners, while read and copyPropertiesTo fill
 * the fields silently, so a caller that wants listeners told has to notify afterwards. Reading
 * first fills a separate record and then assigns it in one go. GL state here is a ready flag and
 * the visibility texture, which are released by separate calls.
 */
#include "mview/SceneObject.h"

#include "mview/StreamIO.h"
#include "utils/ProgressListener.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace KELMIRO::mview {

namespace {

constexpr std::uint32_t newestObjectVersion = 4;

} // namespace

SceneObject::SceneObject()
{
    // The set stores the address of a member, which stays valid because the object can be neither
    // copied nor moved.
    textures.insert(&visibility);
}

SceneObject::~SceneObject()
{
    listeners.clear();
    textures.clear();
}

const std::wstring& SceneObject::name() const
{
    return objectName;
}

void SceneObject::setName(const std::wstring& newName)
{
    if (newName == objectName)
        return;
    objectName = newName;
    // Each listener gets its own temporary copy of the name, so one that renames the object again
    // does not change the string it was handed. A listener must not remove itself during the call,
    // because that would erase the list node the loop stands on.
    for (SceneObjectListener* listener : listeners)
        listener->nameChanged(this, std::wstring(objectName));
}

const float* SceneObject::translation() const
{
    return objectTranslation.data();
}

void SceneObject::setTranslation(const float* values)
{
    std::copy_n(values, 3, objectTranslation.begin());
    notifyTransformChanged();
}

const float* SceneObject::rotation() const
{
    return objectRotation.data();
}

void SceneObject::setRotation(const float* values)
{
    std::copy_n(values, 9, objectRotation.begin());
    notifyTransformChanged();
}

float SceneObject::scale() const
{
    return objectScale;
}

// Notifies for an unchanged value too, as do the translation and rotation setters.
void SceneObject::setScale(float value)
{
    objectScale = value;
    notifyTransformChanged();
}

float SceneObject::displayFactor() const
{
    return objectDisplayFactor;
}

void SceneObject::setDisplayFactor(float value)
{
    objectDisplayFactor = value;
    notifyDisplayChanged();
}

float SceneObject::textureScale() const
{
    return objectTextureScale;
}

bool SceneObject::displayFlagA() const
{
    return flagA;
}

void SceneObject::setDisplayFlagA(bool value)
{
    flagA = value;
    notifyDisplayChanged();
}

bool SceneObject::drawAsPatches() const
{
    return patches;
}

void SceneObject::setDrawAsPatches(bool value)
{
    patches = value;
    notifyDisplayChanged();
}

bool SceneObject::displayFlagB() const
{
    return flagB;
}

void SceneObject::setDisplayFlagB(bool value)
{
    flagB = value;
    notifyDisplayChanged();
}

float SceneObject::displayLevel() const
{
    return objectDisplayLevel;
}

void SceneObject::setDisplayLevel(float value)
{
    objectDisplayLevel = value;
    notifyDisplayChanged();
}

bool SceneObject::intersects(const Ray& ray, float tMin, float tMax) const
{
    SurfacePoint scratch{};
    return intersect(ray, scratch, tMin, tMax);
}

void SceneObject::write(std::ostream& out, utils::ProgressListener* progress) const
{
    if (progress != nullptr)
        progress->setActionText(makeActionText("Writing object ", objectName));

    // The lowest version that holds the values, so that older readers take
    // objects that use nothing newer.
    std::uint32_t version = 1;
    // Later tests override earlier ones, and a version includes the fields of all lower ones. If
    // displayFlagE being false is the only unusual value, the version is 4, and the scale of 1 and
    // the version 3 fields are written as well.
    if (objectScale != 1.0f)
        version = 2;
    // These comparisons must match the defaults in ObjectRecord, because a value left out of the
    // stream comes back as that default.
    if (displayVector[0] != 0.0f || displayVector[1] != 0.0f || displayVector[2] != 0.0f || flagB || !displayFlagC ||
        !displayFlagD || objectDisplayLevel != 0.0f)
        version = 3;
    if (!displayFlagE)
        version = 4;

    writeU32(out, version);
    writeEscapedName(out, objectName);
    writeF32(out, objectDisplayFactor);
    writeBool(out, flagA);
    writeBool(out, patches);
    for (float value : objectRotation)
        writeF32(out, value);
    for (float value : objectTranslation)
        writeF32(out, value);
    if (version >= 2)
        writeF32(out, objectScale);
    if (version >= 3) {
        for (float value : displayVector)
            writeF32(out, value);
        writeBool(out, flagB);
        writeBool(out, displayFlagC);
        writeBool(out, displayFlagD);
        writeF32(out, objectDisplayLevel);
    }
    if (version >= 4)
        writeBool(out, displayFlagE);
    // A failed stream stays failed, so one check after the last field covers the writes above.
    if (!out)
        throw std::runtime_error("IO error");

    if (progress != nullptr)
        progress->setProgress(1.0);
}

// The reads mirror write field for field, in the same order. Fields newer than the version found
// keep their ObjectRecord defaults, so a version 1 record yields scale 1 and displayFlagE true.
SceneObject::ObjectRecord SceneObject::readRecord(StreamReader& in, utils::ProgressListener* progress)
{
    ObjectRecord record;
    // A stored 0 is read with the version 1 layout.
    const std::uint32_t version = std::max<std::uint32_t>(in.u32(), 1);
    if (version > newestObjectVersion)
        throw std::runtime_error("Unsupported object version in file");
    record.name = readEscapedName(in);
    if (progress != nullptr)
        progress->setActionText(makeActionText("Reading object ", record.name));

    record.displayFactor = in.f32();
    record.displayFlagA = in.boolean();
    record.drawAsPatches = in.boolean();
    for (float& value : record.rotation)
        value = in.f32();
    for (float& value : record.translation)
        value = in.f32();
    if (version >= 2)
        record.scale = in.f32();
    if (version >= 3) {
        for (float& value : record.displayVector)
            value = in.f32();
        record.displayFlagB = in.boolean();
        record.displayFlagC = in.boolean();
        record.displayFlagD = in.boolean();
        record.displayLevel = in.f32();
    }
    if (version >= 4)
        record.displayFlagE = in.boolean();
    return record;
}

// Leaves the link, texture scale, visibility, listeners and GL flag alone, as the record holds
// none of them.
void SceneObject::assignRecord(ObjectRecord&& record)
{
    objectName = std::move(record.name);
    objectDisplayFactor = record.displayFactor;
    flagA = record.displayFlagA;
    patches = record.drawAsPatches;
    objectRotation = record.rotation;
    objectTranslation = record.translation;
    objectScale = record.scale;
    displayVector = record.displayVector;
    flagB = record.displayFlagB;
    displayFlagC = record.displayFlagC;
    displayFlagD = record.displayFlagD;
    objectDisplayLevel = record.displayLevel;
    displayFlagE = record.displayFlagE;
}

void SceneObject::read(std::istream& in, utils::ProgressListener* progress)
{
    StreamReader reader(in);
    assignRecord(readRecord(reader, progress));
    if (progress != nullptr)
        progress->setProgress(1.0);
}

void SceneObject::reservedOperationA() {}

void SceneObject::initGL(const RenderSettings*, bool, utils::ProgressListener*)
{
    glReady = true;
}

void SceneObject::reservedOperationB() {}

void SceneObject::releaseVisibility()
{
    visibilityBandCount = -1;
    visibility.release();
}

void SceneObject::drawGLSorted(const Frame&, const Camera&, bool ascending)
{
    // drawGL gets null settings on this path, so an override must cope with that; the ascending
    // flag arrives as its third argument.
    drawGL(nullptr, false, ascending);
}

// Clears just the flag; the visibility texture stays until releaseVisibility is called.
void SceneObject::releaseGL()
{
    glReady = false;
}

// The target keeps its own texture scale, visibility, listeners and GL flag. To survive both
// cloning and saving, a new stored property must be added here as well as in ObjectRecord, write,
// readRecord and assignRecord.
void SceneObject::copyPropertiesTo(SceneObject& other) const
{
    if (&other != this)
        other.objectName = objectName;
    other.objectDisplayFactor = objectDisplayFactor;
    other.displayVector = displayVector;
    other.flagA = flagA;
    other.patches = patches;
    other.flagB = flagB;
    other.displayFlagC = displayFlagC;
    other.displayFlagD = displayFlagD;
    other.displayFlagE = displayFlagE;
    other.objectRotation = objectRotation;
    other.objectTranslation = objectTranslation;
    other.objectScale = objectScale;
    other.objectDisplayLevel = objectDisplayLevel;
    other.linked = linked;
}

void SceneObject::notifyTransformChanged()
{
    for (SceneObjectListener* listener : listeners)
        listener->transformChanged(this);
}

void SceneObject::notifyDisplayChanged()
{
    for (SceneObjectListener* listener : listeners)
        listener->displayChanged(this);
}

// Multiplies the parent's rotation by the object's and applies the object's scale to the three
// axis columns alone. The object's translation is turned by the parent and added to the parent's,
// unscaled.
std::array<float, 16> SceneObject::worldMatrix(const Frame& parent) const
{
    std::array<float, 16> m{};
    const auto& P = parent.rotation;
    const auto& R = objectRotation;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            float sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += P[3 * r + k] * R[3 * k + c];
            // The inputs are row-major and the result is column-major, so row 1, column 0 lands in
            // m[1].
            m[4 * c + r] = objectScale * sum;
        }
        float moved = parent.translation[r];
        for (int k = 0; k < 3; ++k)
            moved += P[3 * r + k] * objectTranslation[k];
        m[12 + r] = moved;
    }
    m[15] = 1.0f;
    return m;
}

void SceneObject::addListener(SceneObjectListener* listener)
{
    listeners.push_back(listener);
}

void SceneObject::removeListener(SceneObjectListener* listener)
{
    // Drops every entry equal to the pointer, so a listener added twice, and thus called twice per
    // change, is gone after one call. An unknown pointer changes nothing.
    listeners.remove(listener);
}

} // namespace KELMIRO::mview
