#pragma once

#include "vk/serialization/ArchivingStrategy.h"
#include "vk/serialization/ObjectArchiving.h"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <typeinfo>

namespace vk::serialization {

template <class Base, class Types>
class PolymorphicArchiving;

// Knows the concrete classes T1..Tn of a polymorphic Base, in this order: Ti
// has the type index firstIndex + i - 1. A class derived from Ti is not Ti
// unless the pointer's own static type is Ti.
template <class Base, class... Ts>
class PolymorphicArchiving<Base, std::tuple<Ts...>> : public ArchivingStrategy
{
    static_assert(std::has_virtual_destructor_v<Base>, "objects are deleted through Base");
    static_assert((std::is_base_of_v<Base, Ts> && ...), "every class derives from Base");
    static_assert((CreatableObject<Ts> && ...), "every class is a readable, creatable versioned object");

public:
    bool write(Archiver& archiver, const WriteRequest& request, std::uint64_t firstIndex) const override
    {
        return writeAs<0>(archiver, request, firstIndex);
    }

    bool read(Unarchiver& unarchiver, ReadRequest& request, std::uint64_t firstIndex) const override
    {
        if (request.index < firstIndex || request.index - firstIndex >= sizeof...(Ts))
            return false;
        readAs<0>(unarchiver, request, request.index - firstIndex);
        return true;
    }

    std::uint64_t typeCount() const override { return sizeof...(Ts); }

private:
    template <std::size_t I>
    using Type = std::tuple_element_t<I, std::tuple<Ts...>>;

    template <std::size_t I>
    static bool writeAs(Archiver& archiver, const WriteRequest& request, std::uint64_t firstIndex)
    {
        if constexpr (I == sizeof...(Ts)) {
            return false;
        } else {
            using T = Type<I>;
            const T* object = nullptr;
            // The complete object is exactly a T; an object seen through a
            // pointer of static type T may be of a class derived from it.
            if (request.dynamicType == typeid(T))
                object = static_cast<const T*>(request.completeObject);
            else if (request.staticType == typeid(T))
                object = static_cast<const T*>(request.object);
            if (object == nullptr)
                return writeAs<I + 1>(archiver, request, firstIndex);
            archiver.writeUInt64(firstIndex + I);
            writeObject(archiver, *object);
            return true;
        }
    }

    template <std::size_t I>
    static void readAs(Unarchiver& unarchiver, ReadRequest& request, std::uint64_t position)
    {
        if constexpr (I < sizeof...(Ts)) {
            if (position != I)
                return readAs<I + 1>(unarchiver, request, position);
            using T = Type<I>;
            auto object = ObjectCreation<T>::create();
            readObject(unarchiver, *object);
            request.output.template assign<Base>(std::move(object), request.requestedType);
        }
    }
};

} // namespace vk::serialization
