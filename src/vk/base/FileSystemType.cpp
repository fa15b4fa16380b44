#include "ymf/core/detail/FileSystemType.h"

#include <sys/statfs.h>

namespace ymf::detail {

long fileSystemTypeOf(int descriptor) noexcept
{
    struct statfs fileSystem {};
    return ::fstatfs(descriptor, &fileSystem) == 0 ? long(fileSystem.f_type) : 0;
}

} // namespace ymf::detail
