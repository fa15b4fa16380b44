/*
 * Offers each read or write to the member strategies in order until one accepts, moving the first
 * index past the types of those that decline. Adding replaces the member list instead of changing
 * it, so a call in progress keeps walking the list it started with.
 */
#include "vk/serialization/CombinedArchiving.h"

#include <mutex>

namespace vk::serialization {

CombinedArchiving::CombinedArchiving() : members(std::make_shared<const Members>()) {}

CombinedArchiving::~CombinedArchiving() = default;

void CombinedArchiving::add(std::shared_ptr<ArchivingStrategy> strategy)
{
    // A list that held itself would recurse without end in typeCount().
    if (strategy == nullptr || strategy.get() == this)
        return;
    std::unique_lock lock(mutex);
    auto extended = std::make_shared<Members>(*members);
    extended->push_back(std::move(strategy));
    members = std::move(extended);
}

std::shared_ptr<const CombinedArchiving::Members> CombinedArchiving::snapshot() const
{
    std::shared_lock lock(mutex);
    return members;
}

bool CombinedArchiving::write(Archiver& archiver, const WriteRequest& request, std::uint64_t firstIndex) const
{
    const auto current = snapshot();
    for (const auto& member : *current) {
        if (member->write(archiver, request, firstIndex))
            return true;
        // With firstIndex 1 and members of 1, 3 and 1 types, the members are offered 1, 2 and 5.
        firstIndex += member->typeCount();
    }
    return false;
}

bool CombinedArchiving::read(Unarchiver& unarchiver, ReadRequest& request, std::uint64_t firstIndex) const
{
    const auto current = snapshot();
    for (const auto& member : *current) {
        if (member->read(unarchiver, request, firstIndex))
            return true;
        firstIndex += member->typeCount();
    }
    return false;
}

// Counted anew on each call, so adding to a nested combined strategy shifts the indexes of the
// members after it.
std::uint64_t CombinedArchiving::typeCount() const
{
    const auto current = snapshot();
    std::uint64_t count = 0;
    for (const auto& member : *current)
        count += member->typeCount();
    return count;
}

} // namespace vk::serialization
