#pragma once

// The encodings of the value kinds. `write(archiver, value)` and
// `read(unarchiver, value)` (or `read<T>(unarchiver)`) archive any supported
// type; ValueArchiving<T> can be specialised for more. uuid, ptime and
// boost::filesystem::path live in Uuid.h, PosixTime.h and BoostPath.h.

#include "vk/base/not_null.h"
#include "vk/serialization/Archiver.h"
#include "vk/serialization/ArchivingStrategy.h"
#include "vk/serialization/Errors.h"
#include "vk/serialization/ObjectArchiving.h"
#include "vk/serialization/Unarchiver.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vk::serialization {

// Each specialisation gives write, read (into an existing value) and
// minSize, the fewest bytes a value can take: containers check their count
// against the byte limit with it before allocating. A specialisation may add
// make(unarchiver) for types that cannot be read into a default value.
template <class T>
struct ValueArchiving;

template <class T>
concept Archivable = requires { ValueArchiving<T>::minSize; };

template <class T>
void write(Archiver& archiver, const T& value)
{
    static_assert(Archivable<T>, "this type has no archive encoding");
    ValueArchiving<T>::write(archiver, value);
}

template <class T>
void read(Unarchiver& unarchiver, T& value)
{
    static_assert(Archivable<T>, "this type has no archive encoding");
    ValueArchiving<T>::read(unarchiver, value);
}

template <class T>
T read(Unarchiver& unarchiver)
{
    static_assert(Archivable<T>, "this type has no archive encoding");
    if constexpr (requires { ValueArchiving<T>::make(unarchiver); }) {
        return ValueArchiving<T>::make(unarchiver);
    } else if constexpr (std::is_constructible_v<T, unarchiving_t>) {
        T value(unarchiving);
        ValueArchiving<T>::read(unarchiver, value);
        return value;
    } else {
        T value{};
        ValueArchiving<T>::read(unarchiver, value);
        return value;
    }
}

template <class T>
inline constexpr std::uint64_t minimumSize = ValueArchiving<T>::minSize;

// Integers, float and double: their bytes. long double and wchar_t have no
// fixed width across the peers.
template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, long double>
             && !std::is_same_v<T, wchar_t>)
struct ValueArchiving<T>
{
    static constexpr std::uint64_t minSize = sizeof(T);
    static void write(Archiver& archiver, T value) { archiver.writeBytes(&value, sizeof value); }
    static void read(Unarchiver& unarchiver, T& value) { unarchiver.readBytes(&value, sizeof value); }
};

template <>
struct ValueArchiving<bool>
{
    static constexpr std::uint64_t minSize = 1;
    static void write(Archiver& archiver, bool value) { archiver.writeBool(value); }
    static void read(Unarchiver& unarchiver, bool& value) { value = unarchiver.readBool(); }
};

// int32 0, then the value in the enumeration's own width. A nonzero marker
// gives the value 0 and nothing more is read.
template <class T>
    requires std::is_enum_v<T>
struct ValueArchiving<T>
{
    using Underlying = std::underlying_type_t<T>;
    static constexpr std::uint64_t minSize = 4;

    static void write(Archiver& archiver, T value)
    {
        archiver.writeInt32(0);
        const auto raw = static_cast<Underlying>(value);
        archiver.writeBytes(&raw, sizeof raw);
    }

    static void read(Unarchiver& unarchiver, T& value)
    {
        if (unarchiver.readInt32() != 0) {
            value = T{};
            return;
        }
        Underlying raw;
        unarchiver.readBytes(&raw, sizeof raw);
        value = static_cast<T>(raw);
    }
};

template <>
struct ValueArchiving<std::string>
{
    static constexpr std::uint64_t minSize = 8;
    static void write(Archiver& archiver, const std::string& value) { archiver.writeString(value); }
    static void read(Unarchiver& unarchiver, std::string& value) { unarchiver.readString(value); }
};

template <>
struct ValueArchiving<std::wstring>
{
    static constexpr std::uint64_t minSize = 8;
    static void write(Archiver& archiver, const std::wstring& value) { archiver.writeWString(value); }
    static void read(Unarchiver& unarchiver, std::wstring& value) { value = unarchiver.readWString(); }
};

