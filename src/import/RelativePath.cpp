/*
 * Finds a relative path by dropping the leading elements two absolute paths share.
 */
#include "import/RelativePath.h"

#include "utils/Paths.h"

namespace KELMIRO::import {

boost::filesystem::path relativePath(const boost::filesystem::path& base, const boost::filesystem::path& target)
{
    const boost::filesystem::path from = utils::absolutePath(base);
    const boost::filesystem::path to = utils::absolutePath(target);
    auto fromIt = from.begin();
    auto toIt = to.begin();
    while (fromIt != from.end() && toIt != to.end() && *fromIt == *toIt) {
        ++fromIt;
        ++toIt;
    }
    boost::filesystem::path result;
    // One step up per leftover base element: from /a/b to /a/c/d gives ../c/d. Equal paths give an
    // empty result.
    for (; fromIt != from.end(); ++fromIt)
        if (*fromIt != ".")
            result /= "..";
    for (; toIt != to.end(); ++toIt)
        result /= *toIt;
    return result;
}

} // namespace KELMIRO::import
