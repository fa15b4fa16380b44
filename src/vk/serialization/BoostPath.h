/*
 * Archives a Boost path by passing its native string through std::filesystem::path, so both path
 * types share one format.
 */
#pragma once

#include "vk/serialization/Values.h"

#include <boost/filesystem/path.hpp>

namespace vk::serialization {

// As std::filesystem::path: both hold the UTF-8 native form here.
template <>
struct ValueArchiving<boost::filesystem::path>
{
    // An empty path still takes 4 bytes of version, 8 of unit count and 4 of trailer.
    static constexpr std::uint64_t minSize = 16;

    static void write(Archiver& archiver, const boost::filesystem::path& value)
    {
        archiver.writePath(std::filesystem::path(value.native()));
    }

    static void read(Unarchiver& unarchiver, boost::filesystem::path& value)
    {
        value = boost::filesystem::path(unarchiver.readPath().native());
    }
};

} // namespace vk::serialization
