#pragma once

#include "vk/serialization/Archiver.h"
#include "vk/serialization/Unarchiver.h"

#include <iosfwd>

namespace vk::serialization {

// An Archiver over a std::ostream. Its strategy starts empty; the owner adds
// the strategies it needs through strategy()->add before archiving. A stream
// that is not good, before or after a write, throws std::runtime_error
// "Unable to write to stream.".
class StreamArchiver : public Archiver
{
public:
    explicit StreamArchiver(std::ostream& stream);
};

// An Unarchiver over a std::istream; as StreamArchiver. A stream that is not
// good, or that delivers fewer bytes than asked for, throws
// std::runtime_error "Unable to read from stream.".
class StreamUnarchiver : public Unarchiver
{
public:
    explicit StreamUnarchiver(std::istream& stream);
};

} // namespace vk::serialization
