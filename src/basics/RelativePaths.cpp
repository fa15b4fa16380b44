/*
 * Judges a path by its elements alone, without touching the file system, so links are not
 * followed.
 */
#include "basics/RelativePaths.h"

namespace Libraries::Basics {

bool staysInsideFolder(const boost::filesystem::path& relative)
{
    // A root would otherwise count as one level down.
    if (relative.has_root_path() || relative.has_root_name())
        return false;
    int depth = 0;
    for (const boost::filesystem::path& element : relative) {
        if (element == "..")
            --depth;
        else if (element != ".")
            ++depth;
        // Tested after each element, not at the end: sub/../../tool.exe goes 1, 0, -1 and would
        // finish at 0.
        if (depth < 0)
            return false;
    }
    return true;
}

} // namespace Libraries::Basics
