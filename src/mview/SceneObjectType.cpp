#include "mview/SceneObjectType.h"

#include <utility>
#include <vector>

namespace KELMIRO::mview {

namespace {

// Records live as long as the process; a function-local list is ready for
// registrations from other translation units' static initialisers.
std::vector<std::unique_ptr<SceneObjectType>>& registeredTypes()
{
    static std::vector<std::unique_ptr<SceneObjectType>> types;
    return types;
}

} // namespace

void registerSceneObjectType(std::string key, std::wstring displayName, std::type_index type,
                             std::function<std::unique_ptr<SceneObject>()> create)
{
    auto& types = registeredTypes();
    const SceneObjectType* front = types.empty() ? nullptr : types.back().get();
    types.push_back(std::make_unique<SceneObjectType>(
        SceneObjectType{std::move(key), std::move(displayName), type, std::move(create), front}));
}

const SceneObjectType* sceneObjectTypes()
{
    const auto& types = registeredTypes();
    return types.empty() ? nullptr : types.back().get();
}

} // namespace KELMIRO::mview
