#pragma once

#include "vk/serialization/Archiver.h"
#include "vk/serialization/Unarchiver.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace vk::serialization {

// A class opts in to the archive as a versioned object with three public
// members declared in the class itself (inherited ones do not count, so a
// derived class never silently writes as its base):
//
//     static constexpr std::int32_t archiveVersion = 2;
//     void archive(vk::serialization::Archiver&) const;
//     void unarchive(vk::serialization::Unarchiver&, std::int32_t version);
//
// archive writes the payload in the order the format fixes; a derived class
// writes its base's object first: write(archiver, static_cast<const Base&>(*this)).
// unarchive reads the payload of any version up to archiveVersion.
// A type we do not own specialises ObjectArchiving instead.
template <class T>
concept MemberArchivable = requires {
    { T::archiveVersion } -> std::convertible_to<std::int32_t>;
} && std::is_same_v<decltype(&T::archive), void (T::*)(Archiver&) const>;

template <class T>
concept MemberUnarchivable =
    MemberArchivable<T> && std::is_same_v<decltype(&T::unarchive), void (T::*)(Unarchiver&, std::int32_t)>;

template <class T>
struct ObjectArchiving
{
};

template <class T>
    requires MemberArchivable<T>
struct ObjectArchiving<T>
{
    static constexpr std::int32_t version = T::archiveVersion;

    // Qualified calls: the hooks may be virtual, and a base's object must be
    // written by the base's own hook.
    static void write(Archiver& archiver, const T& object) { object.T::archive(archiver); }

    static void read(Unarchiver& unarchiver, T& object, std::int32_t version)
        requires MemberUnarchivable<T>
    {
        object.T::unarchive(unarchiver, version);
    }
};

template <class T>
concept WritableObject = requires(Archiver& archiver, const T& object) {
    { ObjectArchiving<T>::version } -> std::convertible_to<std::int32_t>;
    ObjectArchiving<T>::write(archiver, object);
};

template <class T>
concept ReadableObject =
    WritableObject<T> && requires(Unarchiver& unarchiver, T& object, std::int32_t version) {
        ObjectArchiving<T>::read(unarchiver, object, version);
    };

// Version, payload, trailer.
template <WritableObject T>
void writeObject(Archiver& archiver, const T& object)
{
    const std::uint64_t start = archiver.writeVersion(ObjectArchiving<T>::version);
    ObjectArchiving<T>::write(archiver, object);
    archiver.endObject(start);
}

template <ReadableObject T>
void readObject(Unarchiver& unarchiver, T& object)
{
    const std::int32_t version = unarchiver.readVersion(ObjectArchiving<T>::version);
    const std::uint64_t start = unarchiver.byteCount();
    ObjectArchiving<T>::read(unarchiver, object, version);
    unarchiver.endObject(start);
}

// The object size of the static-type form of a polymorphic pointer: a fixed
// constant of the format that both peers compare, not this platform's
// sizeof. Classes that travel in that form specialise it.
template <class T>
struct ObjectSize : std::integral_constant<std::uint64_t, sizeof(T)>
{
};

// Tag of an unarchiving constructor: a class that must not be default
// constructed for reading declares a public T(vk::serialization::unarchiving_t),
// and readers create it with that before reading its payload.
struct unarchiving_t
{
    explicit unarchiving_t() = default;
};
inline constexpr unarchiving_t unarchiving{};

// How readers create an object: by its unarchiving constructor, else by its
// default constructor. A class that may be written but must never be created
// for reading specialises this with creatable = false.
template <class T>
struct ObjectCreation
{
    static constexpr bool creatable =
        !std::is_abstract_v<T> && (std::is_constructible_v<T, unarchiving_t> || std::is_default_constructible_v<T>);

    static std::unique_ptr<T> create()
    {
        if constexpr (std::is_constructible_v<T, unarchiving_t>)
            return std::unique_ptr<T>(new T(unarchiving));
        else
            return std::make_unique<T>();
    }
};

template <class T>
concept CreatableObject = ReadableObject<T> && ObjectCreation<T>::creatable;

} // namespace vk::serialization
