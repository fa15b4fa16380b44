#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace vk::detail {

using FolderVisit = std::function<void(int descriptor, const std::filesystem::path& path)>;

// Passes each folder on to a visit once, however many places or paths lead
// to it: folders are told apart by their device and inode.
class VisitOnce
{
public:
    explicit VisitOnce(const FolderVisit& visit) : visit(visit) {}

    // The folder open at `descriptor`, named `path`.
    void operator()(int descriptor, const std::filesystem::path& path);
    // The folder at `path`, opened for the visit (O_PATH).
    void operator()(const std::filesystem::path& path);

private:
    const FolderVisit& visit;
    std::vector<std::pair<dev_t, ino_t>> visited;
};

} // namespace vk::detail
