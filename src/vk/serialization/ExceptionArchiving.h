#pragma once

#include "vk/serialization/Archiver.h"
#include "vk/serialization/ArchivingStrategy.h"
#include "vk/serialization/Unarchiver.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>

namespace vk::serialization {

// Archives std::exception_ptr values holding one of E1..En: the type index
// and an empty versioned object of version 0. The text does not travel; the
// reader makes a new Ei with its own default text. An exception of a class
// derived from Ei travels as Ei; the first match in list order wins.
template <class... Es>
class ExceptionArchiving : public ArchivingStrategy
{
    static_assert((std::is_default_constructible_v<Es> && ...), "readers construct the exceptions anew");

public:
    bool write(Archiver& archiver, const WriteRequest& request, std::uint64_t firstIndex) const override
    {
        if (request.staticType != typeid(std::exception_ptr))
            return false;
        const auto& exception = *static_cast<const std::exception_ptr*>(request.object);
        if (!exception)
            return false;
        const std::optional<std::size_t> position = match<0>(exception);
        if (!position)
            return false;
        archiver.writeUInt64(firstIndex + *position);
        archiver.endObject(archiver.writeVersion(0));
        return true;
    }

    bool read(Unarchiver& unarchiver, ReadRequest& request, std::uint64_t firstIndex) const override
    {
        if (request.requestedType != typeid(std::exception_ptr) || request.index < firstIndex
            || request.index - firstIndex >= sizeof...(Es))
            return false;
        unarchiver.readVersion(0);
        unarchiver.endObject(unarchiver.byteCount());
        auto exception = std::make_unique<std::exception_ptr>(make<0>(request.index - firstIndex));
        request.output.template assign<std::exception_ptr>(std::move(exception), request.requestedType);
        return true;
    }

    std::uint64_t typeCount() const override { return sizeof...(Es); }

private:
    template <std::size_t I>
    using Type = std::tuple_element_t<I, std::tuple<Es...>>;

    template <std::size_t I>
    static std::optional<std::size_t> match(const std::exception_ptr& exception)
    {
        if constexpr (I == sizeof...(Es)) {
            return std::nullopt;
        } else {
            try {
                std::rethrow_exception(exception);
            } catch (const Type<I>&) {
                return I;
            } catch (...) {
            }
            return match<I + 1>(exception);
        }
    }

    template <std::size_t I>
    static std::exception_ptr make(std::uint64_t position)
    {
        if constexpr (I == sizeof...(Es))
            return nullptr;
        else
            return position == I ? std::make_exception_ptr(Type<I>()) : make<I + 1>(position);
    }
};

} // namespace vk::serialization
