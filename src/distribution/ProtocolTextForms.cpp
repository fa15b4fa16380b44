/*
 * Turns UUIDs into text and back through string streams, and joins attribute pairs onto a prefix.
 * Both stream functions set the classic locale before any transfer and look at the stream state
 * afterwards, so a failed transfer becomes an exception naming the demangled type.
 */
#include "distribution/ProtocolTextForms.h"

#include <boost/core/demangle.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <locale>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

namespace Distribution {
namespace {

std::string uuidTypeName()
{
    return boost::core::demangle(typeid(boost::uuids::uuid).name());
}

} // namespace

std::string uuidToString(const boost::uuids::uuid& value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    if (!stream)
        throw std::invalid_argument("failed to convert value of type " + uuidTypeName() + " to string");
    return stream.str();
}

boost::uuids::uuid uuidFromString(const std::string& text)
{
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    boost::uuids::uuid value{};
    stream >> value;
    if (!stream)
        throw std::invalid_argument("failed to convert string to value of type " + uuidTypeName());
    return value;
}

std::string formatAttributes(std::string start, const std::map<std::string, std::string>& attributes)
{
    // A std::map iterates in key order, so the text does not depend on the order of insertion.
    for (const auto& [key, value] : attributes)
        start += " '" + key + "'='" + value + "'";
    return start;
}


} // namespace Distribution
