/*
 * Creates nodes from the type names stored in files. The single factory fills its registry once,
 * in its constructor, and create() then looks names up exactly. Names from older files must first
 * go through resolveTypeName(), which rewrites them to a registered name.
 */
#include "ymf/nodes/YmfNodeFactory.h"

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace ymf {

namespace {

// Stored names of older files and the current names they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> olderNames{{
    {"com.vemko.RepresentationLookup", "com.vemko.Lookup<com.vemko.Representation>"},
    {"com.vemko.CarpaintV1Flakes", "com.vemko.CarpaintFlakes"},
    {"com.vemko.legacy.CarpaintV1", "com.vemko.Carpaint"},
    {"com.vemko.Collection<com.vemko.Resource,com.vemko.Resource>", "com.vemko.ResourceCollection"},
    {"com.vemko.Enumeration<com.vemko.Resource>", "com.vemko.ResourceEnumeration"},
    {"com.vemko.ResourceLookup", "com.vemko.ResourceLookupOperator"},
    {"com.vemko.Collection<com.vemko.ResourceLookup>", "com.vemko.Collection<com.vemko.ResourceOperator>"},
    {"com.vemko.ChunkLookup", "com.vemko.ChunkLookupOperator"},
    {"com.vemko.uniform", "com.vemko.Uniform"},
}};

// Removed from names that are not in the table, so "com.vemko.legacy.X" becomes "com.vemko.X".
constexpr std::string_view legacyMark = "legacy.";

// The factory is complete before main, so no thread ever sees it half built.
[[maybe_unused]] const YmfNodeFactory& builtBeforeMain = YmfNodeFactory::instance();

} // namespace

YmfNodeFactory& YmfNodeFactory::instance()
{
    static YmfNodeFactory factory;
    return factory;
}

YmfNodeFactory::YmfNodeFactory()
{
    registerPlainNodes();
    registerCollectionNodes();
    registerEnumerationNodes();
}

void YmfNodeFactory::registerCreator(const std::string& typeName, Creator creator)
{
    // The first registration stays in place. As the constructor runs before main, a duplicate name
    // ends the program at startup.
    if (!registry.emplace(typeName, creator).second)
        throw std::invalid_argument("name already registered");
}

YmfBaseNode* YmfNodeFactory::create(const std::string& typeName) const
{
    const auto found = registry.find(typeName);
    // An unknown name gives null; older names are not translated here.
    return found != registry.end() ? found->second() : nullptr;
}

bool YmfNodeFactory::resolveTypeName(std::string& typeName) const
{
    if (registry.count(typeName) != 0)
        return true;

    // One step only: the candidate is not mapped again.
    std::string candidate = typeName;
    // A table match is final, so the mark is not stripped from its result.
    bool fromTable = false;
    for (const auto& [stored, current] : olderNames) {
        if (typeName == stored) {
            candidate = current;
            fromTable = true;
            break;
        }
    }
    if (!fromTable) {
        const std::size_t mark = candidate.find(legacyMark);
        if (mark != std::string::npos)
            candidate.erase(mark, legacyMark.size());
    }
    // On failure the caller's string is left unchanged. A candidate equal to the input was already
    // found to be unregistered above.
    if (candidate == typeName || registry.count(candidate) == 0)
        return false;
    typeName = std::move(candidate);
    return true;
}

} // namespace ymf
