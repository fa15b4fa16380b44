#pragma once

#include "vk/serialization/Errors.h"
#include "vk/serialization/Forward.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <typeinfo>

namespace vk::serialization {

// A registry of polymorphic classes. Each strategy occupies typeCount()
// consecutive type indexes starting at the first index it is given, so the
// k-th class registered overall has index k; both peers must register the
// same strategies in the same order.
class ArchivingStrategy
{
public:
    struct WriteRequest
    {
        const std::type_info& staticType;  // of the pointer being written
        const std::type_info& dynamicType; // of the object
        const void* object;                // the object as its static type
        const void* completeObject;        // the most-derived object
    };

    class wrapped_output;

    struct ReadRequest
    {
        std::uint64_t index;                 // read from the archive
        const std::type_info& requestedType; // static type of the pointer being read
        wrapped_output& output;
    };

    virtual ~ArchivingStrategy();

    // Writes the type index and the object when this strategy knows it;
    // false otherwise.
    virtual bool write(Archiver& archiver, const WriteRequest& request, std::uint64_t firstIndex) const = 0;
    // Creates and reads the object when the index is one of this strategy's
    // and hands it to the request's output; false otherwise.
    virtual bool read(Unarchiver& unarchiver, ReadRequest& request, std::uint64_t firstIndex) const = 0;
    virtual std::uint64_t typeCount() const = 0;

    // The type index of a polymorphic pointer: a uint64 read like any other
    // value, under the limit and counted.
    std::uint64_t readTypeIndex(Unarchiver& unarchiver) const;
};

// Holds the object a strategy created, as the reading code wants it: a shared
// owner for a shared pointer, a sole owner with a type-erased deleter for a
// unique or raw pointer. It remembers the type as which the object is held,
// which must be the type the reader asked for.
class ArchivingStrategy::wrapped_output
{
public:
    enum class Ownership { shared, unique };

    struct unique_object
    {
        void* pointer;
        void (*deleter)(void*);
        const std::type_info* type;
    };

    struct shared_object
    {
        std::shared_ptr<void> pointer;
        const std::type_info* type;
    };

    explicit wrapped_output(Ownership ownership) noexcept : ownership(ownership) {}
    ~wrapped_output();

    wrapped_output(const wrapped_output&) = delete;
    wrapped_output& operator=(const wrapped_output&) = delete;

    // Takes sole ownership of a new object of class T as `requested`, which
    // must be As or T itself; else wrong_type, and the object is destroyed.
    template <class As, class T>
    static unique_object convertToUnique(std::unique_ptr<T> object, const std::type_info& requested)
    {
        if (requested == typeid(As))
            return {static_cast<void*>(static_cast<As*>(object.release())), &destroy<As>, &typeid(As)};
        if (requested == typeid(T))
            return {static_cast<void*>(object.release()), &destroy<T>, &typeid(T)};
        throwTypeMismatchExpected(requested, typeid(T));
    }

    template <class As, class T>
    static shared_object convertToShared(std::unique_ptr<T> object, const std::type_info& requested)
    {
        if (requested == typeid(As))
            return {std::shared_ptr<As>(std::move(object)), &typeid(As)};
        if (requested == typeid(T))
            return {std::shared_ptr<T>(std::move(object)), &typeid(T)};
        throwTypeMismatchExpected(requested, typeid(T));
    }

    // Hands a new object to the holder in the form the reader chose.
    template <class As, class T>
    void assign(std::unique_ptr<T> object, const std::type_info& requested)
    {
        if (ownership == Ownership::shared)
            assign(convertToShared<As>(std::move(object), requested));
        else
            assign(convertToUnique<As>(std::move(object), requested));
    }

    // Replaces what the holder had; a sole-owned object goes through its
    // deleter first.
    void assign(shared_object object) noexcept;
    void assign(unique_object object) noexcept;

    // The type as which the object is held; null while empty.
    const std::type_info* heldType() const noexcept { return type; }

    // Hands the object over; T must be the held type.
    template <class T>
    std::shared_ptr<T> takeShared()
    {
        if (uniquePointer != nullptr)
            sharedPointer = std::shared_ptr<void>(std::exchange(uniquePointer, nullptr), deleter);
        type = nullptr;
        return std::static_pointer_cast<T>(std::move(sharedPointer));
    }

    template <class T>
    std::unique_ptr<T> takeUnique();

private:
    template <class T>
    static void destroy(void* object)
    {
        delete static_cast<T*>(object);
    }

    void reset() noexcept;

    Ownership ownership;
    const std::type_info* type = nullptr;
    std::shared_ptr<void> sharedPointer;
    void* uniquePointer = nullptr;
    void (*deleter)(void*) = nullptr;
};

template <class T>
std::unique_ptr<T> ArchivingStrategy::wrapped_output::takeUnique()
{
    // Only a strategy that ignores the reader's choice gets here.
    if (sharedPointer != nullptr)
        throw std::logic_error("A shared object cannot be handed to a sole owner.");
    type = nullptr;
    return std::unique_ptr<T>(static_cast<T*>(std::exchange(uniquePointer, nullptr)));
}

} // namespace vk::serialization
