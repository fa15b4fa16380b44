#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace vk::serialization {

// A versioned object the reader cannot take: a version above the highest it
// knows, or a trailer that does not match the payload it read.
class wrong_version : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An object of another class than the archive or the reader expects.
class wrong_type : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A class that no archiving strategy knows and that the static-type form
// cannot carry.
class unknown_type : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The readable (demangled) name of a type, as error texts show it.
std::string typeName(const std::type_info& type);

// The errors with their texts; out of line so templates stay small.
[[noreturn]] void throwCannotBeSerialized(const std::type_info& type);
[[noreturn]] void throwCannotBeDeserialized(const std::type_info& type);
[[noreturn]] void throwCannotBeSerializedAs(const std::type_info& dynamicType, const std::type_info& declaredType);
[[noreturn]] void throwTypeMismatchExpected(const std::type_info& requested, const std::type_info& got);
[[noreturn]] void throwTypeMismatchHolding(const std::type_info& requested, const std::type_info& held);
[[noreturn]] void throwNullNotNull();
[[noreturn]] void throwVariantIndex(std::uint64_t index, const std::type_info& variant);

} // namespace vk::serialization