template <>
struct ValueArchiving<std::filesystem::path>
{
    static constexpr std::uint64_t minSize = 16;
    static void write(Archiver& archiver, const std::filesystem::path& value) { archiver.writePath(value); }
    static void read(Unarchiver& unarchiver, std::filesystem::path& value) { value = unarchiver.readPath(); }
};

// Versioned object, version 0, holding the tick count (nanoseconds).
template <>
struct ValueArchiving<std::chrono::steady_clock::time_point>
{
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::uint64_t minSize = 16;

    static void write(Archiver& archiver, const TimePoint& value)
    {
        const std::uint64_t start = archiver.writeVersion(0);
        archiver.writeInt64(std::chrono::duration_cast<std::chrono::nanoseconds>(value.time_since_epoch()).count());
        archiver.endObject(start);
    }

    static void read(Unarchiver& unarchiver, TimePoint& value)
    {
        unarchiver.readVersion(0);
        const std::uint64_t start = unarchiver.byteCount();
        const std::chrono::nanoseconds ticks(unarchiver.readInt64());
        unarchiver.endObject(start);
        value = TimePoint(std::chrono::duration_cast<TimePoint::duration>(ticks));
    }
};

// A class with its own serialization: a versioned object.
template <class T>
    requires WritableObject<T>
struct ValueArchiving<T>
{
    static constexpr std::uint64_t minSize = 8;
    static void write(Archiver& archiver, const T& value) { writeObject(archiver, value); }
    static void read(Unarchiver& unarchiver, T& value)
        requires ReadableObject<T>
    {
        readObject(unarchiver, value);
    }
};

template <class A, class B>
struct ValueArchiving<std::pair<A, B>>
{
    static constexpr std::uint64_t minSize = minimumSize<A> + minimumSize<B>;

    static void write(Archiver& archiver, const std::pair<A, B>& value)
    {
        vk::serialization::write(archiver, value.first);
        vk::serialization::write(archiver, value.second);
    }

    static void read(Unarchiver& unarchiver, std::pair<A, B>& value)
    {
        vk::serialization::read(unarchiver, value.first);
        vk::serialization::read(unarchiver, value.second);
    }
};

template <class... Ts>
struct ValueArchiving<std::tuple<Ts...>>
{
    static constexpr std::uint64_t minSize = (std::uint64_t{0} + ... + minimumSize<Ts>);

    static void write(Archiver& archiver, const std::tuple<Ts...>& value)
    {
        std::apply([&archiver](const Ts&... members) { (vk::serialization::write(archiver, members), ...); }, value);
    }

    static void read(Unarchiver& unarchiver, std::tuple<Ts...>& value)
    {
        std::apply([&unarchiver](Ts&... members) { (vk::serialization::read(unarchiver, members), ...); }, value);
    }
};

// uint64 index of the held alternative, then its value.
template <class... Ts>
struct ValueArchiving<std::variant<Ts...>>
{
    using Variant = std::variant<Ts...>;
    static constexpr std::uint64_t minSize = 8;

    static void write(Archiver& archiver, const Variant& value)
    {
        if (value.valueless_by_exception())
            throw std::bad_variant_access();
        archiver.writeUInt64(value.index());
        std::visit([&archiver](const auto& held) { vk::serialization::write(archiver, held); }, value);
    }

    static void read(Unarchiver& unarchiver, Variant& value)
    {
        const std::uint64_t index = unarchiver.readUInt64();
        if (index >= sizeof...(Ts))
            throwVariantIndex(index, typeid(Variant));
        readAlternative<0>(unarchiver, value, index);
    }

private:
    template <std::size_t I>
    static void readAlternative(Unarchiver& unarchiver, Variant& value, std::uint64_t index)
    {
        if constexpr (I < sizeof...(Ts)) {
            if (index == I)
                value.template emplace<I>(vk::serialization::read<std::variant_alternative_t<I, Variant>>(unarchiver));
            else
                readAlternative<I + 1>(unarchiver, value, index);
        }
    }
};

