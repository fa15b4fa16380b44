#include "utils/Paths.h"

#include "basics/PathForms.h"
#include "vk/base/BaseDirectories.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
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

// QStandardPaths::GenericDataLocation, taken from the environment as bytes
// under the base directory rules every folder of the node's follows: Qt
// decodes the variables into text and so turns a byte that is not UTF-8 into
// U+FFFD, which names another folder.
boost::filesystem::path genericDataFolder()
{
    return boost::filesystem::path(vk::baseDirectoryPlace(vk::BaseDirectoryKind::data).path().native());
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
