/*
 * Archives a Boost UUID as a versioned object, with the version in front and a trailer behind that
 * must match the bytes read.
 */
#pragma once

#include "vk/serialization/Values.h"

#include <boost/uuid/uuid.hpp>

namespace vk::serialization {

// Versioned object, version 0: the 16 bytes in the identifier's own order.
template <>
struct ValueArchiving<boost::uuids::uuid>
{
    // Four bytes of version, 16 of identifier and four of trailer.
    static constexpr std::uint64_t minSize = 24;

    static void write(Archiver& archiver, const boost::uuids::uuid& value)
    {
        const std::uint64_t start = archiver.writeVersion(0);
        archiver.writeBytes(value.data, sizeof value.data);
        archiver.endObject(start);
    }

    static void read(Unarchiver& unarchiver, boost::uuids::uuid& value)
    {
        unarchiver.readVersion(0);
        const std::uint64_t start = unarchiver.byteCount();
        // Read into a local, so a failed read or trailer check leaves `value` unchanged.
        boost::uuids::uuid identifier;
        unarchiver.readBytes(identifier.data, sizeof identifier.data);
        unarchiver.endObject(start);
        value = identifier;
    }
};

} // namespace vk::serialization