namespace detail {

// The count of a container, checked against the byte limit before anything
// is allocated for it.
template <class T>
std::uint64_t readCount(Unarchiver& unarchiver)
{
    static_assert(minimumSize<T> > 0, "elements must take at least one byte");
    const std::uint64_t count = unarchiver.readUInt64();
    unarchiver.checkLimit(saturatingProduct(count, minimumSize<T>));
    return count;
}

// How many elements a reader reserves before they arrive: one 64 KiB chunk.
template <class T>
inline constexpr std::uint64_t reserveAheadElements = 64 * 1024 / sizeof(T) + 1;

template <class T>
inline constexpr bool isRawElement =
    std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && Archivable<T>;

// Reads one more element at the end of the container. A default-made element
// is read in place, which spares a copy of every element; one that a read
// leaves half done is removed again.
template <class T, class Container>
void appendElement(Unarchiver& unarchiver, Container& elements)
{
    // std::vector<bool> hands out proxies, which cannot be read into.
    if constexpr (requires { ValueArchiving<T>::make(unarchiver); } || std::is_constructible_v<T, unarchiving_t>
                  || !std::is_same_v<decltype(elements.back()), T&>) {
        elements.push_back(vk::serialization::read<T>(unarchiver));
    } else {
        elements.emplace_back();
        try {
            ValueArchiving<T>::read(unarchiver, elements.back());
        } catch (...) {
            elements.pop_back();
            throw;
        }
    }
}

template <class Container>
void writeElements(Archiver& archiver, const Container& elements)
{
    archiver.writeUInt64(elements.size());
    for (const auto& element : elements)
        vk::serialization::write(archiver, element);
}

} // namespace detail

// uint64 element count, then the elements.
template <class T, class Allocator>
struct ValueArchiving<std::vector<T, Allocator>>
{
    static constexpr std::uint64_t minSize = 8;

    static void write(Archiver& archiver, const std::vector<T, Allocator>& value)
    {
        if constexpr (detail::isRawElement<T>) {
            archiver.writeUInt64(value.size());
            archiver.writeBytes(value.data(), value.size() * sizeof(T));
        } else {
            detail::writeElements(archiver, value);
        }
    }

    // Reads into the vector's own storage, so a reader that reuses its vector
    // allocates nothing once the capacity suffices. A read that fails leaves
    // the vector holding the elements read so far.
    static void read(Unarchiver& unarchiver, std::vector<T, Allocator>& value)
    {
        const std::uint64_t count = detail::readCount<T>(unarchiver);
        if constexpr (detail::isRawElement<T>) {
            unarchiver.readInto(value, count);
        } else {
            std::size_t kept = 0;
            if constexpr (std::is_same_v<T, std::string>) {
                // A string read replaces the whole value, so the strings
                // already there are read over in place, keeping their storage.
                kept = static_cast<std::size_t>(std::min<std::uint64_t>(count, value.size()));
                value.erase(value.begin() + static_cast<std::ptrdiff_t>(kept), value.end());
                for (std::string& element : value)
                    ValueArchiving<T>::read(unarchiver, element);
            } else {
                value.clear();
            }
            // The count is checked against the limit, but the bytes behind it
            // may not have arrived yet: reserve no more than one chunk ahead.
            value.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, kept + detail::reserveAheadElements<T>)));
            for (std::uint64_t i = kept; i < count; ++i)
                detail::appendElement<T>(unarchiver, value);
        }
    }
};

template <class T, class Allocator>
struct ValueArchiving<std::list<T, Allocator>>
{
    static constexpr std::uint64_t minSize = 8;

    static void write(Archiver& archiver, const std::list<T, Allocator>& value) { detail::writeElements(archiver, value); }

    static void read(Unarchiver& unarchiver, std::list<T, Allocator>& value)
    {
        const std::uint64_t count = detail::readCount<T>(unarchiver);
        std::list<T, Allocator> elements;
        for (std::uint64_t i = 0; i < count; ++i)
            elements.push_back(vk::serialization::read<T>(unarchiver));
        value = std::move(elements);
    }
};

