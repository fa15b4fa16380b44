#pragma once

#include "vk/serialization/ArchivingStrategy.h"

#include <memory>
#include <shared_mutex>
#include <vector>

namespace vk::serialization {

// An ordered list of strategies; the indexes of a member start where those of
// the members before it end. Strategies can be added while other threads
// archive through the same list.
class CombinedArchiving : public ArchivingStrategy
{
public:
    CombinedArchiving();
    ~CombinedArchiving() override;

    // Appends at the end; an empty pointer and this strategy itself are
    // ignored.
    void add(std::shared_ptr<ArchivingStrategy> strategy);

    bool write(Archiver& archiver, const WriteRequest& request, std::uint64_t firstIndex) const override;
    bool read(Unarchiver& unarchiver, ReadRequest& request, std::uint64_t firstIndex) const override;
    std::uint64_t typeCount() const override;

private:
    using Members = std::vector<std::shared_ptr<ArchivingStrategy>>;

    // The members are an immutable snapshot replaced on add. Readers hold the
    // lock only to copy the snapshot pointer: a member writing an object
    // re-enters this list for the object's own polymorphic members, and a
    // shared lock must not be taken twice by one thread.
    std::shared_ptr<const Members> snapshot() const;

    mutable std::shared_mutex mutex;
    std::shared_ptr<const Members> members;
};

} // namespace vk::serialization
