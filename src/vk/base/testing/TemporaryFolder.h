#pragma once

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vk::testing {

// Makes a new folder in `parent`, named `prefix` and six random characters,
// and returns its path. mkdtemp creates the folder and never hands out one
// that exists, so no two folders are ever shared: not by test processes
// started at once with one random seed, nor with a folder an earlier process
// or another user left under the same name.
inline std::string makeFolderIn(const std::filesystem::path& parent, const std::string& prefix)
{
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder in " + parent.string());
    return pattern;
}

// A child of a test program often ends by exit or _exit: a death test's
// child, forked or started again from the program's file, never runs the
// destructors of the folders it made. The program's main therefore holds a
// root for its children's folders (ScratchRoot), which the environment
// carries to the children as "<pid of the program>:<root>".
inline constexpr const char* scratchRootVariable = "KELMIRO_TEST_SCRATCH_ROOT";

// The root the test program holds for its children, if any.
inline std::optional<std::filesystem::path> childrensScratchRoot(pid_t* program = nullptr)
{
    const char* value = std::getenv(scratchRootVariable);
    if (value == nullptr)
        return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(value, &end, 10);
    if (end == value || *end != ':')
        return std::nullopt;
    if (program != nullptr)
        *program = static_cast<pid_t>(pid);
    return std::filesystem::path(end + 1);
}

// Where this process makes its temporary folders: in the root of the test
// program whose child it is, else in the system's temporary folder.
inline std::filesystem::path temporaryFolderParent()
{
    pid_t program = -1;
    if (const auto root = childrensScratchRoot(&program); root && program != ::getpid())
        return *root;
    return std::filesystem::canonical(std::filesystem::temp_directory_path());
}

inline std::string makeTemporaryFolder()
{
    return makeFolderIn(temporaryFolderParent(), "kelmiro-test-");
}

// The root a test program holds for the folders of its children: made
// before the first test, emptied after each test, once its children are
// gone, and removed at the end. A child started again from the program's
// file makes none; it uses its parent's.
class ScratchRoot
{
public:
    ScratchRoot()
    {
        if (childrensScratchRoot())
            return;
        path_ = makeFolderIn(std::filesystem::canonical(std::filesystem::temp_directory_path()),
                             "kelmiro-test-children-");
        // Reachable, as the system's temporary folder is, by a child that
        // takes another user's identity.
        std::filesystem::permissions(path_, std::filesystem::perms(0755));
        owner_ = ::getpid();
        ::setenv(scratchRootVariable, (std::to_string(owner_) + ":" + path_.string()).c_str(), 1);
    }

    ~ScratchRoot()
    {
        if (owns()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }

    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    void empty() const
    {
        if (!owns())
            return;
        std::error_code ignored;
        std::vector<std::filesystem::path> left;
        for (std::filesystem::directory_iterator entry(path_, ignored), end; !ignored && entry != end;
             entry.increment(ignored))
            left.push_back(entry->path());
        for (const std::filesystem::path& path : left)
            std::filesystem::remove_all(path, ignored);
    }

private:
    // Not in a forked child, which has the object but not the root.
    bool owns() const { return owner_ == ::getpid(); }

    std::filesystem::path path_;
    pid_t owner_ = -1;
};

// A new empty folder of this owner alone below the system's temporary
// folder (in a child of a test program, below the program's root for its
// children), removed with everything in it when the owner goes. `Path` is the
// path type the test works with.
template <class Path>
class BasicTemporaryFolder
{
public:
    BasicTemporaryFolder() : path_(makeTemporaryFolder()) {}

    ~BasicTemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path_.native()), ignored);
    }

    BasicTemporaryFolder(const BasicTemporaryFolder&) = delete;
    BasicTemporaryFolder& operator=(const BasicTemporaryFolder&) = delete;

    const Path& path() const { return path_; }

    // Creates the file (and its missing folders) holding `content`.
    Path writeFile(const Path& relative, const std::string& content = "x") const
    {
        const Path file = path_ / relative;
        std::filesystem::create_directories(std::filesystem::path(file.parent_path().native()));
        std::ofstream(file.native(), std::ios::binary) << content;
        return file;
    }

    Path makeFolder(const Path& relative) const
    {
        const Path folder = path_ / relative;
        std::filesystem::create_directories(std::filesystem::path(folder.native()));
        return folder;
    }

private:
    Path path_;
};

using TemporaryFolder = BasicTemporaryFolder<boost::filesystem::path>;
using StdTemporaryFolder = BasicTemporaryFolder<std::filesystem::path>;

} // namespace vk::testing