// uint64 entry count, then key and value of each entry in map order. Reading
// keeps the first of two entries with the same key.
template <class K, class V, class Compare, class Allocator>
struct ValueArchiving<std::map<K, V, Compare, Allocator>>
{
    using Map = std::map<K, V, Compare, Allocator>;
    static constexpr std::uint64_t minSize = 8;

    static void write(Archiver& archiver, const Map& value)
    {
        archiver.writeUInt64(value.size());
        for (const auto& [key, mapped] : value) {
            vk::serialization::write(archiver, key);
            vk::serialization::write(archiver, mapped);
        }
    }

    static void read(Unarchiver& unarchiver, Map& value)
    {
        const std::uint64_t count = detail::readCount<std::pair<K, V>>(unarchiver);
        Map entries;
        for (std::uint64_t i = 0; i < count; ++i) {
            K key = vk::serialization::read<K>(unarchiver);
            V mapped = vk::serialization::read<V>(unarchiver);
            entries.emplace(std::move(key), std::move(mapped));
        }
        value = std::move(entries);
    }
};

namespace detail {

// The static-type form of a class: its object size and its versioned object,
// type-erased so that the pointer algorithms are compiled once.
struct StaticWriteForm
{
    std::uint64_t objectSize;
    void (*write)(Archiver& archiver, const void* object);
};

struct StaticReadForm
{
    std::uint64_t objectSize;
    void (*read)(Unarchiver& unarchiver, ArchivingStrategy::wrapped_output& output);
};

// Strategies first (indexes from 1), then the static-type form when the
// dynamic type is the static type; else unknown_type.
void writePolymorphic(Archiver& archiver, const ArchivingStrategy::WriteRequest& request, const StaticWriteForm* form);

// After the null flag: the type index and the object. Leaves the output empty
// for index 0.
void readPolymorphic(Unarchiver& unarchiver, const std::type_info& requested, ArchivingStrategy::wrapped_output& output,
                     const StaticReadForm* form);

void writeException(Archiver& archiver, const std::exception_ptr& exception);
std::exception_ptr readException(Unarchiver& unarchiver);

template <class S>
const StaticWriteForm* staticWriteForm()
{
    if constexpr (WritableObject<S> && !std::is_abstract_v<S>) {
        static constexpr StaticWriteForm form{ObjectSize<S>::value, [](Archiver& archiver, const void* object) {
                                                  writeObject(archiver, *static_cast<const S*>(object));
                                              }};
        return &form;
    } else {
        return nullptr;
    }
}

template <class S>
const StaticReadForm* staticReadForm()
{
    if constexpr (CreatableObject<S>) {
        static constexpr StaticReadForm form{
            ObjectSize<S>::value, [](Unarchiver& unarchiver, ArchivingStrategy::wrapped_output& output) {
                auto object = ObjectCreation<S>::create();
                readObject(unarchiver, *object);
                output.assign<S>(std::move(object), typeid(S));
            }};
        return &form;
    } else {
        return nullptr;
    }
}

template <class S>
void writePolymorphicObject(Archiver& archiver, const S& object)
{
    const ArchivingStrategy::WriteRequest request{typeid(S), typeid(object), &object, dynamic_cast<const void*>(&object)};
    writePolymorphic(archiver, request, staticWriteForm<S>());
}

template <class T>
void writePointee(Archiver& archiver, const T& object)
{
    if constexpr (std::is_polymorphic_v<T>)
        writePolymorphicObject<std::remove_cv_t<T>>(archiver, object);
    else
        vk::serialization::write(archiver, object);
}

// After the null flag. Pointers to polymorphic classes carry a type index;
// pointers to anything else carry the value alone.
template <class T>
std::unique_ptr<T> readUniquePointee(Unarchiver& unarchiver)
{
    if constexpr (std::is_polymorphic_v<T>) {
        ArchivingStrategy::wrapped_output output(ArchivingStrategy::wrapped_output::Ownership::unique);
        readPolymorphic(unarchiver, typeid(T), output, staticReadForm<T>());
        return output.takeUnique<T>();
    } else {
        auto object = ObjectCreation<T>::create();
        vk::serialization::read(unarchiver, *object);
        return object;
    }
}

template <class T>
std::shared_ptr<T> readSharedPointee(Unarchiver& unarchiver)
{
    if constexpr (std::is_polymorphic_v<T>) {
        ArchivingStrategy::wrapped_output output(ArchivingStrategy::wrapped_output::Ownership::shared);
        readPolymorphic(unarchiver, typeid(T), output, staticReadForm<T>());
        return output.takeShared<T>();
    } else {
        return readUniquePointee<T>(unarchiver);
    }
}

} // namespace detail

