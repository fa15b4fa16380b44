/*
 * Builds readable messages from type information and throws the exception class that fits the
 * failure. Classes that cannot be carried give unknown_type, mismatched classes give wrong_type,
 * and unusable stream content gives std::invalid_argument.
 */
#include "vk/serialization/Errors.h"

#include <boost/core/demangle.hpp>

namespace vk::serialization {

std::string typeName(const std::type_info& type)
{
    // type.name() is mangled on some platforms, so it is demangled for the reader of the message.
    return boost::core::demangle(type.name());
}

void throwCannotBeSerialized(const std::type_info& type)
{
    throw unknown_type("'" + typeName(type) + "' cannot be serialized.");
}

void throwCannotBeDeserialized(const std::type_info& type)
{
    throw unknown_type("'" + typeName(type) + "' cannot be deserialized.");
}

void throwCannotBeSerializedAs(const std::type_info& dynamicType, const std::type_info& declaredType)
{
    throw wrong_type("'" + typeName(dynamicType) + "' cannot be serialized as a '" + typeName(declaredType) + "'.");
}

// Both parameters have the same type, so swapped arguments would compile and only falsify the
// message.
void throwTypeMismatchExpected(const std::type_info& requested, const std::type_info& got)
{
    throw wrong_type("Type mismatch: expected '" + typeName(requested) + "', got '" + typeName(got) + "'.");
}

void throwTypeMismatchHolding(const std::type_info& requested, const std::type_info& held)
{
    throw wrong_type("Type mismatch: requesting type '" + typeName(requested) + "', while holding '" + typeName(held) + "'.");
}

void throwNullNotNull()
{
    // std::invalid_argument is a logic_error, so a handler for std::runtime_error, the base of
    // unknown_type and wrong_type, does not catch it.
    throw std::invalid_argument("Stream contained nullptr for not_null pointer type");
}

void throwVariantIndex(std::uint64_t index, const std::type_info& variant)
{
    throw std::invalid_argument("Unexpected data type index " + std::to_string(index) + " for '" + typeName(variant) + "'");
}

} // namespace vk::serialization
