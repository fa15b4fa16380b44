#include "vk/filewriting/detail/AsideRoom.h"

#include "vk/base/DiskRoom.h"
#include "vk/base/FileDescriptor.h"
#include "vk/base/FileIo.h"
#include "vk/base/TestingHook.h"
#include "vk/filewriting/detail/AsideFolder.h"
#include "vk/filewriting/detail/CarriedAttributes.h"
#include "vk/filewriting/detail/NamedFiles.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>

namespace vk {
namespace detail {
namespace {

TestingHook<int(const std::filesystem::path&)> asideWriteHook;

constexpr std::uint64_t MiB = std::uint64_t(1) << 20;

// Room taken past the writes, so a file written in small pieces takes its
// turn once in a while, not at each piece; little beside a file that others
// must find room beside, and given back once the file is complete.
std::uint64_t roomAhead(std::uint64_t written) noexcept
{
    return std::clamp<std::uint64_t>(written / 8, MiB, 8 * MiB);
}

// Run in the turn of the file's place, which lacks the room for `needed`
// bytes: where no other place has that room either, the write is refused, so
// what it holds is given back before any other taker of the place looks.
RoomLacking givingUpWhereNoPlaceHasRoom(FileAside& file, AsideRoom& room, std::uint64_t needed)
{
    return [&file, &room, needed] {
        try {
            AsideRoom elsewhere = room;
            elsewhere.lacking(file.path.parent_path(), file.folder);
            elsewhere.bytes = needed;
            std::error_code error;
            const FileDescriptor place(openAsideFolder(true, error, nullptr, &elsewhere));
            if (place || error != std::errc::no_space_on_device)
                return;
            if (::ftruncate(file.descriptor, 0) != 0)
                return;
            room.fileSystemsWithout = std::move(elsewhere.fileSystemsWithout);
            room.lookedIn = std::move(elsewhere.lookedIn);
            room.takenTo = 0;
            room.givenUp = true;
        } catch (...) {
            // Without a look elsewhere the write moves on as before.
        }
    };
}

// Takes room for the file aside from `from` (its end, or past it the end of
// the room taken ahead) up to `to`, and some ahead where there is room for
// it; else from `start` (the file's end, or the write's offset past it) up
// to `to`.
RoomTaking takeRoomAhead(FileAside& file, AsideRoom& room, std::uint64_t start, std::uint64_t from, std::uint64_t to,
                         std::uint64_t written, int& error) noexcept
{
    const ByteRange ahead{from, to - from + roomAhead(written)};
    RoomTaking taking = takeRoom(file.folder, file.descriptor, std::span(&ahead, 1), error);
    if (taking == RoomTaking::taken) {
        room.takenTo = ahead.offset + ahead.length;
        return taking;
    }
    // A taking that fails midway gives back what it took by cutting the file
    // to its size, which frees the room taken ahead before it too: so that
    // no write goes into room nobody judged, all of it is given back and
    // taken again with the write.
    giveBackRoomAhead(file.descriptor);
    room.takenTo = 0;
    if (taking != RoomTaking::noRoom)
        return taking;
    const ByteRange exact{start, to - start};
    taking = takeRoom(file.folder, file.descriptor, std::span(&exact, 1), error,
                      givingUpWhereNoPlaceHasRoom(file, room, to));
    if (taking == RoomTaking::taken)
        room.takenTo = to;
    return taking;
}

// Moves the content so far, and the room for a write up to `room.bytes`, to
// the next place with room; the new file is seeked to `offset`. 0, or the
// errno of the failure that ends the write.
int moveOn(FileAside& file, AsideRoom& room, std::uint64_t offset, mode_t mode, int failed)
{
    for (;;) {
        FileDescriptor folder;
        std::filesystem::path moved;
        std::error_code error;
        FileDescriptor made(makeNewFileAside(file.names, mode, room, folder, moved, error));
        if (!made)
            return error == std::errc::no_space_on_device ? failed : error.value();
        giveFlagsOfAnEmptyFile(file.replaced, made.get(), file.replacedFolder);
        const ByteRange whole{0, room.bytes};
        int copied = 0;
        const RoomTaking taking = takeRoom(folder.get(), made.get(), std::span(&whole, 1), copied);
        switch (taking) {
        case RoomTaking::noRoom: copied = ENOSPC; break;
        case RoomTaking::failed: break;
        case RoomTaking::taken: copied = copyWhole(file.descriptor, made.get()); break;
        case RoomTaking::judgedOnly:
            copied = writeWithinRoom(folder.get(), room.bytes,
                                     [&] { return copyWhole(file.descriptor, made.get()); });
            break;
        }
        if (copied == 0 && ::lseek(made.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
            copied = errno;
        if (copied != 0) {
            (void)removeIfSameFile(moved, made.get(), folder.get());
            if (copied != ENOSPC && copied != EDQUOT)
                return copied;
            room.lacking(moved.parent_path(), folder.get());
            continue;
        }
        (void)removeIfSameFile(file.path, file.descriptor, file.folder);
        ::close(file.descriptor);
        ::close(file.folder);
        file.descriptor = made.release();
        file.folder = folder.release();
        file.path = std::move(moved);
        room.judgedOnly = taking == RoomTaking::judgedOnly;
        room.takenTo = taking == RoomTaking::taken ? room.bytes : 0;
        return 0;
    }
}

} // namespace

void AsideRoom::lacking(const std::filesystem::path& path, int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) == 0
        && std::find(fileSystemsWithout.begin(), fileSystemsWithout.end(), status.st_dev) == fileSystemsWithout.end())
        fileSystemsWithout.push_back(status.st_dev);
    judgedWithout(path);
}

void AsideRoom::judgedWithout(const std::filesystem::path& path)
{
    if (std::find(lookedIn.begin(), lookedIn.end(), path) == lookedIn.end())
        lookedIn.push_back(path);
}

bool hasRoomFor(int descriptor, const AsideRoom& room) noexcept
{
    struct stat status {};
    struct statvfs fileSystem {};
    if (::fstat(descriptor, &status) != 0 || ::fstatvfs(descriptor, &fileSystem) != 0)
        return false;
    if (std::find(room.fileSystemsWithout.begin(), room.fileSystemsWithout.end(), status.st_dev)
        != room.fileSystemsWithout.end())
        return false;
    // A file system that counts no files (btrfs) limits them by blocks only.
    const auto files = ::geteuid() == 0 ? fileSystem.f_ffree : fileSystem.f_favail;
    return leavesRoomFree(fileSystem, room.bytes) && (fileSystem.f_files == 0 || files != 0);
}

int keepRoomAside(FileAside& file, AsideRoom& room, std::uint64_t offset, std::uint64_t bytes, int failed) noexcept
{
    try {
        if (room.givenUp)
            return ENOSPC;
        struct stat content {};
        if (::fstat(file.descriptor, &content) != 0)
            return errno;
        const auto end = static_cast<std::uint64_t>(content.st_size);
        const std::uint64_t to = offset + bytes < offset ? UINT64_MAX : offset + bytes;
        if (failed == 0)
            failed = asideWriteHook(file.path.parent_path());
        if (failed == 0) {
            // Only what goes past the file's end, and past the room taken
            // ahead, takes room.
            const std::uint64_t from = std::max({offset, end, room.takenTo});
            if (to <= from)
                return 0;
            // Where nothing is taken ahead, the write itself is judged in
            // its turn (writeAside); this is only a look.
            if (room.judgedOnly) {
                struct statvfs fileSystem {};
                if (::fstatvfs(file.folder, &fileSystem) != 0)
                    return errno;
                if (leavesRoomFree(fileSystem, to - from))
                    return 0;
                failed = ENOSPC;
            } else {
                int error = 0;
                switch (takeRoomAhead(file, room, std::max(offset, end), from, to, end, error)) {
                case RoomTaking::taken: return 0;
                case RoomTaking::judgedOnly: room.judgedOnly = true; return 0;
                case RoomTaking::failed: return error;
                case RoomTaking::noRoom: failed = ENOSPC; break;
                }
                if (room.givenUp)
                    return failed;
            }
        }
        room.lacking(file.path.parent_path(), file.folder);
        room.bytes = std::max(end, to);
        return moveOn(file, room, offset, content.st_mode & 0777, failed);
    } catch (...) {
        return errnoOfCurrentException();
    }
}

int writeAside(FileAside& file, AsideRoom& room, std::uint64_t offset, std::uint64_t bytes,
               const std::function<int(int descriptor)>& write) noexcept
{
    int failed = keepRoomAside(file, room, offset, bytes, 0);
    while (failed == 0) {
        failed = room.judgedOnly
                     ? writeWithinRoom(file.folder, bytes, [&] { return write(file.descriptor); },
                                       givingUpWhereNoPlaceHasRoom(file, room, offset + bytes))
                     : write(file.descriptor);
        if (failed != ENOSPC && failed != EDQUOT)
            return failed;
        if (room.givenUp)
            return failed;
        // What is left of the write goes on from where it stopped.
        const off_t at = ::lseek(file.descriptor, 0, SEEK_CUR);
        if (at < 0)
            return errno;
        const std::uint64_t stopped = static_cast<std::uint64_t>(at);
        failed = keepRoomAside(file, room, stopped, offset + bytes > stopped ? offset + bytes - stopped : 0, failed);
    }
    return failed;
}

void giveBackRoomAhead(int descriptor) noexcept
{
    // Cutting a file to its own size frees what is allocated past its end.
    struct stat content {};
    if (::fstat(descriptor, &content) == 0)
        (void)::ftruncate(descriptor, content.st_size);
}

} // namespace detail

void setAsideWriteHookForTesting(AsideWriteHook hook)
{
    detail::asideWriteHook.set(std::move(hook));
}

} // namespace vk
