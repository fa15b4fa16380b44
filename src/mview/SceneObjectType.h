#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>

namespace KELMIRO::mview {

class SceneObject;

// One creatable kind of scene object in the process-wide list.
struct SceneObjectType
{
    // Short name, e.g. to tag objects in a stream.
    std::string key;
    std::wstring displayName;
    std::type_index type;
    std::function<std::unique_ptr<SceneObject>()> create;
    // The kind registered before this one; null at the end of the list.
    const SceneObjectType* next = nullptr;
};

// Puts a kind at the front of the list. Takes no lock: kinds register during
// static initialisation, before any thread reads the list.
void registerSceneObjectType(std::string key, std::wstring displayName, std::type_index type,
                             std::function<std::unique_ptr<SceneObject>()> create);

// The kind registered last, or null.
const SceneObjectType* sceneObjectTypes();

} // namespace KELMIRO::mview
