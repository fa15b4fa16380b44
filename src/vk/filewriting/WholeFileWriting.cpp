#include "vk/filewriting/WholeFileWriting.h"

#include "vk/base/DiskRoom.h"
#include "vk/base/FileIo.h"
#include "vk/base/RegularFileOpening.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/TestingHook.h"
#include "vk/filewriting/detail/AsideFolder.h"
#include "vk/filewriting/detail/AsideRoom.h"
#include "vk/filewriting/detail/CarriedAttributes.h"
#include "vk/filewriting/detail/CopyMarks.h"
#include "vk/filewriting/detail/FileLocks.h"
#include "vk/filewriting/detail/FolderSync.h"
#include "vk/filewriting/detail/InPlaceCopy.h"
#include "vk/filewriting/detail/KernelProtections.h"
#include "vk/filewriting/detail/NamedFiles.h"
#include "vk/filewriting/detail/NewFileNames.h"
#include "vk/filewriting/detail/NewFiles.h"
#include "vk/filewriting/detail/Notes.h"
#include "vk/filewriting/detail/ReplacementWay.h"
#include "vk/filewriting/detail/WholeFileBuffer.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <ostream>
#include <span>
#include <string>
#include <utility>

namespace vk {
namespace {

TestingHook<const std::filesystem::path&> renamedHook;

std::error_code genericError(int error)
{
    return std::error_code(error, std::generic_category());
}

[[noreturn]] void throwFileWriteError(const std::filesystem::path& target, int error)
{
    throw FileWriteError(target, genericError(error));
}

} // namespace

void setRenamedHookForTesting(RenamedHook hook)
{
    renamedHook.set(std::move(hook));
}

NewWholeFile::NewWholeFile(NewWholeFile&& other) noexcept
    : target(std::move(other.target))
    , newPath(std::exchange(other.newPath, {}))
    , replacedPath(std::move(other.replacedPath))
    , fileDescriptor(std::exchange(other.fileDescriptor, -1))
    , inPlace(other.inPlace)
    , permissions(other.permissions)
    , setIdOwner(other.setIdOwner)
    , lockWait(other.lockWait)
    , stopRequested(std::move(other.stopRequested))
    , folderDevice(other.folderDevice)
    , folderInode(other.folderInode)
    , folderDescriptor(std::exchange(other.folderDescriptor, -1))
    , newFileFolder(std::exchange(other.newFileFolder, -1))
    , aside(other.aside)
    , room(std::move(other.room))
{
}

NewWholeFile::~NewWholeFile()
{
    discard();
}

NewWholeFile& NewWholeFile::operator=(NewWholeFile&& other) noexcept
{
    if (this != &other) {
        discard();
        target = std::move(other.target);
        newPath = std::exchange(other.newPath, {});
        replacedPath = std::move(other.replacedPath);
        fileDescriptor = std::exchange(other.fileDescriptor, -1);
        inPlace = other.inPlace;
        permissions = other.permissions;
        setIdOwner = other.setIdOwner;
        lockWait = other.lockWait;
        stopRequested = std::move(other.stopRequested);
        folderDevice = other.folderDevice;
        folderInode = other.folderInode;
        folderDescriptor = std::exchange(other.folderDescriptor, -1);
        newFileFolder = std::exchange(other.newFileFolder, -1);
        aside = other.aside;
        room = std::move(other.room);
    }
    return *this;
}

void NewWholeFile::discard() noexcept
{
    // Removed while still locked, so no clean-up finds it meanwhile; and only
    // if the name still leads to it, not to another writer's file.
    if (!newPath.empty() && fileDescriptor >= 0)
        (void)detail::removeIfSameFile(newPath, fileDescriptor, newFileFolder >= 0 ? newFileFolder : AT_FDCWD);
    newPath.clear();
    for (int* descriptor : {&fileDescriptor, &folderDescriptor, &newFileFolder}) {
        if (*descriptor >= 0)
            ::close(*descriptor);
        *descriptor = -1;
    }
}

namespace {

detail::WriteFileNames namesOf(dev_t device, ino_t inode, const std::filesystem::path& replaced)
{
    struct stat folder {};
    folder.st_dev = device;
    folder.st_ino = inode;
    return detail::WriteFileNames(folder, replaced.filename());
}

// Throws where the process may not write the file `replaced` in `folder`:
// its owner may have taken the right away while the write waited.
void checkWritable(const std::filesystem::path& target, const std::filesystem::path& replaced, int folder)
{
    if (const int refused = detail::writeRefusal(replaced, folder); refused != 0)
        throwFileWriteError(target, refused);
}

// Throws where the file the path names is none this write may replace.
void checkReplaceable(const std::filesystem::path& target, const std::filesystem::path& replaced, int folder,
                      const struct stat& status)
{
    if (S_ISDIR(status.st_mode))
        throwFileWriteError(target, EISDIR);
    // A link put where the file was is followed by no open of the write.
    if (S_ISLNK(status.st_mode))
        throwFileWriteError(target, ELOOP);
    // A device or a pipe is never replaced by a file.
    if (!S_ISREG(status.st_mode))
        throwFileWriteError(target, ENOTSUP);
    // A write in place honours the file's write protection; a rename must not
    // replace what the process could not have written.
    checkWritable(target, replaced, folder);
}

// The error of a write that failed with `error`, where a lack of room aside
// says where it looked.
FileWriteError writeErrorOf(const std::filesystem::path& target, std::error_code error, const detail::AsideRoom& room)
{
    if (!room.lookedIn.empty() && (error == std::errc::no_space_on_device || error.value() == EDQUOT))
        return FileWriteError::withoutRoomAside(target, error, room.lookedIn);
    return FileWriteError(target, error);
}

[[noreturn]] void throwWriteError(const std::filesystem::path& target, std::error_code error,
                                  const detail::AsideRoom& room)
{
    throw writeErrorOf(target, error, room);
}

} // namespace

NewWholeFile createNewWholeFile(const std::filesystem::path& target, const WholeFileOptions& options)
{
    NewWholeFile created;
    created.target = target;
    created.replacedPath = detail::replacedFileOf(target);
    created.setIdOwner = options.setIdOwner;
    created.lockWait = options.lockWait;
    created.stopRequested = options.stopRequested;
    const std::filesystem::path folder = folderOf(created.replacedPath);
    created.folderDescriptor = detail::openFolderOf(target, created.replacedPath).release();
    const int at = created.folderDescriptor;
    struct stat folderStatus {};
    if (::fstat(at, &folderStatus) != 0)
        throwFileWriteError(target, errno);
    created.folderDevice = folderStatus.st_dev;
    created.folderInode = folderStatus.st_ino;
    const detail::WriteFileNames names(folderStatus, created.replacedPath.filename());

    std::optional<mode_t> mode;
    struct stat existing {};
    const bool present
        = ::fstatat(at, detail::nameIn(at, created.replacedPath).c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (present) {
        checkReplaceable(target, created.replacedPath, at, existing);
        // Nor one the kernel would not let it create anew, refused before
        // any work; the opens of the commit make the same check on the file
        // they write, which another user may have made meanwhile.
        detail::refuseWhereCreatingIsRefused(target, created.replacedPath, at);
        mode = existing.st_mode & 07777;
    }
    if (options.permissions) {
        mode = static_cast<mode_t>(*options.permissions & std::filesystem::perms::mask);
        created.permissions = std::filesystem::perms(*mode);
    }

    detail::ReplacementWay way = detail::chooseWay(present ? &existing : nullptr, folder, at);
    created.inPlace = way.inPlace;
    detail::removeLeftFiles(names, {folder});
    // A new file without a given mode gets the umask's share; one whose mode
    // is set when written stays private until then. It stays the process's
    // own until complete: a creating open of it is never refused, as the
    // kernel refuses one of another user's file in a shared sticky folder
    // (fs.protected_regular).
    const mode_t newMode = mode ? 0600 : 0666;
    created.aside = way.aside;
    if (way.aside) {
        // Content made aside goes into the user's own folder there, made and
        // checked first: the first of its places with room to spare. The
        // new file is made, and every later step on it taken, in that folder
        // as it was checked, wherever its path leads by now.
        detail::AsideRoom room;
        std::error_code error;
        FileDescriptor aside;
        created.fileDescriptor = detail::makeNewFileAside(names, newMode, room, aside, created.newPath, error);
        if (created.fileDescriptor < 0)
            throwWriteError(target, error, room);
        created.newFileFolder = aside.release();
    } else {
        if ((created.newFileFolder = ::fcntl(at, F_DUPFD_CLOEXEC, 0)) < 0)
            throwFileWriteError(target, errno);
        created.fileDescriptor = detail::createNewFile(names, folder, newMode, created.newPath, created.newFileFolder);
        if (created.fileDescriptor < 0)
            throwFileWriteError(target, errno);
    }
    detail::giveFlagsOfAnEmptyFile(created.replacedPath, created.fileDescriptor, at);
    return created;
}

detail::FileAside NewWholeFile::fileAside()
{
    return {fileDescriptor, newFileFolder, newPath, namesOf(folderDevice, folderInode, replacedPath), replacedPath,
            folderDescriptor};
}

int NewWholeFile::keepRoomAside(std::uint64_t offset, std::uint64_t bytes, int failed, detail::AsideRoom& room) noexcept
{
    try {
        detail::FileAside file = fileAside();
        return detail::keepRoomAside(file, room, offset, bytes, failed);
    } catch (...) {
        return errnoOfCurrentException();
    }
}

int NewWholeFile::writeAside(std::uint64_t offset, std::uint64_t bytes, detail::AsideRoom& room,
                             const std::function<int(int descriptor)>& write) noexcept
{
    try {
        detail::FileAside file = fileAside();
        return detail::writeAside(file, room, offset, bytes, write);
    } catch (...) {
        return errnoOfCurrentException();
    }
}

int NewWholeFile::keepRoomFor(std::uint64_t offset, std::uint64_t bytes, int failed) noexcept
{
    if (!aside)
        return failed;
    if (!room) {
        try {
            room = std::make_unique<detail::AsideRoom>();
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
    }
    return keepRoomAside(offset, bytes, failed, *room);
}

int NewWholeFile::writeWithRoomKept(std::uint64_t offset, std::uint64_t bytes,
                                    const std::function<int(int descriptor)>& write) noexcept
{
    if (!aside)
        return write(fileDescriptor);
    if (!room) {
        try {
            room = std::make_unique<detail::AsideRoom>();
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
    }
    return writeAside(offset, bytes, *room, write);
}

FileWriteError NewWholeFile::writeError(int error) const
{
    return writeErrorOf(target, genericError(error), room ? *room : detail::AsideRoom{});
}

namespace {

// How often a commit begins again with the file the path names now before it
// gives up on a target that others keep replacing while it waits.
constexpr int commitAttempts = 8;

class ReplacedMeanwhileCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "whole file"; }
    std::string message(int) const override { return "Other programs replaced it each time the write waited for it"; }
};

std::error_code replacedMeanwhileError()
{
    static const ReplacedMeanwhileCategory category;
    return std::error_code(1, category);
}

// What a created file gets: 0666 less the umask, read from the process's
// status, since umask(2) reads it only by changing it for every thread. None
// where the status does not say.
std::optional<mode_t> createdFileMode()
{
    InputFileStream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0)
            continue;
        try {
            return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Whether the new file is in the replaced file's folder, where a rename can
// put it in place.
bool besideReplaced(const NewWholeFile& file, int newFileFolder, int folder) noexcept
{
    struct stat home {};
    struct stat replacedFolder {};
    return newFileFolder >= 0 && ::fstat(newFileFolder, &home) == 0 && ::fstat(folder, &replacedFolder) == 0
           && home.st_dev == replacedFolder.st_dev && home.st_ino == replacedFolder.st_ino
           && detail::namesSameFile(file.path(), file.descriptor(), newFileFolder);
}

// Content made aside (the folder took no new files when the write began)
// gets a new file beside the replaced one, which a rename can put in place;
// the folder refuses it as it refuses any new file.
void moveBeside(const std::filesystem::path& target, const detail::WriteFileNames& names,
                const std::filesystem::path& folder, int at, std::filesystem::path& path, int& descriptor,
                int& pathFolder)
{
    std::filesystem::path beside;
    const int copy = detail::createNewFile(names, folder, 0600, beside, at);
    if (copy < 0)
        throwFileWriteError(target, errno);
    const int besideFolder = ::fcntl(at, F_DUPFD_CLOEXEC, 0);
    if (besideFolder < 0) {
        const int error = errno;
        (void)detail::removeIfSameFile(beside, copy, at);
        ::close(copy);
        throwFileWriteError(target, error);
    }
    if (const int error = copyWhole(descriptor, copy); error != 0) {
        (void)detail::removeIfSameFile(beside, copy, at);
        ::close(copy);
        ::close(besideFolder);
        throwFileWriteError(target, error);
    }
    (void)detail::removeIfSameFile(path, descriptor, pathFolder >= 0 ? pathFolder : AT_FDCWD);
    ::close(descriptor);
    if (pathFolder >= 0)
        ::close(pathFolder);
    path = beside;
    descriptor = copy;
    pathFolder = besideFolder;
}

// Puts the new file, beside it in the folder `at`, where the replaced one
// was, as a write of a new file does: the given permissions, else those of a
// created file. False where a file took the path meanwhile; nothing is
// changed then.
bool createReplaced(const std::filesystem::path& target, const std::filesystem::path& replaced, int at,
                    const detail::CarriedAttributes& given, const std::filesystem::path& newPath, int descriptor)
{
    struct stat made {};
    if (::fstat(descriptor, &made) != 0)
        throwFileWriteError(target, errno);
    detail::CarriedAttributes attributes = given;
    if (!attributes.mode)
        attributes.mode = createdFileMode();
    const std::optional<mode_t> mode = attributes.modeFor(made);
    if (mode && ::fchmod(descriptor, *mode) != 0)
        throwFileWriteError(target, errno);
    // Until it is in place, the file stays as private as it was made.
    const auto takeBack = [&] { (void)::fchmod(descriptor, made.st_mode & 07777); };
    if (::fsync(descriptor) != 0) {
        takeBack();
        throwFileWriteError(target, errno);
    }
    if (!detail::namesSameFile(newPath, descriptor, at)) {
        takeBack();
        throw FileWriteError(target, detail::newFileTakenError());
    }
    const int error = detail::renameWithoutReplacing(newPath, replaced, descriptor, at);
    if (error == 0)
        return true;
    takeBack();
    if (error == EEXIST)
        return false;
    if (error == ESTALE)
        throw FileWriteError(target, detail::newFileTakenError());
    throwFileWriteError(target, error);
}

enum class Renaming
{
    renamed,
    // Only a copy in place keeps what the file has.
    inPlace,
    // The path was given another file while the write waited.
    beginAgain,
};

// Gives the new file what the replaced one (`seen` as the commit looked at
// it) has as the path names it now, and renames it over it once no program
// writes the old file; both are in the folder `at`.
Renaming renameOver(const NewWholeFile& file, const std::filesystem::path& target, const std::filesystem::path& folder,
                    int at, const struct stat& seen, int descriptor, const detail::CarriedAttributes& given,
                    std::chrono::milliseconds lockWait, const std::function<bool()>& stopRequested,
                    std::optional<detail::CompletedFile>& replacedFile)
{
    // A program that has the file open for writing (HDF5 holds its flock
    // exclusively) would go on writing the old file and lose its edits. A
    // lease held elsewhere (a file server's oplock) is waited for, as any
    // open waits for it. The open is a creating one, as the write is: the
    // kernel refuses it where it refuses to let the file be created anew.
    std::error_code opened;
    const FileDescriptor old = detail::openReplacedFile(target, file.replaced(), at, -1, seen, opened);
    if (!old) {
        if (detail::pathGivenAnotherFile(opened))
            return Renaming::beginAgain;
        throw FileWriteError(target, opened);
    }
    const int waited = detail::waitForFileLock(old.get(), false, lockWait, stopRequested);
    if (waited == EWOULDBLOCK)
        throw FileWriteError::heldByAnotherProgram(target, detail::lockHolderOf(old.get()));
    if (waited != 0)
        throwFileWriteError(target, waited);
    // What is carried, and whether a rename keeps it, is that of the file as
    // it is once the waits are over; so is the right to replace it.
    if (!detail::leadsTo(target, file.replaced(), old.get(), at))
        return Renaming::beginAgain;
    checkWritable(target, file.replaced(), at);
    struct stat held {};
    if (::fstat(old.get(), &held) != 0)
        throwFileWriteError(target, errno);
    // A link made meanwhile would be split from the new content.
    if (detail::chooseWay(&held, folder, at).inPlace)
        return Renaming::inPlace;
    detail::CarriedAttributes attributes = given;
    if (!attributes.mode)
        attributes.mode = held.st_mode & 07777;
    attributes.replacedOwner = WholeFileOptions::Owner{held.st_uid, held.st_gid};

    struct stat made {};
    if (::fstat(descriptor, &made) != 0)
        throwFileWriteError(target, errno);
    const auto giveBack = [&] {
        // The process must still be able to remove its file, also in a
        // sticky folder it may not otherwise remove others' files from.
        struct stat now {};
        if (::fstat(descriptor, &now) == 0 && (now.st_uid != made.st_uid || now.st_gid != made.st_gid))
            (void)::fchown(descriptor, made.st_uid, made.st_gid);
    };
    const int carried = detail::giveCarriedAttributes(old.get(), descriptor, attributes);
    if (carried < 0)
        return Renaming::inPlace;
    if (carried > 0)
        throwFileWriteError(target, carried);
    const auto fail = [&](std::error_code error) {
        giveBack();
        throw FileWriteError(target, error);
    };
    // The data must be on the disk before the name leads to it.
    if (::fsync(descriptor) != 0)
        fail(genericError(errno));
    // Only the writer's own file is published, and only over the file whose
    // owner and permissions it was given.
    if (!detail::namesSameFile(file.path(), descriptor, at))
        fail(detail::newFileTakenError());
    bool stillLeads = false;
    try {
        stillLeads = detail::leadsTo(target, file.replaced(), old.get(), at);
    } catch (...) {
        giveBack();
        throw;
    }
    if (!stillLeads) {
        giveBack();
        return Renaming::beginAgain;
    }
    // What the kept copies of earlier writes record of the file replaced,
    // as the write found it.
    if (const std::optional<detail::LastingIdentity> identity = detail::lastingIdentityOf(old.get()))
        replacedFile = detail::CompletedFile{*identity, held.st_ctim, detail::copyMarksOf(old.get())};
    if (::renameat(at, detail::nameIn(at, file.path()).c_str(), at, detail::nameIn(at, file.replaced()).c_str())
        != 0) {
        const int error = errno;
        // A sticky folder lets only the owners replace a file.
        if (error == EPERM || error == EACCES) {
            giveBack();
            return Renaming::inPlace;
        }
        fail(genericError(error));
    }
    return Renaming::renamed;
}

} // namespace

void commitWholeFile(NewWholeFile& file)
{
    if (file.empty())
        return;
    if (file.aside)
        detail::giveBackRoomAhead(file.fileDescriptor);
    std::filesystem::path folder = folderOf(file.replacedPath);
    detail::WriteFileNames names = namesOf(file.folderDevice, file.folderInode, file.replacedPath);
    // A link pointed elsewhere since the write began: the write is the file
    // it leads to now, and the names of its files are that file's. Its
    // folder is opened where the kernel's walk ends now, and every step on
    // it is taken there.
    const auto followTarget = [&] {
        std::filesystem::path replaced = detail::replacedFileOf(file.target);
        if (replaced == file.replacedPath)
            return;
        FileDescriptor opened = detail::openFolderOf(file.target, replaced);
        struct stat folderStatus {};
        if (::fstat(opened.get(), &folderStatus) != 0)
            throwFileWriteError(file.target, errno);
        ::close(file.folderDescriptor);
        file.folderDescriptor = opened.release();
        file.replacedPath = std::move(replaced);
        file.folderDevice = folderStatus.st_dev;
        file.folderInode = folderStatus.st_ino;
        folder = folderOf(file.replacedPath);
        names = namesOf(file.folderDevice, file.folderInode, file.replacedPath);
    };
    detail::CarriedAttributes given;
    if (file.permissions)
        given.mode = static_cast<mode_t>(*file.permissions);
    given.setIdOwner = file.setIdOwner;

    // The new name on the disk, then the copies earlier writes kept: until
    // the folder is synced, a power cut may bring back the old name, and the
    // target it names may be one such a write left half copied.
    const auto completeRename = [&](const std::optional<detail::CompletedFile>& replaced) {
        file.newPath.clear();
        renamedHook(file.replacedPath);
        // Through the new file where the folder cannot be read.
        const int error = detail::syncFolder(folder, file.fileDescriptor, file.folderDescriptor);
        // The sync before the rename has reported any failed write.
        file.discard();
        // The disk may still have the old name: the target is either file.
        if (error != 0)
            throw FileWriteError(file.target, genericError(error), TargetState::eitherVersion);
        detail::removeKeptCopies(names, {folder}, replaced);
    };

    // Everything is decided on the file the path names now, not as it was
    // when the write began; where a wait let the path be given another file,
    // the write begins again with that one.
    for (int attempt = 0; attempt < commitAttempts; ++attempt) {
        followTarget();
        const int at = file.folderDescriptor;
        struct stat now {};
        if (::fstatat(at, detail::nameIn(at, file.replacedPath).c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                throwFileWriteError(file.target, errno);
            if (!besideReplaced(file, file.newFileFolder, at))
                moveBeside(file.target, names, folder, at, file.newPath, file.fileDescriptor, file.newFileFolder);
            if (!createReplaced(file.target, file.replacedPath, at, given, file.newPath, file.fileDescriptor))
                continue;
            // No file was replaced: the copies kept of the one removed stay.
            completeRename(std::nullopt);
            return;
        }
        checkReplaceable(file.target, file.replacedPath, at, now);

        file.inPlace = detail::chooseWay(&now, folder, at).inPlace || !besideReplaced(file, file.newFileFolder, at);
        if (!file.inPlace) {
            std::optional<detail::CompletedFile> replaced;
            const Renaming renaming = renameOver(file, file.target, folder, at, now, file.fileDescriptor, given,
                                                 file.lockWait, file.stopRequested, replaced);
            if (renaming == Renaming::beginAgain)
                continue;
            if (renaming == Renaming::renamed) {
                completeRename(replaced);
                return;
            }
            file.inPlace = true;
        }

        detail::InPlaceCopy copy;
        copy.target = file.target;
        copy.replaced = file.replacedPath;
        copy.folder = at;
        copy.seen = now;
        copy.content = file.fileDescriptor;
        copy.contentPath = &file.newPath;
        copy.contentFolder = file.newFileFolder;
        copy.names = names;
        // A copy in place sets the permissions only: owner and attributes are
        // the file's own.
        copy.attributes = given;
        copy.lockWait = file.lockWait;
        copy.stopRequested = file.stopRequested;
        std::optional<detail::CompletedFile> completed;
        copy.completed = &completed;
        // The kept copy goes through the folder it was made in, and its note
        // with it.
        const auto discardKeptCopy = [&] {
            const std::optional<detail::LastingIdentity> kept = detail::lastingIdentityOf(file.descriptor());
            file.discard();
            if (kept)
                detail::forgetNotesOf(names, detail::WriteFileKind::keptContent, *kept);
        };
        try {
            if (!detail::copyInPlace(copy))
                continue;
        } catch (const FileWriteError& error) {
            // Only where the target is incomplete is the kept copy its one
            // whole version.
            if (error.targetState() == TargetState::replacedWithoutPermissions
                || error.targetState() == TargetState::unchanged)
                discardKeptCopy();
            throw;
        }
        discardKeptCopy();
        // The target is synced: the copies earlier writes kept of it are not
        // needed any more.
        detail::removeKeptCopies(names, {folder}, completed);
        return;
    }
    throw FileWriteError(file.target, replacedMeanwhileError());
}

void writeWholeFile(const std::filesystem::path& target, const std::function<void(std::ostream&)>& write,
                    const WholeFileOptions& options)
{
    NewWholeFile created = createNewWholeFile(target, options);
    // Content made aside takes its room as it is written, and moves on to
    // the next place with room where the one it is in lacks it.
    detail::AsideRoom room;
    detail::WholeFileBuffer::RoomKeeping keepRoom;
    if (created.aside)
        keepRoom = [&](std::uint64_t offset, std::uint64_t bytes, const detail::WholeFileBuffer::Write& write) {
            return created.writeAside(offset, bytes, room, write);
        };
    detail::WholeFileBuffer buffer(created.descriptor(), std::move(keepRoom));
    std::ostream stream(&buffer);
    try {
        write(stream);
        stream.flush();
    } catch (...) {
        // The writer's error is most often its reaction to the failed call.
        if (buffer.error() != 0)
            throwWriteError(target, genericError(buffer.error()), room);
        throw;
    }
    if (buffer.error() != 0)
        throwWriteError(target, genericError(buffer.error()), room);
    if (!stream)
        throwFileWriteError(target, EIO);
    commitWholeFile(created);
}

void writeWholeFile(const std::filesystem::path& target, std::string_view bytes, const WholeFileOptions& options)
{
    writeWholeFile(
        target, [bytes](std::ostream& stream) { stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); },
        options);
}

} // namespace vk
