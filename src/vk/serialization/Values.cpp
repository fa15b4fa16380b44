/*
 * Writes and reads what follows the null flag of a polymorphic pointer or an exception. The
 * archiver's strategies get the first chance at an object; a class pointer can then fall back on
 * the static-type form, marked by a reserved type index. Reading takes the index first and uses it
 * to choose between an empty result, the static-type form and the strategies.
 */
#include "vk/serialization/Values.h"

#include "vk/serialization/CombinedArchiving.h"

namespace vk::serialization::detail {
namespace {

// The type index of the static-type form.
constexpr std::uint64_t staticTypeIndex = UINT64_MAX;

} // namespace

void writePolymorphic(Archiver& archiver, const ArchivingStrategy::WriteRequest& request, const StaticWriteForm* form)
{
    // A strategy that returns false must have written nothing, since the fallback puts its own
    // type index next.
    if (archiver.strategy()->write(archiver, request, 1))
        return;
    // The form writes through the static type, so a derived object behind a base pointer would
    // lose its own part; it is refused instead.
    if (form == nullptr || request.dynamicType != request.staticType)
        throwCannotBeSerialized(request.dynamicType);
    archiver.writeUInt64(staticTypeIndex);
    archiver.writeUInt64(form->objectSize);
    form->write(archiver, request.object);
}

void readPolymorphic(Unarchiver& unarchiver, const std::type_info& requested, ArchivingStrategy::wrapped_output& output,
                     const StaticReadForm* form)
{
    const auto& strategy = *unarchiver.strategy();
    const std::uint64_t index = strategy.readTypeIndex(unarchiver);
    if (index == 0)
        return;
    if (index == staticTypeIndex) {
        const std::uint64_t objectSize = unarchiver.readUInt64();
        // The size must equal the reader's own for the class, and is compared before any object is
        // created.
        if (form == nullptr || objectSize != form->objectSize)
            throwCannotBeDeserialized(requested);
        form->read(unarchiver, output);
        return;
    }
    ArchivingStrategy::ReadRequest request{index, requested, output};
    if (!strategy.read(unarchiver, request, 1))
        throwCannotBeDeserialized(requested);
    // Checked before the caller takes the output as the requested type; an output left empty
    // passes.
    if (output.heldType() != nullptr && *output.heldType() != requested)
        throwTypeMismatchHolding(requested, *output.heldType());
}

void writeException(Archiver& archiver, const std::exception_ptr& exception)
{
    const ArchivingStrategy::WriteRequest request{typeid(std::exception_ptr), typeid(std::exception_ptr), &exception,
                                                  &exception};
    if (!archiver.strategy()->write(archiver, request, 1))
        throwCannotBeSerialized(typeid(std::exception_ptr));
}

std::exception_ptr readException(Unarchiver& unarchiver)
{
    const auto& strategy = *unarchiver.strategy();
    const std::uint64_t index = strategy.readTypeIndex(unarchiver);
    if (index == 0)
        return nullptr;
    ArchivingStrategy::wrapped_output output(ArchivingStrategy::wrapped_output::Ownership::shared);
    ArchivingStrategy::ReadRequest request{index, typeid(std::exception_ptr), output};
    // Exceptions have no static-type form, so its index is refused without asking the strategies.
    if (index == staticTypeIndex || !strategy.read(unarchiver, request, 1))
        throwCannotBeDeserialized(typeid(std::exception_ptr));
    if (output.heldType() == nullptr)
        return nullptr;
    if (*output.heldType() != typeid(std::exception_ptr))
        throwTypeMismatchHolding(typeid(std::exception_ptr), *output.heldType());
    // The output is known to hold an exception_ptr here, as the empty case returned above.
    return *output.takeShared<std::exception_ptr>();
}

} // namespace vk::serialization::detail
