#include "utils/Paths.h"

#include "basics/PathForms.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <optional>
#include <string>
#include <vector>

namespace KELMIRO::utils {
namespace {

bool isPresent(const boost::filesystem::path& path)
{
    boost::system::error_code error;
    return boost::filesystem::exists(path, error) && !error;
}

// The variable's bytes when it holds an absolute path. A relative one would
// put the program's data below whatever the current directory happens to be:
// the XDG base directory rules ignore a relative XDG_DATA_HOME, and a
// relative HOME counts as unset.
const char* absolutePathVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value == '/' ? value : nullptr;
}

// The effective user's home folder from the user database; empty when it has
// no entry or its entry names no absolute folder.
std::string userDatabaseHome()
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    // The entry's strings may not fit the suggested size; 1 MiB bounds the growth.
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
            return {};
        return found->pw_dir;
    }
}

// QStandardPaths::GenericDataLocation, taken from the environment as bytes:
// Qt decodes the variables into text and so turns a byte that is not UTF-8
// into U+FFFD, which names another folder. Without HOME (a service started
// with no environment) the home folder comes from the user database, as the
// common implementations of the base directory rules do, not "/".
boost::filesystem::path genericDataFolder()
{
    if (const char* dataHome = absolutePathVariable("XDG_DATA_HOME"))
        return boost::filesystem::path(dataHome);
    const char* homeVariable = absolutePathVariable("HOME");
    const std::string home = homeVariable != nullptr ? std::string(homeVariable) : userDatabaseHome();
    if (home.empty())
        return {};
    const std::filesystem::path homeFolder = std::filesystem::path(home).lexically_normal();
    return boost::filesystem::path((homeFolder / ".local" / "share").native());
}

} // namespace

boost::filesystem::path canonicalPath(const boost::filesystem::path& path) noexcept
{
    return Libraries::Basics::detail::canonicalPath(path);
}

boost::filesystem::path absolutePath(const boost::filesystem::path& path)
{
    return Libraries::Basics::detail::absolutePath(path);
}

std::vector<std::wstring> pathComponents(const boost::filesystem::path& path)
{
    std::vector<std::wstring> components;
    for (boost::filesystem::path rest = canonicalPath(path); !rest.empty();) {
        components.push_back(vk::widePath(rest.filename()));
        boost::filesystem::path parent = rest.parent_path();
        if (parent == rest)
            break;
        rest = std::move(parent);
    }
    std::reverse(components.begin(), components.end());

    // A drive and its root separator come out as two elements; they form one.
    if (components.size() >= 2 && (components[1] == L"\\" || components[1] == L"/")) {
        components[0] = vk::widePath(vk::utf8BoostPath(components[0]) / vk::utf8BoostPath(components[1]));
        components.erase(components.begin() + 1);
    }
    return components;
}

bool equalPathsIgnoringCase(const boost::filesystem::path& a, const boost::filesystem::path& b)
{
    const std::locale locale;
    auto left = a.begin();
    auto right = b.begin();
    for (; left != a.end() && right != b.end(); ++left, ++right) {
        // A name that is not UTF-8 has no case to ignore: its bytes must match.
        const std::optional<std::wstring> leftText = vk::tryFromUtf8(left->native());
        const std::optional<std::wstring> rightText = vk::tryFromUtf8(right->native());
        const bool equal = leftText && rightText ? boost::algorithm::iequals(*leftText, *rightText, locale)
                                                 : left->native() == right->native();
        if (!equal)
            return false;
    }
    return left == a.end() && right == b.end();
}

boost::filesystem::path existingAncestor(const boost::filesystem::path& path)
{
    return Libraries::Basics::detail::existingAncestor(path);
}

boost::filesystem::path modulePath()
{
    return Libraries::Basics::detail::modulePath();
}

boost::filesystem::path commonAppDataPath(const std::wstring& first, const std::wstring& second)
{
    const boost::filesystem::path base = genericDataFolder();
    if (base.empty())
        return {};
    return base / vk::utf8BoostPath(first) / vk::utf8BoostPath(second);
}

std::vector<boost::filesystem::path> searchFolders(const std::vector<boost::filesystem::path>& relativeFolders)
{
    // Without a working directory (removed while the program runs, before
    // its first search) only the program's folder is searched.
    boost::system::error_code error;
    std::vector<boost::filesystem::path> bases;
    if (boost::filesystem::path initial = boost::filesystem::initial_path(error); !error)
        bases.push_back(std::move(initial));
    bases.push_back(modulePath().parent_path());
    std::vector<boost::filesystem::path> folders;
    folders.reserve(bases.size() * relativeFolders.size());
    for (const auto& base : bases) {
        for (const auto& relative : relativeFolders)
            folders.push_back(base / relative);
    }
    return folders;
}

boost::filesystem::path findFileInSearchFolders(const std::vector<boost::filesystem::path>& relativeFolders,
                                                const boost::filesystem::path& name)
{
    if (isPresent(name))
        return name;
    for (const auto& folder : searchFolders(relativeFolders)) {
        boost::filesystem::path candidate = folder / name;
        if (isPresent(candidate))
            return candidate;
    }
    return {};
}

} // namespace KELMIRO::utils
