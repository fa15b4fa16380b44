#include "basics/PathForms.h"

#include <boost/filesystem/operations.hpp>

namespace Libraries::Basics::detail {
namespace {

bool isPresent(const boost::filesystem::path& path)
{
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    return !error && status.type() != boost::filesystem::file_not_found;
}

} // namespace

boost::filesystem::path canonicalPath(const boost::filesystem::path& path) noexcept
{
    try {
        boost::filesystem::path result = path;
        // Relative paths keep their form; only absolute ones are resolved.
        if (path.is_absolute()) {
            try {
                // The root as the base: an absolute path needs no current
                // folder, which may have been removed while the program runs.
                result = boost::filesystem::canonical(path, path.root_path());
            } catch (...) {
            }
        }
        // Version-3 element rules: a trailing separator makes the last element
        // ".". canonical() keeps such a separator, so its result is trimmed too.
        if (result.filename() == ".")
            return result.parent_path();
        return result;
    } catch (...) {
        return path;
    }
}

boost::filesystem::path absolutePath(const boost::filesystem::path& path)
{
    if (path.is_absolute())
        return path;
    boost::system::error_code error;
    const boost::filesystem::path base = boost::filesystem::current_path(error);
    if (error)
        throw boost::filesystem::filesystem_error("Cannot complete a relative path without a current folder", path,
                                                  error);
    return base / path;
}

boost::filesystem::path existingAncestor(const boost::filesystem::path& path)
{
    for (boost::filesystem::path candidate = path; !candidate.empty(); candidate = candidate.parent_path()) {
        if (isPresent(candidate))
            return candidate;
        if (!candidate.has_parent_path())
            break;
    }
    return {};
}

boost::filesystem::path modulePath()
{
    boost::system::error_code error;
    boost::filesystem::path path = boost::filesystem::read_symlink("/proc/self/exe", error);
    return error ? boost::filesystem::path() : path;
}

} // namespace Libraries::Basics::detail
