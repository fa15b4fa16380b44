#include "ymf/core/detail/InPlaceFile.h"

#include "vk/base/FileDescriptor.h"
#include "vk/base/FileIo.h"
#include "ymf/core/detail/ChangeStamps.h"
#include "ymf/core/detail/CopyRoom.h"
#include "vk/base/FileSystemType.h"
#include "ymf/core/detail/ImageFailureTexts.h"
#include "ymf/core/detail/SettledStatus.h"
#include "ymf/core/detail/StableFileImage.h"


#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace ymf::detail {

int InPlaceFile::read(std::uint64_t offset, std::size_t count, char* into) noexcept
{
    if (const int error = lost.load(std::memory_order_acquire); error != 0)
        return error;
    const int error = vk::readFully(original, offset, into, count);
    struct stat now {};
    if (::fstat(original, &now) != 0)
        return errno;
    if (!unchanged(atOpen, now)) {
        lost.store(ESTALE, std::memory_order_release);
        std::memset(into, 0, count);
        return ESTALE;
    }
    return error;
}

namespace {

// Why no copy could go to `folder`, looked at again: what opening a file
// there answers, else no room (the copy's other failures end the open before
// this).
int whyNoCopyIn(const std::filesystem::path& folder) noexcept
{
    const vk::FileDescriptor probe = unnamedFileIn(folder);
    const int error = errno;
    return probe.get() >= 0 ? ENOSPC : error;
}

// The refusal names each place a copy was to go with its own cause: a
// missing or read-only "/var/tmp" is no full disk. Its errno is the first
// cause other than room, in the order the places were tried.
void refuseForWantOfAPlace(const std::string& path, ImageFailure& failure)
{
    std::vector<CopyPlace> places{{largeTemporaryFolder().string(), 0}};
    if (const std::string own = vk::folderOf(path).string(); own != places.front().folder)
        places.push_back({own, 0});
    int error = 0;
    for (CopyPlace& place : places) {
        place.cause = whyNoCopyIn(place.folder);
        if (error == 0 && !lacksRoom(place.cause))
            error = place.cause;
    }
    failure = {false, error != 0 ? error : ENOSPC, noPrivateCopyNorAWayInPlace(path, places)};
}

} // namespace

std::unique_ptr<StableFileImage> StableFileImage::takeInPlace(int descriptor, const std::string& path,
                                                              ImageFailure& failure) noexcept
{
    try {
        const long fileSystemType = vk::fileSystemTypeOf(descriptor);
        struct stat recent {};
        bool recentAndQuiet = false;
        for (unsigned attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(quietMoment(attempt));
            // As for a copy: the stamps taken are those of a file whose
            // writes stamped before them have landed, and any later change
            // stamps another time.
            std::chrono::nanoseconds began{0};
            struct stat atOpen;
            if (!settledStatus(descriptor, path, fileSystemType, atOpen, began, failure))
                return nullptr;
            const ChangeStamps stamps = changeStampsOf(fileSystemType, atOpen);
            if (!stamps.tell) {
                refuseForWantOfAPlace(path, failure);
                return nullptr;
            }
            const bool settled = sinceEpoch(atOpen.st_ctim) + stamps.step < began;
            if (settled || (recentAndQuiet && unchanged(recent, atOpen))) {
                std::unique_ptr<StableFileImage> image(new StableFileImage);
                image->bytes = static_cast<std::uint64_t>(atOpen.st_size);
                image->inPlaceFile = std::make_unique<InPlaceFile>(descriptor, atOpen);
                return image;
            }
            recent = atOpen;
            recentAndQuiet = true;
        }
        failure = {true, 0, changedWhileRead(path)};
    } catch (...) {
        failure = {false, ENOMEM, noMemoryForACopy(path)};
    }
    return nullptr;
}

} // namespace ymf::detail
