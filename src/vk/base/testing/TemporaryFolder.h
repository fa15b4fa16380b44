#pragma once

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <fstream>
#include <string>

namespace vk::testing {

// A fresh folder below the system's temporary folder, removed with
// everything in it when the owner goes.
class TemporaryFolder
{
public:
    TemporaryFolder()
        : path_(boost::filesystem::canonical(boost::filesystem::temp_directory_path())
                / boost::filesystem::unique_path("kelmiro-test-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(path_);
    }

    ~TemporaryFolder()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }

    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const boost::filesystem::path& path() const { return path_; }

    // Creates the file (and its missing folders) holding `content`.
    boost::filesystem::path writeFile(const boost::filesystem::path& relative, const std::string& content = "x") const
    {
        const boost::filesystem::path file = path_ / relative;
        boost::filesystem::create_directories(file.parent_path());
        std::ofstream(file.native(), std::ios::binary) << content;
        return file;
    }

    boost::filesystem::path makeFolder(const boost::filesystem::path& relative) const
    {
        const boost::filesystem::path folder = path_ / relative;
        boost::filesystem::create_directories(folder);
        return folder;
    }

private:
    boost::filesystem::path path_;
};

} // namespace vk::testing
