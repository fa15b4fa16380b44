#pragma once

// Declarations a class needs to declare its archiving hooks without pulling
// in the archive headers.
namespace vk::serialization {

class Archiver;
class Unarchiver;
class ArchivingStrategy;
class CombinedArchiving;

} // namespace vk::serialization
