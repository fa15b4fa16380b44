/*
 * Builds and throws toWString's error out of line, which keeps Boost's demangler out of the
 * header.
 */
#include "vk/base/ToWString.h"

#include <boost/core/demangle.hpp>

#include <stdexcept>

namespace vk::detail {

void throwToWStringError(const std::type_info& type)
{
    throw std::invalid_argument("failed to convert value of type " + boost::core::demangle(type.name()) + " to string");
}

} // namespace vk::detail
