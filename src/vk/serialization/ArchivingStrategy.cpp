/*
 * Reads type indexes and manages the one object a wrapped_output holds, either through a shared
 * pointer or as a raw pointer with its deleter. Both assign overloads empty the holder before they
 * fill it.
 */
#include "vk/serialization/ArchivingStrategy.h"

#include "vk/serialization/Unarchiver.h"

namespace vk::serialization {

ArchivingStrategy::~ArchivingStrategy() = default;

std::uint64_t ArchivingStrategy::readTypeIndex(Unarchiver& unarchiver) const
{
    return unarchiver.readUInt64();
}

ArchivingStrategy::wrapped_output::~wrapped_output()
{
    reset();
}

void ArchivingStrategy::wrapped_output::reset() noexcept
{
    // The pointer is null after takeShared or takeUnique, so an object handed over is not deleted
    // here.
    if (uniquePointer != nullptr)
        deleter(std::exchange(uniquePointer, nullptr));
    sharedPointer.reset();
    type = nullptr;
}

void ArchivingStrategy::wrapped_output::assign(shared_object object) noexcept
{
    reset();
    sharedPointer = std::move(object.pointer);
    // A null object drops its type too, so heldType() reports an empty holder.
    type = sharedPointer != nullptr ? object.type : nullptr;
}

void ArchivingStrategy::wrapped_output::assign(unique_object object) noexcept
{
    reset();
    uniquePointer = object.pointer;
    deleter = object.deleter;
    type = uniquePointer != nullptr ? object.type : nullptr;
}

} // namespace vk::serialization
