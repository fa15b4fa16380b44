#pragma once

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vk::testing {

// Makes a new folder below the system's temporary folder and returns its
// path. mkdtemp creates the folder and never hands out one that exists, so
// no two folders are ever shared: not by test processes started at once
// with one random seed, nor with a folder an earlier process or another user
// left under the same name.
inline std::string makeTemporaryFolder()
{
    const std::filesystem::path parent = std::filesystem::canonical(std::filesystem::temp_directory_path());
    std::string pattern = (parent / "kelmiro-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder in " + parent.string());
    return pattern;
}

// A new empty folder of this owner alone below the system's temporary
// folder, removed with everything in it when the owner goes. `Path` is the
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
