#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace KELMIRO::utils {

// The resolved form of an absolute path (".", ".." and links resolved) when
// every element exists; otherwise the path itself without a trailing "."
// element (which a trailing separator also makes). Never throws.
boost::filesystem::path canonicalPath(const boost::filesystem::path& path) noexcept;

// An absolute path as it is; a relative one completed with the current
// folder. Unlike boost::filesystem::absolute it needs no current folder for
// an absolute path: the folder the node was started in may be removed while
// it runs. Throws boost::filesystem::filesystem_error naming a relative path
// when there is no current folder.
boost::filesystem::path absolutePath(const boost::filesystem::path& path);

// The elements of canonicalPath(path), root first. Throws vk::InvalidPathName
// for an element that is not UTF-8.
std::vector<std::wstring> pathComponents(const boost::filesystem::path& path);

// True when both paths have the same number of elements and each pair agrees
// ignoring case under the global locale; an element that is not UTF-8 must
// match byte for byte.
bool equalPathsIgnoringCase(const boost::filesystem::path& a, const boost::filesystem::path& b);

// The path itself when it exists, else its nearest existing ancestor, else an
// empty path.
boost::filesystem::path existingAncestor(const boost::filesystem::path& path);

// The running program file; empty when it cannot be determined.
boost::filesystem::path modulePath();

// The shared application-data folder with `first` and then `second` appended:
// the data home of the base directory rules (vk/base/BaseDirectories.h):
// XDG_DATA_HOME when it is an absolute path, else the home folder followed by
// ".local/share", as QStandardPaths::GenericDataLocation defines it, but with
// the exact bytes of the variables, so that a folder whose name is not UTF-8
// is kept. The home folder is HOME when that is an absolute path, else the
// effective user's entry in the user database; an empty path when neither
// gives one. Throws std::range_error for a name without a UTF-8 form.
boost::filesystem::path commonAppDataPath(const std::wstring& first, const std::wstring& second);

// For each base folder (the initial working directory, then the program's
// folder) and each relative folder in order: base / relative. A base that
// cannot be determined is left out.
std::vector<boost::filesystem::path> searchFolders(const std::vector<boost::filesystem::path>& relativeFolders);

// `name` itself when it exists, else the first search folder holding it, else
// an empty path.
boost::filesystem::path findFileInSearchFolders(const std::vector<boost::filesystem::path>& relativeFolders,
                                                const boost::filesystem::path& name);

} // namespace KELMIRO::utils
