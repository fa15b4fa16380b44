#pragma once

#include "vk/base/testing/TemporaryFolder.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vk::testing {

// An aside folder of a test's own: while it lives, the writer's files aside
// (content made and kept there, the notes of kept copies and unpredictable
// names) go into it, in this process and the children it forks, never into
// the host's. Says what the test's writes left in it.
class OwnAsideFolder
{
public:
    OwnAsideFolder() { vk::setAsideFolderForTesting(folder.path()); }
    ~OwnAsideFolder() { vk::setAsideFolderForTesting({}); }
    OwnAsideFolder(const OwnAsideFolder&) = delete;
    OwnAsideFolder& operator=(const OwnAsideFolder&) = delete;

    // Every file left under it, the notes included, sorted.
    std::vector<std::filesystem::path> filesLeft() const
    {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
            if (!entry.is_directory(ignored))
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // The files the notes left in it record (the path each note names), sorted.
    std::vector<std::filesystem::path> notedFiles() const
    {
        std::vector<std::filesystem::path> noted;
        for (const std::filesystem::path& file : filesLeft()) {
            if (!std::filesystem::is_symlink(file))
                continue;
            const std::string text = std::filesystem::read_symlink(file).native();
            const std::size_t path = text.find("\npath ");
            if (path != std::string::npos)
                noted.emplace_back(text.substr(path + 6));
        }
        std::sort(noted.begin(), noted.end());
        return noted;
    }

private:
    StdTemporaryFolder folder;
    mutable std::error_code ignored;
};

} // namespace vk::testing