// Null flag, then (for a polymorphic class) the type index and the object,
// or (for any other type) the value.
template <class T>
struct ValueArchiving<std::shared_ptr<T>>
{
    static constexpr std::uint64_t minSize = 1;

    static void write(Archiver& archiver, const std::shared_ptr<T>& value)
    {
        archiver.writeNullFlag(value == nullptr);
        if (value != nullptr)
            detail::writePointee(archiver, *value);
    }

    static void read(Unarchiver& unarchiver, std::shared_ptr<T>& value)
    {
        if (unarchiver.readNullFlag())
            value.reset();
        else
            value = detail::readSharedPointee<std::remove_cv_t<T>>(unarchiver);
    }
};

template <class T>
struct ValueArchiving<std::unique_ptr<T>>
{
    static constexpr std::uint64_t minSize = 1;

    static void write(Archiver& archiver, const std::unique_ptr<T>& value)
    {
        archiver.writeNullFlag(value == nullptr);
        if (value != nullptr)
            detail::writePointee(archiver, *value);
    }

    static void read(Unarchiver& unarchiver, std::unique_ptr<T>& value)
    {
        if (unarchiver.readNullFlag())
            value.reset();
        else
            value = detail::readUniquePointee<std::remove_cv_t<T>>(unarchiver);
    }
};

// A plain pointer: reading creates an object that the caller owns.
template <class T>
    requires std::is_class_v<T>
struct ValueArchiving<T*>
{
    static constexpr std::uint64_t minSize = 1;

    static void write(Archiver& archiver, const T* value)
    {
        archiver.writeNullFlag(value == nullptr);
        if (value != nullptr)
            detail::writePointee(archiver, *value);
    }

    static void read(Unarchiver& unarchiver, T*& value)
    {
        value = unarchiver.readNullFlag() ? nullptr : detail::readUniquePointee<std::remove_cv_t<T>>(unarchiver).release();
    }
};

// As the pointer; an empty one in the archive is refused.
template <class P>
struct ValueArchiving<vk::not_null<P>>
{
    static constexpr std::uint64_t minSize = 1;

    static void write(Archiver& archiver, const vk::not_null<P>& value) { vk::serialization::write(archiver, value.pointer()); }

    static void read(Unarchiver& unarchiver, vk::not_null<P>& value) { value = make(unarchiver); }

    static vk::not_null<P> make(Unarchiver& unarchiver)
    {
        P pointer{};
        vk::serialization::read(unarchiver, pointer);
        if (pointer == nullptr)
            throwNullNotNull();
        return vk::not_null<P>(std::move(pointer));
    }
};

// Null flag, then the type index and the object of the exception strategies.
template <>
struct ValueArchiving<std::exception_ptr>
{
    static constexpr std::uint64_t minSize = 1;

    static void write(Archiver& archiver, const std::exception_ptr& value)
    {
        archiver.writeNullFlag(value == nullptr);
        if (value != nullptr)
            detail::writeException(archiver, value);
    }

    static void read(Unarchiver& unarchiver, std::exception_ptr& value)
    {
        value = unarchiver.readNullFlag() ? nullptr : detail::readException(unarchiver);
    }
};

// A polymorphic class held by value (a member, not a pointer): its dynamic
// type must be exactly T; then it is written as a pointer is, without the
// null flag.
template <class T>
    requires std::is_polymorphic_v<T>
void writePolymorphicValue(Archiver& archiver, const T& value)
{
    if (typeid(value) != typeid(T))
        throwCannotBeSerializedAs(typeid(value), typeid(T));
    detail::writePolymorphicObject<T>(archiver, value);
}

} // namespace vk::serialization
