/*
 * Asks fstatfs for an open descriptor's file system type, turning any failure into 0.
 */
#include "vk/base/FileSystemType.h"

#include <sys/statfs.h>

namespace vk {

long fileSystemTypeOf(int descriptor) noexcept
{
    struct statfs fileSystem {};
    return ::fstatfs(descriptor, &fileSystem) == 0 ? long(fileSystem.f_type) : 0;
}

} // namespace vk
