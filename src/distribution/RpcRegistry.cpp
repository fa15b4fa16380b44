/*
 * Keeps the prototypes in a map behind a shared mutex: lookups and listings share the lock, an
 * insertion holds it alone. Calls run on clones, outside the lock.
 */
#include "distribution/RpcRegistry.h"

#include <mutex>

namespace Rpc {

void Registry::GenericRegisteredRpcFunction::runExecute() noexcept
{
    try {
        execute();
    } catch (...) {
        // Executor checks this after the run to choose between a ResultException and a
        // ResultValue.
        error = std::current_exception();
    }
}

std::shared_ptr<Registry::GenericRegisteredRpcFunction> Registry::find(const std::string& name) const
{
    std::shared_lock lock(mutex);
    const auto entry = functions.find(name);
    if (entry == functions.end())
        return nullptr;
    return entry->second->clone();
}

std::vector<std::string> Registry::list() const
{
    std::shared_lock lock(mutex);
    std::vector<std::string> names;
    names.reserve(functions.size());
    for (const auto& entry : functions)
        names.push_back(entry.first);
    return names;
}

bool Registry::insert(const std::string& name, std::shared_ptr<GenericRegisteredRpcFunction> prototype)
{
    std::unique_lock lock(mutex);
    return functions.try_emplace(name, std::move(prototype)).second;
}

} // namespace Rpc
