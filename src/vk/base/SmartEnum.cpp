/*
 * Holds the table behind a SmartEnum: a map that owns the entries by name, and a vector that finds
 * the predefined ones by index. Entries sit on the heap and are not removed while the registry
 * lives, so their addresses survive a rehash and two values of one name can be compared by
 * pointer.
 */
#include "vk/base/SmartEnum.h"

#include "vk/base/StringConversions.h"
#include "vk/base/Utf8.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <ostream>
#include <unordered_map>
#include <vector>

namespace vk {

struct SmartEnumRegistry::Impl
{
    boost::shared_mutex lock;
    std::vector<const SmartEnumEntry*> predefined;
    std::unordered_map<std::wstring, std::unique_ptr<SmartEnumEntry>> entries;
};

SmartEnumRegistry::SmartEnumRegistry(const char* const* names, std::size_t count)
    : impl(std::make_unique<Impl>()), count(count)
{
    impl->entries.max_load_factor(1.0f);
    impl->entries.reserve(count);
    impl->predefined.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::wstring name = latin1_to_wstring(names[i]);
        // A repeated name inserts nothing and its slot reuses the first entry: "same", "same",
        // "other" give the indices 0, 0 and 2.
        auto [position, inserted] = impl->entries.try_emplace(name);
        if (inserted)
            position->second = std::make_unique<SmartEnumEntry>(SmartEnumEntry{std::move(name), static_cast<std::int32_t>(i)});
        impl->predefined.push_back(position->second.get());
    }
}

SmartEnumRegistry::~SmartEnumRegistry() = default;

const SmartEnumEntry* SmartEnumRegistry::predefined(std::size_t index) const
{
    boost::shared_lock<boost::shared_mutex> shared(impl->lock);
    return impl->predefined[index];
}

const SmartEnumEntry* SmartEnumRegistry::lookup(const std::wstring& name)
{
    // Only one thread at a time can hold the upgradable lock, so no other can add the same name
    // between the search and the insert.
    boost::upgrade_lock<boost::shared_mutex> upgradable(impl->lock);
    if (auto found = impl->entries.find(name); found != impl->entries.end())
        return found->second.get();
    // Waits until the readers that share the lock have left.
    boost::upgrade_to_unique_lock<boost::shared_mutex> exclusive(upgradable);
    auto entry = std::make_unique<SmartEnumEntry>(SmartEnumEntry{name, static_cast<std::int32_t>(count)});
    const SmartEnumEntry* result = entry.get();
    impl->entries.emplace(name, std::move(entry));
    return result;
}

namespace detail {

void writeSmartEnumName(std::ostream& stream, const SmartEnumEntry* entry)
{
    if (entry)
        stream << toUtf8Replacing(entry->name);
}

const std::wstring& emptySmartEnumName() noexcept
{
    static const std::wstring empty;
    return empty;
}

} // namespace detail
} // namespace vk
